#!/usr/bin/env bash
# Times the library on boxes in memory (bench/library_bench) on every shape of
# bench/generate: its self count in each coordinate type, on fractions, and
# between the two halves of the boxes, next to the program on the same file
# and, where they are built, the peers (CGAL's box intersection, a
# Boost.Geometry R-tree) on the same boxes in memory. With TABLE=each, the
# counts for every box instead, beside the self count, the between count,
# half-open boxes and the peers' counts for every box (out:
# bench/data/each.tsv).
#
#   bench/library_run.sh [MAX_K] [SHAPE...]   (default 10000000 and every
#                                              shape; RUNS=N runs per figure,
#                                              default 3; THREADS=1 or 2 to
#                                              hold everything to that many
#                                              CPUs, default all of them;
#                                              PEER_TIMEOUT=S seconds,
#                                              default 60; OUT=FILE for the
#                                              figures, default
#                                              bench/data/library.tsv)
#
# Builds the optimised binaries, writes the inputs to bench/data/ (not
# committed; files already there are used as they are), then for each shape
# and size from 10^4 to MAX_K runs every mode once in turn, RUNS times round,
# and prints a Markdown table of medians. library_bench times the count alone,
# the boxes already in memory; the program's time is the wall time of the
# whole process reading the file. The ratios: the library's int32 self count
# over the program, its fractions over its int32, and each peer over the
# library on the same count (the self peers over int32, the between peers
# over between). Every self mode and the program must print one count, every
# between mode another. A peer that runs out of time is not run again on that
# shape, at that size or larger. The figures go to OUT after a first comment
# line that says on how many CPUs.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_arguments "$@"
threads=${THREADS:-0}
out=${OUT:-bench/data/${TABLE:-library}.tsv}
bench_setup
# Held to one or two CPUs (choose_cpus), everything runs under taskset on
# them, and the library counts on as many threads.
pin=()
case $threads in
    0) cpus="all $(nproc) CPUs" ;;
    1 | 2)
        choose_cpus
        [ "${#allowed[@]}" -ge "$threads" ] || { echo "bench/library_run.sh: THREADS=$threads, but only ${#allowed[@]} CPUs" >&2; exit 1; }
        cpu_list=$one_cpu
        [ "$threads" = 1 ] || cpu_list=$two_cpus
        pin=(taskset -c "$cpu_list")
        cpus="$threads of $(nproc) CPUs ($cpu_list)"
        ;;
    *) echo "bench/library_run.sh: THREADS must be 0 (all CPUs), 1 or 2, not '$threads'" >&2; exit 1 ;;
esac

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The modes of a round, in the order they run, and which count each gives.
# TABLE=each times the counts for every box instead: beside the self count
# (int32), the between count of the two halves, half-open boxes, and the
# peers' count for every box.
declare -A kind=([program]=self [int32]=self [int64]=self [double]=self [fractions]=self
    [cgal]=self [rtree]=self [between]=between [between_fractions]=between
    [cgal_between]=between [rtree_between]=between [each]=self [each_fractions]=self
    [cgal_each]=self [rtree_each]=self [each_between]=between [half_open]=half_open
    [each_half_open]=half_open)
if [ "${TABLE:-}" = each ]; then
    base_modes=(int32)
    library_modes=(each each_fractions between each_between half_open each_half_open)
    peer_modes=(cgal_each rtree_each)
    declare -A against=([cgal_each]=each [rtree_each]=each)
else
    base_modes=(program)
    library_modes=(int32 int64 double fractions between between_fractions)
    peer_modes=(cgal cgal_between rtree rtree_between)
    # What each peer is measured against.
    declare -A against=([cgal]=int32 [rtree]=int32 [cgal_between]=between [rtree_between]=between)
fi

# A peer mode exits with status 2 when its peer was not found at build time.
: >bench/data/empty.txt
peers=()
for m in "${peer_modes[@]}"; do
    status=0
    "$bin/bench/library_bench" "$m" bench/data/empty.txt >/dev/null 2>&1 || status=$?
    case $status in
        0) peers+=("$m") ;;
        2) ;;
        *) echo "library_bench $m failed with status $status on empty input" >&2; exit 1 ;;
    esac
done

# Prints "seconds count" for one run of mode $1 on $file, "timeout" when it
# runs past $2 seconds (0 for no limit) or "failed STATUS". The program's
# seconds are its whole run's wall clock, taken in nanoseconds; the library's
# and the peers' are library_bench's own, the count alone.
measure() {
    local start end status=0 result
    if [ "$1" = program ]; then
        start=$(date +%s%N)
        result=$("${pin[@]}" timeout "$2" "$bin/overlaps" <"$file") || status=$?
        end=$(date +%s%N)
        result="$(awk -v ns=$((end - start)) 'BEGIN { print ns / 1e9 }') $result"
    else
        result=$("${pin[@]}" timeout "$2" "$bin/bench/library_bench" "$1" "$file" "$threads") || status=$?
    fi
    case $status in
        0) echo "${result//$'\t'/ }" ;;
        124) echo timeout ;;
        *) echo "failed $status" ;;
    esac
}

# Runs mode $1 once on $file and adds its figures to $scratch/$1. Stops the
# benchmark if the program or the library fails or runs out of time, or if
# any mode prints other than the first count of its kind on this file. A
# peer out of time or failed is given up on this shape from here on.
run_mode() {
    local result s count limit=0
    if [ -n "${peer_mode[$1]:-}" ]; then limit=$peer_timeout; fi
    result=$(measure "$1" "$limit")
    case $result in
        timeout | failed*)
            if [ "$limit" = 0 ]; then
                echo "$1 $result on $file" >&2
                exit 1
            fi
            gave_up[$1]=$([ "$result" = timeout ] && echo "> $peer_timeout" || echo "$result")
            return
            ;;
    esac
    read -r s count <<<"$result"
    local k=${kind[$1]}
    answer[$k]=${answer[$k]:-$count}
    if [ -z "$count" ] || [ "$count" != "${answer[$k]}" ]; then
        echo "$1 counted '$count' on $file, ${first[$k]} '${answer[$k]}'" >&2
        exit 1
    fi
    first[$k]=${first[$k]:-$1}
    echo "$s" >>"$scratch/$1"
}

declare -A peer_mode=()
for m in "${peers[@]}"; do peer_mode[$m]=1; done
modes=("${base_modes[@]}" "${library_modes[@]}" "${peers[@]}")

header="$cpus, $(date -u +%Y-%m-%d), medians of $runs runs"
printf '# %s\n' "$header" >"$out"
printf 'shape\tk\tmode\tseconds\tcount\n' >>"$out"
if [ "${TABLE:-}" = each ]; then
    echo "| shape | k | pairs (s) | each (s) | each fractions (s) | between (s) | each between (s) | half-open (s) | each half-open (s) | each/pairs | between/pairs | each between/between | half-open/pairs | each half-open/each | CGAL each (s, x each) | R-tree each (s, x each) |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
else
    echo "| shape | k | program (s) | int32 (s) | int64 (s) | double (s) | fractions (s) | between (s) | between fractions (s) | int32/program | fractions/int32 | CGAL (s, x int32) | CGAL between (s, x between) | R-tree (s, x int32) | R-tree between (s, x between) |"
    echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
fi
for shape in $shapes; do
    declare -A gave_up=()
    for k in 10000 100000 1000000 10000000; do
        [ "$k" -le "$max_k" ] || continue
        file=bench/data/$shape-$k.txt
        if [ ! -s "$file" ]; then
            "$bin/bench/generate" "$shape" "$k" 1 >"$file.part"
            mv "$file.part" "$file"
        fi
        for m in "${modes[@]}"; do : >"$scratch/$m"; done
        declare -A answer=() first=()
        for _ in $(seq "$runs"); do
            for m in "${modes[@]}"; do
                if [ -z "${gave_up[$m]:-}" ]; then run_mode "$m"; fi
            done
        done
        declare -A wall=()
        for m in "${modes[@]}"; do
            [ -z "${gave_up[$m]:-}" ] || continue
            wall[$m]=$(median <"$scratch/$m")
            printf '%s\t%s\t%s\t%s\t%s\n' "$shape" "$k" "$m" "${wall[$m]}" "${answer[${kind[$m]}]}" >>"$out"
        done
        if [ "${TABLE:-}" = each ]; then
            row=$(awk -v n="$shape" -v k="$k" -v a="${wall[int32]}" -v e="${wall[each]}" \
                -v f="${wall[each_fractions]}" -v w="${wall[between]}" -v ew="${wall[each_between]}" \
                -v h="${wall[half_open]}" -v eh="${wall[each_half_open]}" 'BEGIN {
                printf "| %s | %d | %.3g | %.3g | %.3g | %.3g | %.3g | %.3g | %.3g | %.2f | %.2f | %.2f | %.2f | %.2f |",
                    n, k, a, e, f, w, ew, h, eh, e / a, w / a, ew / w, h / a, eh / e }')
        else
            row=$(awk -v n="$shape" -v k="$k" -v p="${wall[program]}" -v a="${wall[int32]}" \
                -v b="${wall[int64]}" -v c="${wall[double]}" -v f="${wall[fractions]}" \
                -v w="${wall[between]}" -v wf="${wall[between_fractions]}" 'BEGIN {
                printf "| %s | %d | %.3g | %.3g | %.3g | %.3g | %.3g | %.3g | %.3g | %.2f | %.2f |",
                    n, k, p, a, b, c, f, w, wf, a / p, f / a }')
        fi
        for m in "${peer_modes[@]}"; do
            if [ -z "${peer_mode[$m]:-}" ]; then
                cell="-"
            elif [ -n "${gave_up[$m]:-}" ]; then
                cell=${gave_up[$m]}
            else
                cell=$(awk -v s="${wall[$m]}" -v l="${wall[${against[$m]}]}" \
                    'BEGIN { printf "%.3g (%.1fx)", s, s / l }')
            fi
            row+=" $cell |"
        done
        echo "$row"
        unset answer first wall
    done
    unset gave_up
done
echo
echo "$header; peers built: ${peers[*]:-none}"
