#pragma once

#include <cstdint>

#include "count/tables.hpp"
#include "support/threads.hpp"

// Ranks per band of the sweep, as a power of two: 2^15 positions fit a band
// list's 16-bit entries with a bit to spare, and their marks (4.9 KB) fit in
// the first-level cache.
inline constexpr int default_band_bits = 15;

// The pair count (as count_pairs) in O(stored log stored) time; the tables'
// memory is reused, and the peak is 32 bytes per stored rectangle, the
// tables included, beside a scratch per thread. Every stage runs in chunks
// over w's threads. band_bits (1 to 15) sets the band width of the sweep;
// only tests choose another, to reach many bands with small tables. Checked
// against count_pairs_pairwise and a textbook sweep in tests/count_test.cpp.
//
// With split > 0, only the pairs of one rectangle
// of [0, split) and one of [split, stored) are counted, in the same one pass,
// on bands of at most 2^14 ranks; fewer than 2^30 rectangles then.
std::int64_t count_pairs_sweep(tables t, workers& w = one_thread(),
                               int band_bits = default_band_bits, std::size_t split = 0);
