"""The pairs that a bucket of cells lists from the copies routed to it: every listing inside a
cell is the local module's own call, on the copies of the classes that pair there, so each pair
is listed once, by the cell that owns it, and no step removes a duplicate.

A pair is named by the positions of its two boxes among their sets' rows, 0-based over the blocks
in order. A bucket lists its units in the plan's order, cell by cell in the order of their
numbers, and each unit its pairs in lexicographic order of those positions: a cell within the
bound is one unit, so its pairs are in lexicographic order.
"""

import numpy as np

import overlaps as _local

from ._cells import gather, units
from ._classes import LISTED_CROSS_TERMS, LISTED_SELF_TERMS
from ._plan import ROW_BITS, take


def positions(ids, starts):
    """The positions among their set's rows of copies by row id, where starts says where each
    block's rows start."""
    mask = (np.int64(1) << ROW_BITS) - 1
    return starts[ids >> ROW_BITS] + (ids & mask)


class Lexicographic:
    """The pairs of positions that a cell lists, term by term, put in lexicographic order: each
    pair's first position is below rows[0] and its second below rows[1]; with either, the two
    of a pair may come in either order, and are put in ascending order. Where both fit in 63
    bits, each term's pairs become keys as they are added, the first position above the bits of
    the second, so that a cell's pairs are held once, as keys, and sorted as one array."""

    def __init__(self, rows, either):
        self.bits = max(int(rows[1]) - 1, 1).bit_length()
        self.fits = max(int(rows[0]) - 1, 1).bit_length() + self.bits <= 63
        self.either = either
        self.parts = []

    def add(self, first, second):
        """Adds the pairs (first[t], second[t]), arrays of int64 that it may overwrite."""
        if self.either:
            low = np.minimum(first, second)
            np.maximum(first, second, out=second)
            first = low
        if self.fits:
            first <<= self.bits
            first |= second
            self.parts.append(first)
        else:
            self.parts.append((first, second))

    def pairs(self):
        """Every pair added, as an int64 array (2, k) in lexicographic order."""
        empty = np.zeros(0, np.int64)
        if not self.fits:
            first = np.concatenate([f for f, _ in self.parts] + [empty])
            second = np.concatenate([s for _, s in self.parts] + [empty])
            order = np.lexsort((second, first))
            return np.stack([first[order], second[order]])
        key = np.concatenate(self.parts + [empty])
        self.parts = []
        key.sort()
        out = np.empty((2, len(key)), np.int64)
        np.right_shift(key, self.bits, out=out[0])
        np.bitwise_and(key, (np.int64(1) << self.bits) - 1, out=out[1])
        return out


def list_cell(options, starts, pieces, others=None, same=False):
    """The pairs this cell owns, from the Pieces of the first set and, for two sets, those of the
    second, as an int64 array (2, k) of positions in lexicographic order: for one set, first
    below second; for two, first a box of the first set and second one of the other. With same,
    others are another part of the first set's copies in the cell, and the pairs are those
    between the two parts, first below second. starts says, for each set, where its blocks' rows
    start."""
    kw = options.keywords()
    cell = gather(pieces)
    other = cell if others is None else gather(others)
    at = positions(cell.ids, starts[0])
    other_at = at if others is None else positions(other.ids, starts[0 if same else 1])
    # A box has one copy in a cell, so the two of a pair of one set are two boxes, in either
    # order.
    rows = [starts[0][-1], starts[0 if others is None or same else 1][-1]]
    found = Lexicographic(rows, others is None or same)
    for p, qs, itself in LISTED_SELF_TERMS if others is None else LISTED_CROSS_TERMS:
        mine = cell.groups[p]
        if len(mine) == 0:
            continue
        boxes, mine_at = take(cell.boxes, mine), at[mine]
        if itself and len(mine) > 1:
            i, j = _local.pairs(boxes, **kw)
            found.add(mine_at[i], mine_at[j])
        theirs = np.concatenate([other.groups[q] for q in qs] + [np.zeros(0, np.int64)])
        if len(theirs):
            i, j = _local.pairs_between(boxes, take(other.boxes, theirs), **kw)
            found.add(mine_at[i], other_at[theirs[j]])
        # Each list let go of as soon as it is added: a cell's pairs are most of its memory.
        i = j = None
    return found.pairs()


def list_bucket(options, starts, plan, bucket, routed, others=None):
    """The pairs the bucket's units own, by the plan, from what each block of the first set
    routed to it and, for two sets, each block of the second: an int64 array (2, k), unit by
    unit in the plan's order (cell by cell), each unit's in lexicographic order."""
    lists = [list_cell(options, starts, first, second, same)
             for first, second, same in units(plan, bucket, routed, others)]
    if len(lists) == 1:
        return lists[0]
    return np.concatenate(lists + [np.zeros((2, 0), np.int64)], axis=1)
