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


def lexicographic(first, second, rows):
    """The pairs (first, second) as an int64 array (2, k) in lexicographic order, where second
    is below rows: sorted as one key, first above the bits of second, where both fit in 63."""
    bits = max(int(rows) - 1, 1).bit_length()
    if len(first) and int(first.max()).bit_length() + bits <= 63:
        key = first << bits
        key |= second
        key.sort()
        out = np.empty((2, len(key)), np.int64)
        np.right_shift(key, bits, out=out[0])
        np.bitwise_and(key, (np.int64(1) << bits) - 1, out=out[1])
        return out
    order = np.lexsort((second, first))
    return np.stack([first[order], second[order]])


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
    firsts, seconds = [], []
    for p, qs, itself in LISTED_SELF_TERMS if others is None else LISTED_CROSS_TERMS:
        mine = cell.groups[p]
        if len(mine) == 0:
            continue
        boxes, mine_at = take(cell.boxes, mine), at[mine]
        if itself and len(mine) > 1:
            i, j = _local.pairs(boxes, **kw)
            firsts.append(mine_at[i])
            seconds.append(mine_at[j])
        theirs = np.concatenate([other.groups[q] for q in qs] + [np.zeros(0, np.int64)])
        if len(theirs):
            i, j = _local.pairs_between(boxes, take(other.boxes, theirs), **kw)
            firsts.append(mine_at[i])
            seconds.append(other_at[theirs[j]])
        i = j = None
    # Each list let go of as soon as the next is made: a cell's pairs are most of its memory.
    first = np.concatenate(firsts + [np.zeros(0, np.int64)])
    firsts = None
    second = np.concatenate(seconds + [np.zeros(0, np.int64)])
    seconds = None
    if others is None or same:
        # A box has one copy in a cell, so the two of a pair are two boxes, in either order.
        low = np.minimum(first, second)
        np.maximum(first, second, out=second)
        first = low
    return lexicographic(first, second, starts[-1][-1])


def list_bucket(options, starts, plan, bucket, routed, others=None):
    """The pairs the bucket's units own, by the plan, from what each block of the first set
    routed to it and, for two sets, each block of the second: an int64 array (2, k), unit by
    unit in the plan's order (cell by cell), each unit's in lexicographic order."""
    lists = [list_cell(options, starts, first, second, same)
             for first, second, same in units(plan, bucket, routed, others)]
    if len(lists) == 1:
        return lists[0]
    return np.concatenate(lists + [np.zeros((2, 0), np.int64)], axis=1)
