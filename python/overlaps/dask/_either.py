"""A count of one set that chooses, from samples of its blocks, between the cells and the
strips: the cells where they send each box to few cells, the strips where the boxes' sizes make
the cells send many copies (a heavy tail of large boxes, or boxes nested about one point), which
the strips send once or twice whatever their sizes. The tasks are the same either way: each
routes, takes its pieces and counts by the choice made.
"""

import dataclasses

import numpy as np

from . import _cells, _place, _plan, _strips
from ._blocks import Record

# The strips count where the cells would send more copies a box than this. A strip sends a
# box once, and once more where it ends in another, but counts such a box twice: on 15 and on
# 2 workers the strips took 0.55 to 0.6 of the time where the cells sent two rows a box (boxes
# crowded into clusters, whose cells are cut into parts), 0.8 to 1.1 times as long where they
# sent 1.32 (dense boxes of every size up to a tenth of the plane), and 1.0 to 1.3 times as long
# where they sent one.
MOST_CELL_ROWS = 1.5
# Nor where a strip would hold more than this many times the bound on a unit's copies: a strip's
# task holds its rows whole, where the cells cut a cell too full into parts, but at about 100
# bytes a row where the bound allows 256 bytes a copy. Boxes that share one lower-left corner,
# or that end within one strip, would put them all in one strip.
MOST_STRIP_BOUNDS = 2


@dataclasses.dataclass(repr=False)
class Choice(Record):
    """The plan of the cells where they count (else None), and that of the strips where they
    count instead (else None)."""
    cells: object
    strips: object


def cell_rows(cuts, grid, half_open, buckets, bound, least, shares, met, samples):
    """The rows that the cells would send, as the plan of a count finds them, estimated from
    the strips' Samples of every block: the samples' copies in the cells, each counted as the
    boxes its sample stands for, in the cells that every block's boxes meet (met), so that a few
    large boxes that no sample holds still draw the copies of the small ones below them. Exact
    where every box is sampled."""
    if (some := _strips.joined(samples)) is None:
        return 0
    sampled, weights = some
    placed = _place.place(sampled, cuts, grid, half_open)
    copies = _place.copies(sampled, placed, cuts, grid, met)
    tallied = _place.tally(copies, grid, weights)
    # A cell that boxes of its own level meet holds one at least, which no sample may hold.
    tallied[met & (tallied[:, 0::2].sum(axis=1) == 0), 0] = 1
    return _plan.plan(buckets, [[tallied]], False, bound, least, shares).rows_sent


def strips_count(cuts, grid, half_open, buckets, bound, least, shares, met, samples,
                 strip_cuts):
    """Whether the strips count, from the cells' Cuts, the cells that the boxes meet, the
    strips' Samples of every block and their Cuts, before the cells copy a box or the strips
    tally one."""
    boxes = sum(float(s.weights.sum()) for s in samples)
    return bool(cell_rows(cuts, grid, half_open, buckets, bound, least, shares, met, samples)
                > MOST_CELL_ROWS * boxes) and \
        _strips.fullest(strip_cuts, samples, half_open) <= MOST_STRIP_BOUNDS * bound


def tally(strips, block, cuts):
    """The block's Tally of the strips, where they count (else None)."""
    return _strips.tally(block, cuts) if strips else None


def copies(strips, block, placement, cuts, grid, met):
    """The block's Copies in the cells, where they count (else none)."""
    if strips:
        none = np.zeros(0, np.int32)
        return _place.Copies(none, none.astype(np.int16), none.astype(np.int8))
    return _place.copies(block, placement, cuts, grid, met)


def choose(plan, strips, tallies):
    """The Choice, from the arguments of the cells' _plan.plan, whether the strips count, and
    the strips' Tallies of every block where they do: the plan of the one that counts, in one
    task where two would wait on each other."""
    if strips:
        return Choice(None, _strips.plan(tallies))
    return Choice(_plan.plan(*plan), None)


def route(choice, block, copies, cuts, chunk, buckets, half_open):
    """The block's pieces for each bucket of cells, or its Routed for the strips."""
    if choice.strips is None:
        return _plan.route(block, copies, choice.cells, 0, chunk, False, buckets)
    return _strips.route(block, cuts, choice.strips, half_open)


def pieces(routed, index):
    """Task index's pieces of a routed block: those of bucket index of the cells, or of strip
    index and band index of the strips (none past their number)."""
    if isinstance(routed, list):
        return routed[index] if index < len(routed) else []
    return (routed.strips[index], routed.bands[index]) if index < len(routed.strips) else None


def count(options, choice, index, pieces):
    """Task index's count from its pieces of every block."""
    if choice.strips is None:
        return _cells.count_bucket(options, choice.cells, index, pieces)  # 0 past the buckets
    if index >= len(choice.strips.highest):
        return 0
    return _strips.count_strip(options, [p[0] for p in pieces]) + \
        _strips.count_band(options, [p[1] for p in pieces])


def tallied(routed):
    """The pairs that a routed block's tallies count: none for the cells."""
    return 0 if isinstance(routed, list) else routed.tallied


def total(choice, tallied, counts):
    """The pairs of the count."""
    if choice.strips is None:
        return _cells.total(choice.cells, counts)
    return _strips.total(tallied, counts, [])
