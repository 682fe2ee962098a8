#pragma once

#include <cstddef>
#include <cstdint>

#include "count/tables.hpp"
#include "support/threads.hpp"

// The pair count (as count_pairs) by prefix sums over the grid that the
// non-empty rectangles' bounds span: O(stored + cells) time and 4 bytes per
// cell; the tables' memory is reused. For tables that fits_grid accepts.
// Checked against count_pairs_pairwise and a textbook sweep in
// tests/count_test.cpp.
std::int64_t count_pairs_grid(tables t, workers& w = one_thread());

// The smallest and largest bounds of the non-empty rectangles, and how many
// rectangles are empty.
struct grid_extent {
    std::int64_t x_lo = INT32_MAX, x_hi = INT32_MIN, y_lo = INT32_MAX, y_hi = INT32_MIN;
    std::size_t empty = 0;

    // Whether the bounds span a grid small enough for count_pairs_grid to
    // beat the sweep: at most max_grid_cells cells, which stay in cache, and
    // at most grid_cells_per_rectangle per stored rectangle, so that the
    // grid takes no more memory than the tables.
    bool fits(std::size_t stored) const;
};
grid_extent grid_extent_of(const tables& t, workers& w = one_thread());
bool fits_grid(const tables& t, workers& w = one_thread());

// count_pairs_grid for tables whose extent, as grid_extent_of gives it, is e
// and fits.
std::int64_t count_pairs_grid(tables t, const grid_extent& e, workers& w);
inline constexpr std::int64_t max_grid_cells = std::int64_t{1} << 20;
inline constexpr std::int64_t grid_cells_per_rectangle = 4;
