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

// Keeps the non-empty rectangles, in place and in order; k is unchanged, so
// the unread ones still count. For the counts that only need those.
void drop_empty(tables& t);

// count_pairs by asking overlap about every pair of stored rectangles.
// O(stored^2) time, no extra memory.
std::int64_t count_pairs_pairwise(const tables& t);

// Ranks per band of the sweep, as a power of two: 2^15 positions fit a band
// list's 16-bit entries with a bit to spare, and their marks (4.9 KB) fit in
// the first-level cache.
inline constexpr int default_band_bits = 15;

// count_pairs in O(stored log stored) time; the tables' memory is reused, and
// the peak is 32 bytes per stored rectangle, the tables included. band_bits
// (1 to 15) sets the band width of the sweep; only tests choose another, to
// reach many bands with small tables. Checked against count_pairs_pairwise
// and a textbook sweep in tests/count_test.cpp.
std::int64_t count_pairs_sweep(tables t, int band_bits = default_band_bits);

// count_pairs by prefix sums over the grid that the non-empty rectangles'
// bounds span: O(stored + cells) time and 4 bytes per cell; the tables'
// memory is reused. For tables that fits_grid accepts. Checked against
// count_pairs_pairwise and a textbook sweep in tests/count_test.cpp.
std::int64_t count_pairs_grid(tables t);

// Whether the non-empty rectangles' bounds span a grid small enough for
// count_pairs_grid to beat the sweep: at most max_grid_cells cells, which
// stay in cache, and at most grid_cells_per_rectangle per stored rectangle,
// so that the grid takes no more memory than the tables.
bool fits_grid(const tables& t);
inline constexpr std::int64_t max_grid_cells = std::int64_t{1} << 20;
inline constexpr std::int64_t grid_cells_per_rectangle = 4;

// Below this many stored rectangles the pairwise loop is faster; the two
// meet between 32 and 40 on the dense workload of bench/count_bench.cpp.
inline constexpr std::size_t sweep_threshold = 32;
