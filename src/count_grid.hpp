#pragma once

#include <cstdint>

#include "tables.hpp"
#include "threads.hpp"

// The pair count (as count_pairs) by prefix sums over the grid that the
// non-empty rectangles' bounds span: O(stored + cells) time and 4 bytes per
// cell; the tables' memory is reused. For tables that fits_grid accepts.
// Checked against count_pairs_pairwise and a textbook sweep in
// tests/count_test.cpp.
std::int64_t count_pairs_grid(tables t, workers& w = one_thread());

// Whether the non-empty rectangles' bounds span a grid small enough for
// count_pairs_grid to beat the sweep: at most max_grid_cells cells, which
// stay in cache, and at most grid_cells_per_rectangle per stored rectangle,
// so that the grid takes no more memory than the tables.
bool fits_grid(const tables& t, workers& w = one_thread());
inline constexpr std::int64_t max_grid_cells = std::int64_t{1} << 20;
inline constexpr std::int64_t grid_cells_per_rectangle = 4;
