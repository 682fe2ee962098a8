"""The counts that a bucket makes from the copies routed to it, unit by unit of its plan: a
cell's part of the copies alone, or two parts, or a part of each set. Every count inside a unit is
the local module's own call, on the copies of the classes that pair there.
"""

import dataclasses

import numpy as np

import overlaps as _local

from ._classes import CLASSES, CROSS_TERMS, PARTNERS, SELF_TERMS
from ._plan import ROW_BITS, take


@dataclasses.dataclass
class Cell:
    """A cell's copies of one set from every block: the boxes, the indices into them of each
    class's copies, and their row ids (or None)."""
    boxes: np.ndarray
    groups: list
    ids: object


def gather(pieces):
    """The Cell of a set's Pieces for one cell."""
    boxes = np.concatenate([p.boxes for p in pieces])
    kind = np.concatenate([p.kind for p in pieces])
    ids = None if pieces[0].ids is None else np.concatenate([p.ids for p in pieces])
    order = np.argsort(kind, kind="stable")
    bounds = np.searchsorted(kind[order], np.arange(CLASSES + 1))
    return Cell(boxes, [order[lo:hi] for lo, hi in zip(bounds[:-1], bounds[1:])], ids)


def terms(cell, other=None):
    """The terms of a cell's count, (p, the indices of class p into cell's boxes, those of its
    partners q into other's (cell's for one set), the axis they are counted along or None)."""
    theirs = cell if other is None else other
    return [(p, cell.groups[p], np.concatenate([theirs.groups[q] for q in qs]
                                               + [np.zeros(0, np.int64)]), axis)
            for p, qs, axis in (SELF_TERMS if other is None else CROSS_TERMS)]


def along(first, second, axis, half_open):
    """For each box of first, how many boxes of second its interval on the axis meets."""
    lows, highs = np.sort(second[:, axis]), np.sort(second[:, axis + 2])
    low, high = first[:, axis], first[:, axis + 2]
    # Those that end before the box starts, and those that start after it ends.
    before = np.searchsorted(highs, low, "right" if half_open else "left")
    after = len(second) - np.searchsorted(lows, high, "left" if half_open else "right")
    return len(second) - before - after


def count_cell(options, pieces, others=None):
    """The pairs this cell owns, from the Pieces of the first set and, for two sets, those of the
    second: with others, those of one box of each, where others may also be another part of the
    same set's copies in the cell."""
    kw = options.keywords()
    cell = gather(pieces)
    other = None if others is None else gather(others)
    boxes, other_boxes = cell.boxes, (cell if other is None else other).boxes
    n = 0
    for p, first, second, axis in terms(cell, other):
        if axis is None and other is None and PARTNERS[p, p]:
            if len(first) < len(second):
                # The pairs within first, and between first and its many more partners: a
                # count between costs about as much as one of both sets' boxes together.
                mine = take(boxes, first)
                n += _local.count_pairs(mine, **kw)
                n += _local.count_pairs_between(mine, take(boxes, second), **kw)
                continue
            # The pairs within first and between first and second, as two self counts, the
            # second the smaller; the two often hold all the cell's boxes, which are then
            # counted as they are.
            both = boxes if len(first) + len(second) == len(boxes) else \
                take(boxes, np.concatenate([first, second]))
            n += _local.count_pairs(both, **kw)
            n -= _local.count_pairs(take(boxes, second), **kw) if len(second) > 1 else 0
        elif len(first) and len(second):
            first, second = take(boxes, first), take(other_boxes, second)
            n += (_local.count_pairs_between(first, second, **kw) if axis is None else
                  int(along(first, second, axis, options.half_open).sum()))
    return n


def count_cell_each(options, chunks, pieces, others=None, same=False):
    """For each copy of a box of the first set in this cell, the boxes it overlaps in pairs
    the cell owns: one piece (rows, counts) for each of the chunks of the first set, nonzero
    counts only. With same, others are the copies of another part of the same set, and their
    counts are given too."""
    kw = options.keywords()
    cell = gather(pieces)
    other = None if others is None else gather(others)
    boxes, other_boxes = cell.boxes, (cell if other is None else other).boxes
    out = np.zeros(len(boxes), np.int64)
    out_other = out if other is None else np.zeros(len(other_boxes), np.int64)
    for p, first, second, axis in terms(cell, other):
        if axis is None and other is None and PARTNERS[p, p]:
            joined = np.concatenate([first, second])
            counts = _local.count_each(take(boxes, joined), **kw)
            counts[len(first):] -= _local.count_each(take(boxes, second), **kw)
            out[joined] += counts
        elif len(first) and len(second):
            a, b = take(boxes, first), take(other_boxes, second)
            out[first] += (_local.count_each_between(a, b, **kw) if axis is None else
                           along(a, b, axis, options.half_open))
            if other is None or same:
                out_other[second] += (_local.count_each_between(b, a, **kw) if axis is None else
                                      along(b, a, axis, options.half_open))
    ids = cell.ids
    if same:
        ids, out = np.concatenate([ids, other.ids]), np.concatenate([out, out_other])
    hit = np.flatnonzero(out)
    ids, counts = ids[hit], out[hit]
    chunk = ids >> ROW_BITS
    order = np.argsort(chunk, kind="stable")
    ids, counts, chunk = ids[order], counts[order], chunk[order]
    bounds = np.searchsorted(chunk, np.arange(chunks + 1))
    mask = (np.int64(1) << ROW_BITS) - 1
    return [(ids[lo:hi] & mask, counts[lo:hi]) for lo, hi in zip(bounds[:-1], bounds[1:])]


def by_part(routed):
    """The Pieces that the blocks routed to a bucket (a list for each block), by (cell, part)."""
    parts = {}
    for pieces in routed:
        for piece in pieces:
            parts.setdefault((piece.cell, piece.part), []).append(piece)
    return parts


def units(plan, bucket, routed, others=None):
    """The bucket's units of work in order, each as (the Pieces of its first part, those of its
    second or None, whether the second is another part of the first set): for one set, None for
    a part counted alone; for two, the second set's. Units of a part that no block sent are left
    out: they count nothing."""
    mine = by_part(routed)
    theirs = mine if others is None else by_part(others)
    for u in np.flatnonzero(plan.bucket == bucket).tolist():
        cell, a, b = plan.units[u].tolist()
        first, second = mine.get((cell, a)), theirs.get((cell, b))
        if first is None or second is None:
            continue
        if others is None and a == b:
            yield first, None, False
        else:
            yield first, second, others is None


def count_bucket(options, plan, bucket, routed, others=None):
    """The pairs the bucket's units own, by the plan, from what each block of the first set
    routed to it and, for two sets, each block of the second."""
    return sum(count_cell(options, first, second)
               for first, second, _ in units(plan, bucket, routed, others))


def count_bucket_each(options, chunks, plan, bucket, routed, others=None):
    """The counts per box that the bucket's units make: for each of the chunks of the first
    set, a list of pieces (rows, counts)."""
    out = [[] for _ in range(chunks)]
    for first, second, same in units(plan, bucket, routed, others):
        counted = count_cell_each(options, chunks, first, second, same)
        for chunk, piece in enumerate(counted):
            if len(piece[0]):
                out[chunk].append(piece)
    return out


def assemble(gained, parts):
    """A chunk's counts per box: what its boxes gained from the tallies, and the pieces (rows,
    counts) that every bucket made for it (a list for each bucket)."""
    out = gained.copy()
    for rows, counts in (piece for part in parts for piece in part):
        out[rows] += counts  # a box has one copy in a unit, so rows within a piece are distinct
    return out


def total(plan, counts):
    """The pairs of a count: those counted from the tallies, and every bucket's."""
    return int(plan.covered + sum(counts))
