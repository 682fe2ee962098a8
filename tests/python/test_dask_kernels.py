"""The kernels of overlaps.dask on plain arrays, without Dask's scheduler: each against a simple
reference, and all of them chained as the graph chains them against a pairwise count."""

import ast
import importlib
import pathlib

import numpy as np
import pytest

import overlaps
# The shapes of boxes and the pairwise reference of the tests on Dask, which skip without it:
# the kernels need only NumPy, but live in the package that needs Dask.
from test_dask import bars, meets, nested, pd, pool_boxes

_blocks, _cells, _classes, _place, _plan = (importlib.import_module(f"overlaps.dask.{m}")
                                            for m in ("_blocks", "_cells", "_classes", "_place",
                                                      "_plan"))

I, L, B, LB = "I", "L", "B", "LB"
# A class's group as where the box's lower corner lies next to the cell; covering and spanning
# copies are LB, L and B copies.
BASE = [I, L, B, LB, LB, L, B]


def base(kind):
    return BASE[kind // 2]


def split(boxes, rows):
    return [boxes[i:i + rows] for i in range(0, max(len(boxes), 1), rows)]


def chained(sets, grid, half_open=False, nan="raise", each=False, rows=7, buckets=3, bound=None,
            least=None):
    """The kernels chained as the graph chains them, on blocks of rows of each set: the number
    of pairs, or for each, the count for every box of the first set; bound, the most copies a
    unit of work may hold, and least, as the plan takes it."""
    options = _blocks.Options(half_open, nan, 1)
    dtypes = [np.asarray(s).dtype for s in sets]
    columns = [list(s.columns) if hasattr(s, "columns") else None for s in sets]
    blocks = [[_blocks.prepare(b, columns[side], options, dtypes, side) for b in split(s, rows)]
              for side, s in enumerate(sets)]
    cuts = _place.cut(grid, [[_place.sample(b) for b in bs] for bs in blocks])
    placed = [[_place.place(b, cuts, grid, half_open) for b in bs] for bs in blocks]
    met = _place.any_met(*[_place.meets(p, grid) for ps in placed for p in ps])
    copies = [[_place.copies(b, p, cuts, grid, met) for b, p in zip(bs, ps)]
              for bs, ps in zip(blocks, placed)]
    plan = _plan.plan(buckets, [[_place.tally(c, grid) for c in cs] for cs in copies],
                      bound=bound, least=least)
    routed = [[_plan.route(b, c, plan, side, i, each, buckets)
               for i, (b, c) in enumerate(zip(bs, cs))]
              for side, (bs, cs) in enumerate(zip(blocks, copies))]
    assert plan.rows_sent == sum(len(piece.boxes) for rs in routed for r in rs
                                 for pieces in r for piece in pieces)

    def bucket(b):
        return [[r[b] for r in rs] for rs in routed]

    for b in range(buckets):
        for first, second, _ in _cells.units(plan, b, *bucket(b)):
            held = sum(len(p.boxes) for p in first + (second or []))
            assert bound is None or held <= max(bound, 2), (held, bound)

    if not each:
        return _cells.total(plan, [_cells.count_bucket(options, plan, b, *bucket(b))
                                   for b in range(buckets)])
    chunks = len(blocks[0])
    parts = [_cells.count_bucket_each(options, chunks, plan, b, *bucket(b)) for b in range(buckets)]
    return np.concatenate([_cells.assemble(_plan.gains(b, c, plan, 0), [p[i] for p in parts])
                           for i, (b, c) in enumerate(zip(blocks[0], copies[0]))])


def test_the_kernels_import_no_dask():
    folder = pathlib.Path(_classes.__file__).parent
    for module in ("_blocks", "_cells", "_classes", "_either", "_place", "_plan", "_strips"):
        tree = ast.parse((folder / f"{module}.py").read_text())
        names = {alias.name for node in ast.walk(tree) if isinstance(node, ast.Import)
                 for alias in node.names}
        names |= {node.module for node in ast.walk(tree)
                  if isinstance(node, ast.ImportFrom) and node.level == 0}
        assert not {n for n in names if n.split(".")[0] in ("dask", "distributed")}, module


def test_the_classes_count_every_owned_pair_once():
    """A cell owns the pairs of I with any group and of L with B, with at least one box of its
    own level; each is counted once, by the library, along one axis, or from the tallies."""
    k = _classes.CLASSES
    owned = np.array([[not (p % 2 and q % 2) and (I in (base(p), base(q))
                                                  or {base(p), base(q)} == {L, B})
                       for q in range(k)] for p in range(k)])
    ways = [_classes.PARTNERS, _classes.ALONG[0], _classes.ALONG[1], _classes.TALLIED]
    np.testing.assert_array_equal(sum(w.astype(int) for w in ways), owned.astype(int))
    # The tallied pairs are those of a covering copy with I, and of spanning L with spanning B.
    assert {(base(p), base(q)) for p, q in zip(*np.nonzero(_classes.TALLIED))} == \
        {(I, LB), (LB, I), (L, B), (B, L)}
    axis_of = {None: _classes.PARTNERS, 0: _classes.ALONG[0], 1: _classes.ALONG[1]}
    for terms, cross in ((_classes.SELF_TERMS, False), (_classes.CROSS_TERMS, True)):
        counted = {}
        for p, qs, axis in terms:
            pairs = [(p, q) for q in qs] + ([(p, p)] if axis is None and not cross
                                            and _classes.PARTNERS[p, p] else [])
            for pair in pairs:
                pair = pair if cross else tuple(sorted(pair))
                assert pair not in counted, (pair, cross)
                assert axis_of[axis][pair], (pair, axis)
                counted[pair] = axis
        want = {(p, q) for p, q in zip(*np.nonzero(_classes.SENT)) if cross or p <= q}
        assert set(counted) == want


@pytest.mark.parametrize("cuts", [[], [0], [0, 0, 3], list(range(-40, 40, 2))])
@pytest.mark.parametrize("dtype", [np.int32, np.float64])
def test_columns_as_searchsorted_counts_them(cuts, dtype):
    cuts = np.array(cuts, dtype)
    values = np.arange(-45, 46, 0.5).astype(dtype)
    for right, side in ((True, "right"), (False, "left")):
        got = _place.column(cuts, values, right)
        assert got.dtype == np.int32
        np.testing.assert_array_equal(got, np.searchsorted(cuts, values, side))


def test_the_largest_grid_numbers_its_cells_in_int32():
    assert _place.levels(_place.MAX_GRID)[1][-1] - 1 <= np.iinfo(np.int32).max
    assert _place.levels(2 * _place.MAX_GRID)[1][-1] - 1 > np.iinfo(np.int32).max


def decode(cell, grid):
    """(level, column, row) of cells by number."""
    _, starts = _place.levels(grid)
    level = np.searchsorted(starts, cell, "right") - 1
    local, side = cell - np.take(starts, level), grid >> level
    return level, local // side, local % side


@pytest.mark.parametrize("half_open", [False, True])
@pytest.mark.parametrize("grid", [1, 2, 4, 8])
def test_copies_go_where_a_box_by_box_reference_sends_them(half_open, grid):
    """Each box is placed on the finest level where it meets at most two columns and two rows,
    and copied to the cells it meets there and, on each coarser level, to those it meets where
    a box of that level meets the cell. A covering copy holds every lower corner in its cell,
    and a spanning one reaches them along its axis."""
    rng = np.random.default_rng(grid)
    le = np.less if half_open else np.less_equal
    for trial in range(8):
        boxes = [pool_boxes(rng, 150), nested(rng, 150), bars(rng, 150)][trial % 3]
        options = _blocks.Options(half_open, "raise", 1)
        blocks = [_blocks.prepare(b, None, options, [boxes.dtype], 0) for b in split(boxes, 40)]
        cuts = _place.cut(grid, [[_place.sample(b) for b in blocks]])
        placed = [_place.place(b, cuts, grid, half_open) for b in blocks]
        met = _place.any_met(*[_place.meets(p, grid) for p in placed])
        kept = np.concatenate([b.boxes for b in blocks])
        # The reference's placement, by searchsorted.
        x0 = np.searchsorted(cuts.lines[0], kept[:, 0], "right")
        y0 = np.searchsorted(cuts.lines[1], kept[:, 1], "right")
        x1 = np.searchsorted(cuts.lines[0], kept[:, 2], "left" if half_open else "right")
        y1 = np.searchsorted(cuts.lines[1], kept[:, 3], "left" if half_open else "right")
        top = grid.bit_length() - 1
        own = np.array([min(v for v in range(top + 1) if (x1[i] >> v) - (x0[i] >> v) <= 1
                            and (y1[i] >> v) - (y0[i] >> v) <= 1) for i in range(len(kept))])
        np.testing.assert_array_equal(np.concatenate([p.own for p in placed]), own)
        _, starts = _place.levels(grid)

        def number(v, ux, uy):
            return starts[v] + ux * (grid >> v) + uy

        want_met = np.zeros(starts[-1], bool)
        for i in range(len(kept)):
            v = own[i]
            for ux in {x0[i] >> v, x1[i] >> v}:
                for uy in {y0[i] >> v, y1[i] >> v}:
                    want_met[number(v, ux, uy)] = True
        np.testing.assert_array_equal(met, want_met)
        first = 0
        for b, p in zip(blocks, placed):
            c = _place.copies(b, p, cuts, grid, met)
            level, ux, uy = decode(c.cell.astype(np.int64), grid)
            got = {(first + i, n, base(k), k % 2) for i, n, k in zip(c.index, c.cell, c.kind)}
            assert len(got) == len(c.index)
            want = set()
            for i in range(first, first + len(b.boxes)):
                for v in range(own[i], top + 1):
                    for cx in {x0[i] >> v, x1[i] >> v}:
                        for cy in {y0[i] >> v, y1[i] >> v}:
                            if v == own[i] or met[number(v, cx, cy)]:
                                group = {(0, 0): I, (1, 0): L, (0, 1): B, (1, 1): LB}[
                                    (int(cx > x0[i] >> v), int(cy > y0[i] >> v))]
                                want.add((i, number(v, cx, cy), group, int(v > own[i])))
            assert got == want, trial
            for i, v, cx, cy, k in zip(first + c.index, level, ux, uy, c.kind):
                inside = ((x0 >> v) == cx) & ((y0 >> v) == cy)
                a, bb = kept[inside, 0], kept[inside, 1]
                if k // 2 in (4, 5):
                    assert le(a, kept[i, 2]).all(), (trial, i, k)
                if k // 2 in (4, 6):
                    assert le(bb, kept[i, 3]).all(), (trial, i, k)
            first += len(b.boxes)


@pytest.mark.parametrize("dtype", [np.int8, np.uint16, np.int32, np.uint32, np.int64, np.uint64,
                                   np.float32, np.float64])
@pytest.mark.parametrize("grid", [1, 2, 4, 16])
def test_the_native_placement_copies_and_routing_are_numpys(dtype, grid):
    """The native module's placement and copies are those that NumPy's passes make, in the same
    order, for every dtype; its routing keeps the copies that the cells need, by cell, each
    cell's in the order they came."""
    rng = np.random.default_rng(grid)
    for trial in range(6):
        n = [0, 1, 300][trial % 3]
        low = rng.integers(0, 90, (n, 2))
        # Points, small boxes and a few that span much of the plane.
        side = rng.choice([0, 3, 30], (n, 2), p=[0.2, 0.7, 0.1])
        boxes = np.hstack([low, low + rng.integers(0, side + 1)]).astype(dtype)
        half_open = bool(trial % 2)
        options = _blocks.Options(half_open, "raise", 1)
        blocks = [_blocks.prepare(b, None, options, [boxes.dtype], 0) for b in split(boxes, 70)]
        cuts = _place.cut(grid, [[_place.sample(b) for b in blocks]])
        placed = [_place.place(b, cuts, grid, half_open) for b in blocks]
        for b, p in zip(blocks, placed):
            want = _place.place_in_numpy(b, cuts, grid, half_open)
            for name in ("x0", "x1", "y0", "y1", "own"):
                np.testing.assert_array_equal(getattr(p, name), getattr(want, name), name)
                assert getattr(p, name).dtype == getattr(want, name).dtype, name
        met = _place.any_met(*[_place.meets(p, grid) for p in placed])
        cells = _place.levels(grid)[1][-1]
        needed = rng.random((cells, _classes.CLASSES)) < 0.7
        for b, p in zip(blocks, placed):
            got, want = _place.copies(b, p, cuts, grid, met), \
                _place.copies_in_numpy(b, p, cuts, grid, met)
            for name in ("index", "cell", "kind"):
                np.testing.assert_array_equal(getattr(got, name), getattr(want, name), name)
                assert getattr(got, name).dtype == getattr(want, name).dtype, name
            index, kind, bounds = overlaps._overlaps._route(got.cell, got.kind, got.index,
                                                            needed)
            keep = needed[got.cell, got.kind]
            order = np.argsort(got.cell[keep], kind="stable")
            np.testing.assert_array_equal(index, got.index[keep][order])
            np.testing.assert_array_equal(kind, got.kind[keep][order])
            np.testing.assert_array_equal(
                bounds, np.searchsorted(got.cell[keep][order], np.arange(cells + 1)))


def test_cells_share_out_into_buckets_of_even_work():
    rng = np.random.default_rng(4)
    for buckets in (1, 3, 16):
        work = rng.integers(0, 1000, 200) * (rng.random(200) < 0.7)
        bucket = _plan.share(work, buckets)
        assert ((0 <= bucket) & (bucket < buckets)).all()
        loads = np.bincount(bucket, weights=work, minlength=buckets)
        assert loads.max() - loads.min() <= work.max()


@pytest.mark.parametrize("half_open", [False, True])
@pytest.mark.parametrize("grid,bound,least", [(1, None, None), (2, None, None), (4, None, None),
                                              (8, None, None), (1, 16, None), (2, 9, None),
                                              (4, 13, None), (8, 6, None), (2, None, 1),
                                              (1, 40, 1)])
def test_the_kernels_chained_count_as_a_pairwise_count(half_open, grid, bound, least):
    # A bound cuts the fuller cells into parts, counted alone, two together, or one of each set;
    # least, the cells of more than a bucket's share.
    rng = np.random.default_rng(30 + grid)
    for trial in range(12):
        n = int(rng.integers(1, 120))
        boxes = [pool_boxes(rng, n), nested(rng, n), bars(rng, n)][trial % 3]
        others = pool_boxes(rng, int(rng.integers(1, 60)), [np.int64, np.float64][trial % 2])
        # Among 16 buckets, a cell of more than 3/16 of the copies is beyond its share.
        kw = {"half_open": half_open, "bound": bound, "least": least,
              "buckets": 3 if least is None else 16}
        m, between = meets(boxes, boxes, half_open), meets(boxes, others, half_open)
        each = m.sum(1) - np.diagonal(m)
        assert chained([boxes], grid, **kw) == each.sum() // 2, (trial, boxes.tolist())
        assert chained([boxes, others], grid, **kw) == between.sum(), trial
        np.testing.assert_array_equal(chained([boxes], grid, each=True, **kw), each)
        np.testing.assert_array_equal(chained([boxes, others], grid, each=True, **kw),
                                      between.sum(1))


def frame(rows):
    return pd.DataFrame(rows, columns=["minx", "miny", "maxx", "maxy"])


NAN = np.nan
# Sets, and the keyword nan: the kernels raise what the local module raises, or count as it does.
ERROR_CASES = [
    ("nan_in_one_set", [np.array([[0, 0, 1, 1]] * 9 + [[0, 0, NAN, 1]])], "raise"),
    ("nan_in_the_second", [np.zeros((5, 4)), np.array([[0, 0, 1, 1]] * 8 + [[NAN, 0, 1, 1]])],
     "raise"),
    ("nan_in_both", [np.array([[0, 0, 1, 1]] * 4 + [[0, NAN, 1, 1]]),
                     np.array([[NAN, 0, 1, 1]])], "raise"),
    ("nan_beside_an_empty_set", [np.array([[0, 0, 1, 1], [0, 0, 1, NAN]]), np.zeros((0, 4))],
     "raise"),
    ("two_floats_emptied", [np.array([[0, 0, 2, 2], [1, 1, 3, 3]]),
                            np.array([[1, 1, 2, 2], [NAN, 0, 1, 1]], np.float32)], "empty"),
    ("uint64_beside_an_empty_int64", [np.array([[0, 0, 2**63, 2]], np.uint64),
                                      np.zeros((0, 4), np.int64)], "raise"),
    ("uint64_beside_int64", [np.array([[0, 0, 2**63, 2]], np.uint64),
                             np.array([[1, 1, 2, 2]], np.int64)], "raise"),
    ("uint64_that_fits_beside_int64", [np.array([[0, 0, 2, 2], [1, 1, 5, 5]] * 5, np.uint64),
                                       np.array([[1, 1, 2, 2], [-3, -3, 0, 0]], np.int64)],
     "raise"),
    ("int64_beyond_2_53_beside_floats", [np.array([[0, 0, 2**53 + 1, 2]] * 8),
                                         np.array([[0.5, 0, 1, 1]])], "raise"),
    ("a_frame_of_integers_beyond_2_53_beside_floats",
     [frame({"minx": [2**53 + 1] * 9, "miny": 0.0, "maxx": 2**53 + 1, "maxy": 0.0})], "raise"),
    ("a_frame_with_nan", [frame([[0.0, 0, 1, 1]] * 9 + [[0, NAN, 1, 1]])], "empty"),
]


@pytest.mark.parametrize("name, sets, nan", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_errors_found_in_blocks_are_the_local_modules(name, sets, nan):
    local = [overlaps.count_pairs, overlaps.count_pairs_between][len(sets) - 1]
    try:
        want = local(*sets, nan=nan)
    except (TypeError, ValueError) as error:
        with pytest.raises(type(error)) as raised:
            chained(sets, 4, nan=nan, rows=3)
        assert str(raised.value) == str(error)
    else:
        assert chained(sets, 4, nan=nan, rows=3) == want
