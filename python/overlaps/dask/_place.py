"""Where the copies of a block's boxes go: the cut of the plane, each box's place on the levels of
cells, its copies in the cells it meets, and the tallies of their classes.

The plane is cut into a grid of half-open cells from a sample of the boxes' lower corners. Grids
coarser by two on each axis are stacked above the finest one, up to a single cell, and a box is
placed on the finest level where it meets at most two columns and two rows. It is copied to the
cells it meets there, and to those it meets on each coarser level where boxes of that level are,
since a pair is counted on the level of the coarser of its two boxes.
"""

import dataclasses
from typing import Optional

import numpy as np

from overlaps import _overlaps as _native

from ._blocks import Record, raise_found
from ._classes import CLASSES

SAMPLE_ROWS = 4096


def levels(grid):
    """The number of levels above the finest grid, and where each level's cells start in the
    numbering of all cells; its last entry is the number of cells."""
    top = grid.bit_length() - 1
    starts = [0]
    for level in range(top + 1):
        starts.append(starts[-1] + (grid >> level) ** 2)
    return top, starts


def _largest_grid():
    grid = 1
    while levels(2 * grid)[1][-1] - 1 <= np.iinfo(np.int32).max:
        grid *= 2
    return grid


# The cells of every level are numbered in int32, with the columns, rows and reaches that lead
# to the numbers.
MAX_GRID = _largest_grid()


@dataclasses.dataclass(repr=False)
class Sample(Record):
    """Lower corners of a block's boxes, each weighing for the boxes it stands for; the block's
    highest lower corner on each axis (one row, or none for no boxes); what reading it found."""
    corners: np.ndarray
    weights: np.ndarray
    highest: np.ndarray
    found: object


@dataclasses.dataclass(repr=False)
class Cuts(Record):
    """grid - 1 cuts on each axis (column i holds the values v with lines[0][i - 1] <= v <
    lines[0][i]), and the highest lower corner on each axis (None without boxes)."""
    lines: list
    highest: Optional[np.ndarray]


@dataclasses.dataclass(repr=False)
class Placement(Record):
    """For each box of a block, its columns and rows on the finest level, first and last, as
    int32, and its own level, as int8."""
    x0: np.ndarray
    x1: np.ndarray
    y0: np.ndarray
    y1: np.ndarray
    own: np.ndarray


@dataclasses.dataclass(repr=False)
class Copies(Record):
    """For every copy of a block's boxes in a cell: the box's index in the block (int32), the
    cell's number (int16 where the cells' numbers fit, else int32) and the copy's class (int8),
    kept small until they are routed."""
    index: np.ndarray
    cell: np.ndarray
    kind: np.ndarray


def sample(block):
    """Lower corners of up to SAMPLE_ROWS boxes evenly spread over the block."""
    boxes = block.boxes
    if len(boxes) == 0:
        return Sample(boxes[:0, :2], np.zeros(0), boxes[:0, :2], block.found)
    picks = spread(len(boxes))
    # A column's maximum is one pass; NumPy's maxima along the rows take several times as long.
    highest = np.array([[boxes[:, 0].max(), boxes[:, 1].max()]], boxes.dtype)
    return Sample(boxes[picks, :2], np.full(len(picks), len(boxes) / len(picks)), highest,
                  block.found)


def spread(rows):
    """The rows of up to SAMPLE_ROWS picks evenly spread over rows, in order."""
    return np.unique(np.linspace(0, rows - 1, min(rows, SAMPLE_ROWS)).astype(np.int64))


def cut(grid, samples):
    """The Cuts at the samples' weighted quantiles, from the samples of every block of each set
    (a list for each set). Raises first the local module's error on the blocks, if any."""
    raise_found([[s.found for s in blocks] for blocks in samples])
    every = [s for blocks in samples for s in blocks]
    # Blocks without boxes say nothing, and their dtype may be another's.
    some = [s for s in every if len(s.corners)] or every[:1]
    corners = np.concatenate([s.corners for s in some])
    weights = np.concatenate([s.weights for s in some])
    highest = np.concatenate([s.highest for s in some])
    lines = []
    for axis in range(2):
        values = corners[:, axis]
        if len(values) == 0:
            lines.append(np.zeros(grid - 1, corners.dtype))
            continue
        order = np.argsort(values, kind="stable")
        total = np.cumsum(weights[order])
        at = np.searchsorted(total, total[-1] * np.arange(1, grid) / grid)
        lines.append(values[order][np.minimum(at, len(values) - 1)])
    return Cuts(lines, highest.max(0) if len(highest) else None)


def column(cuts, values, right):
    """How many cuts lie below each value (or at it, where right), as searchsorted counts them,
    as int32: by one comparison per cut where the cuts are few, many times faster."""
    if len(cuts) > 32:
        return np.searchsorted(cuts, values, "right" if right else "left").astype(np.int32)
    out = np.zeros(len(values), np.int8)
    for at in cuts:
        out += (values >= at) if right else (values > at)
    return out.astype(np.int32)


def _native_cuts(boxes, cuts):
    """Whether the native module places boxes by these cuts: where the cuts have the boxes'
    dtype, as they do but for two sets of different dtypes, whose cuts NumPy compares with
    either set's boxes by its own rules."""
    return boxes.dtype.isnative and all(lines.dtype == boxes.dtype for lines in cuts.lines) and (
        cuts.highest is None or cuts.highest.dtype == boxes.dtype)


def place(block, cuts, grid, half_open):
    """Each box's Placement: its own level is the finest on which it meets at most two columns
    and two rows. In one pass of the native module where it can, else in NumPy's."""
    if _native_cuts(block.boxes, cuts):
        return Placement(*_native._place(block.boxes, *cuts.lines, grid, half_open))
    return place_in_numpy(block, cuts, grid, half_open)


def place_in_numpy(block, cuts, grid, half_open):
    """place() in NumPy's passes."""
    top, _ = levels(grid)
    a, b, c, d = np.ascontiguousarray(block.boxes.T)
    x0, x1 = column(cuts.lines[0], a, True), column(cuts.lines[0], c, not half_open)
    y0, y1 = column(cuts.lines[1], b, True), column(cuts.lines[1], d, not half_open)
    own = np.zeros(len(a), np.int8)
    for level in range(top):
        own += ((x1 >> level) - (x0 >> level) > 1) | ((y1 >> level) - (y0 >> level) > 1)
    return Placement(x0, x1, y0, y1, own)


def meets(placement, grid):
    """Which cells of each level the boxes of that level meet, by the cells' numbers."""
    p = placement
    return _native._meets(p.x0, p.x1, p.y0, p.y1, p.own, grid)


def any_met(*mets):
    return np.logical_or.reduce(mets)


def copies(block, placement, cuts, grid, met):
    """The Copies of every box in each cell it meets, on its own level and on each coarser one
    where boxes of that level meet the cell (met, over all blocks). In one pass of the native
    module for each level where it can, else in NumPy's."""
    narrow = np.int16 if levels(grid)[1][-1] < 2**15 else np.int32
    boxes, p = block.boxes, placement
    if _native_cuts(boxes, cuts):
        highest = np.zeros(0, boxes.dtype) if cuts.highest is None else cuts.highest
        index, cell, kind = _native._copies(boxes, p.x0, p.x1, p.y0, p.y1, p.own, *cuts.lines,
                                            highest, grid, met)
        return Copies(index, cell.astype(narrow), kind)
    return copies_in_numpy(block, placement, cuts, grid, met)


def copies_in_numpy(block, placement, cuts, grid, met):
    """copies() in NumPy's passes, by level and by the step to the next cell."""
    top, starts = levels(grid)
    p = placement
    index, cell, kind = [], [], []
    narrow = np.int16 if starts[-1] < 2**15 else np.int32
    for level in range(top + 1):
        if not met[starts[level]:starts[level + 1]].any():
            continue
        mine = p.own <= level
        at = None if mine.all() else np.flatnonzero(mine).astype(np.int32)

        def take(values, at=at):
            return values if at is None else np.take(values, at, axis=0)

        rows = np.arange(len(p.own), dtype=np.int32) if at is None else at
        side = grid >> level
        cx, cy = take(p.x0) >> level, take(p.y0) >> level
        wide, tall = (take(p.x1) >> level) > cx, (take(p.y1) >> level) > cy
        low = take(p.own) < level
        base = starts[level] + cx * side + cy
        high = take(block.boxes)[:, 2:]
        # Whether a box reaches beyond every lower corner of the next column (row), only where
        # it meets that column (row).
        across = _reaches(high[wide, 0], cuts, 0, cx[wide] + 1, level, grid)
        up = _reaches(high[tall, 1], cuts, 1, cy[tall] + 1, level, grid)
        corner = 3 + (across[tall[wide]] & up[wide[tall]])
        for step, meets_next, group in ((0, None, 0), (side, wide, 1 + 4 * across),
                                        (1, tall, 2 + 4 * up), (side + 1, wide & tall, corner)):
            r, w, g, lo = (rows, base, group, low) if meets_next is None else (
                rows[meets_next], base[meets_next] + step, group, low[meets_next])
            if lo.any():
                # A box of a finer level goes only where one of this level's is.
                keep = met[w] | ~lo
                r, w, lo = r[keep], w[keep], lo[keep]
                g = g if meets_next is None else g[keep]
            index.append(r)
            cell.append(w)
            kind.append((2 * g + lo).astype(np.int8))
    if not index:
        return Copies(np.zeros(0, np.int32), np.zeros(0, narrow), np.zeros(0, np.int8))
    return Copies(np.concatenate(index), np.concatenate(cell).astype(narrow),
                  np.concatenate(kind).astype(np.int8))


def _reaches(high, cuts, axis, cell, level, grid):
    """Whether each box's high on the axis reaches beyond every lower corner that can lie in
    column (or row) cell of the level: to the next cut, or past the highest lower corner in the
    last column or row."""
    if len(high) == 0 or grid == 1:
        return np.zeros(len(high), np.int8)
    last = ((cell + 1) << level) - 1
    bound = cuts.lines[axis][np.minimum(last, grid - 2)]
    return np.where(last < grid - 1, high >= bound, high > cuts.highest[axis]).astype(np.int8)


def tally(copies, grid, weights=None):
    """How many copies of each class every cell has: an array (cells, CLASSES) of int64. With
    weights, each box's copies count as its weight, rounded in the sums."""
    cells = levels(grid)[1][-1]
    classes = copies.cell.astype(np.int64) * CLASSES + copies.kind
    if weights is None:
        count = np.bincount(classes, minlength=cells * CLASSES)
    else:
        count = np.rint(np.bincount(classes, weights[copies.index], cells * CLASSES))
    return count.astype(np.int64).reshape(cells, CLASSES)
