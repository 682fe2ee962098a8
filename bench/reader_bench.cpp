/*
 * Times read_rectangles on texts of 1000 to 1000000 rectangles held in memory, reporting bytes per
 * second and how well the times fit linear growth.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "read/reader.hpp"
#include "string_source.hpp"

namespace {

// A dense-workload text of n rectangles, made once per size.
std::string input(std::int64_t n) {
    // The fixed seed gives the same text for a size on every run, so timings stay comparable.
    std::mt19937 rng(1);
    std::string text = std::to_string(n) + "\n";
    for (std::int64_t i = 0; i < n; ++i) {
        const auto x = rng() % 1000001, y = rng() % 1000001;
        // Each high bound is its low plus 0 to 100000, so no rectangle is empty.
        text += std::to_string(x) + ' ' + std::to_string(y) + ' ' +
                std::to_string(x + rng() % 100001) + ' ' + std::to_string(y + rng() % 100001) +
                '\n';
    }
    return text;
}

void BM_Reader(benchmark::State& state) {
    const std::string text = input(state.range(0));
    for (auto _ : state) {
        string_source in(text);
        benchmark::DoNotOptimize(read_rectangles(in));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Reader)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oN);

}  // namespace
