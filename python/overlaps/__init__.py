"""Count overlapping axis-parallel boxes: the pairs, and for every box the boxes it overlaps.

>>> import overlaps
>>> overlaps.count_pairs([[0, 0, 2, 2], [2, 2, 3, 3], [5, 5, 6, 6]])
1
>>> overlaps.count_pairs_between([[0, 0, 2, 2]], [[1.5, 1.5, 9, 9], [3, 3, 4, 4]])
1
>>> overlaps.count_each([[0, 0, 2, 2], [2, 2, 3, 3], [1, 1, 5, 5]])
array([2, 2, 2])
>>> overlaps.count_each([[0, 0, 2, 2], [2, 2, 3, 3], [1, 1, 5, 5]], half_open=True)
array([1, 1, 2])
>>> nan = float("nan")
>>> overlaps.count_each_between([[0, 0, 1, 1], [0, 0, nan, 1]], [[1, 1, 2, 2]], nan="empty")
array([1, 0])
>>> overlaps.count_each([[0, 0, 1, 1], [0, 0, None, 1], [1, 1, 2, 2]], nan="empty")
array([1, 0, 1])
"""

import numpy as _np

from . import _input
from . import _overlaps as _native
from ._overlaps import MAX_THREADS, __version__

__all__ = ["count_pairs", "count_pairs_between", "count_each", "count_each_between", "pairs",
           "pairs_between", "iter_pairs", "iter_pairs_between", "MAX_THREADS", "__version__"]

# A NumPy array of numbers goes to the native call as it is, after one test of its type; anything
# else is read by _input first. Keywords cost the native call more than the rest of a wrapper
# together, so a call that leaves them all as they are (the very objects here) passes none on.
_ndarray = _np.ndarray
_THREADS, _NAN = 0, "raise"
_count_pairs, _count_pairs_between = _native.count_pairs, _native.count_pairs_between
_count_each, _count_each_between = _native.count_each, _native.count_each_between
_pairs, _pairs_between = _native.pairs, _native.pairs_between


def count_pairs(boxes, *, threads=_THREADS, half_open=False, nan=_NAN):
    if type(boxes) is not _ndarray or boxes.dtype.kind == "O":
        boxes = _input.one_set(boxes, nan)
    if threads is _THREADS and half_open is False and nan is _NAN:
        return _count_pairs(boxes)
    return _count_pairs(boxes, threads=threads, half_open=half_open, nan=nan)


def count_pairs_between(boxes, others, *, threads=_THREADS, half_open=False, nan=_NAN):
    if (type(boxes) is not _ndarray or boxes.dtype.kind == "O"
            or type(others) is not _ndarray or others.dtype.kind == "O"):
        boxes, others = _input.two_sets(boxes, others, nan)
    if threads is _THREADS and half_open is False and nan is _NAN:
        return _count_pairs_between(boxes, others)
    return _count_pairs_between(boxes, others, threads=threads, half_open=half_open, nan=nan)


def count_each(boxes, *, threads=_THREADS, half_open=False, nan=_NAN):
    if type(boxes) is not _ndarray or boxes.dtype.kind == "O":
        boxes = _input.one_set(boxes, nan)
    if threads is _THREADS and half_open is False and nan is _NAN:
        return _count_each(boxes)
    return _count_each(boxes, threads=threads, half_open=half_open, nan=nan)


def count_each_between(boxes, others, *, threads=_THREADS, half_open=False, nan=_NAN):
    if (type(boxes) is not _ndarray or boxes.dtype.kind == "O"
            or type(others) is not _ndarray or others.dtype.kind == "O"):
        boxes, others = _input.two_sets(boxes, others, nan)
    if threads is _THREADS and half_open is False and nan is _NAN:
        return _count_each_between(boxes, others)
    return _count_each_between(boxes, others, threads=threads, half_open=half_open, nan=nan)


def pairs(boxes, *, threads=_THREADS, half_open=False, nan=_NAN):
    if type(boxes) is not _ndarray or boxes.dtype.kind == "O":
        boxes = _input.one_set(boxes, nan)
    if threads is _THREADS and half_open is False and nan is _NAN:
        return _pairs(boxes)
    return _pairs(boxes, threads=threads, half_open=half_open, nan=nan)


def pairs_between(boxes, others, *, threads=_THREADS, half_open=False, nan=_NAN):
    if (type(boxes) is not _ndarray or boxes.dtype.kind == "O"
            or type(others) is not _ndarray or others.dtype.kind == "O"):
        boxes, others = _input.two_sets(boxes, others, nan)
    if threads is _THREADS and half_open is False and nan is _NAN:
        return _pairs_between(boxes, others)
    return _pairs_between(boxes, others, threads=threads, half_open=half_open, nan=nan)


def iter_pairs(boxes, *, chunk_size, threads=_THREADS, half_open=False, nan=_NAN):
    if type(boxes) is not _ndarray or boxes.dtype.kind == "O":
        boxes = _input.one_set(boxes, nan)
    return _native.iter_pairs(boxes, chunk_size=chunk_size, threads=threads,
                              half_open=half_open, nan=nan)


def iter_pairs_between(boxes, others, *, chunk_size, threads=_THREADS, half_open=False, nan=_NAN):
    if (type(boxes) is not _ndarray or boxes.dtype.kind == "O"
            or type(others) is not _ndarray or others.dtype.kind == "O"):
        boxes, others = _input.two_sets(boxes, others, nan)
    return _native.iter_pairs_between(boxes, others, chunk_size=chunk_size, threads=threads,
                                      half_open=half_open, nan=nan)


# The native calls' docstrings, with what is read in front of them; the other calls take their
# sets as count_pairs does.
_FRAMES_AND_MORE = """

A data frame (pandas' or Dask's, or anything with .columns and .to_numpy) is
read by its columns minx, miny, maxx and maxy, in any order and beside any
other columns; one with some of those names but not all raises ValueError
naming the missing ones, and one with none of them is read by position only
when it has exactly four columns. Nullable columns (Int64, UInt64, Float64)
are converted exactly. None, pandas' missing values (pd.NA, NaT) and the
masked elements of a masked array are NaN, as nan says. A GeoSeries or
GeoDataFrame raises TypeError: pass its .bounds to count the bounding boxes
of its geometries. Rows that are not four numbers raise ValueError naming
the first."""
count_pairs.__doc__ = _native.count_pairs.__doc__ + _FRAMES_AND_MORE
for _f in (count_pairs_between, count_each, count_each_between, pairs, pairs_between, iter_pairs,
           iter_pairs_between):
    _f.__doc__ = getattr(_native, _f.__name__).__doc__
del _f
