#pragma once

#include <cstdint>
#include <span>

#include "count/tables.hpp"
#include "support/threads.hpp"

// Gives every bound of one axis its dense rank: the number of distinct keys
// below its key. keys holds n lows then n highs; lows[i] gets the rank of
// keys[i] and highs[i] that of keys[n + i], each less 2^31, so that 2^32
// distinct keys fit the columns. Equal keys get equal ranks and the order
// of ranks is that of keys, so overlap says the same of the ranked
// rectangles as of the keys they came from; ranks are also as close
// together as the keys allow, which keeps the grid count open to boxes
// that take few distinct values.
//
// A sample sort of (key, place) entries, 16 bytes per key beside the keys:
// the chunks' keys go to buckets between splitters drawn from a sample (a
// bucket of its own for each splitter's value, so that many equal keys cost
// no sorting), then the buckets, largest first, are sorted and ranked by
// whichever thread is free. O(n log n) time whatever the keys' spread; the
// ranks are the same on any number of threads. Checked in
// tests/library_test.cpp.
struct rank_entry {
    std::uint64_t key;
    std::uint64_t place;  // in keys
};
// The memory rank_keys works in, kept from one call to the next so that the
// second axis reuses the pages the first one touched.
struct rank_room {
    scattered_vector<rank_entry> entries;
    big_vector<std::uint16_t> bucket;
};
void rank_keys(std::span<const std::uint64_t> keys, column& lows, column& highs, rank_room& room,
               workers& w = one_thread());
