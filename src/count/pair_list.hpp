#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "count/pair_keys.hpp"
#include "count/tables.hpp"
#include "support/memory.hpp"
#include "support/threads.hpp"

// The overlapping pairs of the stored rectangles, listed. Alone, the pairs
// (i, j) with i < j; between, the pairs of i in [0, split) and j in
// [split, stored), given as (i, j - split). The tables must hold rectangles
// only (every one they announce stored), fewer than 2^31 of them.
//
// Built once: the non-empty rectangles' y bounds are ranked apart (by value,
// lows first at equal values, so that touching bounds meet) and their x
// bounds sorted into the sweep's events, O(n log n) time, 28 bytes per
// rectangle kept (32 with empty ones among them). Each call to list then
// sweeps the events in x order: every start asks the rectangles still open
// for the ones that meet it in y, and each pair is found once, at the later
// start. The open rectangles are marked by rank on bit planes: their bottoms
// on one, for the rectangles whose bottom lies within the new one's y range,
// and both bounds on the plane of their level in an interval tree over the
// ranks, for the rectangles whose y range holds the new one's bottom. A
// start asks one plane per level, and the planes' words for one rank lie
// together, so an ask reads a few cache lines beside one per pair found:
// O(n log n + pairs) per call, whatever the shapes (points, bars, a few
// boxes that meet everything). The ranks are cut into slabs, one per
// thread, each thread reading every event and keeping the marks within its
// slab (beside a list of the open rectangles that span it), and a pair is
// found by the thread whose slab holds the higher of the two bottoms, so
// that nothing is found twice; the planes take about 7 bytes per rectangle
// in all, twice that for a call with two kinds of rectangles to keep apart.
// The keys found are then sorted by their first index into buckets and each
// bucket in cache: the same keys on any number of threads.
// Checked against list_pairs_pairwise in tests/pairs_test.cpp.
class pair_lister {
public:
    pair_lister(tables t, bool between, std::size_t split, workers& w = one_thread());

    // The first indices: stored alone, split between.
    std::size_t firsts() const { return firsts_; }

    // Writes the keys of every pair whose first index lies in [lo, hi) to
    // sorted, in order, and returns how many there are. scratch, where they
    // are gathered first, and sorted must each have room for them all: a
    // caller knows a bound from the pair count or the counts for every
    // rectangle. Or sorted is made once they are found, scratch then
    // unused: they are gathered into blocks of their own (see key_pool).
    // Beside them, a few bit planes per thread (see above).
    std::size_t list(std::size_t lo, std::size_t hi, std::span<std::uint64_t> scratch,
                     const key_room& sorted, workers& w = one_thread()) const;

private:
    bool between_;
    std::size_t split_, firsts_;
    std::size_t kept_split_ = 0;              // kept rectangles of the first set
    std::vector<std::uint32_t> origin_;       // a kept rectangle's index; empty: all kept
    scattered_vector<std::uint32_t> owner_;   // the rectangle of each y rank
    scattered_vector<std::uint64_t> events_;  // in x order: the ranks, lower first for a start
    big_vector<std::uint32_t> end_at_;        // the event that ends each rectangle
};

// The keys of every pair, alone or between as pair_lister lists them, in
// order, by asking overlap about every pair. O(stored^2) time.
std::vector<std::uint64_t> list_pairs_pairwise(const tables& t, bool between, std::size_t split);
