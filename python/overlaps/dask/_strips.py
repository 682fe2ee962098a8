"""A count of one set cut into strips along x, where the cells would send many copies of a box
(see _either): every box is sent to the strip that holds its lower-left corner, and to at most one
strip further right, so that large boxes cost no more rows than small ones.

The strips are runs of the boxes in the order of their lower-left corners (by x, then y), cut at
weighted quantiles of a sample, so that boxes with one x and many y are shared out too. A pair is
counted in the strip of the later of its two lower-left corners, where that box q is a starter.
The earlier box p, if it meets q, started in the same strip or reaches it:

- p starts in the same strip: the local count of the strip's starters;
- p ends in q's strip (its high x reaches the strip's lowest low x but not its highest): p is an
  ender there, sent with its low x raised to that lowest, which changes none of its pairs with
  the starters; the local count of the starters and enders together finds the pair, less the
  pairs of enders, which all meet in x and so pair as their y ranges do;
- p reaches past the strip's highest low x: p spans the strip and meets every starter in x, so
  the pair is one that meets in y: of the starters of the strips p spans, those whose low y lies
  at or below p's high y, less those whose high y lies below p's low y (for half-open boxes, below
  and at or below). A spanner of at most FEW_SPANS strips is sent to each as its y range (a
  crossing) and counted against the strip's sorted starters. One of more asks two queries, each a
  count of points (a starter's y and strip) below a value in the strips it spans, done in bands
  of y values: the points of lower bands from the tallies, those of the query's own band by the
  native module's sweep, but for those at the cut the band begins at, from the tallies too.
  Where many boxes share one y, the bands' cuts fall on it, so that no band holds them all.

A box ends in at most one strip, as the strips' runs of low x only touch.
"""

import dataclasses

import numpy as np

import overlaps as _local
from overlaps import _overlaps as _native_module

from ._blocks import Block, Record, raise_found
from ._place import spread

# A box that spans at most this many strips is sent to each as a crossing, its y range, and
# counted there against the strip's starters; one that spans more asks the bands.
FEW_SPANS = 4


@dataclasses.dataclass(repr=False)
class Sample(Record):
    """Up to _place.SAMPLE_ROWS boxes of a block, each weighing for the boxes it stands for; what
    reading the block found."""
    boxes: np.ndarray
    weights: np.ndarray
    found: object


@dataclasses.dataclass(repr=False)
class Cuts(Record):
    """The strips' lower-left corners where each strip but the first begins (x and y, strips - 1
    each, in order), and the cuts of the y values into bands (bands - 1)."""
    x: np.ndarray
    y: np.ndarray
    bands: np.ndarray


@dataclasses.dataclass(repr=False)
class Tally(Record):
    """A block's starters in each strip, their lowest and highest low x and their highest high x
    (of the boxes' dtype, where there are starters); and the starters of each band and strip, by
    their low y (below) and by their high y (above), and of those the ones at the cut that their
    band begins at (floor_below, floor_above), arrays (bands, strips)."""
    count: np.ndarray
    lowest: np.ndarray
    highest: np.ndarray
    reach: np.ndarray
    below: np.ndarray
    above: np.ndarray
    floor_below: np.ndarray
    floor_above: np.ndarray


@dataclasses.dataclass(repr=False)
class Plan(Record):
    """What every block's routing reads: each strip's lowest and highest low x of its starters,
    nondecreasing (those of a strip without starters are the highest before it); the boxes in
    all; whether each strip
    has starters, and whether a box of a strip before it may span more than FEW_SPANS strips up
    to it; for each band and strip, the starters of lower bands in strips up to it, by
    their low y (below) and by their high y (above), and those at the band's cut in strips up to
    it (floor_below, floor_above), arrays (bands, strips)."""
    lowest: np.ndarray
    highest: np.ndarray
    boxes: int
    started: np.ndarray
    spanned: np.ndarray
    below: np.ndarray
    above: np.ndarray
    floor_below: np.ndarray
    floor_above: np.ndarray


@dataclasses.dataclass(repr=False)
class Points(Record):
    """A block's points and queries for one band: the starters' low y (below) and high y (above)
    with their strips; the spanners' high y (asking of below) and low y (of above), with the
    strips each spans, (first, last]; the strips as int16."""
    below: np.ndarray
    below_strips: np.ndarray
    above: np.ndarray
    above_strips: np.ndarray
    high: np.ndarray
    high_from: np.ndarray
    high_to: np.ndarray
    low: np.ndarray
    low_from: np.ndarray
    low_to: np.ndarray


@dataclasses.dataclass(repr=False)
class Routed(Record):
    """A block's boxes for every strip, (starters, enders); its Points for every band; and the
    pairs of its spanners that the tallies count, the points in lower bands."""
    strips: list
    bands: list
    tallied: int


def sample(block):
    """Up to _place.SAMPLE_ROWS boxes evenly spread over the block."""
    boxes = block.boxes
    if len(boxes) == 0:
        return Sample(boxes, np.zeros(0), block.found)
    picks = spread(len(boxes))
    return Sample(boxes[picks], np.full(len(picks), len(boxes) / len(picks)), block.found)


def _quantiles(order, weights, parts):
    """The positions in order of the weighted quantiles that cut it into parts."""
    total = np.cumsum(weights[order])
    at = np.searchsorted(total, total[-1] * np.arange(1, parts) / parts)
    return order[np.minimum(at, len(order) - 1)]


def cut(strips, bands, samples):
    """The Cuts of the plane into strips and of y into bands, from the Samples of every block
    (one set's). Raises first the local module's error on the blocks, if any."""
    raise_found([[s.found for s in samples]])
    some = [s for s in samples if len(s.boxes)] or samples[:1]
    boxes = np.concatenate([s.boxes for s in some])
    weights = np.concatenate([s.weights for s in some])
    if len(boxes) == 0:
        return Cuts(*(np.zeros(n - 1, boxes.dtype) for n in (strips, strips, bands)))
    corners = _quantiles(np.lexsort((boxes[:, 1], boxes[:, 0])), weights, strips)
    values = np.concatenate([boxes[:, 1], boxes[:, 3]])
    at = _quantiles(np.argsort(values, kind="stable"), np.concatenate([weights, weights]), bands)
    return Cuts(boxes[corners, 0], boxes[corners, 1], values[at])


def joined(samples):
    """The sampled boxes of every block's Sample as one Block, and their weights; None where
    no block has boxes."""
    some = [s for s in samples if len(s.boxes)]
    if not some:
        return None
    return (Block(np.concatenate([s.boxes for s in some]), None, some[0].found),
            np.concatenate([s.weights for s in some]))


def fullest(cuts, samples, half_open):
    """The most rows, starters and enders, that one strip would be sent, estimated from the
    Samples of every block routed by the strips' own rules, each sampled box standing for the
    boxes of its block over its sample. Exact where every box is sampled."""
    if (some := joined(samples)) is None:
        return 0
    sampled, weights = some
    routed = route(sampled, cuts, plan([tally(sampled, cuts)]), half_open)
    return max(len(starters) + len(enders) for starters, enders, _ in routed.strips) * \
        float(weights.mean())


def _native(boxes, cuts):
    """The boxes and the cuts in the machine's byte order, as the native module reads them."""
    if boxes.dtype.isnative:
        return boxes, cuts
    dtype = boxes.dtype.newbyteorder("=")
    return boxes.astype(dtype), Cuts(*(c.astype(dtype) for c in (cuts.x, cuts.y, cuts.bands)))


def tally(block, cuts):
    """The block's Tally, in one pass of the native module."""
    boxes, cuts = _native(block.boxes, cuts)
    return Tally(*_native_module._strip_tally(boxes, cuts.x, cuts.y, cuts.bands))


def plan(tallies):
    """The Plan from the Tallies of every block."""
    count = sum(t.count for t in tallies)
    started = count > 0
    lowest = np.min([t.lowest for t in tallies], axis=0)
    highest = np.max([t.highest for t in tallies], axis=0)
    # A strip without starters takes the highest low x before it, so that both stay in order.
    reached = np.maximum.accumulate(np.where(started, highest, highest.min()))
    lowest, highest = np.where(started, lowest, reached), reached

    def lower(tallied):
        # Starters of the bands below each band, in strips up to each strip.
        t = np.cumsum(np.cumsum(tallied, axis=1), axis=0)
        return np.vstack([np.zeros((1, t.shape[1]), np.int64), t[:-1]])

    # A strip is spanned where a box before it reaches its highest low x: only then do the
    # bands need its starters' points.
    # The strips that boxes spanning more than FEW_SPANS strips may span: from each strip, up
    # to the last one its starters' highest x reaches.
    reach = np.max([t.reach for t in tallies], axis=0)
    first = np.arange(len(started))
    last = np.maximum(np.searchsorted(highest, reach, "right") - 1, first)
    long = last - first > FEW_SPANS
    marks = np.zeros(len(started) + 1, np.int64)
    np.add.at(marks, first[long] + 1, 1)
    np.add.at(marks, last[long] + 1, -1)
    spanned = np.cumsum(marks)[:-1] > 0
    return Plan(lowest, highest, int(count.sum()), started, spanned,
                lower(sum(t.below for t in tallies)), lower(sum(t.above for t in tallies)),
                *(np.cumsum(sum(getattr(t, f) for t in tallies), axis=1)
                  for f in ("floor_below", "floor_above")))


def route(block, cuts, plan, half_open):
    """The block's boxes for every strip and Points for every band, as Routed, in one pass of
    the native module."""
    boxes, cuts = _native(block.boxes, cuts)
    lowest, highest = (v.astype(boxes.dtype) for v in (plan.lowest, plan.highest))
    (starters, starts, enders, ends, crossings, crossed, below, above, high, low, tallied) = \
        _native_module._strip_route(boxes, cuts.x, cuts.y, cuts.bands, lowest, highest,
                                    plan.started, plan.spanned, plan.below, plan.above,
                                    plan.floor_below, plan.floor_above, FEW_SPANS, half_open)

    def pieces(arrays):
        *values, bounds = arrays
        return [[v[lo:hi] for v in values] for lo, hi in zip(bounds[:-1], bounds[1:])]

    to_strips = list(zip(*(pieces((rows, bounds)) for rows, bounds in
                           ((starters, starts), (enders, ends), (crossings, crossed)))))
    to_bands = [Points(*b, *a, *h, *lo) for b, a, h, lo in
                zip(pieces(below), pieces(above), pieces(high), pieces(low))]
    return Routed([tuple(p[0] for p in pieces) for pieces in to_strips], to_bands, int(tallied))


def count_strip(options, pieces):
    """The pairs of a strip's starters, of its starters and enders, and of its starters and the
    spanners that cross it, from every block's (starters, enders, crossings)."""
    # The starters, then the enders, in one array.
    rows = np.concatenate([p[k] for k in range(2) for p in pieces])
    crossings = np.concatenate([p[2] for p in pieces])
    starters, enders = np.split(rows, [sum(len(p[0]) for p in pieces)])
    if len(starters) == 0:
        return 0
    n = _local.count_pairs(rows, **options.keywords())
    if len(enders):
        # The enders' low x is the strip's lowest (see route): every two meet in x, and the
        # pairs between them that the count of all rows holds are those that meet in y, each
        # ender meeting itself there too.
        ys = np.ascontiguousarray(enders[:, 1::2])
        n -= (_native_module._crossing_pairs(enders, ys, options.half_open) - len(enders)) // 2
    if len(crossings):
        n += _native_module._crossing_pairs(starters, crossings, options.half_open)
    return n


def count_band(options, pieces):
    """The pairs of spanners and starters that a band's points and queries count, from every
    block's Points for the band: low y below a spanner's high y (closed: at it too), less high y
    below its low y (half-open: at it too)."""
    def joined(field):
        return np.concatenate([getattr(p, field) for p in pieces])

    def strips(field):
        # Numbered in 16 bits as sent; the sweep reads 32.
        return joined(field).astype(np.int32)

    half_open = options.half_open
    below = _native_module._below(joined("below"), strips("below_strips"), joined("high"),
                                  strips("high_from"), strips("high_to"), half_open)
    above = _native_module._below(joined("above"), strips("above_strips"), joined("low"),
                                  strips("low_from"), strips("low_to"), not half_open)
    return below - above


def total(tallied, strips, bands):
    """The pairs of a count: those of the tallies, every strip's and every band's."""
    return int(sum(tallied) + sum(strips) + sum(bands))
