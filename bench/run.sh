#!/usr/bin/env bash
# Times overlaps on the benchmark ladder next to the reader alone.
#
#   bench/run.sh [MAX_K]      (default 10000000; RUNS=N runs per figure, default 5)
#
# Builds the release binary, writes the inputs to bench/data/ (not committed),
# then for each workload and size runs overlaps and the reader-only baseline
# alternately under GNU time -v and prints a Markdown table of medians:
# wall time, peak resident memory, bytes per rectangle above the program's
# fixed footprint (the run on empty input), and overlaps' time over the
# reader's. The same figures go to bench/data/results.tsv for bench/plot.gp.
set -euo pipefail
cd "$(dirname "$0")/.."
max_k=${1:-10000000}
runs=${RUNS:-5}

cmake --workflow --preset release >/dev/null
bin=build/release
mkdir -p bench/data

# Prints "seconds kilobytes" for one run of $1 on file $2. GNU time gives the
# peak memory; its wall clock counts only hundredths, so the time is taken
# around it in nanoseconds.
measure() {
    local start end
    start=$(date +%s%N)
    /usr/bin/time -v -o /tmp/overlaps-bench-v "$1" <"$2" >/dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) '/Maximum resident set size/ { print ns / 1e9, $NF }' /tmp/overlaps-bench-v
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >bench/data/empty.txt
base_kb=$(measure "$bin/overlaps" bench/data/empty.txt | cut -d' ' -f2)

printf 'workload\tk\toverlaps_s\treader_s\tpeak_kb\n' >bench/data/results.tsv
echo "| workload | k | overlaps wall (s) | reader wall (s) | ratio | peak RSS (MiB) | bytes/rect |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
for workload in dense:100000 sparse:1000; do
    name=${workload%%:*} side=${workload##*:}
    for k in 1000 10000 100000 1000000 10000000; do
        [ "$k" -le "$max_k" ] || continue
        file=bench/data/$name-$k.txt
        [ -s "$file" ] || "$bin/bench/generate" "$k" "$side" 1 >"$file"
        : >/tmp/overlaps-bench-o
        : >/tmp/overlaps-bench-r
        for _ in $(seq "$runs"); do
            measure "$bin/overlaps" "$file" >>/tmp/overlaps-bench-o
            measure "$bin/bench/read_only" "$file" >>/tmp/overlaps-bench-r
        done
        wall=$(cut -d' ' -f1 /tmp/overlaps-bench-o | median)
        kb=$(cut -d' ' -f2 /tmp/overlaps-bench-o | median)
        read_wall=$(cut -d' ' -f1 /tmp/overlaps-bench-r | median)
        printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$k" "$wall" "$read_wall" "$kb" >>bench/data/results.tsv
        awk -v n="$name" -v k="$k" -v w="$wall" -v r="$read_wall" -v kb="$kb" -v base="$base_kb" 'BEGIN {
            printf "| %s | %d | %.3f | %.3f | %.1f | %.1f | %.1f |\n", n, k, w, r, w / r, kb / 1024, (kb - base) * 1024 / k }'
    done
done
rm -f /tmp/overlaps-bench-o /tmp/overlaps-bench-r /tmp/overlaps-bench-v
echo
echo "$(nproc) cores, $(date -u +%Y-%m-%d), medians of $runs runs; base footprint ${base_kb} KB"
