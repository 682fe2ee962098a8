#pragma once

#include <cstdint>
#include <span>

#include "count/tables.hpp"
#include "support/threads.hpp"

// A count for every box: out[i] becomes the number of boxes that overlap box
// i, for each i < out.size(). Alone (between false), out has a slot for every
// stored box and counts each against all the others; between, the boxes
// [0, out.size()) are counted against the boxes [out.size(), stored) alone.
// An empty box gets 0. Where the boxes span a small grid (as fits_grid says), by
// running sums over four grids of its cells, O(stored + cells); where they
// are small beside the plane and meet few others, by the pairs that
// strip_lister finds, O(stored log stored + pairs), 24 bytes per copy of a
// box beside the tables; else by a sweep, O(stored log stored), whose peak
// beside out, which it also works in, is 32 bytes per stored box, the
// tables included, and a scratch per thread. Exact, the same integers on
// any number of threads.
// Checked against count_each_pairwise in tests/count_each_test.cpp.
void count_each(tables t, std::span<std::int64_t> out, bool between, workers& w = one_thread());

// count_each by asking overlap about every pair. O(stored^2) time.
void count_each_pairwise(const tables& t, std::span<std::int64_t> out, bool between);
