#include <benchmark/benchmark.h>

#include <random>

#include "count/count.hpp"
#include "count/count_sweep.hpp"

namespace {

// k rectangles of the benchmark's dense workload (sides up to 100000),
// made once per size.
tables dense(std::int64_t k) {
    std::mt19937 rng(2);
    tables t;
    for (std::int64_t i = 0; i < k; ++i) {
        const auto x = static_cast<std::int32_t>(rng() % 1000001),
                   y = static_cast<std::int32_t>(rng() % 1000001);
        t.a.push_back(x);
        t.b.push_back(y);
        t.c.push_back(x + static_cast<std::int32_t>(rng() % 100001));
        t.d.push_back(y + static_cast<std::int32_t>(rng() % 100001));
    }
    return t;
}

void BM_Pairwise(benchmark::State& state) {
    const tables t = dense(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(count_pairs_pairwise(t));
    state.SetComplexityN(state.range(0));
}

void BM_Sweep(benchmark::State& state) {
    const tables t = dense(state.range(0));
    for (auto _ : state) {
        // Includes copying the tables, which the program moves instead: a
        // memcpy of 16 bytes per rectangle, small beside the sweep.
        benchmark::DoNotOptimize(count_pairs_sweep(t));
    }
    state.SetComplexityN(state.range(0));
}

// The crossover that sets sweep_threshold.
BENCHMARK(BM_Pairwise)
    ->RangeMultiplier(2)
    ->Range(8, 1024)
    ->DenseRange(24, 56, 8)
    ->Complexity(benchmark::oNSquared);
BENCHMARK(BM_Sweep)->RangeMultiplier(2)->Range(8, 1024)->DenseRange(24, 56, 8);
BENCHMARK(BM_Sweep)
    ->Name("BM_SweepLarge")
    ->RangeMultiplier(10)
    ->Range(10000, 10000000)
    ->Complexity(benchmark::oNLogN);

}  // namespace
