"""The counts and the lists of overlapping boxes on a Dask cluster, exact, for more boxes than one
machine holds.

>>> import dask.array as da, overlaps.dask
>>> boxes = da.from_array([[0, 0, 2, 2], [2, 2, 3, 3], [5, 5, 6, 6]], chunks=2)
>>> overlaps.dask.count_pairs(boxes).compute()
1
>>> overlaps.dask.count_each(boxes).compute()
array([1, 1, 0])
>>> overlaps.dask.rows_sent(boxes).compute()  # the box alone in its cell is not sent
2
>>> overlaps.dask.pairs(boxes).compute()
array([[0],
       [1]])

The calls take a dask array of shape (n, 4) in any row chunks, or a dask DataFrame (the columns
minx, miny, maxx, maxy by name, in any order and beside any others; a frame with none of those
names and exactly four columns by position), and return lazy results that run on the current
scheduler: a total is a Delayed whose compute() gives an int, a count per box is a dask array of
int64 with the input's row chunks, or a dask Series with the frame's index, and a list of pairs is
a dask array (2, nan) of int64, chunked along axis 1. Anything else given as a set (a NumPy array,
a list, a pandas frame) is read as the local calls read it.

How: the plane is cut into a grid of half-open cells from a sample of the boxes' lower corners.
Every pair is counted once, in the cell that holds the lower-left corner of its intersection (the
larger low on each axis), by the local library on the boxes that meet that cell, and listed there
by the local listing. A box's lower corner lies inside the cell (I), left of it (L), below it (B)
or both (LB); the pairs a cell owns are I with any and L with B. Grids coarser by two on each
axis are stacked above the finest one, up to a single cell, and a box is placed on the finest level
where it meets at most two columns and two rows; a pair is counted on the level of the coarser of
its two boxes, which also receives the smaller boxes that meet a cell there. A box is sent only to
cells where a box it may pair with is, so a box as wide as the plane costs at most four copies.
Where the cells would send more than one and a half copies a box in all (large boxes with a
heavy tail of sizes, nested boxes, or boxes crowded into clusters), a count of one set cuts the
boxes into strips along x instead, in the order of their lower-left corners: a box is sent to its
own strip and at most one more, and the strips it spans count it along y alone.

The tasks' kernels are plain functions of NumPy arrays in the modules _blocks (a block of the
input as boxes), _place (the cut, the levels, the copies and their tallies), _plan (the plan and
the routing), _cells (the counts in cells), _lists (the pairs in cells) and _strips (the count in
strips), with the classes of copies in _classes and the choice between cells and strips in
_either; _graph puts them in a Dask graph.
"""

# _input first: where Dask is missing, it says what to install.
from . import _input, _graph

__all__ = ["count_pairs", "count_pairs_between", "count_each", "count_each_between", "pairs",
           "pairs_between", "rows_sent"]


def count_pairs(boxes, *, threads=1, half_open=False, nan="raise", grid=None):
    """The number of unordered pairs of boxes that overlap, as a Delayed whose compute() gives an
    int: overlaps.count_pairs over a cluster. threads is each task's (0: every CPU of its
    worker); grid, a power of two, the columns and rows of the finest cells (by default enough
    for about 4 million boxes a cell, fewer where the workers' memory limits are small, at least
    4). A cell whose copies are more than one task may hold is counted in parts, so that no task
    holds more copies than its worker's memory allows, whatever the boxes' sizes. Without a
    grid, boxes whose cells would send more than one and a half copies of each are counted in
    strips."""
    options = _input.options(half_open, nan, threads)
    return _graph.total(_input.sets([boxes], nan), options, _input.grid(grid))


def count_pairs_between(boxes, others, *, threads=1, half_open=False, nan="raise", grid=None):
    """The number of pairs of one box of boxes and one of others that overlap, as a Delayed."""
    options = _input.options(half_open, nan, threads)
    sets = _input.sets([boxes, others], nan)
    return _graph.total(sets, options, _input.grid(grid))


def count_each(boxes, *, threads=1, half_open=False, nan="raise", grid=None):
    """For every box, how many other boxes of the set overlap it: a dask array of int64 with the
    rows' chunks, or a dask Series with the frame's index."""
    options = _input.options(half_open, nan, threads)
    return _graph.each(_input.sets([boxes], nan), options, _input.grid(grid))


def count_each_between(boxes, others, *, threads=1, half_open=False, nan="raise", grid=None):
    """For every box of boxes, how many boxes of others overlap it."""
    options = _input.options(half_open, nan, threads)
    sets = _input.sets([boxes, others], nan)
    return _graph.each(sets, options, _input.grid(grid))


def pairs(boxes, *, threads=1, half_open=False, nan="raise", grid=None):
    """Every pair of distinct boxes that overlap, as a lazy dask array of shape (2, nan) and
    dtype int64, chunked along axis 1: overlaps.pairs over a cluster. Column t is one pair
    (i, j) with i < j, each pair once, where i and j are positions of boxes: a box's row among
    all the rows of the set, 0-based over its chunks (a frame's partitions) in order, not a
    frame's index. The pairs come cell by cell, in the order of the cells' numbers, and within a
    cell in lexicographic order (by i, then j), or, where a cell is cut into parts for the
    workers' memory, unit by unit, each in that order; a chunk holds a run of consecutive
    units, so the whole is the same on any cluster for the same chunks of boxes, grid and
    workers' memory limit.
    p[:, numpy.lexsort(p[::-1])] of the computed p is overlaps.pairs of the boxes. Takes the
    keywords as count_pairs does, and raises as it does; the default grid has also at least four
    finest cells for every thread of the cluster, to share the pairs out evenly."""
    options = _input.options(half_open, nan, threads)
    return _graph.pairs(_input.sets([boxes], nan), options, _input.grid(grid))


def pairs_between(boxes, others, *, threads=1, half_open=False, nan="raise", grid=None):
    """Every pair of one box of boxes and one of others that overlap, as a lazy dask array of
    shape (2, nan) and dtype int64 as pairs gives it: row 0 holds positions in boxes, row 1 in
    others, in the same order."""
    options = _input.options(half_open, nan, threads)
    return _graph.pairs(_input.sets([boxes, others], nan), options, _input.grid(grid))


def rows_sent(boxes, others=None, *, half_open=False, nan="raise", grid=None):
    """The number of box rows the counts send to cells, as a Delayed whose compute() gives an
    int: divided by the input's rows, what the cutting costs in copies. Where that is more than
    two a box, count_pairs of one set without a grid sends each box to one strip or two instead,
    beside y values for the strips it spans."""
    options = _input.options(half_open, nan, 0)
    sets = _input.sets([boxes] if others is None else [boxes, others], nan)
    return _graph.rows_sent(sets, options, _input.grid(grid))
