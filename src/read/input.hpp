#pragma once

#include <cstdint>

#include "count/tables.hpp"
#include "support/threads.hpp"

// What the program's input holds: the count k it announced and the
// rectangles read. Rectangles the input announced but never delivered are
// not stored: each of the unread() missing ones is the single point (0, 0).
// A count of 0 or below announces none.
struct input_rectangles {
    std::int32_t k = 0;
    tables t;

    std::int64_t unread() const { return k > 0 ? k - static_cast<std::int64_t>(t.stored()) : 0; }
};

// Returns the number of unordered pairs of distinct rectangles, among all k
// the input announced, that share a lattice point: count_pairs of the stored
// ones, and the u = unread() points, which are counted without being stored.
// They meet each other, u (u - 1) / 2 pairs, and every stored rectangle that
// holds (0, 0), u pairs each. The tables' memory is reused; O(count_pairs).
// Checked against the pairwise walk with the points stored in
// tests/count_test.cpp.
std::int64_t count_input_pairs(input_rectangles in, workers& w = one_thread());
