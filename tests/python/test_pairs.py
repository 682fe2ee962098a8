"""The pair lists from Python: pairs, pairs_between and their iterators, against the pairs of a
pairwise test in NumPy and against the counts."""

import os
import time

import numpy as np
import pytest

import overlaps
from box_reference import meets


def reference(a, half_open=False):
    """The pairs i < j in lexicographic order: np.nonzero reads the matrix row by row."""
    return np.array(np.nonzero(np.triu(meets(a, a, half_open), 1)), dtype=np.int64).reshape(2, -1)


def reference_between(a, b, half_open=False):
    return np.array(np.nonzero(meets(a, b, half_open)), dtype=np.int64).reshape(2, -1)


def expect_list(got, want):
    assert got.dtype == np.int64 and got.flags.c_contiguous and got.shape == want.shape
    np.testing.assert_array_equal(got, want)


def joined(pieces, chunk_size):
    """The pieces of an iterator, checked one by one, concatenated."""
    pieces = list(pieces)
    for p in pieces:
        assert p.dtype == np.int64 and p.flags.c_contiguous
        assert p.shape[0] == 2 and 1 <= p.shape[1] <= chunk_size
    return np.concatenate(pieces, axis=1) if pieces else np.zeros((2, 0), np.int64)


POOLS = {
    "float64": np.array([-np.inf, -1.5, -1, -0.0, 0.0, 0.5, 1, 2, np.inf]),
    "float64_nan": np.array([-1, -0.0, 0, 1, 2, np.nan]),
    "float32": np.array([-np.inf, -0.5, 0, 0.25, 1, np.inf], dtype=np.float32),
    "int64": np.array([np.iinfo(np.int64).min, -2**32, -1, 0, 1, 2**32, np.iinfo(np.int64).max]),
    "uint64": np.array([0, 1, 2, 2**63, 2**64 - 1], dtype=np.uint64),
    "int8": np.array([-128, -1, 0, 1, 127], dtype=np.int8),
}


@pytest.mark.parametrize("pool", POOLS)
def test_small_sets_match_pairwise(pool):
    values = POOLS[pool]
    nan = "empty" if pool.endswith("nan") else "raise"
    rng = np.random.default_rng(len(pool))
    for round in range(60):
        a = values[rng.integers(0, len(values), (rng.integers(0, 60), 4))]
        b = values[rng.integers(0, len(values), (rng.integers(0, 40), 4))]
        if round % 3 == 1:
            a = np.asfortranarray(a)  # read where it lies, by its strides
        if round % 3 == 2 and len(a) > 1:
            a = a[::2]
            a[1:] = a[:-1]  # duplicates
        for half_open in (False, True):
            kw = dict(threads=1 if round % 2 else 7, half_open=half_open, nan=nan)
            want, want_between = reference(a, half_open), reference_between(a, b, half_open)
            expect_list(overlaps.pairs(a, **kw), want)
            expect_list(overlaps.pairs_between(a, b, **kw), want_between)
            assert want.shape[1] == overlaps.count_pairs(a, **kw)
            chunk = 1 + round % 4
            expect_list(joined(overlaps.iter_pairs(a, chunk_size=chunk, **kw), chunk), want)
            expect_list(joined(overlaps.iter_pairs_between(a, b, chunk_size=chunk, **kw), chunk),
                        want_between)


def spread(rng, n):
    """n boxes with few partners each, a few that meet nearly all, long bars and duplicates."""
    low = rng.random((n, 2)) * 1000
    boxes = np.hstack([low, low + rng.random((n, 2)) * 2.5])
    boxes[::9000] = [-1, -1, 2000, 600]
    boxes[5::700, 0], boxes[5::700, 2] = -1, 2000
    boxes[3::400] = [7, 7, 7, 7]
    return boxes


def test_large_sets_match_the_counts_on_any_threads():
    """The same bytes on 1, 2 and 7 threads; each index as often as count_each says; in pieces
    of 1, a prime and many pairs, the whole list."""
    rng = np.random.default_rng(7)
    boxes = spread(rng, 120_000)
    first, rest = boxes[:40_000], boxes[40_000:]
    want = overlaps.pairs(boxes, threads=1)
    want_between = overlaps.pairs_between(first, rest, threads=1)
    assert want.shape[1] == overlaps.count_pairs(boxes)
    for threads in (2, 7):
        assert overlaps.pairs(boxes, threads=threads).tobytes() == want.tobytes()
        assert overlaps.pairs_between(first, rest, threads=threads).tobytes() == \
            want_between.tobytes()
    np.testing.assert_array_equal(np.bincount(want.ravel(), minlength=len(boxes)),
                                  overlaps.count_each(boxes))
    np.testing.assert_array_equal(np.bincount(want_between[0], minlength=len(first)),
                                  overlaps.count_each_between(first, rest))
    np.testing.assert_array_equal(np.bincount(want_between[1], minlength=len(rest)),
                                  overlaps.count_each_between(rest, first))
    for chunk in (1, 9973, 10**12):
        expect_list(joined(overlaps.iter_pairs(boxes, chunk_size=chunk, threads=2), chunk), want)
        expect_list(joined(overlaps.iter_pairs_between(first, rest, chunk_size=chunk), chunk),
                    want_between)


def threads_now(at_most=None):
    """The process's threads. A joined thread may stay listed for a moment
    while the kernel ends it, so with at_most the count is read again while
    it is above that, for up to ten seconds."""
    if not os.path.isdir("/proc/self/task"):
        return 0
    n = len(os.listdir("/proc/self/task"))
    for _ in range(1000 if at_most is not None else 0):
        if n <= at_most:
            break
        time.sleep(0.01)
        n = len(os.listdir("/proc/self/task"))
    return n


def test_iterator_stopped_early_lets_go():
    """close() and dropping an iterator midway free it; no thread stays behind."""
    boxes = spread(np.random.default_rng(3), 120_000)
    before = threads_now()
    it = overlaps.iter_pairs(boxes, chunk_size=1000, threads=4)
    first = next(it)
    assert first.shape == (2, 1000)
    it.close()
    with pytest.raises(StopIteration):
        next(it)
    it = overlaps.iter_pairs_between(boxes[:500], boxes, chunk_size=10)
    next(it)
    del it
    assert threads_now(at_most=before) <= before


def test_refusals():
    with pytest.raises(ValueError, match="box 1 has a NaN"):
        overlaps.pairs([[0, 0, 1, 1], [0, np.nan, 1, 1]])
    with pytest.raises(ValueError, match="box 1 has a NaN"):
        overlaps.iter_pairs([[0, 0, 1, 1], [0, np.nan, 1, 1]], chunk_size=5)
    with pytest.raises(ValueError, match="shape"):
        overlaps.pairs_between([[0, 0, 1, 1]], [[0, 0, 1]])
    for bad, error in ((0, ValueError), (-3, ValueError), (True, TypeError), (1.5, TypeError)):
        with pytest.raises(error, match="chunk_size"):
            overlaps.iter_pairs([[0, 0, 1, 1]], chunk_size=bad)
    with pytest.raises(TypeError):
        overlaps.iter_pairs([[0, 0, 1, 1]])  # chunk_size has no default


def test_an_output_too_large_raises_memory_error_first():
    """2**20 equal boxes have 2**39 pairs, 8 TiB of output: refused before any is listed."""
    try:
        with open("/proc/sys/vm/overcommit_memory") as f:
            if f.read().strip() == "1":
                pytest.skip("the system grants any allocation")
    except OSError:
        pass
    boxes = np.zeros((2**20, 4), dtype=np.int32)
    with pytest.raises(MemoryError):
        overlaps.pairs(boxes)
    assert overlaps.pairs(boxes[:3]).shape == (2, 3)
