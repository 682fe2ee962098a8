// The steps of overlaps.dask that place a block's boxes in the cells and
// route their copies, each in one pass over the block where NumPy takes
// several.

#pragma once

#include <pybind11/pybind11.h>

// Adds them to the module m, as _place, _meets, _copies and _route.
void def_dask_kernels(pybind11::module_& m);
