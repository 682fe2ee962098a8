#pragma once

#include <cstdint>

#include "support/memory.hpp"

// One coordinate of every stored rectangle.
using column = growing_vector<std::int32_t>;

// The rectangles the engine counts. Rectangle i (0-based, i < a.size()) is
// the set of lattice points (x, y) with a[i] <= x <= c[i] and
// b[i] <= y <= d[i]:
//   a  lowest first coordinate     b  lowest second coordinate
//   c  highest first coordinate    d  highest second coordinate
// It is empty when a[i] > c[i] or b[i] > d[i].
struct tables {
    column a, b, c, d;

    std::size_t stored() const { return a.size(); }
};
