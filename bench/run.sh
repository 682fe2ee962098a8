#!/usr/bin/env bash
# Times overlaps on every shape of bench/generate, next to its own reader
# alone, the fixed yardstick (plain_reader) and, where they are built, the
# peers (CGAL's box intersection, a Boost.Geometry R-tree).
#
#   bench/run.sh [MAX_K] [SHAPE...]   (default 10000000 and every shape;
#                                      RUNS=N runs per figure, default 3;
#                                      PEER_TIMEOUT=S seconds, default 60;
#                                      MIN_K=K to skip the smaller sizes;
#                                      OUT=FILE for the figures, default
#                                      bench/data/results.tsv)
#
# Builds the release binaries, writes the inputs to bench/data/ (not
# committed), then for each shape and size runs the programs in turn, RUNS
# times round, under GNU time -v, and prints a Markdown table of medians:
# wall time, overlaps' time over the yardstick's, and peak resident memory
# above the program's footprint on empty input, per rectangle. A peer runs
# once, and not at all at a size after one where it ran out of time; its
# count must equal overlaps'. The figures go to OUT for bench/plot.gp.
set -euo pipefail
cd "$(dirname "$0")/.."
max_k=${1:-10000000}
shift || true
shapes=${*:-dense sparse negative wide clustered points bars nested}
runs=${RUNS:-3}
peer_timeout=${PEER_TIMEOUT:-60}
min_k=${MIN_K:-0}
out=${OUT:-bench/data/results.tsv}

cmake --workflow --preset release >/dev/null
bin=build/release
mkdir -p bench/data
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Prints "seconds kilobytes answer" for one run of $1 on file $2, or
# "timeout" when it runs past $3 seconds. GNU time gives the peak memory;
# the wall clock is taken around it in nanoseconds.
measure() {
    local start end
    start=$(date +%s%N)
    # timeout inside time, so that a program out of time is the one killed.
    if ! /usr/bin/time -v -o "$scratch/v" timeout "${3:-0}" "$1" <"$2" >"$scratch/out"; then
        echo timeout
        return
    fi
    end=$(date +%s%N)
    awk -v ns=$((end - start)) -v out="$(cat "$scratch/out")" \
        '/Maximum resident set size/ { print ns / 1e9, $NF, out }' "$scratch/v"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >bench/data/empty.txt
base_kb=$(measure "$bin/overlaps" bench/data/empty.txt | cut -d' ' -f2)
peers=()
for p in peer_cgal peer_rtree; do [ -x "$bin/bench/$p" ] && peers+=("$p"); done

printf 'shape\tk\tprogram\tseconds\tpeak_kb\n' >"$out"
echo "| shape | k | overlaps (s) | reader (s) | yardstick (s) | ratio | bytes/rect | CGAL (s) | R-tree (s) |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
for shape in $shapes; do
    declare -A gave_up=()
    for k in 100000 1000000 10000000 100000000; do
        [ "$k" -le "$max_k" ] && [ "$k" -ge "$min_k" ] || continue
        file=bench/data/$shape-$k.txt
        [ -s "$file" ] || "$bin/bench/generate" "$shape" "$k" 1 >"$file"
        for p in overlaps read_only plain_reader; do : >"$scratch/$p"; done
        for _ in $(seq "$runs"); do
            measure "$bin/overlaps" "$file" >>"$scratch/overlaps"
            measure "$bin/bench/read_only" "$file" >>"$scratch/read_only"
            measure "$bin/bench/plain_reader" "$file" >>"$scratch/plain_reader"
        done
        answer=$(head -1 "$scratch/overlaps" | cut -d' ' -f3)
        declare -A wall=()
        for p in overlaps read_only plain_reader; do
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
                else
                    read -r s _ count <<<"$result"
                    [ "$count" = "$answer" ] || { echo "$p counted $count on $file, overlaps $answer" >&2; exit 1; }
                    cell=$(printf '%.3f' "$s")
                    printf '%s\t%s\t%s\t%s\t\n' "$shape" "$k" "$p" "$s" >>"$out"
                fi
            fi
            peer_cells+=" $cell |"
        done
        awk -v n="$shape" -v k="$k" -v w="${wall[overlaps]}" -v r="${wall[read_only]}" \
            -v y="${wall[plain_reader]}" -v kb="$kb" -v base="$base_kb" -v peers="$peer_cells" 'BEGIN {
            printf "| %s | %d | %.3f | %.3f | %.3f | %.2f | %.1f |%s\n", n, k, w, r, y, w / y, (kb - base) * 1024 / k, peers }'
    done
    unset gave_up
done
echo
echo "$(nproc) cores, $(date -u +%Y-%m-%d), medians of $runs runs; base footprint ${base_kb} KB"
