"""overlaps.dask.pairs and pairs_between against the local listing: the kernels chained against a
pairwise reference of which cell owns each pair, the graph on Dask's threads, and clusters of
real scheduler and worker processes on 127.0.0.1, one of whose workers is killed mid-listing."""

import importlib
import os
import signal
import sys
import time

import cloudpickle
import numpy as np
import pytest

import overlaps
# The shapes, the pairwise test and the clusters of the counts' tests, which skip without Dask.
from test_dask import (as_dask, bars, client_of, da, dask, dd, distributed, meets, nested, pd,
                       pool_boxes, processes)
from test_dask_kernels import split

od = importlib.import_module("overlaps.dask")
_blocks, _graph, _lists, _place, _plan = (importlib.import_module(f"overlaps.dask.{m}")
                                          for m in ("_blocks", "_graph", "_lists", "_place",
                                                    "_plan"))
assert processes  # the fixture, used by name below


def points(rng, n):
    """Single points on a small lattice, duplicates abounding."""
    at = rng.integers(0, 6, (n, 2))
    return np.concatenate([at, at], axis=1)


def huge(rng, n):
    """Small boxes, and a tenth of boxes across all of them on one axis or both."""
    boxes = pool_boxes(rng, n)
    wide = rng.random(n) < 0.1
    boxes[wide, 0], boxes[wide, 2] = -1000, 1000
    tall = wide & (rng.random(n) < 0.5)
    boxes[tall, 1], boxes[tall, 3] = -1000, 1000
    return boxes


SHAPES = {"pool": lambda rng, n: pool_boxes(rng, n, np.float64), "nested": nested, "bars": bars,
          "points": points, "huge": huge}


def lexicographic(p):
    return p[:, np.lexsort(p[::-1])]


def expect_pairs(got, want):
    """got holds each pair of want once, in any order."""
    assert got.dtype == np.int64 and got.shape[0] == 2
    assert got.shape[1] == len({tuple(c) for c in got.T}), "a pair is listed twice"
    np.testing.assert_array_equal(lexicographic(got), want)


# --- The kernels, chained without Dask's scheduler -----------------------------------------------

def listed(sets, grid, half_open, rows=7, buckets=3, bound=None):
    """The kernels chained as the graph chains them, on blocks of rows of each set, with cells
    of more than bound copies cut into parts: each bucket's pairs, and for each set the finest
    columns and rows of its rows' lower corners and their own levels (-1 for a row that meets
    nothing)."""
    options = _blocks.Options(half_open, "raise", 1)
    dtypes = [s.dtype for s in sets]
    blocks = [[_blocks.prepare(b, None, options, dtypes, side) for b in split(s, rows)]
              for side, s in enumerate(sets)]
    samples = [[_place.sample(b) for b in bs] for bs in blocks]
    cuts = _place.cut(grid, samples)
    placed = [[_place.place(b, cuts, grid, half_open) for b in bs] for bs in blocks]
    met = _place.any_met(*[_place.meets(p, grid) for ps in placed for p in ps])
    copies = [[_place.copies(b, p, cuts, grid, met) for b, p in zip(bs, ps)]
              for bs, ps in zip(blocks, placed)]
    plan = _plan.plan(buckets, [[_place.tally(c, grid) for c in cs] for cs in copies], True,
                      bound)
    routed = [[_plan.route(b, c, plan, side, i, True, buckets)
               for i, (b, c) in enumerate(zip(bs, cs))]
              for side, (bs, cs) in enumerate(zip(blocks, copies))]
    starts = _plan.starts(samples)
    lists = [_lists.list_bucket(options, starts, plan, b,
                                *[[r[b] for r in rs] for rs in routed])
             for b in range(buckets)]
    where = []
    for side, s in enumerate(sets):
        x0, y0, own = (np.full(len(s), -1) for _ in range(3))
        for b, p, first in zip(blocks[side], placed[side], starts[side]):
            at = first + (np.arange(len(b.boxes)) if b.rows is None else b.rows)
            x0[at], y0[at], own[at] = p.x0, p.y0, p.own
        where.append((x0, y0, own))
    return lists, where


def owners(first, second, where, grid):
    """The cell that owns each pair: the one that holds the lower-left corner of its
    intersection, on the level of the coarser box."""
    (x0, y0, own), (x1, y1, own1) = where[0], where[-1]
    level = np.maximum(own[first], own1[second])
    cx = np.maximum(x0[first], x1[second]) >> level
    cy = np.maximum(y0[first], y1[second]) >> level
    starts = np.array(_place.levels(grid)[1])
    return starts[level] + cx * (grid >> level) + cy


@pytest.mark.parametrize("half_open", [False, True])
@pytest.mark.parametrize("grid,bound", [(1, None), (2, None), (4, None), (8, None), (16, None),
                                        (1, 6), (4, 3), (8, 4)])
def test_each_cell_lists_the_pairs_it_owns_in_order(half_open, grid, bound):
    """Every overlapping pair, from a pairwise test, once, in the bucket of the cell that owns
    it; the buckets in order hold the cells in order, each cell's pairs lexicographic, or, for a
    cell cut into parts, each of its units' pairs."""
    rng = np.random.default_rng(40 + grid)
    for trial in range(10):
        n = int(rng.integers(1, 150))
        shape = list(SHAPES.values())[trial % len(SHAPES)]
        boxes = shape(rng, n).astype(np.int64)
        others = huge(rng, int(rng.integers(1, 60)))
        for sets in ([boxes], [boxes, others]):
            m = meets(sets[0], sets[-1], half_open)
            first, second = np.nonzero(np.triu(m, 1) if len(sets) == 1 else m)
            lists, where = listed(sets, grid, half_open, bound=bound)
            cell = owners(first, second, where, grid)
            order = np.lexsort((second, first, cell))
            want = np.stack([first[order], second[order]]).astype(np.int64)
            got = np.concatenate(lists, axis=1)
            assert all(p.dtype == np.int64 and p.flags.c_contiguous for p in lists)
            if bound is None:
                np.testing.assert_array_equal(got, want, err_msg=str((trial, len(sets))))
            else:
                cells = owners(got[0], got[1], where, grid)
                assert (np.diff(cells) >= 0).all(), (trial, len(sets))
                expect_pairs(got, lexicographic(want))


def test_positions_beyond_32_bits_sort_as_pairs():
    """A cell's pairs, added in parts, are sorted as one key where both positions fit in 63
    bits, else pair by pair: either way, lexicographically, and for one set each pair's two
    positions in ascending order."""
    rng = np.random.default_rng(7)
    for rows in ((10, 10), (2**31, 2**31), (2**40, 2**40), (2**40, 5), (5, 2**40)):
        for either in (False, True) if rows[0] == rows[1] else (False,):
            first = rng.integers(0, rows[0], 500)
            second = np.where(rng.random(500) < 0.3, first % rows[1],
                              rng.integers(0, rows[1], 500))
            found = _lists.Lexicographic(rows, either)
            for part in np.array_split(np.arange(500), [0, 120, 121, 400]):
                found.add(first[part], second[part])
            want = np.stack([first, second])
            if either:
                want = np.sort(want, axis=0)
            np.testing.assert_array_equal(found.pairs(), lexicographic(want))


# --- On Dask's threads ---------------------------------------------------------------------------

@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("grid", [1, 2, 4, 8, 16])
def test_pairs_match_the_local_listing(shape, grid):
    rng = np.random.default_rng(grid)
    for trial in range(4):
        kw = {"half_open": bool(trial % 2)}
        boxes = SHAPES[shape](rng, int(rng.integers(2, 300)))
        others = pool_boxes(rng, int(rng.integers(1, 80)), [np.int32, np.float64][trial % 2])
        x, y = as_dask(rng, boxes), as_dask(rng, others)
        p, q = od.pairs(x, grid=grid, **kw), od.pairs_between(x, y, grid=grid, **kw)
        assert p.dtype == np.int64 and p.ndim == 2 and p.chunks[0] == (2,)
        assert np.isnan(p.shape[1]) and len(p.chunks[1]) >= 1
        got = dask.compute(p, q)
        expect_pairs(got[0], overlaps.pairs(boxes, **kw))
        expect_pairs(got[1], overlaps.pairs_between(boxes, others, **kw))


def test_chunks_of_one_row():
    rng = np.random.default_rng(8)
    boxes, others = huge(rng, 40), pool_boxes(rng, 15)
    x, y = da.from_array(boxes, chunks=1), da.from_array(others, chunks=1)
    got = dask.compute(od.pairs(x, grid=4), od.pairs_between(x, y, grid=4),
                       od.pairs_between(y, x, grid=2))
    expect_pairs(got[0], overlaps.pairs(boxes))
    expect_pairs(got[1], overlaps.pairs_between(boxes, others))
    expect_pairs(got[2], overlaps.pairs_between(others, boxes))


def test_the_order_is_the_cells_on_any_number_of_buckets(monkeypatch):
    """The buckets are runs of consecutive cells, so the pairs come in one order, however many
    threads the cluster has and so buckets the listing has."""
    rng = np.random.default_rng(9)
    boxes = huge(rng, 3000)
    x = as_dask(rng, boxes)
    got = []
    for threads in (1, 3, 40):
        monkeypatch.setattr(_graph, "_workers", lambda threads=threads: (threads, None, 0))
        p = od.pairs(x, grid=8)
        assert len(p.chunks[1]) == min(threads, 85)
        got.append(p.compute())
    for g in got[1:]:
        np.testing.assert_array_equal(g, got[0])
    expect_pairs(got[0], overlaps.pairs(boxes))


NAN = np.nan
# NaN, as nan says: a row with one is an empty box and keeps its position, or an error at the
# first such row, as the local listing raises it.
NAN_CASES = [
    ("emptied", "empty", 0, None),
    ("raised", "raise", 0, "overlaps: box 5 has a NaN coordinate"),
    ("raised_in_the_first_set", "raise", 1, "box 5 of the first set has a NaN coordinate"),
    ("raised_in_the_second_set", "raise", 2, "box 3 of the second set has a NaN coordinate"),
]


@pytest.mark.parametrize("name, nan, which, error", NAN_CASES, ids=[c[0] for c in NAN_CASES])
def test_nan_as_the_local_listing(name, nan, which, error):
    rng = np.random.default_rng(10)
    boxes, others = pool_boxes(rng, 200, np.float64), pool_boxes(rng, 50, np.float64)
    boxes[5::7, 1] = NAN
    if which != 1:
        others[3::9, 2] = NAN
    x, y = as_dask(rng, boxes), as_dask(rng, others)
    if error is None:
        got = dask.compute(od.pairs(x, nan=nan), od.pairs_between(x, y, nan=nan))
        expect_pairs(got[0], overlaps.pairs(boxes, nan=nan))
        expect_pairs(got[1], overlaps.pairs_between(boxes, others, nan=nan))
        return
    call = od.pairs(x, nan=nan) if which == 0 else od.pairs_between(
        *((x, y) if which == 1 else (y[:3], y)), nan=nan)
    with pytest.raises(ValueError, match=error):
        call.compute()


def test_a_frame_read_from_csv_files_by_positions(tmp_path):
    """Each file's partition restarts the index, so the pairs name rows by positions over the
    partitions in order: a column of positions joins them to the rows' other columns."""
    rng = np.random.default_rng(11)
    boxes, others = huge(rng, 600), pool_boxes(rng, 100)
    names = ["minx", "miny", "maxx", "maxy"]
    for i, part in enumerate(np.array_split(boxes, 3)):
        frame = pd.DataFrame(part[:, [3, 0, 2, 1]], columns=["maxy", "minx", "maxx", "miny"])
        frame.insert(0, "id", [f"box{i}-{r}" for r in range(len(part))])
        frame.to_csv(tmp_path / f"boxes-{i}.csv", index=False)
    frame = dd.read_csv(tmp_path / "boxes-*.csv", blocksize=None)
    assert frame.npartitions == 3 and list(frame.index.compute())[200] == 0
    frame["position"] = frame.assign(one=1).one.cumsum() - 1
    other_frame = dd.from_pandas(pd.DataFrame(others, columns=names, index=np.arange(100) * 7),
                                 npartitions=4)
    p, q = dask.compute(od.pairs(frame), od.pairs_between(frame, other_frame))
    expect_pairs(p, overlaps.pairs(boxes))
    expect_pairs(q, overlaps.pairs_between(boxes, others))
    rows = frame.compute().set_index("position")
    ids = rows.loc[p[0], "id"].to_numpy()
    want = np.array([f"box{r // 200}-{r % 200}" for r in p[0]])
    np.testing.assert_array_equal(ids, want)
    assert (rows.loc[p[1], "minx"].to_numpy() == boxes[p[1], 0]).all()


def test_two_dtypes_list_as_the_local_module():
    boxes = np.array([[0, 0, 2, 2], [1, 1, 3, 3], [2**40, 0, 2**40, 9]], np.int64)
    others = np.array([[1.5, 1.5, 2, 2], [NAN, 0, 1, 1], [2**40, 1, 2**40 + 0.5, 2]])
    got = od.pairs_between(da.from_array(boxes, chunks=2), da.from_array(others, chunks=1),
                           nan="empty").compute()
    expect_pairs(got, overlaps.pairs_between(boxes, others, nan="empty"))


def test_keywords_and_shapes_are_checked_when_the_call_is_made():
    x = da.zeros((3, 4), chunks=2)
    with pytest.raises(ValueError, match=r"boxes must have shape \(n, 4\), not \(3, 3\)"):
        od.pairs(da.zeros((3, 3)))
    with pytest.raises(ValueError, match="grid must be a power of two, not 3"):
        od.pairs_between(x, x, grid=3)
    with pytest.raises(TypeError, match="half_open must be a bool, not int"):
        od.pairs(x, half_open=1)


# --- On clusters of processes --------------------------------------------------------------------

def sparse_chunk(seed, n):
    """A chunk of small boxes, a few of them long, from its own seed: few partners each."""
    rng = np.random.default_rng(seed)
    lows = rng.integers(0, 10**4, (n, 2))
    sides = rng.integers(0, 60, (n, 2))
    sides[rng.random(n) < 0.002] = (10**4, 30)
    return np.concatenate([lows, lows + sides], axis=1).astype(np.int32)


def slow_sparse_chunk(seed, n):
    """A chunk made slowly, so that a listing is still running when a worker is killed."""
    time.sleep(0.4)
    return sparse_chunk(seed, n)


# The workers cannot import this file: its functions travel by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


def test_scheduler_and_workers_list_as_the_local_module(processes):
    rng = np.random.default_rng(12)
    boxes = np.concatenate([sparse_chunk(s, 5000) for s in range(4)])
    others = huge(rng, 3000).astype(np.float64)
    with client_of(processes):
        x, y = as_dask(rng, boxes), as_dask(rng, others)
        got = dask.compute(od.pairs(x, grid=8), od.pairs_between(y, x, grid=4))
    expect_pairs(got[0], overlaps.pairs(boxes))
    expect_pairs(got[1], overlaps.pairs_between(others, boxes))


def test_a_worker_killed_mid_listing_changes_nothing(processes):
    chunks, n = 12, 4000
    x = da.concatenate([da.from_delayed(dask.delayed(slow_sparse_chunk, pure=True)(s, n), (n, 4),
                                        np.int32) for s in range(chunks)])
    boxes = np.concatenate([sparse_chunk(s, n) for s in range(chunks)])
    with client_of(processes) as client:
        victim = processes.workers[0]
        address = next(w for w, pid in client.run(os.getpid).items() if pid == victim.pid)
        # The chunks of pairs stay on the workers until they are gathered, in order. Unoptimized,
        # the tasks that make the chunks keep this file's function where it travels by value.
        listing = client.persist(od.pairs(x, grid=4), optimize_graph=False)
        by_key = {f.key: f for f in distributed.futures_of(listing)}
        futures = [by_key[k] for k in listing.__dask_keys__()[0]]
        deadline = time.time() + 30
        while not client.has_what().get(address) and time.time() < deadline:
            time.sleep(0.05)
        assert not all(f.done() for f in futures), "the listing ended before the worker was killed"
        os.kill(victim.pid, signal.SIGKILL)
        victim.wait()
        distributed.wait(futures, timeout=120)
        got = np.concatenate(client.gather(futures), axis=1)
        expect_pairs(got, overlaps.pairs(boxes))
