# Sourced by the timing scripts, from the project's root: their common
# arguments, their build and scratch, and the CPUs that "one CPU" and "two
# CPUs" mean.

# Sets max_k and shapes from the arguments [MAX_K] [SHAPE...], runs and
# peer_timeout from RUNS and PEER_TIMEOUT.
bench_arguments() {
    max_k=${1:-10000000}
    shift || true
    shapes=${*:-dense sparse negative wide clustered points bars nested}
    runs=${RUNS:-3}
    peer_timeout=${PEER_TIMEOUT:-60}
}

# Builds the optimised binaries (bin) and makes bench/data/ and a scratch
# folder that goes when the script ends.
bench_setup() {
    cmake --workflow --preset package >/dev/null
    bin=build/package
    mkdir -p bench/data
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
}

# The CPUs in a list such as "0-3,8", one a line.
expand_cpus() { tr ',' '\n' | awk -F- 'NF { for (c = $1; c <= $NF; ++c) print c }'; }

# Sets allowed, every CPU this shell may use; one_cpu, the first of them;
# two_cpus, that one and the next that is not a hardware thread of the same
# core, so that the second CPU is a whole one where there is such (just the
# first where there is no second).
choose_cpus() {
    mapfile -t allowed < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | expand_cpus)
    one_cpu=${allowed[0]}
    two_cpus=$one_cpu
    [ "${#allowed[@]}" -ge 2 ] || return 0
    local siblings c
    siblings=" $(expand_cpus <"/sys/devices/system/cpu/cpu$one_cpu/topology/thread_siblings_list" 2>/dev/null | tr '\n' ' ') "
    two_cpus=$one_cpu,${allowed[1]}
    for c in "${allowed[@]:1}"; do
        [[ $siblings == *" $c "* ]] || { two_cpus=$one_cpu,$c; break; }
    done
}
