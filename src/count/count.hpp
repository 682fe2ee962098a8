#pragma once

#include <cstddef>
#include <cstdint>

#include "count/tables.hpp"
#include "support/threads.hpp"

// Returns the number of unordered pairs of distinct rectangles of the tables
// that share a lattice point. Picks the pairwise loop, the grid or the sweep
// by the tables' size and extent; the count is the same integer on any
// number of threads.
std::int64_t count_pairs(tables t, workers& w = one_thread());

// count_pairs by asking overlap about every pair of rectangles.
// O(stored^2) time, no extra memory.
std::int64_t count_pairs_pairwise(const tables& t);

// Below this many stored rectangles the pairwise loop is faster; the two
// meet between 32 and 40 on the dense workload of bench/count_bench.cpp.
inline constexpr std::size_t sweep_threshold = 32;
