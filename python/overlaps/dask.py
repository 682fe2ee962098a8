"""The counts of overlapping boxes on a Dask cluster, exact, for more boxes than one machine holds.

>>> import dask.array as da, overlaps.dask
>>> boxes = da.from_array([[0, 0, 2, 2], [2, 2, 3, 3], [5, 5, 6, 6]], chunks=2)
>>> overlaps.dask.count_pairs(boxes).compute()
1
>>> overlaps.dask.count_each(boxes).compute()
array([1, 1, 0])

The calls take a dask array of shape (n, 4) in any row chunks, or a dask DataFrame (the columns
minx, miny, maxx, maxy where it has them, else its first four), and return lazy results that run
on the current scheduler: a total is a Delayed whose compute() gives an int, a count per box is a
dask array of int64 with the input's row chunks, or a dask Series with the frame's index.

How: the plane is cut into a grid of half-open cells from a sample of the boxes' lower corners.
Every pair is counted once, in the cell that holds the lower-left corner of its intersection (the
larger low on each axis), by the local library on the boxes that meet that cell. A box's lower
corner lies inside the cell (I), left of it (L), below it (B) or both (LB); the pairs a cell owns
are I with any and L with B. Grids coarser by two on each axis are stacked above the finest one,
up to a single cell, and a box is placed on the finest level where it meets at most two columns
and two rows; a pair is counted on the level of the coarser of its two boxes, which also receives
the smaller boxes that meet a cell there. A box is sent only to cells where a box it may pair with
is, so a box as wide as the plane costs at most four copies.
"""

try:
    import dask
    import dask.array as da
except ImportError as error:  # pragma: no cover - depends on the system
    raise ImportError(
        "overlaps.dask needs Dask: install python3-dask and python3-distributed "
        "(apt-get install python3-dask python3-distributed)") from error

import heapq
import operator
import os

import numpy as np
from dask.base import tokenize
from dask.delayed import Delayed
from dask.highlevelgraph import HighLevelGraph, MaterializedLayer

import overlaps as _local
from overlaps import _overlaps as _native

__all__ = ["count_pairs", "count_pairs_between", "count_each", "count_each_between"]

# --- Classes of a box's copy in a cell ------------------------------------------------------
#
# A copy's class is 2 * group + low. The group says where the box's lower corner lies next to the
# cell: inside it (I: 0), left of it (L: 1), below it (B: 2), both (LB: 3); and LB copies that
# cover the cell (4), L copies that span it (5) and B copies that span it (6), each as far as any
# lower corner in the cell reaches. low is 1 when the box belongs to a finer level than the cell.
# A cell owns the pairs of I with any group and of L (1, 5) with B (2, 6), with at least one box
# of the cell's own level. A covering copy overlaps every I box there, and a spanning L copy every
# spanning B copy: those pairs are products of the cells' tallies, and are not sent for. A
# spanning copy meets the other groups it pairs with along one axis already, so whether it
# overlaps one of them is a question about the other axis alone: a spanning B copy's along x, a
# spanning L copy's along y.
_OWNED = {(0, g) for g in range(7)} | {(1, 2), (1, 6), (5, 2), (5, 6)}
_TALLIED = {(0, 4), (5, 6)}
_ALONG = ({(0, 6), (1, 6)}, {(0, 5), (5, 2)})
_CLASSES = 14


def _class_pairs(groups):
    pairs = {(p, q) for p, q in groups} | {(q, p) for p, q in groups}
    return np.array([[(p // 2, q // 2) in pairs and not (p % 2 and q % 2)
                      for q in range(_CLASSES)] for p in range(_CLASSES)])


# PARTNERS[p, q]: copies of classes p and q make pairs the cell counts with the library;
# ALONG[axis][p, q]: pairs it counts along one axis; SENT: either; TALLIED[p, q]: pairs it counts
# from the tallies.
PARTNERS = _class_pairs(_OWNED - _TALLIED - _ALONG[0] - _ALONG[1])
ALONG = [_class_pairs(pairs) for pairs in _ALONG]
SENT = PARTNERS | ALONG[0] | ALONG[1]
TALLIED = _class_pairs(_TALLIED)
# The terms of a cell's count, (p, the classes q, the axis or None): for one set, each unordered
# pair of classes once, class p with the classes q > p, and with itself where PARTNERS says so (I
# of the cell's level only); for two, every class p of the first with every class q of the second.
_SELF_TERMS = [(p, [q for q in range(p + 1, _CLASSES) if m[p, q]], axis)
               for m, axis in ((PARTNERS, None), (ALONG[0], 0), (ALONG[1], 1)) for p in range(_CLASSES)]
_CROSS_TERMS = [(p, [q for q in range(_CLASSES) if m[p, q]], axis)
                for m, axis in ((PARTNERS, None), (ALONG[0], 0), (ALONG[1], 1)) for p in range(_CLASSES)]
# A copy's row id: its chunk above these bits, its row within the chunk below.
_ROW_BITS = 40
_SAMPLE_ROWS = 4096
_BOXES_PER_CELL = 1 << 22


# --- Inputs ------------------------------------------------------------------------------

def _is_frame(obj):
    return hasattr(obj, "to_delayed") and hasattr(obj, "columns") and hasattr(obj, "divisions")


def _frame_columns(frame):
    names = ["minx", "miny", "maxx", "maxy"]
    if all(name in frame.columns for name in names):
        return names
    if len(frame.columns) < 4:
        raise ValueError(f"boxes must have 4 columns, not {len(frame.columns)}")
    return list(frame.columns[:4])


class _Input:
    """A set of boxes as blocks of rows: the collection, the graph keys of its blocks (each an
    array (n, 4) or a frame's partition) and their lengths (an int, or None where unknown)."""

    def __init__(self, boxes, name):
        if _is_frame(boxes):
            self.frame = boxes
            self.columns = _frame_columns(boxes)
            self.dtype = boxes._meta[self.columns].to_numpy().dtype
            self.collection = boxes
            self.keys = boxes.__dask_keys__()
            self.lengths = [None] * len(self.keys)
        else:
            self.frame = None
            self.columns = None
            # Anything but a dask array is converted as the local module converts it: a
            # list that mixes integers beyond 2**53 with floats is refused, not rounded.
            array = boxes if isinstance(boxes, da.Array) else da.asarray(
                _native._as_boxes(boxes, name))
            if array.ndim == 1 and array.shape[0] == 0:
                array = array.reshape(0, 4)
            if array.ndim != 2 or array.shape[1] != 4:
                raise ValueError(f"{name} must have shape (n, 4), not {array.shape}")
            self.dtype = array.dtype
            array = array.rechunk({1: 4})
            self.collection = array
            self.keys = [row[0] for row in array.__dask_keys__()]
            self.lengths = [n if n == n else None for n in array.chunks[0]]
        # The local module's dtype errors, raised here where it would raise them.
        _local.count_pairs(np.empty((0, 4), self.dtype))

    def known_size(self):
        return None if None in self.lengths else sum(self.lengths)


# --- Tasks: each a plain function of its arguments -------------------------------------------

def _prepare(block, columns, offset, options, common, side, other_dtype):
    """The block's boxes that can overlap anything, as a C-ordered array in the dtype the counts
    use, with the rows they come from (None: all of them, in order). Raises the local module's
    errors for NaN and dtypes."""
    half_open, nan = options
    if columns is not None and len(block):
        # A partition's columns become one array, which rounds integers beyond 2**53 kept
        # beside floats: the local module refuses such columns, and is shown their extremes.
        _local.count_pairs(block[columns].agg(["min", "max"]), nan="empty")
    arr = np.asarray(block[columns].to_numpy() if columns is not None else block)
    if common is not None and arr.dtype != common:
        if len(arr):
            # The local module's check that the common dtype holds these values, on the
            # extremes, which are what it looks at, beside a box of the other set's dtype.
            extremes = np.stack([arr.min(axis=0), arr.max(axis=0)])
            other = np.zeros((1, 4), other_dtype)
            pair = (extremes, other) if side == 0 else (other, extremes)
            _local.count_pairs_between(*pair)
        arr = arr.astype(common)
    if arr.dtype.kind == "f":
        bad = np.isnan(arr).any(axis=1)
        if nan == "raise" and bad.any():
            raise ValueError(f"overlaps: box {offset + int(np.argmax(bad))} has a NaN coordinate")
    a, b, c, d = arr.T
    keep = (a < c) & (b < d) if half_open else (a <= c) & (b <= d)
    if keep.all():
        return np.ascontiguousarray(arr), None
    return np.ascontiguousarray(arr[keep]), np.flatnonzero(keep)


def _sample(prepared):
    """Lower corners of up to _SAMPLE_ROWS boxes evenly spread over the block, each weighing
    for the boxes it stands for, and the block's highest lower corner on each axis."""
    boxes = prepared[0]
    if len(boxes) == 0:
        return boxes[:0, :2], np.zeros(0), boxes[:0, :2]
    picks = np.unique(np.linspace(0, len(boxes) - 1, min(len(boxes), _SAMPLE_ROWS)).astype(np.int64))
    return boxes[picks, :2], np.full(len(picks), len(boxes) / len(picks)), boxes[:, :2].max(0)[None]


def _cuts(grid, *samples):
    """grid - 1 cuts on each axis at the sample's weighted quantiles (column i holds the values
    v with cuts[i - 1] <= v < cuts[i]), and the highest lower corner on each axis."""
    corners = np.concatenate([s[0] for s in samples])
    weights = np.concatenate([s[1] for s in samples])
    highest = np.concatenate([s[2] for s in samples])
    cuts = []
    for axis in range(2):
        values = corners[:, axis]
        if len(values) == 0:
            cuts.append(np.zeros(grid - 1, corners.dtype))
            continue
        order = np.argsort(values, kind="stable")
        total = np.cumsum(weights[order])
        at = np.searchsorted(total, total[-1] * np.arange(1, grid) / grid)
        cuts.append(values[order][np.minimum(at, len(values) - 1)])
    return cuts + [highest.max(0) if len(highest) else None]


def _levels(grid):
    """The number of levels above the finest grid, and where each level's cells start in the
    numbering of all cells."""
    top = grid.bit_length() - 1
    starts = [0]
    for level in range(top + 1):
        starts.append(starts[-1] + (grid >> level) ** 2)
    return top, starts


def _column(cuts, values, right):
    """How many cuts lie below each value (or at it, where right), as searchsorted counts them,
    as int32: by one comparison per cut where the cuts are few, many times faster."""
    if len(cuts) > 32:
        return np.searchsorted(cuts, values, "right" if right else "left").astype(np.int32)
    out = np.zeros(len(values), np.int8)
    for cut in cuts:
        out += (values >= cut) if right else (values > cut)
    return out.astype(np.int32)


def _place(prepared, cuts, grid, half_open):
    """Each box's columns and rows on the finest level (first and last) and its own level, the
    finest on which it meets at most two columns and two rows; and which cells of each level
    the boxes of that level meet."""
    boxes = prepared[0]
    top, starts = _levels(grid)
    a, b, c, d = np.ascontiguousarray(boxes.T)
    x0, x1 = _column(cuts[0], a, True), _column(cuts[0], c, not half_open)
    y0, y1 = _column(cuts[1], b, True), _column(cuts[1], d, not half_open)
    own = np.zeros(len(boxes), np.int8)
    for level in range(top):
        own += ((x1 >> level) - (x0 >> level) > 1) | ((y1 >> level) - (y0 >> level) > 1)
    met = np.zeros(starts[-1], bool)
    for level in range(top + 1):
        at = own == level
        side = grid >> level
        cx, cy, ex, ey = x0[at] >> level, y0[at] >> level, x1[at] >> level, y1[at] >> level
        for ux, uy in ((cx, cy), (ex, cy), (cx, ey), (ex, ey)):
            met[starts[level] + ux * side + uy] = True
    return (x0, x1, y0, y1, own), met


def _copies(boxes, placed, cuts, grid, met):
    """For every copy of a box in a cell it meets, on its own level and on each coarser one
    where boxes of that level meet the cell: the box's index, the cell's number and the copy's
    class; as int32, int16 where the cells' numbers fit and int8, to keep them small until they
    are routed."""
    top, starts = _levels(grid)
    x0, x1, y0, y1, own = placed
    index, cell, kind = [], [], []
    narrow = np.int16 if starts[-1] < 2**15 else np.int32
    for level in range(top + 1):
        if not met[starts[level]:starts[level + 1]].any():
            continue
        mine = own <= level
        at = None if mine.all() else np.flatnonzero(mine).astype(np.int32)

        def take(values, at=at):
            return values if at is None else np.take(values, at, axis=0)

        rows = np.arange(len(own), dtype=np.int32) if at is None else at
        side = grid >> level
        cx, cy = take(x0) >> level, take(y0) >> level
        wide, tall = (take(x1) >> level) > cx, (take(y1) >> level) > cy
        low = take(own) < level
        base = starts[level] + cx * side + cy
        high = take(boxes)[:, 2:]
        # Whether a box reaches beyond every lower corner of the next column (row), only where
        # it meets that column (row).
        across = _reaches(high[wide, 0], cuts, 0, cx[wide] + 1, level, grid)
        up = _reaches(high[tall, 1], cuts, 1, cy[tall] + 1, level, grid)
        corner = 3 + (across[tall[wide]] & up[wide[tall]])
        for step, meets, group in ((0, None, 0), (side, wide, 1 + 4 * across),
                                   (1, tall, 2 + 4 * up), (side + 1, wide & tall, corner)):
            r, w, g, lo = (rows, base, group, low) if meets is None else (
                rows[meets], base[meets] + step, group, low[meets])
            if lo.any():
                # A box of a finer level goes only where one of this level's is.
                keep = met[w] | ~lo
                r, w, lo = r[keep], w[keep], lo[keep]
                g = g if meets is None else g[keep]
            index.append(r)
            cell.append(w)
            kind.append((2 * g + lo).astype(np.int8))
    if not index:
        return np.zeros(0, np.int32), np.zeros(0, narrow), np.zeros(0, np.int8)
    return np.concatenate(index), np.concatenate(cell).astype(narrow), np.concatenate(kind).astype(np.int8)


def _reaches(high, cuts, axis, cell, level, grid):
    """Whether each box's high on the axis reaches beyond every lower corner that can lie in
    column (or row) cell of the level: to the next cut, or past the highest lower corner in the
    last column or row."""
    if len(high) == 0 or grid == 1:
        return np.zeros(len(high), np.int8)
    last = ((cell + 1) << level) - 1
    bound = cuts[axis][np.minimum(last, grid - 2)]
    return np.where(last < grid - 1, high >= bound, high > cuts[2][axis]).astype(np.int8)


def _met(*mets):
    return np.logical_or.reduce(mets)


def _histogram(prepared, placed, cuts, grid, met):
    """The block's copies, and how many of each class every cell has."""
    cells = _levels(grid)[1][-1]
    copies = _copies(prepared[0], placed, cuts, grid, met)
    _, cell, kind = copies
    count = np.bincount(cell.astype(np.int64) * _CLASSES + kind, minlength=cells * _CLASSES)
    return copies, count.reshape(cells, _CLASSES)


def _needed(count, partners_count, same):
    """The classes of copies each cell needs sent: those with a partner there."""
    present = partners_count > 0
    needed = (present.astype(np.int64) @ SENT.T.astype(np.int64)) > 0
    if same:
        # An I copy of the cell's level pairs with another such copy only if there are two.
        needed[:, 0] = (present[:, 1:] & SENT[0, 1:]).any(axis=1) | (count[:, 0] > 1)
    return needed


def _plan(buckets, *histograms):
    """For each set: which copies each cell needs, and what each copy gains from the covering
    copies it pairs with (or, for a covering copy, from the I copies); the pairs of covering
    copies, the rows sent in all, and the bucket of every cell."""
    counts = [sum(h) for h in histograms]
    partners = counts[::-1]
    needed = [_needed(c, o, len(counts) == 1) for c, o in zip(counts, partners)]
    gains = [o @ TALLIED.T.astype(np.int64) for o in partners]
    # Each pair counted from tallies is in both sums, or twice in the one.
    covered = sum(int((c * g).sum()) for c, g in zip(counts, gains)) // 2
    sent = sum((c * n).sum(axis=1) for c, n in zip(counts, needed))
    return needed, gains, covered, int(sent.sum()), _share(sent, buckets)


def _share(work, buckets):
    """Cells into buckets of about equal work: the largest first, each to the bucket with the
    least so far."""
    bucket = np.zeros(len(work), np.int64)
    load = [(0, b) for b in range(buckets)]
    for cell in np.argsort(-work, kind="stable"):
        done, b = heapq.heappop(load)
        bucket[cell] = b
        heapq.heappush(load, (done + int(work[cell]), b))
    return bucket


def _route(prepared, copies, plan, which, grid, chunk, with_rows, buckets):
    """The block's copies for every bucket of cells: a list of pieces (cell, boxes, classes
    and, for counts per box, row ids), one for each cell the block sends rows to; and what its
    boxes gain from tallies."""
    boxes, rows = prepared
    needed = plan[0][which]
    index, cell, kind = copies
    gained = None
    if with_rows:
        gained = np.zeros(len(boxes), np.int64)
        np.add.at(gained, index, plan[1][which][cell, kind])
        hit = np.flatnonzero(gained)
        gained = (hit if rows is None else rows[hit], gained[hit])
    keep = needed[cell, kind]
    index, cell, kind = index[keep], cell[keep], kind[keep]
    cells = _levels(grid)[1][-1]
    # A radix sort where the cells' numbers fit in 16 bits.
    order = np.argsort(cell.astype(np.int16) if cells < 2**15 else cell, kind="stable")
    index, cell, kind = index[order], cell[order], kind[order]
    sent = _take(boxes, index)
    bounds = np.searchsorted(cell, np.arange(cells + 1))
    ids = (np.int64(chunk) << _ROW_BITS) | (index if rows is None else rows[index]) if with_rows else None
    out = [[] for _ in range(buckets)]
    for c in np.flatnonzero(bounds[1:] > bounds[:-1]):
        lo, hi = bounds[c], bounds[c + 1]
        out[plan[4][c]].append((int(c), sent[lo:hi], kind[lo:hi], None if ids is None else ids[lo:hi]))
    return tuple(out) + (gained,)


def _take(boxes, rows):
    """boxes[rows], by np.take, which copies rows several times faster than indexing does."""
    return np.take(boxes, rows, axis=0)


def _gather(pieces):
    boxes = np.concatenate([p[0] for p in pieces])
    kind = np.concatenate([p[1] for p in pieces])
    ids = None if pieces[0][2] is None else np.concatenate([p[2] for p in pieces])
    order = np.argsort(kind, kind="stable")
    bounds = np.searchsorted(kind[order], np.arange(_CLASSES + 1))
    groups = [order[lo:hi] for lo, hi in zip(bounds[:-1], bounds[1:])]
    return boxes, groups, ids


def _union(groups, classes):
    return np.concatenate([groups[q] for q in classes] + [np.zeros(0, np.int64)])


def _keywords(options, threads):
    half_open, _ = options
    # Passed only when set, so that the closed count works with any version of the module.
    return {"threads": threads, **({"half_open": True} if half_open else {})}


def _along(first, second, axis, half_open):
    """For each box of first, how many boxes of second its interval on the axis meets."""
    lows, highs = np.sort(second[:, axis]), np.sort(second[:, axis + 2])
    low, high = first[:, axis], first[:, axis + 2]
    # Those that end before the box starts, and those that start after it ends.
    before = np.searchsorted(highs, low, "right" if half_open else "left")
    after = len(second) - np.searchsorted(lows, high, "left" if half_open else "right")
    return len(second) - before - after


def _cell_terms(pieces, others):
    """The cell's boxes of each set, and the terms' pairs of index arrays into them."""
    boxes, groups, ids = _gather(pieces)
    other_boxes, other_groups = (boxes, groups) if others is None else _gather(others)[:2]
    terms = _SELF_TERMS if others is None else _CROSS_TERMS
    return boxes, other_boxes, ids, [(groups[p], _union(other_groups, qs), axis, p)
                                     for p, qs, axis in terms]


def _count_cell(options, threads, pieces, others=None):
    """The pairs this cell owns: with others, those of one box of each set."""
    kw = _keywords(options, threads)
    boxes, other_boxes, _, terms = _cell_terms(pieces, others)
    n = 0
    for first, second, axis, p in terms:
        if axis is None and others is None and PARTNERS[p, p]:
            # The pairs within first and between first and second, as two self counts; the
            # two often hold all the cell's boxes, which are then counted as they are.
            both = boxes if len(first) + len(second) == len(boxes) else \
                _take(boxes, np.concatenate([first, second]))
            n += _local.count_pairs(both, **kw)
            n -= _local.count_pairs(_take(boxes, second), **kw) if len(second) > 1 else 0
        elif len(first) and len(second):
            first, second = _take(boxes, first), _take(other_boxes, second)
            n += (_local.count_pairs_between(first, second, **kw) if axis is None else
                  int(_along(first, second, axis, options[0]).sum()))
    return n


def _count_cell_each(options, threads, chunks, pieces, others=None):
    """For each copy of a box of the first set in this cell, the boxes it overlaps in pairs
    the cell owns; one piece (rows, counts) per chunk of the first set, nonzero counts only."""
    kw = _keywords(options, threads)
    boxes, other_boxes, ids, terms = _cell_terms(pieces, others)
    out = np.zeros(len(boxes), np.int64)
    for first, second, axis, p in terms:
        if axis is None and others is None and PARTNERS[p, p]:
            both = np.concatenate([first, second])
            counts = _local.count_each(_take(boxes, both), **kw)
            counts[len(first):] -= _local.count_each(_take(boxes, second), **kw)
            out[both] += counts
        elif len(first) and len(second):
            a, b = _take(boxes, first), _take(other_boxes, second)
            out[first] += (_local.count_each_between(a, b, **kw) if axis is None else
                           _along(a, b, axis, options[0]))
            if others is None:
                out[second] += (_local.count_each_between(b, a, **kw) if axis is None else
                                _along(b, a, axis, options[0]))
    hit = np.flatnonzero(out)
    ids, counts = ids[hit], out[hit]
    chunk = ids >> _ROW_BITS
    order = np.argsort(chunk, kind="stable")
    ids, counts, chunk = ids[order], counts[order], chunk[order]
    bounds = np.searchsorted(chunk, np.arange(chunks + 1))
    mask = (np.int64(1) << _ROW_BITS) - 1
    return tuple((ids[lo:hi] & mask, counts[lo:hi]) for lo, hi in zip(bounds[:-1], bounds[1:]))


def _by_cell(routed):
    """The pieces of a bucket that the blocks routed, cell by cell."""
    cells = {}
    for pieces in routed:
        for cell, *piece in pieces:
            cells.setdefault(cell, []).append(piece)
    return cells


def _count_bucket(options, threads, routed, others=None):
    """The pairs the bucket's cells own."""
    mine = _by_cell(routed)
    if others is None:
        return sum(_count_cell(options, threads, pieces) for pieces in mine.values())
    theirs = _by_cell(others)
    return sum(_count_cell(options, threads, mine[c], theirs[c]) for c in mine if c in theirs)


def _count_bucket_each(options, threads, chunks, routed, others=None):
    """The counts per box that the bucket's cells make: for each chunk of the first set, a list
    of pieces (rows, counts)."""
    mine = _by_cell(routed)
    theirs = None if others is None else _by_cell(others)
    out = [[] for _ in range(chunks)]
    for c, pieces in mine.items():
        if theirs is None or c in theirs:
            counted = _count_cell_each(options, threads, chunks, pieces, None if theirs is None else theirs[c])
            for chunk, piece in enumerate(counted):
                if len(piece[0]):
                    out[chunk].append(piece)
    return out


def _assemble(length, gained, *parts):
    out = np.zeros(length, np.int64)
    for rows, counts in [gained] + [piece for part in parts for piece in part]:
        out[rows] += counts  # a box has one copy in a cell, so rows within a piece are distinct
    return out


def _series(block, counts):
    import pandas
    return pandas.Series(counts, index=block.index)


def _total(covered, *counts):
    return int(covered + sum(counts))


# --- The graph -------------------------------------------------------------------------------

def _check_options(half_open, nan, threads):
    if nan not in ("raise", "empty"):
        raise ValueError(f'nan must be "raise" or "empty", not {nan!r}')
    # The local module's checks of threads, and its errors, when the call is made.
    _local.count_pairs(np.empty((0, 4)), threads=threads)
    return (bool(half_open), nan)


def _threads():
    """The threads of the current cluster's workers, or this machine's CPUs without one."""
    try:
        import distributed
        return sum(distributed.get_client().nthreads().values())
    except (ImportError, ValueError):
        return os.cpu_count() or 1


def _default_grid(sets):
    """Enough finest cells for about _BOXES_PER_CELL boxes each, at least 4 by 4: finer cells
    share the counts more evenly among the threads, but send more copies of boxes that span
    two."""
    sizes = [s.known_size() for s in sets]
    if all(size is not None for size in sizes):
        cells = sum(sizes) / _BOXES_PER_CELL
    else:
        cells = sum(len(s.keys) for s in sets)
    grid = 4
    while grid * grid < cells:
        grid *= 2
    return grid


def _default_buckets(cells, sets, threads):
    """Two buckets of cells for every thread, and at least one for every _BOXES_PER_CELL
    boxes."""
    sizes = [s.known_size() for s in sets]
    boxes = sum(sizes) if None not in sizes else 0
    return max(1, min(cells, max(2 * threads, -(-boxes // _BOXES_PER_CELL))))


class _Graph:
    """Tasks named from the inputs and the call's arguments, keys (name, i...), in layers one
    above the other, each with the scheduler's annotations given for it."""

    def __init__(self, sets, *arguments):
        self.sets = sets
        self.token = tokenize(*[s.collection for s in sets], *arguments)
        self.layers = [({}, None)]

    def stage(self, annotations=None):
        """Tasks added from now on go to a new layer."""
        self.layers.append(({}, annotations))

    def add(self, label, *task, at=()):
        key = (f"overlaps-{label}-{self.token}",) + tuple(at)
        self.layers[-1][0][key] = task
        return key

    def name(self, label):
        return f"overlaps-{label}-{self.token}"

    def graph(self, layers):
        """The inputs' graph, these tasks, and the layers given (name: tasks), which use them."""
        inputs = HighLevelGraph.merge(*[s.collection.__dask_graph__() for s in self.sets])
        below = set().union(*[s.collection.__dask_layers__() for s in self.sets])
        graph, needs = dict(inputs.layers), dict(inputs.dependencies)
        ours = [(f"overlaps-{i}-{self.token}", MaterializedLayer(tasks, annotations=annotations))
                for i, (tasks, annotations) in enumerate(self.layers)] + list(layers.items())
        for name, layer in ours:
            graph[name], needs[name] = layer, set(below)
            below.add(name)
        return HighLevelGraph(graph, needs)

    def delayed(self, label, *task):
        """A Delayed of one more task, in a layer named as its key (as Dask's own are)."""
        key = self.name(label)
        return Delayed(key, self.graph({key: {key: task}}))


def _lengths(graph, s, side):
    """Each block's length and where its rows start: ints where known, else keys of tasks."""
    lengths = [n if n is not None else graph.add("len", len, key, at=(side, i))
               for i, (n, key) in enumerate(zip(s.lengths, s.keys))]
    offsets = [0]
    for i, n in enumerate(lengths[:-1]):
        known = isinstance(offsets[-1], int) and isinstance(n, int)
        offsets.append(offsets[-1] + n if known else graph.add("offset", operator.add, offsets[-1], n,
                                                               at=(side, i + 1)))
    return lengths, offsets


def _graph(sets, options, grid, with_rows, buckets=None, *arguments):
    """The tasks that cut the plane and route every set's copies to buckets of cells: the
    graph, the keys of the routed blocks of each set (a tuple, one list of pieces for every
    bucket, then the gains), of the plan, and of each set's lengths."""
    if grid is None:
        grid = _default_grid(sets)
    if grid < 1 or grid & (grid - 1):
        raise ValueError(f"grid must be a power of two, not {grid}")
    cells = _levels(grid)[1][-1]
    if buckets is None:
        buckets = _default_buckets(cells, sets, _threads())
    common = None
    if len(sets) == 2 and sets[0].dtype != sets[1].dtype:
        _local.count_pairs_between(np.empty((0, 4), sets[0].dtype), np.empty((0, 4), sets[1].dtype))
        common = np.result_type(sets[0].dtype, sets[1].dtype)
    g = _Graph(sets, options, grid, with_rows, buckets, *arguments)
    lengths, prepared = [], []
    for side, s in enumerate(sets):
        n, offsets = _lengths(g, s, side)
        lengths.append(n)
        other = sets[1 - side].dtype if common is not None else None
        prepared.append([g.add("prepare", _prepare, key, s.columns, offset, options, common, side,
                               other, at=(side, i))
                         for i, (key, offset) in enumerate(zip(s.keys, offsets))])
    blocks = [(side, i) for side, ps in enumerate(prepared) for i in range(len(ps))]
    # The plane is cut from all sets' boxes together.
    samples = [g.add("sample", _sample, prepared[side][i], at=(side, i)) for side, i in blocks]
    cuts = g.add("cuts", _cuts, grid, *samples)
    placed = {b: g.add("place", _place, prepared[b[0]][b[1]], cuts, grid, options[0], at=b)
              for b in blocks}
    met = g.add("met", _met, *[g.add("meets", operator.getitem, placed[b], 1, at=b) for b in blocks])
    copies = {b: g.add("copies", _histogram, prepared[b[0]][b[1]], (operator.getitem, placed[b], 0),
                       cuts, grid, met, at=b) for b in blocks}
    tallies = [[g.add("tally", operator.getitem, copies[(side, i)], 1, at=(side, i))
                for i in range(len(ps))] for side, ps in enumerate(prepared)]
    plan = g.add("plan", _plan, buckets, *tallies)
    routed = [[g.add("route", _route, prepared[side][i], (operator.getitem, copies[(side, i)], 0),
                     plan, side, grid, i, with_rows, buckets, at=(side, i))
               for i in range(len(ps))] for side, ps in enumerate(prepared)]
    return g, routed, plan, buckets, lengths[0]


def _pieces(g, routed, buckets):
    """For every bucket, for each set, the list of the blocks' pieces for the bucket. They are
    taken as soon as a block is routed, before any other task, so that a worker that spills
    writes them one by one and reads each once, not the block's whole routing once a bucket."""
    g.stage({"priority": 1})
    pieces = [[[g.add("piece", operator.getitem, key, b, at=key[1:] + (b,)) for key in keys]
               for keys in routed] for b in range(buckets)]
    g.stage()
    return pieces


def _totals(sets, options, threads, grid):
    g, routed, plan, buckets, _ = _graph(sets, options, grid, False, None, threads)
    counts = [g.add("count", _count_bucket, options, threads, *pieces, at=(b,))
              for b, pieces in enumerate(_pieces(g, routed, buckets))]
    return g.delayed("total", _total, (operator.getitem, plan, 2), *counts)


def _each(sets, options, threads, grid):
    g, routed, _, buckets, lengths = _graph(sets, options, grid, True, None, threads)
    chunks = len(routed[0])
    parts = [g.add("count", _count_bucket_each, options, threads, chunks, *pieces, at=(b,))
             for b, pieces in enumerate(_pieces(g, routed, buckets))]
    outs = [g.add("assemble", _assemble, length, (operator.getitem, route, buckets),
                  *[(operator.getitem, part, chunk) for part in parts], at=(chunk,))
            for chunk, (length, route) in enumerate(zip(lengths, routed[0]))]
    boxes = sets[0]
    if boxes.frame is not None:
        import dask.dataframe as dd
        import pandas
        names = [g.name(f"series-{i}") for i in range(len(outs))]
        graph = g.graph({n: {n: (_series, key, out)} for n, key, out in zip(names, boxes.keys, outs)})
        return dd.from_delayed([Delayed(n, graph) for n in names], meta=pandas.Series([], dtype=np.int64),
                               divisions=boxes.frame.divisions, verify_meta=False)
    if not outs:
        return da.zeros((0,), np.int64)
    name = g.name("each")
    chunks = tuple(np.nan if n is None else n for n in boxes.lengths)
    graph = g.graph({name: {(name, i): out for i, out in enumerate(outs)}})
    return da.Array(graph, name, (chunks,), np.int64)


def rows_sent(boxes, others=None, *, half_open=False, nan="raise", grid=None):
    """A Delayed of the number of box rows the counts send to cells: divided by the input's
    rows, what the cutting costs in copies."""
    options = _check_options(half_open, nan, 0)
    sets = [_Input(boxes, "boxes")] + ([] if others is None else [_Input(others, "others")])
    g, _, plan, _, _ = _graph(sets, options, grid, False)
    return g.delayed("rows", operator.getitem, plan, 3)


# --- The calls ----------------------------------------------------------------------------------

def count_pairs(boxes, *, threads=1, half_open=False, nan="raise", grid=None):
    """The number of unordered pairs of boxes that overlap, as a Delayed whose compute() gives an
    int: overlaps.count_pairs over a cluster. threads is each task's (0: every CPU of its
    worker); grid, a power of two, the columns and rows of the finest cells (by default enough
    for about 4 million boxes a cell, at least 4)."""
    options = _check_options(half_open, nan, threads)
    return _totals([_Input(boxes, "boxes")], options, threads, grid)


def count_pairs_between(boxes, others, *, threads=1, half_open=False, nan="raise", grid=None):
    """The number of pairs of one box of boxes and one of others that overlap, as a Delayed."""
    options = _check_options(half_open, nan, threads)
    return _totals([_Input(boxes, "boxes"), _Input(others, "others")], options, threads, grid)


def count_each(boxes, *, threads=1, half_open=False, nan="raise", grid=None):
    """For every box, how many other boxes of the set overlap it: a dask array of int64 with the
    rows' chunks, or a dask Series with the frame's index."""
    options = _check_options(half_open, nan, threads)
    return _each([_Input(boxes, "boxes")], options, threads, grid)


def count_each_between(boxes, others, *, threads=1, half_open=False, nan="raise", grid=None):
    """For every box of boxes, how many boxes of others overlap it."""
    options = _check_options(half_open, nan, threads)
    return _each([_Input(boxes, "boxes"), _Input(others, "others")], options, threads, grid)
