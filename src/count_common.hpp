#pragma once

// What every way of counting shares.

#include <cstdint>

#include "tables.hpp"
#include "threads.hpp"

// The pairs that involve rectangles never read: those points meet each other
// and every stored rectangle that contains (0, 0). O(stored).
std::int64_t count_unread_pairs(const tables& t, workers& w = one_thread());

// Keeps the non-empty rectangles, in place and in order; k is unchanged, so
// the unread ones still count. For the counts that only need those. O(stored).
void drop_empty(tables& t, workers& w = one_thread());

// The number of unordered pairs among m rectangles.
inline std::int64_t all_pairs(std::size_t m) {
    return static_cast<std::int64_t>(m) * (static_cast<std::int64_t>(m) - 1) / 2;
}
