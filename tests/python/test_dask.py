"""overlaps.dask against the local module: on Dask's threads, and on clusters of real scheduler and
worker processes on 127.0.0.1, one of whose workers is killed mid-count."""

import contextlib
import doctest
import importlib
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from concurrent.futures import CancelledError

import cloudpickle
import numpy as np
import pytest

import overlaps
from box_reference import meets

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
da = pytest.importorskip("dask.array")
dd = pytest.importorskip("dask.dataframe")
pd = pytest.importorskip("pandas")
# Where Dask is, overlaps.dask must import.
od = importlib.import_module("overlaps.dask")
_graph = importlib.import_module("overlaps.dask._graph")
_either = importlib.import_module("overlaps.dask._either")
_blocks, _input = (importlib.import_module(f"overlaps.dask.{m}") for m in ("_blocks", "_input"))


def pool_boxes(rng, n, dtype=np.int64, reach=12):
    """Boxes from a small pool of values, so that ties, touching, empty boxes and boxes across
    many cells are common; with floats, infinities and -0.0 too."""
    lows = rng.integers(-6, 7, (n, 2))
    sides = rng.integers(-1, 4, (n, 2))
    sides[rng.random(n) < 0.2] = rng.integers(0, reach, 2)
    boxes = np.concatenate([lows, lows + sides], axis=1).astype(dtype)
    if np.dtype(dtype).kind == "f":
        infinite = rng.random((n, 4)) < 0.03
        boxes[infinite] = np.where(rng.random(infinite.sum()) < 0.5, -np.inf, np.inf)
        boxes[boxes == 0] = np.where(rng.random((boxes == 0).sum()) < 0.5, -0.0, 0.0)
    return boxes


def uneven(rng, n):
    """Row chunks of uneven sizes, one of them empty."""
    cuts = np.sort(rng.choice(np.arange(1, n), size=min(n - 1, 5), replace=False))
    sizes = np.diff(np.concatenate([[0], cuts, [n]])).tolist()
    return tuple(sizes[:2] + [0] + sizes[2:])


def as_dask(rng, boxes):
    return da.from_array(boxes, chunks=(uneven(rng, len(boxes)), 4))


# --- On Dask's threads ---------------------------------------------------------------------------

@pytest.mark.parametrize("dtype", [np.int32, np.int64, np.float64])
@pytest.mark.parametrize("grid", [1, 2, 4, 8])
def test_totals_match_the_local_count(dtype, grid):
    rng = np.random.default_rng(grid)
    for trial in range(6):
        boxes = pool_boxes(rng, int(rng.integers(2, 400)), dtype)
        others = pool_boxes(rng, int(rng.integers(2, 100)), dtype)
        x, y = as_dask(rng, boxes), as_dask(rng, others)
        got = dask.compute(od.count_pairs(x, grid=grid), od.count_pairs_between(x, y, grid=grid))
        assert got == (overlaps.count_pairs(boxes), overlaps.count_pairs_between(boxes, others)), \
            (grid, trial, boxes.tolist(), others.tolist())
        assert type(got[0]) is int


def nested(rng, n):
    r = rng.integers(0, 50, n)
    return np.stack([-r, -r, r, r], axis=1)


def bars(rng, n):
    at, length = rng.integers(0, 100, n), np.full(n, 100)
    zero, thin = np.zeros(n, np.int64), at + rng.integers(0, 3, n)
    return np.where((np.arange(n) % 2 == 1)[:, None], np.stack([at, zero, thin, length], 1),
                    np.stack([zero, at, length, thin], 1))


def anchored(rng, n):
    """Boxes of every size that share one lower-left corner."""
    side = rng.integers(0, 2**20, n)
    return np.stack([np.zeros(n, np.int64), np.zeros(n, np.int64), side, side], 1)


def heavy_tailed(rng, n):
    """Boxes whose sides have a heavy tail: most are small, and one in five spans half the
    plane, so the coarsest cells hold many of them."""
    low = rng.integers(0, 2**20, (n, 2))
    return np.hstack([low, low + (rng.random((n, 2)) ** 6 * 2**21).astype(np.int64)])


def lattice(m, k):
    """m by k unit squares, each touching its eight neighbours."""
    i, j = np.meshgrid(np.arange(m), np.arange(k), indexing="ij")
    return np.stack([i, j, i + 1, j + 1], axis=-1).reshape(-1, 4)


@pytest.mark.parametrize("shape", [nested, bars])
@pytest.mark.parametrize("grid", [2, 8])
def test_boxes_across_many_cells(shape, grid):
    rng = np.random.default_rng(grid)
    boxes = shape(rng, 2000)
    x = as_dask(rng, boxes)
    assert od.count_pairs(x, grid=grid).compute() == overlaps.count_pairs(boxes)
    # Every box is sent to at most two cells, and with its bounds mostly to one.
    assert od.rows_sent(x, grid=grid).compute() <= 2 * len(boxes)


@pytest.mark.parametrize("most_rows", [-1, np.inf])
def test_one_set_counted_in_cells_or_in_strips_as_the_local_module(monkeypatch, most_rows):
    # Without a grid asked, a count of one set takes the strips where the cells would send
    # more rows a box than MOST_CELL_ROWS: always (-1), or never.
    monkeypatch.setattr(_either, "MOST_CELL_ROWS", most_rows)
    rng = np.random.default_rng(9)
    for trial, shape in enumerate([pool_boxes, nested, bars, heavy_tailed] * 2):
        boxes = shape(rng, int(rng.integers(2, 600)))
        x = as_dask(rng, boxes)
        for half_open in (False, True):
            assert od.count_pairs(x, half_open=half_open).compute() == \
                overlaps.count_pairs(boxes, half_open=half_open), (trial, boxes.tolist())


def test_the_strips_count_where_the_cells_send_many_rows(monkeypatch):
    chosen = []
    choose = _either.strips_count
    monkeypatch.setattr(_either, "strips_count", lambda *a: chosen.append(choose(*a)) or chosen[-1])
    rng = np.random.default_rng(4)
    for boxes in (heavy_tailed(rng, 20000), lattice(150, 150)):
        x = da.from_array(boxes, chunks=5000)
        assert od.count_pairs(x).compute() == overlaps.count_pairs(boxes)
    assert chosen == [True, False]


def test_boxes_that_one_strip_would_hold_count_in_the_cells(monkeypatch):
    # A strip's task holds its rows whole: boxes of one lower-left corner all start in one
    # strip, so where they pass the bound's share they count in the cells, which cut a full
    # cell into parts.
    chosen = []
    choose = _either.strips_count
    monkeypatch.setattr(_either, "strips_count", lambda *a: chosen.append(choose(*a)) or chosen[-1])
    monkeypatch.setattr(_graph, "_bound", lambda *a: 30000)
    rng = np.random.default_rng(6)
    for boxes in (heavy_tailed(rng, 100000), anchored(rng, 100000)):
        x = da.from_array(boxes, chunks=25000)
        assert od.count_pairs(x).compute() == overlaps.count_pairs(boxes)
    assert chosen == [True, False]


def test_the_cells_rows_estimated_from_every_box_are_the_cells_rows(monkeypatch):
    # The choice is made from samples, before the cells copy a box: where a block is no
    # larger than a sample, the estimate is the cells' own count of the rows they send.
    estimates = []
    estimate = _either.cell_rows
    monkeypatch.setattr(_either, "cell_rows",
                        lambda *a: estimates.append(estimate(*a)) or estimates[-1])
    rng = np.random.default_rng(5)
    for boxes in (heavy_tailed(rng, 3000), bars(rng, 3000), nested(rng, 3000), lattice(40, 40)):
        x = da.from_array(boxes, chunks=1000)
        assert od.count_pairs(x).compute() == overlaps.count_pairs(boxes)
        assert estimates.pop() == od.rows_sent(x).compute()
    # Blocks of about five samples: each sampled box stands for about five. A few large boxes
    # among many points, which few samples hold, still draw the points below them to their
    # coarse cells.
    points = np.tile(rng.integers(0, 2**20, (40000, 2)), 2)
    large = np.array([[0, 0, 2**19, 2**19], [2**19, 0, 2**20, 2**19], [0, 2**19, 2**19, 2**20]])
    points[rng.choice(len(points), len(large), replace=False)] = large
    for boxes in (heavy_tailed(rng, 40000), bars(rng, 40000), points):
        x = da.from_array(boxes, chunks=20000)
        assert od.count_pairs(x).compute() == overlaps.count_pairs(boxes)
        assert estimates.pop() == pytest.approx(od.rows_sent(x).compute(), rel=0.05)


def test_a_routed_block_weighs_the_rows_it_holds():
    # Dask moves a task to its inputs by their weight: a light routed block would be sent to
    # every worker that takes one of its pieces.
    from dask.sizeof import sizeof
    rng = np.random.default_rng(2)
    x = da.from_array(heavy_tailed(rng, 4000), chunks=4000)
    r = _graph._Routed(_input.sets([x], "raise"), _blocks.Options(False, "raise", 1), 4, False)
    routed = dask.compute(r.routed[(0, 0)])[0]
    pieces = [p for bucket in routed for p in bucket]
    assert sum(p.boxes.nbytes for p in pieces) >= x.nbytes
    assert all(sizeof(p) >= p.boxes.nbytes + p.kind.nbytes for p in pieces)


def test_a_lattice_of_touching_squares():
    m, k = 70, 90
    x = da.from_array(lattice(m, k), chunks=1000)
    assert od.count_pairs(x, grid=8).compute() == (m - 1) * k + m * (k - 1) + 2 * (m - 1) * (k - 1)


def each_pairwise(boxes, threads=0, half_open=False):
    m = meets(boxes, boxes, half_open)
    return (m.sum(1) - np.diagonal(m)).astype(np.int64)


def each_between_pairwise(boxes, others, threads=0, half_open=False):
    return meets(boxes, others, half_open).sum(1).astype(np.int64)


@pytest.mark.parametrize("half_open", [False, True])
@pytest.mark.parametrize("grid", [1, 2, 4])
def test_cells_against_a_pairwise_count(monkeypatch, half_open, grid):
    """The cutting, routing and summing alone: every count a task makes is a pairwise one."""
    monkeypatch.setattr(overlaps, "count_each", each_pairwise, raising=False)
    monkeypatch.setattr(overlaps, "count_each_between", each_between_pairwise, raising=False)
    monkeypatch.setattr(overlaps, "count_pairs",
                        lambda b, **kw: int(each_pairwise(b, **kw).sum()) // 2)
    monkeypatch.setattr(overlaps, "count_pairs_between",
                        lambda b, o, **kw: int(each_between_pairwise(b, o, **kw).sum()))
    rng = np.random.default_rng(20 + grid)
    for trial in range(6):
        n = int(rng.integers(2, 250))
        boxes = [pool_boxes(rng, n), nested(rng, n) // 10, bars(rng, n) // 10][trial % 3]
        others = pool_boxes(rng, int(rng.integers(1, 80)))
        x, y = as_dask(rng, boxes), as_dask(rng, others)
        kw = {"half_open": half_open, "grid": grid}
        got = dask.compute(od.count_each(x, **kw), od.count_each_between(x, y, **kw),
                           od.count_pairs(x, **kw), od.count_pairs_between(x, y, **kw))
        want = (each_pairwise(boxes, half_open=half_open),
                each_between_pairwise(boxes, others, half_open=half_open))
        np.testing.assert_array_equal(got[0], want[0], err_msg=str(boxes.tolist()))
        np.testing.assert_array_equal(got[1], want[1],
                                      err_msg=str((boxes.tolist(), others.tolist())))
        assert got[2:] == (want[0].sum() // 2, want[1].sum())


@pytest.mark.parametrize("half_open", [False, True])
@pytest.mark.parametrize("grid", [1, 4, 8])
def test_counts_per_box_match_the_local_counts(half_open, grid):
    rng = np.random.default_rng(10 + grid)
    for trial in range(6):
        boxes = pool_boxes(rng, int(rng.integers(2, 300)), np.float64)
        others = pool_boxes(rng, int(rng.integers(2, 100)), np.int32)
        x, y = as_dask(rng, boxes), as_dask(rng, others)
        kw = {"half_open": half_open}
        each = od.count_each(x, grid=grid, **kw)
        assert each.chunks == x.chunks[:1]
        got = dask.compute(each, od.count_each_between(x, y, grid=grid, **kw),
                           od.count_pairs(x, grid=grid, **kw),
                           od.count_pairs_between(x, y, grid=grid, **kw))
        want = (overlaps.count_each(boxes, **kw), overlaps.count_each_between(boxes, others, **kw),
                overlaps.count_pairs(boxes, **kw),
                overlaps.count_pairs_between(boxes, others, **kw))
        np.testing.assert_array_equal(got[0], want[0])
        np.testing.assert_array_equal(got[1], want[1])
        assert got[2:] == want[2:]


# Frames of boxes: by the names minx, miny, maxx, maxy in any order beside other columns, or
# by position with exactly four columns and none of the names; else refused, naming the missing.
FRAME_CASES = [
    ("by_name", ["id", "maxy", "minx", "maxx", "miny"], None),
    ("by_position", ["a", "b", "c", "d"], None),
    ("one_name_missing", ["id", "a", "minx", "miny", "maxx"],
     "has columns minx, miny, maxx but not maxy"),
    ("five_unnamed", ["a", "b", "c", "d", "id"], "exactly four columns, not 5"),
]


@pytest.mark.parametrize("name, columns, error", FRAME_CASES, ids=[c[0] for c in FRAME_CASES])
def test_frames_by_name_or_by_position(name, columns, error):
    rng = np.random.default_rng(3)
    boxes = pool_boxes(rng, 300, np.float64)
    boxes[::17, 1] = np.nan
    # Each named column holds its coordinate; the others, in turn, the boxes' coordinates.
    names = ["minx", "miny", "maxx", "maxy"]
    unnamed = [c for c in columns if c not in names]
    frame = pd.DataFrame({c: boxes[:, names.index(c) if c in names else unnamed.index(c) % 4]
                          for c in columns})
    frame.index = np.arange(300) * 3 + 7
    frame = dd.from_pandas(frame, npartitions=4)
    if error is not None:
        for call in (od.count_pairs, od.count_each):
            with pytest.raises(ValueError, match=error):
                call(frame)
        return
    assert od.count_pairs(frame, nan="empty").compute() == \
        overlaps.count_pairs(boxes, nan="empty")
    each = od.count_each(frame, nan="empty").compute()
    assert list(each.index) == list(np.arange(300) * 3 + 7) and each.dtype == np.int64
    np.testing.assert_array_equal(each.to_numpy(), overlaps.count_each(boxes, nan="empty"))


def test_errors_are_the_local_modules():
    with pytest.raises(ValueError, match=r"boxes must have shape \(n, 4\), not \(3, 3\)"):
        od.count_pairs(da.zeros((3, 3)))
    with pytest.raises(TypeError,
                       match="boxes must hold integers or floating-point numbers, not bool"):
        od.count_pairs(da.zeros((3, 4), dtype=bool))
    boxes = np.zeros((10, 4))
    boxes[7, 2] = np.nan
    with pytest.raises(ValueError, match="overlaps: box 7 has a NaN coordinate"):
        od.count_pairs(da.from_array(boxes, chunks=3)).compute()
    assert od.count_pairs(da.from_array(boxes, chunks=3), nan="empty").compute() == 36
    big = np.full((2, 4), 2**53 + 1, np.int64)
    with pytest.raises(TypeError, match="no common dtype that holds both exactly"):
        od.count_pairs_between(da.from_array(big), da.zeros((2, 4))).compute()


# Keywords: accepted as the local calls accept them, or refused when the call is made.
KEYWORD_CASES = [
    ({"grid": np.int64(4), "threads": np.int64(2), "half_open": np.bool_(False)}, None, None),
    ({"grid": True}, TypeError, "grid must be an int, not bool"),
    ({"grid": 2.0}, TypeError, "grid must be an int, not float"),
    ({"grid": 6}, ValueError, "grid must be a power of two, not 6"),
    ({"grid": 0}, ValueError, "grid must be a power of two, not 0"),
    ({"grid": 2**40}, ValueError, "grid must be at most 32768"),
    ({"half_open": "no"}, TypeError, "half_open must be a bool, not str"),
    ({"half_open": 1}, TypeError, "half_open must be a bool, not int"),
    ({"nan": "skip"}, ValueError, 'nan must be "raise" or "empty", not \'skip\''),
    ({"nan": None}, ValueError, 'nan must be "raise" or "empty", not None'),
    ({"threads": True}, TypeError, "threads must be an int, not bool"),
    ({"threads": 1.5}, TypeError, "threads must be an int, not float"),
    ({"threads": -1}, ValueError, "threads must be a count from 0 up, not -1"),
]


@pytest.mark.parametrize("keywords, error, message", KEYWORD_CASES,
                         ids=[", ".join(f"{k}={v!r}" for k, v in c[0].items())
                              for c in KEYWORD_CASES])
def test_keywords_are_checked_when_the_call_is_made(keywords, error, message):
    boxes = lattice(4, 4)
    x = da.from_array(boxes, chunks=5)
    if error is None:
        got = dask.compute(od.count_pairs(x, **keywords), od.count_each(x, **keywords))
        assert got[0] == overlaps.count_pairs(boxes)
        np.testing.assert_array_equal(got[1], overlaps.count_each(boxes))
        return
    calls = [od.count_pairs, od.count_each, lambda x, **kw: od.count_pairs_between(x, x, **kw),
             lambda x, **kw: od.count_each_between(x, x, **kw)]
    for call in calls + ([] if "threads" in keywords else [od.rows_sent]):
        with pytest.raises(error, match=message):
            call(x, **keywords)


NAN = np.nan
# Two sets of two dtypes: counted in their common one, as the local module counts them.
TWO_DTYPE_CASES = [
    ("two_floats_emptied", np.array([[0, 0, 2, 2], [1, 1, 3, 3]], np.float64),
     np.array([[1, 1, 2, 2], [NAN, 0, 1, 1]], np.float32), "empty"),
    ("an_empty_set_of_another_dtype", np.array([[0, 0, 2**63, 2]], np.uint64),
     np.zeros((0, 4), np.int64), "raise"),
]


@pytest.mark.parametrize("as_frames", [False, True])
@pytest.mark.parametrize("name, boxes, others, nan", TWO_DTYPE_CASES,
                         ids=[c[0] for c in TWO_DTYPE_CASES])
def test_two_dtypes_count_as_the_local_module(name, boxes, others, nan, as_frames):
    def dask_set(a):
        if as_frames:
            return dd.from_pandas(pd.DataFrame(a, columns=["minx", "miny", "maxx", "maxy"]),
                                  npartitions=2)
        return da.from_array(a, chunks=1)

    x, y = dask_set(boxes), dask_set(others)
    got = dask.compute(od.count_each_between(x, y, nan=nan), od.count_each_between(y, x, nan=nan),
                       od.count_pairs_between(x, y, nan=nan))
    np.testing.assert_array_equal(np.asarray(got[0]), overlaps.count_each_between(boxes, others,
                                                                                  nan=nan))
    np.testing.assert_array_equal(np.asarray(got[1]), overlaps.count_each_between(others, boxes,
                                                                                  nan=nan))
    assert got[2] == overlaps.count_pairs_between(boxes, others, nan=nan)


# Integers beyond 2**53 beside floats would be rounded on the way to one array: the second box
# would reach the first. A list is refused when the call is made, a frame when it is counted.
MIXED = [[2**53 + 1, 0, 2**53 + 1, 0], [2**53, 0, 2**53, 0.5]]


@pytest.mark.parametrize("call", [od.count_pairs, od.count_each])
def test_integers_beside_floats_are_refused_not_rounded(call):
    with pytest.raises(TypeError, match="integers beyond 2\\*\\*53 with floats"):
        call(MIXED)
    frame = pd.DataFrame(MIXED, columns=["minx", "miny", "maxx", "maxy"])
    assert frame.dtypes["minx"] == np.int64
    with pytest.raises(TypeError, match="integers beyond 2\\*\\*53 with floats"):
        call(dd.from_pandas(frame, npartitions=1)).compute(scheduler="sync")


ROWS = [[0, 0, 1, 1], [0, None, 1, 1], [0.5, 0.5, 2, 2], [1, 1, 2, 3]]
# Sets that are not Dask collections, read as the local calls read them: frames by the names of
# their columns, nullable columns exactly, None and pandas' missing values as NaN.
LOCAL_INPUT_CASES = [
    ("a_frame_by_name", lambda: pd.DataFrame(
        {"id": [7, 8, 9], "maxy": [2, 3, 4], "minx": [0, 1, 5], "maxx": [2, 3, 6],
         "miny": [0, 1, 2]}, index=[5, 3, 1]), "raise"),
    ("a_nullable_frame", lambda: pd.DataFrame(
        ROWS, columns=["minx", "miny", "maxx", "maxy"], dtype="Float64"), "empty"),
    ("a_list_with_none", lambda: ROWS, "empty"),
    ("a_list_with_none_raised", lambda: ROWS, "raise"),
    ("a_list_of_one_pair", lambda: [[0, 0, 1, 1], [1, 1, 2, 2]], "raise"),
]


@pytest.mark.parametrize("name, make, nan", LOCAL_INPUT_CASES,
                         ids=[c[0] for c in LOCAL_INPUT_CASES])
def test_sets_not_of_dask_are_read_as_the_local_calls_read_them(name, make, nan):
    others = [[0, 0, 1, 1], [pd.NA, 0, 1, 1]] if nan == "empty" else [[1, 1, 1, 1]]
    calls = [("count_each", ()), ("pairs", ()), ("count_pairs_between", (others,)),
             ("pairs_between", (others,))]
    for call, rest in calls:
        try:
            want = getattr(overlaps, call)(make(), *rest, nan=nan)
        except ValueError as error:
            # Raised when the call is made, as the local call raises it.
            with pytest.raises(ValueError, match=str(error)):
                getattr(od, call)(make(), *rest, nan=nan)
            continue
        got = np.asarray(dask.compute(getattr(od, call)(make(), *rest, nan=nan))[0])
        if call.startswith("pairs"):
            got = got[:, np.lexsort(got[::-1])]
        np.testing.assert_array_equal(got, want, err_msg=call)


def test_a_missing_value_beside_a_dask_set_names_its_set():
    with pytest.raises(ValueError, match="box 1 of the second set has a NaN coordinate"):
        od.count_pairs_between(da.zeros((2, 4)), ROWS)
    with pytest.raises(ValueError, match="box 1 of the first set has a NaN coordinate"):
        od.pairs_between(ROWS, da.zeros((2, 4)))


def test_the_docstrings_examples():
    result = doctest.testmod(od)
    assert result.failed == 0 and result.attempted > 2


def test_import_without_dask_says_what_to_install():
    code = ("import sys; sys.modules['dask'] = None\n"
            "import overlaps; assert overlaps.count_pairs([[0, 0, 1, 1]]) == 0\n"
            "try:\n    import overlaps.dask\nexcept ImportError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert "python3-dask" in out.stdout and "python3-distributed" in out.stdout


# --- On clusters of processes --------------------------------------------------------------------

def chunk_boxes(seed, n):
    return pool_boxes(np.random.default_rng(seed), n, np.int32, reach=40) * 50


def slow_boxes(seed, n):
    """A chunk of boxes from its own seed, made slowly, so that a count is still running when a
    worker is killed."""
    time.sleep(0.4)
    return chunk_boxes(seed, n)


def slow_input(chunks, n):
    blocks = [da.from_delayed(dask.delayed(slow_boxes, pure=True)(seed, n), (n, 4), np.int32)
              for seed in range(chunks)]
    return da.concatenate(blocks), np.concatenate([chunk_boxes(s, n) for s in range(chunks)])


# The workers cannot import this file: its functions travel by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


# How long a process may take to start and a worker to join: on two loaded CPUs, or with a
# sanitizer's runtime loaded into every interpreter, Python and Dask start slowly. A deadline is
# only waited out when something is wrong.
START_TIMEOUT = 180


class Processes:
    """dask-scheduler and dask-worker processes on 127.0.0.1, each ended by its pid."""

    def __init__(self, tmp_path, workers, memory="1GiB"):
        self.procs = []
        self.file = tmp_path / "scheduler.json"
        python = sys.executable
        common = ["--no-dashboard", "--host", "127.0.0.1", "--scheduler-file", str(self.file)]
        try:
            self.scheduler = self.start([python, shutil.which("dask-scheduler"), "--port", "0"]
                                        + common, tmp_path / "scheduler.log")
            # A loaded machine may take a while to start Python; a scheduler that has ended
            # will never write the file.
            deadline = time.monotonic() + START_TIMEOUT
            while not (self.file.exists() and self.file.stat().st_size):
                assert self.scheduler.poll() is None, "dask-scheduler ended at its start"
                assert time.monotonic() < deadline, "dask-scheduler wrote no address"
                time.sleep(0.1)
            self.workers = [self.start([python, shutil.which("dask-worker"), "--nthreads", "1",
                                        "--no-nanny", "--memory-limit", memory,
                                        "--death-timeout", "30"] + common,
                                       tmp_path / f"worker{i}.log") for i in range(workers)]
            self.address = json.loads(self.file.read_text())["address"]
        except BaseException:
            self.stop()  # whatever started, so that no process outlives a failed start
            raise

    def start(self, command, log):
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=open(log, "w"),
                                stderr=subprocess.STDOUT)
        self.procs.append(proc)
        return proc

    def stop(self):
        # The workers before the scheduler: a worker told to close by its signal and by the
        # closing scheduler at once may hang on the broken connection until it is killed.
        for procs in (self.procs[1:], self.procs[:1]):
            for proc in procs:
                if proc.poll() is None:
                    os.kill(proc.pid, signal.SIGTERM)
            for proc in procs:
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    os.kill(proc.pid, signal.SIGKILL)
                    proc.wait()


@pytest.fixture
def processes(tmp_path):
    cluster = Processes(tmp_path, 3)
    yield cluster
    cluster.stop()


def client_of(cluster):
    # The client's timeout is also how long it tries to reach a scheduler that has gone.
    client = distributed.Client(cluster.address, timeout=20)
    client.wait_for_workers(len(cluster.workers), timeout=START_TIMEOUT)
    return client


def test_scheduler_and_workers_count_as_the_local_module(processes):
    rng = np.random.default_rng(5)
    boxes = pool_boxes(rng, 20000, np.int64, reach=30)
    others = pool_boxes(rng, 5000, np.float64, reach=30)
    with client_of(processes):
        x, y = as_dask(rng, boxes), as_dask(rng, others)
        calls = [od.count_pairs(x, grid=8), od.count_pairs_between(x, y, grid=8),
                 od.count_each(x, grid=4), od.count_each_between(y, x, grid=4)]
        want = [overlaps.count_pairs(boxes), overlaps.count_pairs_between(boxes, others),
                overlaps.count_each(boxes), overlaps.count_each_between(others, boxes)]
        got = dask.compute(*calls)
        for g, w in zip(got, want):
            np.testing.assert_array_equal(g, w)


def test_cells_too_full_for_the_workers_memory_are_counted_in_parts(processes, monkeypatch):
    rng = np.random.default_rng(8)
    boxes, others = heavy_tailed(rng, 6000), heavy_tailed(rng, 2000)
    x, y = as_dask(rng, boxes), as_dask(rng, others)
    with client_of(processes):
        whole = od.rows_sent(x).compute()
        # Each copy taken to need 1 MiB: a unit of the workers' 1 GiB holds a few hundred.
        monkeypatch.setattr(_graph, "_BYTES_PER_COPY", 2**20)
        monkeypatch.setattr(_graph, "_LEAST_UNIT", 16)
        calls = [od.count_pairs(x), od.count_pairs_between(x, y), od.count_each(x),
                 od.count_each_between(y, x), od.pairs(x), od.rows_sent(x)]
        got = dask.compute(*calls)
    want = [overlaps.count_pairs(boxes), overlaps.count_pairs_between(boxes, others),
            overlaps.count_each(boxes), overlaps.count_each_between(others, boxes)]
    for g, w in zip(got, want):
        np.testing.assert_array_equal(g, w)
    listed = got[4][:, np.lexsort(got[4][::-1])]
    np.testing.assert_array_equal(listed, overlaps.pairs(boxes))
    # The parts of a cell cut go to every unit that counts them.
    assert got[5] > whole


def test_workers_too_small_for_the_count_are_refused_at_once(tmp_path):
    cluster = Processes(tmp_path, 1, memory="64MiB")
    try:
        with client_of(cluster):
            x = as_dask(np.random.default_rng(3), chunk_boxes(3, 4000))
            for call in (od.count_pairs, od.count_each, od.pairs):
                with pytest.raises(MemoryError, match=r"^overlaps: the workers' memory limit of "
                                   r"64 MiB is too small for this call: a worker needs at "
                                   r"least \d+ MiB"):
                    call(x)
    finally:
        cluster.stop()


def test_a_nan_on_a_worker_is_raised_without_its_partition_in_the_log(processes):
    boxes = np.full((2000, 4), 7777.5)
    boxes[1234, 3] = np.nan
    frame = dd.from_pandas(pd.DataFrame(boxes, columns=["minx", "miny", "maxx", "maxy"]),
                           npartitions=4)
    with client_of(processes):
        for count in (od.count_pairs(frame), od.count_each(da.from_array(boxes, chunks=500))):
            with pytest.raises(ValueError, match="overlaps: box 1234 has a NaN coordinate"):
                count.compute()
    logs = [f for f in processes.file.parent.iterdir() if f.name.startswith("worker")]
    text = "".join(f.read_text() for f in logs)
    # The failed task is logged with its arguments, which are not the boxes.
    assert "Compute Failed" in text and "7777.5" not in text, text


def test_a_worker_killed_mid_count_changes_nothing(processes):
    x, boxes = slow_input(12, 3000)
    with client_of(processes) as client:
        victim = processes.workers[0]
        address = next(w for w, pid in client.run(os.getpid).items() if pid == victim.pid)
        future = client.compute(od.count_pairs(x, grid=4))
        # Kill the worker once it holds some of the count's data.
        deadline = time.monotonic() + START_TIMEOUT
        while not client.has_what().get(address) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not future.done(), "the count ended before the worker was killed"
        os.kill(victim.pid, signal.SIGKILL)
        victim.wait()
        assert future.result(timeout=120) == overlaps.count_pairs(boxes)


def test_a_vanished_scheduler_ends_the_count_with_an_error(tmp_path):
    cluster = Processes(tmp_path, 1)
    try:
        x, _ = slow_input(20, 1000)
        with dask.config.set({"distributed.comm.timeouts.connect": "3s"}):
            client = client_of(cluster)
            future = client.compute(od.count_pairs(x))
            time.sleep(1)
            os.kill(cluster.scheduler.pid, signal.SIGKILL)
            cluster.scheduler.wait()
            # The client gives up on the scheduler and cancels what it waited for.
            with pytest.raises(CancelledError):
                future.result(timeout=60)
            # It may still be trying to reconnect: closing then need not finish in time.
            with contextlib.suppress(TimeoutError):
                client.close(timeout=5)
    finally:
        cluster.stop()


def test_a_local_cluster_of_processes():
    rng = np.random.default_rng(6)
    boxes = pool_boxes(rng, 30000, np.int32, reach=60)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                  memory_limit="1GiB") as cluster, distributed.Client(cluster):
        x = as_dask(rng, boxes)
        assert od.count_pairs(x).compute() == overlaps.count_pairs(boxes)
