"""Ctrl-C during a long count or listing: a child process sent SIGINT raises KeyboardInterrupt,
stays well, and counts and lists correctly afterwards."""

import os
import signal
import subprocess
import sys
import time

import pytest

# Under ThreadSanitizer a long call takes minutes, twice a test; the stop that Ctrl-C asks for
# is checked across threads there by the C++ tests of stops.
pytestmark = pytest.mark.skipif(os.environ.get("OVERLAPS_UNDER_TSAN") == "1",
                                reason="too slow under ThreadSanitizer")

# The child times one whole call, then starts it again and is interrupted a fifth of the way
# in. It reports how long the interrupted call lasted, as a share of the whole call.
CHILD = r"""
import signal, sys, time
import numpy as np
import overlaps

# Python raises KeyboardInterrupt only where SIGINT was not ignored when it started, and a shell
# without job control starts a background command with it ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)

call = sys.argv[1]
n = {"pairs": 2_000_000, "iter_pairs": 500_000}.get(call, 3_000_000)
rng = np.random.default_rng(1)
low = rng.random((n, 2)) * 1000
boxes = np.hstack([low, low + rng.random((n, 2)) * 3])
half = len(boxes) // 2
run = {
    "count_pairs": lambda: overlaps.count_pairs(boxes, threads=1),
    "count_pairs_between": lambda: overlaps.count_pairs_between(boxes[:half], boxes[half:],
                                                                threads=1),
    "count_each": lambda: overlaps.count_each(boxes, threads=1),
    "count_each_between": lambda: overlaps.count_each_between(boxes[:half], boxes[half:],
                                                              threads=1),
    "pairs": lambda: overlaps.pairs(boxes, threads=1),
    "iter_pairs": lambda: sum(p.shape[1] for p in overlaps.iter_pairs(boxes, chunk_size=10**5,
                                                                      threads=1)),
}[call]
start = time.monotonic()
run()
whole = time.monotonic() - start
print(whole, flush=True)
sys.stdin.readline()  # the parent is ready to interrupt
start = time.monotonic()
try:
    run()
    print("not interrupted", flush=True)
except KeyboardInterrupt:
    print("interrupted", (time.monotonic() - start) / whole, flush=True)
print(overlaps.count_pairs([[0, 0, 2, 2], [1, 1, 3, 3]] * 40_000),
      overlaps.pairs([[0, 0, 2, 2], [1, 1, 3, 3]] * 500).shape[1], flush=True)
"""


@pytest.mark.parametrize("call", ["count_pairs", "count_pairs_between", "count_each",
                                  "count_each_between", "pairs", "iter_pairs"])
def test_ctrl_c_stops_a_long_call(call):
    child = subprocess.Popen([sys.executable, "-c", CHILD, call], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    try:
        whole = float(child.stdout.readline())
        child.stdin.write("go\n")
        child.stdin.flush()
        time.sleep(whole / 5)
        child.send_signal(signal.SIGINT)
        word, *share = child.stdout.readline().split()
        after = child.stdout.readline().strip()
        assert child.wait(timeout=60) == 0
    finally:
        child.kill()
    # How soon it stopped is the benchmark's to show, not a test's on a shared machine: the
    # share is printed for whoever runs this by hand.
    assert word == "interrupted", word
    print(f"{call}: stopped after {float(share[0]):.2f} of a whole call")
    # The next count and listing in that process are right: boxes that all overlap.
    assert after == f"{80_000 * 79_999 // 2} {1000 * 999 // 2}"
