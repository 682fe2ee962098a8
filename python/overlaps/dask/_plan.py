"""The plan of a count, from the tallies of every block: which copies each cell needs, what the
copies gain from the tallies, how each cell's copies are cut into parts, and which bucket counts
each unit of work; and the routing of a block's copies to the buckets by the plan. A listing of
the pairs has a plan of its own: it gains nothing from the tallies, so it is sent every copy that
pairs in a cell, and its buckets are runs of consecutive units.

A box is sent only to cells where a box it may pair with is, so a box as wide as the plane costs
at most four copies. A cell with more copies than one task may hold is cut into parts, its copies
of its own level and of finer ones each dealt out in turn over the blocks in order, and counted in
units of one part, or of two parts, the pairs between them: every pair of the cell is in exactly
one unit, and no unit holds more copies than the bound. Copies of finer levels pair only with
those of the cell's own, so two parts of them make no unit.
"""

import dataclasses
import heapq
import math

import numpy as np

from overlaps import _overlaps as _native

from ._blocks import Record
from ._classes import CLASSES, LISTED, SENT, TALLIED

# A copy's row id: its chunk above these bits, its row within the chunk below.
ROW_BITS = 40


@dataclasses.dataclass(repr=False)
class Plan(Record):
    """What every block's routing and every bucket's count read. For each set: needed[cell,
    class], whether the cell needs its copies of the class; gains[cell, class], the pairs that a
    copy of the class there makes with the copies counted from the tallies; parts{cell: (own,
    finer)}, for the cells cut, the parts their copies of the cell's own level and of finer ones
    are cut into (a cell not cut is one part, 0); starts{cell: array (blocks, 2)}, the parts
    that each block's first copies of either kind there go to; targets{(cell, part): buckets},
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


def _deal(total, parts):
    """The copies of each of parts that total copies dealt out in turn give."""
    return [total // parts + (p < total % parts) for p in range(parts)]


class _Cut:
    """How one cell's copies of each set are cut, from the copies of the cell's own level and of
    finer levels that each set sends there (lists by set). The cell is one part, part 0, for each
    set, unless it holds more than bound copies (None: no bound), or more than one and a half
    shares (None: no share) with some of finer levels. Then it is cut into parts, those of its
    own level's copies first, of at most half the bound, then those of finer levels', of at most
    half the smaller of bound and share; finer copies pair only with the former: for one set, a
    unit is an own part alone, two own parts, or an own part and a finer one; for two sets, a
    part of each set, not both finer."""

    def __init__(self, own, finer, bound, share=None):
        total = sum(own) + sum(finer)
        self.whole = (bound is None or total <= bound) and \
            (share is None or 2 * total <= 3 * share or sum(finer) == 0)
        # The cell's own copies are cut only as the bound asks: each own part goes to every unit
        # of it, so cutting them for the share would send them over and over.
        own_half = max(total if bound is None else bound // 2, 1)
        finer_half = own_half if share is None else max(min(own_half, share // 2), 1)
        self.parts = [(1, 0) if self.whole else (-(-o // own_half), -(-f // finer_half))
                      for o, f in zip(own, finer)]
        self.sizes = [[o + f] if self.whole else _deal(o, k) + _deal(f, j)
                      for o, f, (k, j) in zip(own, finer, self.parts)]

    def units(self):
        """Every unit's parts, of the first set and of the second (the first again for one set)."""
        if len(self.parts) == 1:
            own, finer = self.parts[0]
            return [(a, b) for a in range(own) for b in range(a, own + finer)]
        (own, finer), (own2, finer2) = self.parts
        return [(a, b) for a in range(own + finer) for b in range(own2 + finer2)
                if a < own or b < own2]

    def size(self, a, b):
        """The copies of the unit of parts a and b."""
        sizes = self.sizes[-1]
        return self.sizes[0][a] + (sizes[b] if len(self.sizes) == 2 or b != a else 0)


def _starts(tallies, needed, cuts):
    """For each cell cut, the parts that each block's first copies of the cell's own level and of
    finer ones there go to, as an array (blocks, 2), for each set: a block's copies follow on
    from the previous blocks'."""
    cut = [c for c, cell in cuts.items() if not cell.whole]
    out = []
    for side, (ts, n) in enumerate(zip(tallies, needed)):
        # The copies each block sends to each cell cut, of its own level and of finer ones.
        sent = np.array([(t[cut] * n[cut]).reshape(len(cut), CLASSES // 2, 2).sum(axis=1)
                         for t in ts]).reshape(len(ts), len(cut), 2)
        ahead = np.cumsum(sent, axis=0) - sent
        out.append({c: ahead[:, i] % np.maximum(cuts[c].parts[side], 1)
                    for i, c in enumerate(cut)})
    return out


def plan(buckets, tallies, listing=False, bound=None, least=None, shares=None):
    """The Plan from the tallies of every block of each set (a list for each set): of a count,
    or, where listing, of a listing of the pairs. bound: the most copies a unit may hold (None:
    no bound). least: where given, a count also cuts a cell of more copies than one and a half
    shares of all and than least, into units of one share, so that one large cell does not keep
    the cluster waiting: cells near the share are left whole, as cutting them would send more
    copies than it saves time. shares: a thread's for every thread (by default, one for every
    two buckets)."""
    counts = [sum(t) for t in tallies]
    partners = counts[::-1]
    needed = [_needed(c, o, len(counts) == 1, LISTED if listing else SENT)
              for c, o in zip(counts, partners)]
    # A listing counts nothing from the tallies.
    tallied = np.zeros_like(TALLIED) if listing else TALLIED
    gains = [o @ tallied.T.astype(np.int64) for o in partners]
    # Each pair counted from tallies is in both sums, or twice in the one.
    covered = sum(int((c * g).sum()) for c, g in zip(counts, gains)) // 2
    # The copies each set sends to each cell, of the cell's own level (even classes) and of
    # finer ones (odd).
    kept = [c * n for c, n in zip(counts, needed)]
    own, finer = ([k[:, low::2].sum(axis=1) for k in kept] for low in (0, 1))
    fair = None
    if least is not None and not listing:
        copies = int(sum(o.sum() + f.sum() for o, f in zip(own, finer)))
        fair = max(int(least), math.ceil(copies / (shares or max(buckets, 1) / 2)))
    present = np.flatnonzero(np.min([o + f for o, f in zip(own, finer)], axis=0) > 0).tolist()
    cuts = {c: _Cut([int(o[c]) for o in own], [int(f[c]) for f in finer], bound, fair)
            for c in present}
    units = [(c, a, b) for c in present for a, b in cuts[c].units()]
    sizes = np.array([cuts[c].size(a, b) for c, a, b in units], np.int64)
    units = np.array(units, np.int64).reshape(-1, 3)
    bucket = split(sizes, buckets) if listing else share(sizes, buckets)
    targets = [{} for _ in tallies]
    for (cell, a, b), to in zip(units.tolist(), bucket.tolist()):
        for side, part in ((0, a), (len(tallies) - 1, b)):
            targets[side].setdefault((cell, part), set()).add(to)
    targets = [{key: sorted(found) for key, found in t.items()} for t in targets]
    rows_sent = sum(cuts[cell].sizes[side][part] * len(found)
                    for side, t in enumerate(targets) for (cell, part), found in t.items())
    parts = [{c: cell.parts[side] for c, cell in cuts.items() if not cell.whole}
             for side in range(len(tallies))]
    return Plan(needed, gains, parts, _starts(tallies, needed, cuts), targets, covered,
                rows_sent, units, bucket)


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


def route(block, copies, plan, side, chunk, with_rows, buckets):
    """The block's copies that the cells need, for every bucket of cells: a list for each bucket
    of the Pieces for its cells, with row ids where with_rows (chunk is the block's number)."""
    # The copies the cells need, by cell, in one counting sort.
    index, kind, bounds = _native._route(copies.cell, copies.kind, copies.index,
                                         plan.needed[side])
    sent = take(block.boxes, index)
    ids = None
    if with_rows:
        ids = (np.int64(chunk) << ROW_BITS) | (index if block.rows is None else block.rows[index])
    out = [[] for _ in range(buckets)]
    targets = plan.targets[side]
    for c in np.flatnonzero(bounds[1:] > bounds[:-1]).tolist():
        lo, hi = bounds[c], bounds[c + 1]
        if c not in plan.parts[side]:
            runs = [(0, slice(lo, hi))]
        else:
            # The copies of the cell's own level and of finer ones are dealt out in turn over
            # their parts, from where the previous blocks' left off.
            finer = kind[lo:hi] & 1
            runs = []
            first = 0
            for group, k in enumerate(plan.parts[side][c]):
                at = lo + np.flatnonzero(finer == group)
                start = int(plan.starts[side][c][chunk][group])
                runs += [(first + p, at[(p - start) % k::k]) for p in range(k)]
                first += k
        for part, run in runs:
            to = targets.get((c, part))
            if not to:
                continue  # no unit pairs these copies
            boxes = sent[run]
            if not len(boxes):
                continue
            piece = Piece(c, part, boxes, kind[run], None if ids is None else ids[run])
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
