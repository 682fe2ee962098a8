#pragma once

#include <cstdint>

#include "tables.hpp"

// Returns the number of unordered pairs of distinct rectangles, among all k
// the input announced, that share a lattice point. Rectangles never read are
// each the point (0, 0) and are counted without being stored.
std::int64_t count_pairs(const tables& t);

// The pairs that involve rectangles never read: those points meet each other
// and every stored rectangle that contains (0, 0). O(stored).
std::int64_t count_unread_pairs(const tables& t);

// count_pairs by asking overlap about every pair of stored rectangles.
// O(stored^2) time, no extra memory.
std::int64_t count_pairs_pairwise(const tables& t);
