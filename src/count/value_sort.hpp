#pragma once

#include <cstdint>
#include <span>

#include "support/memory.hpp"
#include "support/threads.hpp"

// A bound as a sort key: its value's offset from the axis' smallest bound in
// the upper 32 bits, then high_bound for a high bound (clear for a low one),
// then the rectangle's index. So keys order bounds by value, and at equal
// values the low bounds first.
inline constexpr std::uint64_t high_bound = std::uint64_t{1} << 31;
inline constexpr std::uint64_t index_mask = high_bound - 1;

// Returns the keys of every low and high bound of one axis (lows[i] and
// highs[i] are rectangle i's), 2n in all, sorted by value and then low before
// high; equal keys' order is unspecified. There must be fewer than 2^31
// rectangles.
//
// An MSD radix pass on up to 11 leading bits of the offsets splits the keys
// into buckets, straight from the bounds, each chunk of rectangles writing
// its own slots of every bucket; then the buckets, largest first, are shared
// out among the threads and each is sorted on the remaining bits while it is
// in cache, one of more than 2^17 keys being split again in place first. On
// more than one thread, a bucket that would hold more than a thread's share
// of the keys is split on its next digit before any key is placed, and so
// on down, so that a crowd of values beside a far outlier is still sorted by
// every thread.
// O(n) time: one pass for offsets below 2^10, three for the whole 32-bit
// range. The keys take 16 bytes per rectangle, beside at most 1 MiB of
// scratch per thread however the values crowd. The keys are made in room's
// memory: a caller that sorts again passes the keys it is done with, which
// the system then need not hand out afresh. Checked in
// tests/value_sort_test.cpp.
scattered_vector<std::uint64_t> sort_bounds(std::span<const std::int32_t> lows,
                                            std::span<const std::int32_t> highs,
                                            scattered_vector<std::uint64_t> room = {},
                                            workers& w = one_thread());
