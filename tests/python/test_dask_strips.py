"""The count in strips of overlaps.dask on plain arrays: the native kernels against NumPy
references, and the kernels chained as the graph chains them against a pairwise count."""

import importlib

import numpy as np
import pytest

from overlaps import _overlaps as native
from test_dask import anchored, bars, meets, nested, pool_boxes
from test_dask import heavy_tailed

_blocks, _strips = (importlib.import_module(f"overlaps.dask.{m}") for m in ("_blocks", "_strips"))

DTYPES = [np.int8, np.uint16, np.int32, np.int64, np.uint64, np.float32, np.float64]


def tricky_values(dtype):
    """Values of dtype that put every byte of a sort's keys to work: its extremes, zeros of both
    signs, values on either side of a byte's carry, and a few small ones to tie."""
    if np.dtype(dtype).kind == "f":
        big = float(np.finfo(dtype).max)
        pool = [-np.inf, -big, -3e9, -1.5, -0.0, 0.0, 1e-30, 1.0, 2.5, 255.0, 256.0, 3e9, big,
                np.inf]
    else:
        info = np.iinfo(dtype)
        pool = [v for v in (info.min, info.min + 1, -65536, -256, -1, 0, 1, 2, 255, 256, 65535,
                            65536, 2**31, 2**40 + 3, info.max - 1, info.max)
                if info.min <= v <= info.max]
    return np.array(pool + list(range(3)), dtype)


@pytest.mark.parametrize("dtype", DTYPES)
def test_points_below_queries_as_a_direct_count(dtype):
    rng = np.random.default_rng(1)
    pool = tricky_values(dtype)
    for trial in range(40):
        points, queries, strips = (int(rng.integers(0, 40)), int(rng.integers(0, 40)),
                                   int(rng.integers(1, 6)))
        values = rng.choice(pool, points)
        strip = rng.integers(0, strips, points).astype(np.int32)
        asked = rng.choice(pool, queries)
        low = rng.integers(-1, strips, queries).astype(np.int32)
        high = np.maximum(low, rng.integers(-1, strips + 2, queries)).astype(np.int32)
        for strict in (False, True):
            want = sum(int(((values < v) if strict else (values <= v))[(strip > lo) & (strip <= hi)]
                           .sum()) for v, lo, hi in zip(asked, low, high))
            assert native._below(values, strip, asked, low, high, strict) == want, trial


@pytest.mark.parametrize("dtype", DTYPES)
def test_starters_against_crossings_as_a_direct_count(dtype):
    rng = np.random.default_rng(2)
    pool = tricky_values(dtype)
    for trial in range(40):
        # Low x, low y, high x, high y; the y ranges of the boxes that cross the strip.
        starters = np.sort(rng.choice(pool, (int(rng.integers(0, 40)), 4)), axis=1)[:, [0, 2, 1, 3]]
        crossings = np.sort(rng.choice(pool, (int(rng.integers(0, 40)), 2)), axis=1)
        for half_open in (False, True):
            s, c = starters, crossings
            if half_open:  # the strips see no empty box
                s, c = s[s[:, 1] < s[:, 3]], c[c[:, 0] < c[:, 1]]
            meet = (s[:, 1] < c[:, 1, None]) if half_open else (s[:, 1] <= c[:, 1, None])
            meet &= (s[:, 3] > c[:, 0, None]) if half_open else (s[:, 3] >= c[:, 0, None])
            # Columns in any strides, as a strip's gathered rows and a routed block's give them.
            got = native._crossing_pairs(np.asfortranarray(s), c, half_open)
            assert got == int(meet.sum()), trial


def strip_of(boxes, cuts):
    """Each box's strip: the strips' corners at or before its lower-left corner, by x then y."""
    return np.array([sum((cx, cy) <= (x, y) for cx, cy in zip(cuts.x, cuts.y))
                     for x, y in boxes[:, :2]], np.int32)


def band_of(values, cuts):
    return np.searchsorted(cuts.bands, values, "right")


def at_floor(value, cuts):
    """Whether the value is the cut that its band begins at."""
    band = band_of(value, cuts)
    return band > 0 and cuts.bands[band - 1] == value


def reference_tally(boxes, cuts):
    strips, bands = len(cuts.x) + 1, len(cuts.bands) + 1
    s = strip_of(boxes, cuts)
    count = np.bincount(s, minlength=strips)
    top, bottom = (np.inf, -np.inf) if boxes.dtype.kind == "f" else \
        (np.iinfo(boxes.dtype).max, np.iinfo(boxes.dtype).min)
    low = np.array([boxes[s == k, 0].min() if count[k] else top for k in range(strips)])
    high = [np.array([boxes[s == k, c].max() if count[k] else bottom for k in range(strips)])
            for c in (0, 2)]
    tables = [np.zeros((bands, strips), np.int64) for _ in range(4)]
    for table, floors, c in zip(tables, tables[2:], (1, 3)):
        np.add.at(table, (band_of(boxes[:, c], cuts), s), 1)
        floor = np.array([at_floor(v, cuts) for v in boxes[:, c]], bool)
        np.add.at(floors, (band_of(boxes[floor, c], cuts), s[floor]), 1)
    return [count, low, *high, *tables]


def reference_route(boxes, cuts, plan, half_open):
    """Routed as the box-by-box rules give it, each group in the order of the rows."""
    strips, bands = len(plan.highest), len(cuts.bands) + 1
    s = strip_of(boxes, cuts)
    before = (lambda a, b: a < b) if half_open else (lambda a, b: a <= b)
    to_strips = [[[], [], []] for _ in range(strips)]
    to_bands = [[[] for _ in range(10)] for _ in range(bands)]
    tallied = 0
    for box, k in zip(boxes, s):
        x, y, hx, hy = box
        last = max([k] + [j for j in range(strips) if before(plan.highest[j], hx)])
        to_strips[k][0].append(box)
        if last + 1 < strips and plan.started[last + 1] and before(plan.lowest[last + 1], hx):
            to_strips[last + 1][1].append((plan.lowest[last + 1], y, hx, hy))
        # A point or a query at the cut that its band begins at is counted from the tallies.
        if plan.spanned[k]:
            for field, value in ((0, y), (2, hy)):
                if not at_floor(value, cuts):
                    to_bands[band_of(value, cuts)][field] += [value, k]
        if 0 < last - k <= _strips.FEW_SPANS:
            for j in range(k + 1, last + 1):
                to_strips[j][2].append((y, hy))
        elif last > k:
            up, down = band_of(hy, cuts), band_of(y, cuts)
            for band, field, value in ((up, 4, hy), (down, 7, y)):
                if not at_floor(value, cuts):
                    to_bands[band][field] += [value, k, last]
            tallied += plan.below[up, last] - plan.below[up, k]
            tallied -= plan.above[down, last] - plan.above[down, k]
            # Those at the cut lie below the query, or at it: the low y of half-open boxes
            # at a high y does not meet it, nor does a high y at a low y of closed ones.
            if not (half_open and at_floor(hy, cuts)):
                tallied += plan.floor_below[up, last] - plan.floor_below[up, k]
            if not (not half_open and at_floor(y, cuts)):
                tallied -= plan.floor_above[down, last] - plan.floor_above[down, k]
    return to_strips, to_bands, tallied


def blocks_of(boxes, rows, half_open=False):
    options = _blocks.Options(half_open, "raise", 1)
    dtypes = [boxes.dtype]
    return [_blocks.prepare(boxes[i:i + rows], None, options, dtypes, 0)
            for i in range(0, max(len(boxes), 1), rows)]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("strips", [1, 3, 9])
def test_the_native_tally_and_routing_are_the_box_by_box_rules(dtype, strips, monkeypatch):
    monkeypatch.setattr(_strips, "FEW_SPANS", 1)
    rng = np.random.default_rng(strips)
    for half_open in (False, True):
        boxes = pool_boxes(rng, 150, np.float64 if np.dtype(dtype).kind == "f" else np.int64)
        boxes[rng.random(len(boxes)) < 0.3] += 6  # within every dtype's range
        blocks = blocks_of(boxes.astype(dtype), 50, half_open)
        cuts = _strips.cut(strips, 4, [_strips.sample(b) for b in blocks])
        tallies = [_strips.tally(b, cuts) for b in blocks]
        for block, t in zip(blocks, tallies):
            got = [t.count, t.lowest, t.highest, t.reach, t.below, t.above, t.floor_below,
                   t.floor_above]
            for g, w in zip(got, reference_tally(block.boxes, cuts)):
                np.testing.assert_array_equal(g, w)
        plan = _strips.plan(tallies)
        for block in blocks:
            routed = _strips.route(block, cuts, plan, half_open)
            to_strips, to_bands, tallied = reference_route(block.boxes, cuts, plan, half_open)
            assert routed.tallied == tallied
            for got, want in zip(routed.strips, to_strips):
                for g, w, width in zip(got, want, (4, 4, 2)):
                    np.testing.assert_array_equal(g, np.array(w, dtype).reshape(-1, width))
            for got, want in zip(routed.bands, to_bands):
                flat = [np.array(want[k][i::n]) for k, n in ((0, 2), (2, 2), (4, 3), (7, 3))
                        for i in range(n)]
                for g, w in zip([getattr(got, f) for f in
                                 ("below", "below_strips", "above", "above_strips", "high",
                                  "high_from", "high_to", "low", "low_from", "low_to")], flat):
                    np.testing.assert_array_equal(g, w.astype(g.dtype))


def ending(rng, n):
    """Small boxes, half of them stretched to end at one x within the plane."""
    low = rng.integers(0, 2**20, (n, 2))
    boxes = np.hstack([low, low + 5])
    boxes[::2, 2] = np.maximum(boxes[::2, 0], 2**19)
    return boxes


@pytest.mark.parametrize("shape", [heavy_tailed, bars, nested, anchored, ending])
def test_the_fullest_strip_as_the_samples_estimate_it(shape):
    rng = np.random.default_rng(7)
    # Every box sampled, then about one in five.
    for n, rows, rel in ((3000, 1000, 0), (60000, 20000, 0.1)):
        blocks = blocks_of(shape(rng, n), rows)
        samples = [_strips.sample(b) for b in blocks]
        cuts = _strips.cut(9, 9, samples)
        plan = _strips.plan([_strips.tally(b, cuts) for b in blocks])
        routed = [_strips.route(b, cuts, plan, False) for b in blocks]
        want = max(sum(len(r.strips[s][0]) + len(r.strips[s][1]) for r in routed)
                   for s in range(9))
        assert _strips.fullest(cuts, samples, False) == pytest.approx(want, rel=rel)


def chained(boxes, strips, half_open, rows=23):
    """The strips' kernels chained as the graph chains them, on blocks of rows."""
    options = _blocks.Options(half_open, "raise", 1)
    blocks = blocks_of(boxes, rows, half_open)
    cuts = _strips.cut(strips, strips, [_strips.sample(b) for b in blocks])
    plan = _strips.plan([_strips.tally(b, cuts) for b in blocks])
    routed = [_strips.route(b, cuts, plan, half_open) for b in blocks]
    counts = [_strips.count_strip(options, [r.strips[s] for r in routed]) for s in range(strips)]
    bands = [_strips.count_band(options, [r.bands[s] for r in routed]) for s in range(strips)]
    return _strips.total([r.tallied for r in routed], counts, bands)


@pytest.mark.parametrize("half_open", [False, True])
@pytest.mark.parametrize("few", [0, 2, 1000])
@pytest.mark.parametrize("strips", [1, 2, 7, 30])
def test_the_strips_chained_count_as_a_pairwise_count(half_open, few, strips, monkeypatch):
    # Spanners sent as crossings to every strip (1000), to the bands (0), or some to each.
    monkeypatch.setattr(_strips, "FEW_SPANS", few)
    rng = np.random.default_rng(strips * 10 + few)
    for trial in range(8):
        n = int(rng.integers(1, 300))
        shape = [pool_boxes, nested, bars, heavy_tailed][trial % 4]
        boxes = shape(rng, n) if shape is not pool_boxes else \
            pool_boxes(rng, n, [np.int32, np.float64][trial // 4 % 2])
        m = meets(boxes, boxes, half_open)
        want = (m.sum() - np.trace(m)) // 2
        assert chained(boxes, strips, half_open) == want, (trial, boxes.tolist())
