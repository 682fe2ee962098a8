"""The plan of a count, from the tallies of every block: which copies each cell needs, what the
copies gain from the tallies, how each cell's copies are cut into parts, and which bucket counts
each unit of work; and the routing of a block's copies to the buckets by the plan. A listing of
the pairs has a plan of its own: it gains nothing from the tallies, so it is sent every copy that
pairs in a cell, and its buckets are runs of consecutive units.

A box is sent only to cells where a box it may pair with is, so a box as wide as the plane costs
at most four copies. A cell with more copies than one task may hold is cut into parts, its copies
dealt out in turn over the blocks in order, and counted in units of one part, or of two parts,
the pairs between them: every pair of the cell is in exactly one unit, and no unit holds more
copies than the bound.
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
    """What every block's routing and every bucket's count read. For each set: needed[cell,
    class], whether the cell needs its copies of the class; gains[cell, class], the pairs that a
    copy of the class there makes with the copies counted from the tallies; parts[cell], the
    parts its copies in the cell are cut into (1: whole); starts[block, cell], the part that the
    block's first copy in the cell goes to, for the cells cut; targets{(cell, part): buckets},
    where each part is sent. covered: the pairs counted from the tallies, counted once;
    rows_sent: the box rows sent to buckets in all; units (u, 3): the cell and the parts, of the
    first set and of the second (the first again for one set), of every unit of work, in the
    order of the cells; bucket: the bucket of every unit."""
    needed: list
    gains: list
    parts: list
    starts: list
    targets: list
    covered: int
    rows_sent: int
    units: np.ndarray
    bucket: np.ndarray


@dataclasses.dataclass(repr=False)
class Piece(Record):
    """A block's copies sent to one part of one cell: the boxes, their classes and, for counts
    per box, their row ids (else None)."""
    cell: int
    part: int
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


def _cut(sent, bound):
    """How many parts a cell's copies of each set are cut into, from the copies sent of each set
    (an array (sets, cells)): none where the cell's copies fit in bound, else enough that a unit
    holds at most bound."""
    parts = np.ones_like(sent)
    if bound is None:
        return parts
    over = sent.sum(axis=0) > bound
    # A unit of one set holds two parts, of two sets one of each: either way at most bound, each
    # part holding at most half of it (a unit of two single copies at the least).
    half = max(bound // 2, 1)
    parts[:, over] = np.maximum(-(-sent[:, over] // half), 1)
    return parts


def _part_sizes(total, parts):
    """The copies of each part of a cell whose total copies are dealt out in turn."""
    return total // parts + (np.arange(parts) < total % parts)


def _units(sent, parts):
    """The units of work of every cell in order, (cell, part of the first set, part of the
    second), and each one's copies: for one set, each part alone and each two parts together;
    for two, a part of each, where both sets have copies in the cell."""
    units, sizes = [], []
    one = len(sent) == 1
    for cell in np.flatnonzero(sent.min(axis=0) > 0):
        size = [_part_sizes(int(s[cell]), int(k[cell])) for s, k in zip(sent, parts)]
        if one:
            for a in range(len(size[0])):
                for b in range(a, len(size[0])):
                    units.append((cell, a, b))
                    sizes.append(size[0][a] + (size[0][b] if b != a else 0))
        else:
            for a in range(len(size[0])):
                for b in range(len(size[1])):
                    units.append((cell, a, b))
                    sizes.append(size[0][a] + size[1][b])
    return np.array(units, np.int64).reshape(-1, 3), np.array(sizes, np.int64)


def plan(buckets, tallies, listing=False, bound=None):
    """The Plan from the tallies of every block of each set (a list for each set): of a count,
    or, where listing, of a listing of the pairs. bound: the most copies a unit may hold (None:
    no bound)."""
    counts = [sum(t) for t in tallies]
    partners = counts[::-1]
    needed = [_needed(c, o, len(counts) == 1, LISTED if listing else SENT)
              for c, o in zip(counts, partners)]
    # A listing counts nothing from the tallies.
    tallied = np.zeros_like(TALLIED) if listing else TALLIED
    gains = [o @ tallied.T.astype(np.int64) for o in partners]
    # Each pair counted from tallies is in both sums, or twice in the one.
    covered = sum(int((c * g).sum()) for c, g in zip(counts, gains)) // 2
    sent = np.array([(c * n).sum(axis=1) for c, n in zip(counts, needed)])
    parts = _cut(sent, bound)
    # For each cell cut, the part that each block's first copy there goes to: its copies follow
    # on from the previous blocks'.
    cut = np.flatnonzero(parts.max(axis=0) > 1)
    starts = []
    for ts, n, k in zip(tallies, needed, parts):
        block_sent = np.array([(t[cut] * n[cut]).sum(axis=1) for t in ts]).reshape(len(ts), -1)
        ahead = (np.cumsum(block_sent, axis=0) - block_sent) % k[cut]
        starts.append({int(c): ahead[:, i] for i, c in enumerate(cut)})
    units, sizes = _units(sent, parts)
    bucket = split(sizes, buckets) if listing else share(sizes, buckets)
    targets = [{} for _ in sent]
    for (cell, a, b), to in zip(units.tolist(), bucket.tolist()):
        for side, part in ((0, a), (len(sent) - 1, b)):
            targets[side].setdefault((cell, part), set()).add(to)
    targets = [{key: sorted(found) for key, found in t.items()} for t in targets]
    rows_sent = sum(int(_part_sizes(int(s[cell]), int(k[cell]))[part]) * len(found)
                    for s, k, t in zip(sent, parts, targets) for (cell, part), found in t.items())
    return Plan(needed, gains, list(parts), starts, targets, covered, rows_sent, units, bucket)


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
    targets, parts = plan.targets[side], plan.parts[side]
    for c in np.flatnonzero(bounds[1:] > bounds[:-1]).tolist():
        lo, hi, k = bounds[c], bounds[c + 1], int(parts[c])
        # The copies of a cell cut into k parts are dealt out in turn, from the block's start.
        first = 0 if k == 1 else int(plan.starts[side][c][chunk])
        for part in range(k):
            to = targets.get((c, part))
            if not to:
                continue
            run = slice(lo, hi) if k == 1 else slice(lo + (part - first) % k, hi, k)
            if run.start >= hi:
                continue
            piece = Piece(c, part, sent[run], kind[run], None if ids is None else ids[run])
            for b in to:
                out[b].append(piece)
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
