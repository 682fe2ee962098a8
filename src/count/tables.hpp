#pragma once

#include <cstdint>

#include "support/memory.hpp"

// One coordinate of every stored rectangle.
using column = growing_vector<std::int32_t>;

// The rectangle list as read. Rectangle i (0-based, i < a.size()) is the set
// of lattice points (x, y) with a[i] <= x <= c[i] and b[i] <= y <= d[i]:
//   a  lowest first coordinate     b  lowest second coordinate
//   c  highest first coordinate    d  highest second coordinate
// It is empty when a[i] > c[i] or b[i] > d[i].
//
// k is the count the input announced. Rectangles the input announced but
// never delivered are not stored: each of the k - a.size() missing ones is
// the single point (0, 0). A count of 0 or below means no rectangles.
struct tables {
    column a, b, c, d;
    std::int32_t k = 0;

    std::size_t stored() const { return a.size(); }
    // Announced rectangles that were never read, each the point (0, 0).
    std::int64_t unread() const { return k > 0 ? k - static_cast<std::int64_t>(a.size()) : 0; }
};
