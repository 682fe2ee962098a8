#pragma once

#include <cstdint>

#include "tables.hpp"

// Returns the number of unordered pairs of distinct rectangles, among all k
// the input announced, that share a lattice point. Rectangles never read are
// each the point (0, 0) and are counted without being stored.
std::int64_t count_pairs(tables t);

// The pairs that involve rectangles never read: those points meet each other
// and every stored rectangle that contains (0, 0). O(stored).
std::int64_t count_unread_pairs(const tables& t);

// count_pairs by asking overlap about every pair of stored rectangles.
// O(stored^2) time, no extra memory.
std::int64_t count_pairs_pairwise(const tables& t);

// count_pairs in O(stored log stored) time and at most 24 bytes per stored
// rectangle beyond the tables, whose memory it reuses. Checked against
// count_pairs_pairwise in tests/count_test.cpp.
std::int64_t count_pairs_sweep(tables t);

// Below this many stored rectangles the pairwise loop is faster; the two
// meet between 32 and 40 on the dense workload of bench/count_bench.cpp.
inline constexpr std::size_t sweep_threshold = 32;
