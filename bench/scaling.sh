#!/usr/bin/env bash
# Times overlaps at one size on one CPU, on two and on all of them, side by
# side: every round runs the three in turn on the same file, and the
# speedups are taken round by round, so that a machine whose speed drifts
# moves all three alike.
#
#   bench/scaling.sh [K] [SHAPE...]   (default 10000000 and every shape;
#                                      RUNS=N rounds, default 5)
#
# Builds the optimised binaries, writes the inputs to bench/data/ (not
# committed; files already there are used as they are) and prints a
# Markdown table: the median wall time of each configuration, and the
# medians of the rounds' speedups from one CPU to two and to all. Every run
# must print the same count.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_arguments "$@"
runs=${RUNS:-5}
bench_setup
choose_cpus
[ "${#allowed[@]}" -ge 2 ] || { echo "bench/scaling.sh needs at least two CPUs, has ${#allowed[@]}" >&2; exit 1; }
all_cpus=$(IFS=,; echo "${allowed[*]}")

# Prints the seconds one run on CPUs $2 takes on file $1, and checks its count.
seconds() {
    local start end count
    start=$(date +%s%N)
    count=$(taskset -c "$2" "$bin/overlaps" <"$1")
    end=$(date +%s%N)
    answer=${answer:-$count}
    [ "$count" = "$answer" ] || { echo "counted $count on CPUs $2, $answer before, on $1" >&2; exit 1; }
    awk -v ns=$((end - start)) 'BEGIN { print ns / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "| shape | k | 1 CPU (s) | 2 CPUs (s) | ${#allowed[@]} CPUs (s) | 2/1 | ${#allowed[@]}/1 |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
for shape in $shapes; do
    file=bench/data/$shape-$max_k.txt
    [ -s "$file" ] || "$bin/bench/generate" "$shape" "$max_k" 1 >"$file"
    answer=""
    : >"$scratch/rounds"
    for _ in $(seq "$runs"); do
        echo "$(seconds "$file" "$one_cpu") $(seconds "$file" "$two_cpus") $(seconds "$file" "$all_cpus")" >>"$scratch/rounds"
    done
    col() { awk -v c="$1" '{ print $c }' "$scratch/rounds" | median; }
    ratio() { awk -v c="$1" '{ print $1 / $c }' "$scratch/rounds" | median; }
    printf '| %s | %s | %.3f | %.3f | %.3f | %.2f | %.2f |\n' "$shape" "$max_k" \
        "$(col 1)" "$(col 2)" "$(col 3)" "$(ratio 2)" "$(ratio 3)"
done
echo
echo "$(nproc) CPUs (1 CPU: $one_cpu, 2 CPUs: $two_cpus), $(date -u +%Y-%m-%d), medians of $runs rounds"
