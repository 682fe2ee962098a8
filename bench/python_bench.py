"""Times the Python module on every shape of bench/generate next to what a Python user might
reach for instead: shapely's STRtree (shapely 1.8) and the rtree package (libspatialindex).

    PYTHONPATH=build/package/python /usr/bin/python3 bench/python_bench.py \\
        [--counts pairs|each] [--max-k K] [--shapes SHAPE...] [--runs N] [--timeout S] \\
        [--peer-memory GIB] [--threads T] [--out FILE]

Build first with `cmake --workflow --preset package`; without PYTHONPATH the module is taken
from build/package/python. Sizes are 10^4, 10^5, ... up to --max-k (default 10^6). The
inputs are the files of bench/run.sh, bench/data/SHAPE-K.txt, written there by
build/package/bench/generate when missing.

For each shape and size, every method runs once in turn, --runs times round (default 3), and
a Markdown table of medians goes to standard output. With --counts pairs (the default), the
methods count the overlapping pairs:

  int32, float64, fractions  overlaps.count_pairs on the boxes as int32, as float64, and as
                             float64 non-integral values (v * 0.37 + 0.1: the same order, so
                             the same count)
  between                    overlaps.count_pairs_between, first half against second half
  shapely, shapely between   STRtree of shapely boxes, queried by each box with query_items;
                             (hits - n) / 2 pairs for the self count, all hits between. The
                             time is the tree's build and the queries; making the boxes'
                             geometries is timed apart, once per size ("geometries")
  rtree, rtree between       rtree.index.Index bulk-loaded from a stream, counted by
                             Index.count for each box; the time is the build and the counts

With --counts each, they count for every box the boxes that overlap it:

  pairs                      overlaps.count_pairs on the boxes as int32, for the ratio
  each int32, each float64   overlaps.count_each on the boxes as int32 and as float64
  each between               overlaps.count_each_between, first half against second half
  shapely each, ... between  the STRtree of the boxes (for between, of the first half), queried
                             by each box (of the second half) with query_items; the hits'
                             indices, every pair, then counted per box with numpy.bincount
  rtree each, ... between    Index.count for each box (of the first half, on an index of the
                             second half), into an int64 array

Every count of a box is compared, as a digest of the whole array.

The module runs on every CPU unless --threads says otherwise; the peers run on one. Each peer
runs in a process of its own, which is killed after --timeout seconds (default 60) per run or
stopped by a memory limit (--peer-memory, default half of the machine's memory); a peer that
runs out of either is not run again on that shape, at that size or at larger ones. Every
count must equal overlaps' int32 count of the same boxes; any that does not is marked in the
table with a "*", listed after it, and makes the exit status 1.

Last comes the cost of one call of count_pairs on 10 boxes, from a (10, 4) int64 array and
from a list of ten lists of four ints (timeit, best of several repeats).

Every run's figure goes to --out (default bench/data/python.tsv) as tab-separated values,
after a first comment line that gives the CPU count and the libraries' versions.
"""

import argparse
import datetime
import hashlib
import multiprocessing
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import time
import timeit
import warnings

import numpy as np
import rtree
import shapely
from rtree import index
from shapely.geometry import box
from shapely.geos import geos_version_string
from shapely.strtree import STRtree

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "package"
DATA = ROOT / "bench" / "data"
SHAPES = ["dense", "sparse", "negative", "wide", "clustered", "points", "bars", "nested"]

try:
    import overlaps
except ImportError:
    sys.path.insert(0, str(BUILD / "python"))
    import overlaps


# --- Inputs --------------------------------------------------------------------------------

def input_file(shape, k):
    """bench/data/SHAPE-K.txt, written by generate with seed 1 as bench/run.sh writes it."""
    path = DATA / f"{shape}-{k}.txt"
    if not path.exists() or path.stat().st_size == 0:
        generate = BUILD / "bench" / "generate"
        if not generate.exists():
            sys.exit(f"{generate} is missing: build with `cmake --workflow --preset package`")
        DATA.mkdir(parents=True, exist_ok=True)
        print(f"writing {path.relative_to(ROOT)}", file=sys.stderr)
        part = path.with_name(path.name + f".part{os.getpid()}")
        with open(part, "wb") as out:
            subprocess.run([str(generate), shape, str(k), "1"], stdout=out, check=True)
        os.replace(part, path)
    return path


def load_boxes(path):
    """The boxes of a file of generate as an (n, 4) int32 array."""
    values = np.fromfile(path, dtype=np.int32, sep=" ")
    n = int(values[0])
    if values.size != 1 + 4 * n:
        raise ValueError(f"{path}: {values.size - 1} values for {n} boxes")
    return values[1:].reshape(n, 4)


# --- The peers, each in a process of its own -----------------------------------------------

def shapely_prepare(boxes):
    return [box(*row) for row in boxes.tolist()]


def shapely_count(geoms, mode):
    half = len(geoms) // 2
    stored, queries = (geoms, geoms) if mode == "self" else (geoms[:half], geoms[half:])
    tree = STRtree(stored)
    hits = 0
    for g in queries:
        hits += len(tree.query_items(g))
    # Every box meets itself once; every other pair is reported from both sides.
    return (hits - len(geoms)) // 2 if mode == "self" else hits


def rtree_prepare(boxes):
    return boxes.tolist()


def rtree_count(rows, mode):
    half = len(rows) // 2
    stored, queries = (rows, rows) if mode == "self" else (rows[:half], rows[half:])
    tree = index.Index(((i, r, None) for i, r in enumerate(stored)), interleaved=True)
    hits = 0
    for r in queries:
        hits += tree.count(r)
    return (hits - len(rows)) // 2 if mode == "self" else hits


def digest(counts):
    """A count for every box as one comparable value: their sum, and a hash of them all."""
    counts = np.asarray(counts, dtype="<i8")
    return int(counts.sum()), hashlib.sha256(counts.tobytes()).hexdigest()[:16]


def shapely_each(geoms, mode):
    """For every box, the others it meets (self), or for every box of the first half, the
    boxes of the second half it meets (between): every pair listed, then counted by box."""
    half = len(geoms) // 2
    stored, queries = (geoms, geoms) if mode == "self" else (geoms[:half], geoms[half:])
    tree = STRtree(stored)
    hits = np.concatenate([np.asarray(tree.query_items(g), dtype=np.int64) for g in queries]
                          + [np.zeros(0, np.int64)])
    counts = np.bincount(hits, minlength=len(stored))
    return digest(counts - 1 if mode == "self" else counts)


def rtree_each(rows, mode):
    half = len(rows) // 2
    stored, queries = (rows, rows) if mode == "self" else (rows[half:], rows[:half])
    tree = index.Index(((i, r, None) for i, r in enumerate(stored)), interleaved=True)
    counts = np.fromiter((tree.count(r) for r in queries), np.int64, len(queries))
    return digest(counts - 1 if mode == "self" else counts)


PEERS = {
    "shapely": (shapely_prepare, {"self": shapely_count, "between": shapely_count,
                                  "each": shapely_each, "each between": shapely_each}),
    "rtree": (rtree_prepare, {"self": rtree_count, "between": rtree_count,
                              "each": rtree_each, "each between": rtree_each}),
}


def serve(peer, path, memory_limit, conn):
    """A peer's process: prepares its input from the file, sends the seconds that took, then
    for each mode it is sent counts the pairs and sends back (seconds, count), until None."""
    # The libraries are loaded by now, at the top of this file: loaded under the limit, they
    # can fail in the dynamic loader, which aborts instead of raising MemoryError.
    if memory_limit:
        resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
    # shapely 1.8 warns at every STRtree that 2.0 changes it.
    warnings.filterwarnings("ignore", message="STRtree will be changed")
    prepare, counts = PEERS[peer]
    try:
        start = time.perf_counter()
        state = prepare(load_boxes(path))
        conn.send(time.perf_counter() - start)
        while (mode := conn.recv()) is not None:
            start = time.perf_counter()
            n = counts[mode](state, mode.replace("each between", "between").replace("each", "self"))
            conn.send((time.perf_counter() - start, n))
    except MemoryError:
        conn.send("out of memory")
    except Exception as e:  # sent back to be reported, not hidden
        conn.send(f"failed: {type(e).__name__}: {e}")


class Peer:
    """A peer's process for one input, started when first asked for a count and killed when
    it runs out of time. Its answers are (seconds, count) or a word for what went wrong."""

    def __init__(self, name, path, timeout, memory_limit):
        self.name, self.path, self.timeout, self.memory_limit = name, path, timeout, memory_limit
        self.process = self.conn = None
        self.prepare_seconds = None

    def _receive(self):
        if not self.conn.poll(self.timeout):
            self.stop(kill=True)
            return "timeout"
        try:
            answer = self.conn.recv()
        except EOFError:
            self.process.join()
            answer = f"failed: exit status {self.process.exitcode}"
        if isinstance(answer, str):
            self.stop(kill=True)
        return answer

    def count(self, mode):
        if self.process is None:
            context = multiprocessing.get_context("spawn")
            self.conn, theirs = context.Pipe()
            self.process = context.Process(
                target=serve, args=(self.name, self.path, self.memory_limit, theirs), daemon=True)
            self.process.start()
            theirs.close()
            answer = self._receive()
            if isinstance(answer, str):
                return answer
            self.prepare_seconds = answer
        self.conn.send(mode)
        return self._receive()

    def stop(self, kill=False):
        if self.process is None:
            return
        if kill:
            self.process.kill()
        else:
            try:
                self.conn.send(None)
            except OSError:
                self.process.kill()
        self.process.join()
        self.conn.close()
        self.process = self.conn = None


# --- One shape and size --------------------------------------------------------------------

def timed(f, *args):
    start = time.perf_counter()
    n = f(*args)
    return time.perf_counter() - start, n


# For each kind of count (--counts), its methods in the table's order, the columns of ratios,
# and for the peers' methods, the peer and what it counts.
COUNTS = {
    "pairs": {
        "methods": ["int32", "float64", "fractions", "between",
                    "shapely", "shapely between", "rtree", "rtree between"],
        "ratios": [("float64", "int32"), ("fractions", "int32"), ("shapely", "int32"),
                   ("shapely between", "between"), ("rtree", "int32"),
                   ("rtree between", "between")],
        "peers": {"shapely": ("shapely", "self"), "shapely between": ("shapely", "between"),
                  "rtree": ("rtree", "self"), "rtree between": ("rtree", "between")},
    },
    "each": {
        "methods": ["pairs", "each int32", "each float64", "each between",
                    "shapely each", "shapely each between", "rtree each", "rtree each between"],
        "ratios": [("each int32", "pairs"), ("each float64", "each int32"),
                   ("shapely each", "each int32"), ("shapely each between", "each between"),
                   ("rtree each", "each int32"), ("rtree each between", "each between")],
        "peers": {"shapely each": ("shapely", "each"),
                  "shapely each between": ("shapely", "each between"),
                  "rtree each": ("rtree", "each"), "rtree each between": ("rtree", "each between")},
    },
}


def kind_of(method):
    """What a method counts, which every method of that kind must agree on."""
    return ("each " if "each" in method else "") + (
        "between" if method.endswith("between") else "self")


def measure(shape, k, args, gave_up, tsv):
    """Runs every method on SHAPE-K args.runs times round and returns, per method, the median
    seconds, a word for why it has none, or None where it was not run; the expected counts;
    the mismatches; and the seconds shapely took to make its geometries."""
    path = input_file(shape, k)
    boxes = load_boxes(path)
    as_float = boxes.astype(np.float64)
    fractions = boxes * 0.37 + 0.1
    half = len(boxes) // 2
    first, second = boxes[:half], boxes[half:]
    threads = args.threads
    own = {
        "int32": lambda: overlaps.count_pairs(boxes, threads=threads),
        "pairs": lambda: overlaps.count_pairs(boxes, threads=threads),
        "float64": lambda: overlaps.count_pairs(as_float, threads=threads),
        "fractions": lambda: overlaps.count_pairs(fractions, threads=threads),
        "between": lambda: overlaps.count_pairs_between(first, second, threads=threads),
        "each int32": lambda: overlaps.count_each(boxes, threads=threads),
        "each float64": lambda: overlaps.count_each(as_float, threads=threads),
        "each between": lambda: overlaps.count_each_between(first, second, threads=threads),
    }
    plan = COUNTS[args.counts]
    methods = plan["methods"]
    peers = {p: Peer(p, path, args.timeout, args.peer_memory) for p in PEERS}
    seconds = {m: [] for m in methods}
    status, counts, expected, mismatches = {}, {}, {}, []
    try:
        for run in range(1, args.runs + 1):
            for m in methods:
                if m in gave_up or m in status:
                    continue
                if m in own:
                    s, n = timed(own[m])
                    answer = s, digest(n) if isinstance(n, np.ndarray) else n
                else:
                    peer, mode = plan["peers"][m]
                    answer = peers[peer].count(mode)
                if isinstance(answer, str):
                    print(f"{m} on {path.name}: {answer}", file=sys.stderr)
                    status[m] = f"> {args.timeout:g}" if answer == "timeout" else answer
                    gave_up.add(m)
                    tsv.write(f"{shape}\t{k}\t{m}\t{run}\t\t\t{answer}\n")
                    continue
                s, n = answer
                seconds[m].append(s)
                counts.setdefault(m, n)
                # The first count of each kind is the one all the others must give.
                kind = kind_of(m)
                expected.setdefault(kind, n)
                if n != expected[kind] or n != counts[m]:
                    mismatches.append(f"{m} on {path.name} counted {n} in run {run}, "
                                      f"the first of its kind {expected[kind]}")
                    counts[m] = n
                tsv.write(f"{shape}\t{k}\t{m}\t{run}\t{s:.6f}\t{n}\tok\n")
    finally:
        for p in peers.values():
            p.stop()
    geometries = peers["shapely"].prepare_seconds
    if geometries is not None:
        tsv.write(f"{shape}\t{k}\tshapely geometries\t\t{geometries:.6f}\t\tok\n")
    tsv.flush()
    medians = {m: statistics.median(seconds[m]) if seconds[m] else status.get(m)
               for m in methods}
    wrong = {m for m in counts if counts[m] != expected[kind_of(m)]}
    return medians, expected, wrong, mismatches, geometries


# --- Output --------------------------------------------------------------------------------

def columns(plan):
    return (["shape", "k", "pairs"] + [f"{m} (s)" for m in plan["methods"]]
            + [f"{top}/{bottom}" for top, bottom in plan["ratios"]] + ["geometries (s)"])


def cell(value, digits=3, mark=""):
    if value is None:
        return "-"
    if isinstance(value, str):
        return value
    return f"{value:.{digits}f}{mark}"


def table_row(plan, shape, k, medians, expected, wrong, geometries):
    cells = [shape, str(k), str(expected.get("self", "-"))]
    cells += [cell(medians[m], mark="*" if m in wrong else "") for m in plan["methods"]]
    for top, bottom in plan["ratios"]:
        a, b = medians[top], medians[bottom]
        ok = isinstance(a, float) and isinstance(b, float) and b > 0
        cells.append(cell(a / b, 2) if ok else "-")
    cells.append(cell(geometries, 2))
    return "| " + " | ".join(cells) + " |"


def call_cost(count, repeat=7):
    """Microseconds per call of count on 10 boxes: from an int64 array, from lists."""
    rng = np.random.default_rng(1)
    low = rng.integers(0, 100, (10, 2))
    array = np.hstack([low, low + rng.integers(0, 30, (10, 2))]).astype(np.int64)
    lists = array.tolist()
    costs = {}
    for name, boxes in (("(10, 4) int64 array", array), ("list of 10 lists", lists)):
        timer = timeit.Timer(lambda: count(boxes))
        number, _ = timer.autorange()
        costs[name] = min(timer.repeat(repeat, number)) / number * 1e6
    return costs


def sizes(max_k):
    k = 10_000
    while k <= max_k:
        yield k
        k *= 10


def versions():
    return (f"overlaps {overlaps.__version__}, numpy {np.__version__},"
            f" shapely {shapely.__version__} (GEOS {geos_version_string}),"
            f" rtree {rtree.__version__}"
            f" (libspatialindex {rtree.core.rt.SIDX_Version().decode()})")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--counts", choices=COUNTS, default="pairs",
                   help="what the methods count: the overlapping pairs (default), or for every"
                        " box the boxes that overlap it")
    p.add_argument("--max-k", type=int, default=1_000_000,
                   help="the largest size, from 10^4 up by tens (default 10^6)")
    p.add_argument("--shapes", nargs="+", default=SHAPES, choices=SHAPES, metavar="SHAPE",
                   help=f"shapes of bench/generate (default all: {' '.join(SHAPES)})")
    p.add_argument("--runs", type=int, default=3, help="runs per figure (default 3)")
    p.add_argument("--timeout", type=float, default=60,
                   help="seconds a peer may take per run (default 60)")
    p.add_argument("--peer-memory", type=float, default=None, metavar="GIB",
                   help="address space a peer's process may take, in GiB, 0 for no limit "
                        "(default half of the machine's memory)")
    p.add_argument("--threads", type=int, default=0,
                   help="threads for the module's counts, 0 for every CPU (default)")
    p.add_argument("--out", type=pathlib.Path, default=DATA / "python.tsv",
                   help="the figures of every run (default bench/data/python.tsv)")
    args = p.parse_args()
    if args.runs < 1:
        p.error("--runs must be at least 1")
    if args.peer_memory is None:
        args.peer_memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // 2
    else:
        args.peer_memory = int(args.peer_memory * 2**30)
    return args


def main():
    args = parse_args()
    cpus = len(os.sched_getaffinity(0))
    plan = COUNTS[args.counts]
    count = overlaps.count_pairs if args.counts == "pairs" else overlaps.count_each
    about = (f"{cpus} CPUs, {count.__name__} on {args.threads or cpus}, peers on 1,"
             f" {datetime.date.today().isoformat()}, medians of {args.runs} runs; {versions()}")
    args.out.parent.mkdir(parents=True, exist_ok=True)
    all_mismatches = []
    with open(args.out, "w") as tsv:
        tsv.write(f"# {about}\n")
        tsv.write("shape\tk\tmethod\trun\tseconds\tcount\tstatus\n")
        header = columns(plan)
        print("| " + " | ".join(header) + " |")
        print("| --- | " + " | ".join(["---:"] * (len(header) - 1)) + " |")
        for shape in args.shapes:
            gave_up = set()
            for k in sizes(args.max_k):
                medians, expected, wrong, mismatches, geometries = measure(
                    shape, k, args, gave_up, tsv)
                all_mismatches += mismatches
                print(table_row(plan, shape, k, medians, expected, wrong, geometries),
                      flush=True)
        costs = call_cost(count)
        for name, us in costs.items():
            tsv.write(f"tiny\t10\t{count.__name__}, {name}\t\t{us * 1e-6:.9f}\t\tok\n")
    print()
    print(f"{about}. Peers' times are the tree's build and queries; geometries is the time"
          f" shapely took to make its boxes, once per size. A \"*\" marks a count that"
          f" differs from overlaps'.")
    print()
    print(f"{count.__name__} on 10 boxes: "
          + ", ".join(f"{us:.2f} us per call from a {name}" for name, us in costs.items())
          + " (best of 7 repeats)")
    if all_mismatches:
        print()
        print("Counts that differ:")
        for m in all_mismatches:
            print(f"- {m}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
