"""The plan of a count, from the tallies of every block: which copies each cell needs, what the
copies gain from the tallies, and which bucket of cells counts each cell; and the routing of a
block's copies to the buckets by the plan. A listing of the pairs has a plan of its own: it gains
nothing from the tallies, so it is sent every copy that pairs in a cell, and its buckets are runs
of consecutive cells.

A box is sent only to cells where a box it may pair with is, so a box as wide as the plane costs
at most four copies.
"""

import dataclasses
import heapq

import numpy as np

from ._blocks import Record
from ._classes import LISTED, SENT, TALLIED
from ._place import levels

# A copy's row id: its chunk above these bits, its row within the chunk below.
ROW_BITS = 40


@dataclasses.dataclass(repr=False)
class Plan(Record):
    """What every block's routing reads. For each set: needed[cell, class], whether the cell
    needs its copies of the class; gains[cell, class], the pairs that a copy of the class there
    makes with the copies counted from the tallies. covered: those pairs, counted once;
    rows_sent: the box rows sent to cells in all; bucket: the bucket of every cell."""
    needed: list
    gains: list
    covered: int
    rows_sent: int
    bucket: np.ndarray


@dataclasses.dataclass(repr=False)
class Piece(Record):
    """A block's copies sent to one cell: the boxes, their classes and, for counts per box, their
    row ids (else None)."""
    cell: int
    boxes: np.ndarray
    kind: np.ndarray
    ids: object


def _needed(count, partners_count, same, sent):
    """The classes of copies each cell needs sent: those with a partner there, where sent[p, q]
    says which classes p and q pair by the copies."""
    present = partners_count > 0
    needed = (present.astype(np.int64) @ sent.T.astype(np.int64)) > 0
    if same:
        # An I copy of the cell's level pairs with another such copy only if there are two.
        needed[:, 0] = (present[:, 1:] & sent[0, 1:]).any(axis=1) | (count[:, 0] > 1)
    return needed


def plan(buckets, tallies, listing=False):
    """The Plan from the tallies of every block of each set (a list for each set): of a count,
    or, where listing, of a listing of the pairs."""
    counts = [sum(t) for t in tallies]
    partners = counts[::-1]
    needed = [_needed(c, o, len(counts) == 1, LISTED if listing else SENT)
              for c, o in zip(counts, partners)]
    # A listing counts nothing from the tallies.
    tallied = np.zeros_like(TALLIED) if listing else TALLIED
    gains = [o @ tallied.T.astype(np.int64) for o in partners]
    # Each pair counted from tallies is in both sums, or twice in the one.
    covered = sum(int((c * g).sum()) for c, g in zip(counts, gains)) // 2
    sent = sum((c * n).sum(axis=1) for c, n in zip(counts, needed))
    bucket = split(sent, buckets) if listing else share(sent, buckets)
    return Plan(needed, gains, covered, int(sent.sum()), bucket)


def share(work, buckets):
    """Cells into buckets of about equal work: the largest first, each to the bucket with the
    least so far."""
    bucket = np.zeros(len(work), np.int64)
    load = [(0, b) for b in range(buckets)]
    for cell in np.argsort(-work, kind="stable"):
        done, b = heapq.heappop(load)
        bucket[cell] = b
        heapq.heappush(load, (done + int(work[cell]), b))
    return bucket


def split(work, buckets):
    """Cells into buckets of about equal work, each bucket a run of consecutive cells, in
    order: a cell goes to the bucket in which the middle of its work falls."""
    total = int(work.sum())
    if total == 0:
        return np.zeros(len(work), np.int64)
    middle = np.cumsum(work) - work / 2
    return np.minimum((middle * (buckets / total)).astype(np.int64), buckets - 1)


def starts(samples):
    """Where each block's rows start among its set's rows, from the Samples of every block of
    each set (a list for each set): an array of int64 for each set, with the set's rows last."""
    return [np.cumsum([0] + [s.found.size for s in blocks], dtype=np.int64) for blocks in samples]


def take(boxes, rows):
    """boxes[rows], by np.take, which copies rows several times faster than indexing does."""
    return np.take(boxes, rows, axis=0)


def route(block, copies, plan, side, grid, chunk, with_rows, buckets):
    """The block's copies that the cells need, for every bucket of cells: a list for each bucket
    of the Pieces for its cells, with row ids where with_rows (chunk is the block's number)."""
    needed = plan.needed[side]
    keep = needed[copies.cell, copies.kind]
    index, cell, kind = copies.index[keep], copies.cell[keep], copies.kind[keep]
    cells = levels(grid)[1][-1]
    # A radix sort where the cells' numbers fit in 16 bits.
    order = np.argsort(cell.astype(np.int16) if cells < 2**15 else cell, kind="stable")
    index, cell, kind = index[order], cell[order], kind[order]
    sent = take(block.boxes, index)
    bounds = np.searchsorted(cell, np.arange(cells + 1))
    ids = None
    if with_rows:
        ids = (np.int64(chunk) << ROW_BITS) | (index if block.rows is None else block.rows[index])
    out = [[] for _ in range(buckets)]
    for c in np.flatnonzero(bounds[1:] > bounds[:-1]):
        lo, hi = bounds[c], bounds[c + 1]
        out[plan.bucket[c]].append(Piece(int(c), sent[lo:hi], kind[lo:hi],
                                         None if ids is None else ids[lo:hi]))
    return out


def gains(block, copies, plan, side):
    """For each row of the block, the pairs its box makes with the copies counted from the
    tallies: an array of int64, where the cells' counts are added."""
    gained = np.zeros(len(block.boxes), np.int64)
    np.add.at(gained, copies.index, plan.gains[side][copies.cell, copies.kind])
    if block.rows is None:
        return gained
    out = np.zeros(block.found.size, np.int64)
    out[block.rows] = gained
    return out
