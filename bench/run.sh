#!/usr/bin/env bash
# Times overlaps on every shape of bench/generate, on all CPUs, on one and on
# two, and through a pipe, next to its own reader alone, the fixed yardstick
# (plain_reader) and, where they are built, the peers (CGAL's box
# intersection, a Boost.Geometry R-tree).
#
#   bench/run.sh [MAX_K] [SHAPE...]   (default 10000000 and every shape;
#                                      RUNS=N runs per figure, default 3;
#                                      PEER_TIMEOUT=S seconds, default 60;
#                                      MIN_K=K to skip the smaller sizes;
#                                      OUT=FILE for the figures, default
#                                      bench/data/results.tsv)
#
# Builds the optimised binaries, writes the inputs to bench/data/ (not
# committed), then for each shape and size runs every configuration once in
# turn, RUNS times round, under GNU time -v, and prints a Markdown table of
# medians: wall time, overlaps' time over the yardstick's, its speedup from
# one CPU to all of them and to two, its time through a pipe over the
# yardstick's, and peak resident memory above the program's footprint on
# empty input, per rectangle. Every run of overlaps must print the count of
# the first run on all CPUs from the file. A peer runs once, and not at all
# at a size after one where it ran out of time; its count must equal
# overlaps'. The figures go to OUT for bench/plot.gp, after a first comment
# line that gives the CPU count.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_arguments "$@"
min_k=${MIN_K:-0}
out=${OUT:-bench/data/results.tsv}
bench_setup
choose_cpus
[ "${#allowed[@]}" -ge 2 ] || { echo "bench/run.sh needs at least two CPUs, has ${#allowed[@]}" >&2; exit 1; }

# Prints "seconds kilobytes answer" for one run of $1 on file $2, "timeout"
# when it runs past $3 seconds (0 for no limit) or "failed STATUS". $4 says
# how the input comes: "file" (the default) redirected to standard input,
# "pipe" through cat, or else a CPU list for taskset, from the file with the
# program held to those CPUs. GNU time gives the peak memory; the wall clock
# is taken around it in nanoseconds. Through a pipe, GNU time wraps the
# program alone, so the peak is the program's own and not cat's, while the
# clock spans the whole pipeline, from before cat starts to after the later
# of the two ends.
measure() {
    local start end status=0 pin=()
    case ${4:-file} in file | pipe) ;; *) pin=(taskset -c "$4") ;; esac
    start=$(date +%s%N)
    # timeout inside time, so that a program out of time is the one killed.
    if [ "${4:-file}" = pipe ]; then
        # shellcheck disable=SC2002 # the pipe is what is measured
        cat "$2" | /usr/bin/time -v -o "$scratch/v" timeout "${3:-0}" "$1" >"$scratch/out" || status=$?
    else
        "${pin[@]}" /usr/bin/time -v -o "$scratch/v" timeout "${3:-0}" "$1" <"$2" >"$scratch/out" || status=$?
    fi
    end=$(date +%s%N)
    case $status in
        0) ;;
        124) echo timeout; return ;;
        *) echo "failed $status"; return ;;
    esac
    awk -v ns=$((end - start)) -v out="$(cat "$scratch/out")" \
        '/Maximum resident set size/ { print ns / 1e9, $NF, out }' "$scratch/v"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The configurations of a round, in the order they run: the program, and how
# its input comes, as measure takes it.
configs=(overlaps overlaps_1cpu overlaps_2cpu overlaps_pipe read_only plain_reader)
declare -A prog=([overlaps]=$bin/overlaps [overlaps_1cpu]=$bin/overlaps [overlaps_2cpu]=$bin/overlaps
    [overlaps_pipe]=$bin/overlaps [read_only]=$bin/bench/read_only [plain_reader]=$bin/bench/plain_reader)
declare -A how=([overlaps]=file [overlaps_1cpu]=$one_cpu [overlaps_2cpu]=$two_cpus
    [overlaps_pipe]=pipe [read_only]=file [plain_reader]=file)

# Runs configuration $1 once on $file and adds its figures to $scratch/$1.
# Stops the benchmark if it fails, and if it is one of overlaps' and prints
# other than the count of the first run on all CPUs from the file, $answer.
run_config() {
    local result s kb count
    result=$(measure "${prog[$1]}" "$file" 0 "${how[$1]}")
    read -r s kb count <<<"$result"
    case $s in timeout | failed) echo "$1 $result on $file" >&2; exit 1 ;; esac
    if [[ $1 == overlaps* ]]; then
        answer=${answer:-$count}
        if [ -z "$answer" ] || [ "$count" != "$answer" ]; then
            echo "$1 counted '$count' on $file, overlaps on all CPUs '$answer'" >&2
            exit 1
        fi
    fi
    echo "$s $kb $count" >>"$scratch/$1"
}

: >bench/data/empty.txt
base_kb=$(measure "$bin/overlaps" bench/data/empty.txt | cut -d' ' -f2)
peers=()
for p in peer_cgal peer_rtree; do [ -x "$bin/bench/$p" ] && peers+=("$p"); done

cpus="$(nproc) CPUs (1 CPU: $one_cpu, 2 CPUs: $two_cpus), $(date -u +%Y-%m-%d), medians of $runs runs"
printf '# %s\n' "$cpus" >"$out"
printf 'shape\tk\tprogram\tseconds\tpeak_kb\n' >>"$out"
echo "| shape | k | overlaps (s) | 1 CPU (s) | 2 CPUs (s) | pipe (s) | reader (s) | yardstick (s) | ratio | all/1 | 2/1 | pipe/yardstick | bytes/rect | CGAL (s) | R-tree (s) |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
for shape in $shapes; do
    declare -A gave_up=()
    for k in 100000 1000000 10000000 100000000; do
        if [ "$k" -gt "$max_k" ] || [ "$k" -lt "$min_k" ]; then continue; fi
        file=bench/data/$shape-$k.txt
        [ -s "$file" ] || "$bin/bench/generate" "$shape" "$k" 1 >"$file"
        for p in "${configs[@]}"; do : >"$scratch/$p"; done
        answer=""
        for _ in $(seq "$runs"); do
            for p in "${configs[@]}"; do run_config "$p"; done
        done
        declare -A wall=()
        for p in "${configs[@]}"; do
            wall[$p]=$(cut -d' ' -f1 "$scratch/$p" | median)
            printf '%s\t%s\t%s\t%s\t%s\n' "$shape" "$k" "$p" "${wall[$p]}" \
                "$(cut -d' ' -f2 "$scratch/$p" | median)" >>"$out"
        done
        kb=$(cut -d' ' -f2 "$scratch/overlaps" | median)
        peer_cells=""
        for p in peer_cgal peer_rtree; do
            cell="-"
            if [[ " ${peers[*]} " == *" $p "* && -z "${gave_up[$p]:-}" ]]; then
                result=$(measure "$bin/bench/$p" "$file" "$peer_timeout")
                if [ "$result" = timeout ]; then
                    cell="> $peer_timeout" gave_up[$p]=1
                elif [[ $result == failed* ]]; then
                    cell="failed" gave_up[$p]=1
                else
                    read -r s _ count <<<"$result"
                    [ "$count" = "$answer" ] || { echo "$p counted $count on $file, overlaps $answer" >&2; exit 1; }
                    cell=$(printf '%.3f' "$s")
                    printf '%s\t%s\t%s\t%s\t\n' "$shape" "$k" "$p" "$s" >>"$out"
                fi
            fi
            peer_cells+=" $cell |"
        done
        awk -v n="$shape" -v k="$k" -v w="${wall[overlaps]}" -v c1="${wall[overlaps_1cpu]}" \
            -v c2="${wall[overlaps_2cpu]}" -v p="${wall[overlaps_pipe]}" -v r="${wall[read_only]}" \
            -v y="${wall[plain_reader]}" -v kb="$kb" -v base="$base_kb" -v peers="$peer_cells" 'BEGIN {
            printf "| %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f | %.1f |%s\n",
                n, k, w, c1, c2, p, r, y, w / y, c1 / w, c1 / c2, p / y, (kb - base) * 1024 / k, peers }'
    done
    unset gave_up
done
echo
echo "$cpus; base footprint ${base_kb} KB"
