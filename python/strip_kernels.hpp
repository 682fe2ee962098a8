// The steps of overlaps.dask's count in strips, each in one pass over a
// block: the tallies of its starters, its routing to the strips and the
// bands, a band's count of points below queries, and a strip's count of its
// starters against the boxes that cross it.

#pragma once

#include <pybind11/pybind11.h>

// Adds them to the module m, as _strip_tally, _strip_route, _below and
// _crossing_pairs.
void def_strip_kernels(pybind11::module_& m);
