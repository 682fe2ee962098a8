"""The native module's own rules: its keyword arguments, the integers it refuses, and how it ends
when memory runs out."""

import subprocess
import sys

import numpy as np
import pytest

import overlaps

CALLS = {
    "count_pairs": overlaps.count_pairs,
    "count_pairs_between": lambda b, **kw: overlaps.count_pairs_between(b, b, **kw),
    "count_each": overlaps.count_each,
    "count_each_between": lambda b, **kw: overlaps.count_each_between(b, b, **kw),
}
TOUCHING = [[0, 0, 1, 1], [1, 1, 2, 2]]


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("value, error, words", [
    ("no", TypeError, "half_open must be True or False, not 'no'"),
    (1, TypeError, "half_open must be True or False, not 1"),
    (None, TypeError, "half_open must be True or False, not None"),
    (np.int64(0), TypeError, "half_open must be True or False, not 0"),
])
def test_half_open_is_a_bool(call, value, error, words):
    with pytest.raises(error) as caught:
        CALLS[call](TOUCHING, half_open=value)
    assert str(caught.value) == words


@pytest.mark.parametrize("call", CALLS)
def test_half_open_takes_numpys_bools_as_bools(call):
    for value in (False, True):
        assert np.array_equal(CALLS[call](TOUCHING, half_open=np.bool_(value)),
                              CALLS[call](TOUCHING, half_open=value))


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("value, error, words", [
    (-1, ValueError, "threads must be a count from 0 up (0: every CPU), not -1"),
    (-2**70, ValueError, f"threads must be a count from 0 up (0: every CPU), not {-2**70}"),
    (1.5, TypeError, "threads must be an int, not float"),
    (True, TypeError, "threads must be an int, not bool"),
    ("2", TypeError, "threads must be an int, not str"),
])
def test_threads_is_a_count(call, value, error, words):
    with pytest.raises(error) as caught:
        CALLS[call](TOUCHING, threads=value)
    assert str(caught.value) == words


@pytest.mark.parametrize("boxes, words", [
    ([[0, 0, 2**64, 1]], "boxes holds an integer beyond the 64-bit range: 18446744073709551616"),
    ([[0, 0, 1, 1], [-2**63 - 1, 0, 0, 0]],
     "boxes holds an integer beyond the 64-bit range: -9223372036854775809"),
    ([[0, 0, 2**70, -1]], f"boxes holds an integer beyond the 64-bit range: {2**70}"),
])
def test_integers_beyond_64_bits_are_named(boxes, words):
    with pytest.raises(TypeError) as caught:
        overlaps.count_pairs(boxes)
    assert str(caught.value) == words
    with pytest.raises(TypeError, match="others holds an integer beyond the 64-bit range"):
        overlaps.count_pairs_between(TOUCHING, boxes)


# The child counts random boxes again and again under a limit on its address space that grows a
# little each time, from what it holds already to where the count has its answer three times.
# Each count must give the answer or MemoryError: nothing may end the process, as the C library
# does when a thread's first use of thread-local data finds no memory.
CHILD = r"""
import resource, sys
import numpy as np
import overlaps

call, n, threads, step = sys.argv[1], *map(int, sys.argv[2:5])
rng = np.random.default_rng(1)
boxes = rng.random((n, 4))
boxes[:, 2:] += boxes[:, :2]
count = {
    "count_pairs": lambda: overlaps.count_pairs(boxes, threads=threads),
    "count_each": lambda: overlaps.count_each(boxes, threads=threads).sum(),
}[call]
with open("/proc/self/status") as status:
    held = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
answers = []
refused = 0
limit = held
while len(answers) < 3:
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    try:
        answers.append(int(count()))
    except MemoryError:
        refused += 1
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    limit += step
print(refused, *answers)
"""


def sanitized():
    with open("/proc/self/maps") as maps:
        mapped = maps.read()
    return any(name in mapped for name in ("libasan", "libtsan", "libubsan"))


@pytest.mark.parametrize("call, n, threads", [
    ("count_pairs", 50_000, 3),     # on the calling thread: too few boxes for more
    ("count_pairs", 200_000, 3),    # on the count's own thread and two more
    ("count_each", 200_000, 2),
])
def test_short_memory_gives_the_answer_or_memory_error(call, n, threads):
    if sanitized():
        pytest.skip("the sanitizers' shadow memory needs an unlimited address space")
    rng = np.random.default_rng(1)
    boxes = rng.random((n, 4))
    boxes[:, 2:] += boxes[:, :2]
    want = int(overlaps.count_pairs(boxes) * (2 if call == "count_each" else 1))
    child = subprocess.run([sys.executable, "-c", CHILD, call, str(n), str(threads), str(16 << 10)],
                           capture_output=True, text=True, timeout=600)
    assert child.returncode == 0, child.stderr
    refused, *answers = map(int, child.stdout.split())
    assert answers == [want] * 3
    assert refused > 0  # the limits began short enough to refuse
