#pragma once

#include <cstddef>

#include "count/tables.hpp"

// True when stored rectangles i and j share a lattice point. Rectangles are
// closed, so a shared edge or corner is enough; an empty rectangle meets
// nothing. Constant time. Checked against a walk over every lattice point of
// rectangle i in tests/overlap_test.cpp.
bool overlap(const tables& t, std::size_t i, std::size_t j);
