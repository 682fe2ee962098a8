"""Times overlaps.dask on LocalClusters of one-thread worker processes next to the local library
on all CPUs, on the benchmark's shapes, with the boxes made on the workers.

    PYTHONPATH=build/package/python /usr/bin/python3 bench/dask_bench.py \\
        [--sizes K...] [--workers W...] [--shapes SHAPE...] [--calls CALL...] [--runs N] \\
        [--chunk ROWS] [--grid G] [--malloc dask|large] [--worker-memory SIZE] \\
        [--timeout SECONDS] [--boxes FILE.npy] [--out FILE]

Build first with `cmake --workflow --preset package`; without PYTHONPATH the module is taken from
build/package/python. The shapes are those of bench/generate.cpp and heavy, whose sides have a heavy
tail (lower corners uniform over the int32 range, each side floor(u^6 2^32) for u uniform in [0, 1),
drawn for each axis apart, the upper corner clipped to the int32 maximum: about one side in nine is
half the range or more, and one box in eighteen still spans half of it on an axis once clipped),
made with NumPy, each chunk of --chunk rows (default 10^6) from its own seed, as int32. For every
number of workers (default 2, 4, 8 and 15) one LocalCluster runs, each worker with --worker-memory
(a size as Dask reads it, 1GB or 300MB; by default Dask's own, the machine's memory shared out); on
it, for each size (default 10^7) and shape, the boxes are made on the workers and kept there, then
for each of --calls (count_pairs, the default, count_each and pairs) the cluster's call and the
local one on all CPUs of the same boxes (made again in this process) run in turn, --runs times round
(default 3). The cluster's pairs are kept on its workers, a chunk on each, as a listing too large
for one machine is kept to be written out or joined there; they are gathered only afterwards, once,
to be checked against the local pairs in any order. A cluster's call that has not finished after
--timeout seconds (default 600) is cancelled and reported as `timeout`, one that failed (a
KilledWorker, a MemoryError) by its exception's class name; either ends the rounds of that call on
that shape, which would only repeat the same tasks, and the cluster is started anew for what
follows; if the workers fail to make the boxes, or to count the rows sent, every call on that shape
gets such a row, marked "before the call". A Markdown table of medians goes to standard output: each
worker's memory limit, the cluster's time, the local time, their ratio (the median of each round's
ratio), the rows the cluster sent to cells over the input rows, the result (a count, a count per box
as its sum, or the number of pairs), the peak memory of the largest worker and of all workers
together (the sum of each one's peak) and of the local call's process, and whether both agreed (they
must: a disagreement makes the exit status 1). Every run's figures go to --out (default
bench/data/dask.tsv) as tab-separated values. The peaks are each process's resident high-water
mark, reset before each call (Linux's /proc/self/clear_refs), so they hold the boxes and the result
too. With --boxes, the boxes are those of a .npy file of n by 4 integers (bench/real_boxes.py writes
one) in place of the shapes and sizes: each worker reads its chunks from the file, this process
reads it whole, and the table names them by the file's stem.
The workers start with glibc's allocator set to keep freed memory for reuse (--malloc large, the
default here), or as Dask starts them (--malloc dask), which makes every task's large temporaries
fault their pages in anew.

    bench/dask_bench.py --lattice K [--chunk ROWS] [--workers W] [--memory GIB] [--grid G] \\
        [--malloc dask|large]

counts K unit squares of a square lattice, each touching its eight neighbours, on one cluster whose
workers together may hold --memory GiB (default 16) and spill the rest to a folder under /tmp, and
checks the count against its closed form; it prints the time, the count, and the peaks of the
workers' memory (all processes together) and of what they spilled, sampled every second. Its
workers start as Dask starts them unless --malloc large is given: memory that the allocator keeps
for reuse is not Dask's to spill, and a worker that it keeps near its limit pauses for good.
"""

import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import time

import dask
import dask.array as da
import distributed
import numpy as np
from dask.utils import format_bytes
from distributed.diagnostics import MemorySampler

try:
    import overlaps
except ImportError:
    # The package preset's build, here and in the workers' processes.
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "build" / "package"
                           / "python"))
    os.environ["PYTHONPATH"] = os.pathsep.join(
        filter(None, [sys.path[0], os.environ.get("PYTHONPATH")]))
    import overlaps
import overlaps.dask as od

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Dask starts its workers with MALLOC_TRIM_THRESHOLD_=65536, which pins glibc's mmap threshold at
# 128 KiB: every NumPy temporary beyond it is a fresh mapping whose pages fault in again, and the
# tasks run three to four times slower. With --malloc large the workers keep freed memory for
# reuse instead, up to these bounds.
LARGE_MALLOC = {"MALLOC_MMAP_THRESHOLD_": 2**26, "MALLOC_TRIM_THRESHOLD_": 2**28}
SHAPES = ["dense", "sparse", "negative", "wide", "clustered", "points", "bars", "nested",
          "heavy"]
# Each call of the cluster, and the local call it is timed against.
CALLS = {"count_pairs": (od.count_pairs, overlaps.count_pairs),
         "count_each": (od.count_each, overlaps.count_each),
         "pairs": (od.pairs, overlaps.pairs)}
I32 = np.iinfo(np.int32)


def shape_chunk(shape, seed, k):
    """k boxes of the shape from their own seed, as bench/generate.cpp draws them."""
    rng = np.random.default_rng([seed, SHAPES.index(shape)])

    def uniform(lo, hi):
        return rng.integers(lo, hi, k, endpoint=True)

    if shape in ("dense", "sparse", "negative"):
        side = 1000 if shape == "sparse" else 100000
        shift = -10**9 if shape == "negative" else 0
        x, y = shift + uniform(0, 10**6), shift + uniform(0, 10**6)
        boxes = np.stack([x, y, x + uniform(0, side), y + uniform(0, side)], 1)
    elif shape == "wide":
        x, y = uniform(I32.min, I32.max), uniform(I32.min, I32.max)
        boxes = np.stack([x, y, x + uniform(0, 1 << 22), y + uniform(0, 1 << 22)], 1)
    elif shape == "clustered":
        # A thousand centres, the same for every chunk, in two bands like two continents.
        centres = np.random.default_rng(1)
        shift = np.where(np.arange(1000) % 2, 1e8, -1e8)
        cx = shift + centres.uniform(-1.2e8, 1.2e8, 1000) / 6
        cy = shift + centres.uniform(-1.2e8, 1.2e8, 1000) / 6
        at = uniform(0, 999)
        w = np.minimum(1e7, 200 * rng.uniform(1e-9, 1, k) ** (-1 / 1.2)).astype(np.int64)
        h = (w * rng.uniform(0.3, 3, k)).astype(np.int64)
        x = (cx[at] + rng.normal(0, 2e5, k)).astype(np.int64)
        y = (cy[at] + rng.normal(0, 2e5, k)).astype(np.int64)
        boxes = np.stack([x, y, x + w, y + h], 1)
    elif shape == "points":
        x, y = uniform(0, 999), uniform(0, 999)
        boxes = np.stack([x, y, x, y], 1)
    elif shape == "bars":
        at, thin, length = uniform(0, 10**8), uniform(0, 2), 10**8
        zero = np.zeros(k, np.int64)
        odd = (np.arange(k) % 2 == 1)[:, None]
        boxes = np.where(odd, np.stack([at, zero, at + thin, zero + length], 1),
                         np.stack([zero, at, zero + length, at + thin], 1))
    elif shape == "nested":
        r = uniform(0, 10**8)
        boxes = np.stack([-r, -r, r, r], 1)
    else:  # heavy: sides u^6 of the whole range, drawn for each axis apart
        x, y = uniform(I32.min, I32.max), uniform(I32.min, I32.max)
        w, h = np.floor(rng.random((2, k)) ** 6 * 2**32).astype(np.int64)
        boxes = np.stack([x, y, x + w, y + h], 1)
    return np.clip(boxes, I32.min, I32.max).astype(np.int32)


def file_chunk(path, start, k):
    """Rows start .. start + k - 1 of a .npy file of boxes, as int32."""
    return np.load(path, mmap_mode="r")[start:start + k].astype(np.int32)


def lattice_chunk(side, start, k):
    """Squares start .. start + k - 1 of a lattice side squares wide, row by row."""
    i = np.arange(start, start + k, dtype=np.int64)
    x, y = i % side, i // side
    return np.stack([x, y, x + 1, y + 1], 1).astype(np.int32)


def sizes_of(k, chunk):
    return [min(chunk, k - s) for s in range(0, k, chunk)]


def on_workers(make, args, sizes):
    """A dask array whose chunks are made by make(*args(i), size) on the workers."""
    blocks = [da.from_delayed(dask.delayed(make, pure=True)(*args(i), n), (n, 4), np.int32)
              for i, n in enumerate(sizes)]
    return da.concatenate(blocks)


def workers_environment(malloc):
    """Dask's settings for the environment its workers start in, with --malloc's."""
    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ"))
    if malloc == "large":
        environ.update(LARGE_MALLOC)
    return dask.config.set({"distributed.nanny.pre-spawn-environ": environ})


def reset_peak():
    """Resets this process's resident high-water mark."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def peak():
    """This process's resident high-water mark since it was reset, in bytes."""
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))


def on_cluster(client, call, x, grid, timeout):
    """The cluster's call, waited for at most timeout seconds: a count gathered, or the pairs
    left on the workers, and the futures that hold the results on the workers, for the caller
    to cancel (a later call of the same tasks would find them otherwise). Raises TimeoutError,
    or the exception a task failed with, once the call's tasks are cancelled."""
    result = client.persist(CALLS[call][0](x, grid=grid))
    futures = distributed.futures_of(result)
    try:
        distributed.wait(futures, timeout=timeout)
        for f in futures:
            if f.status != "finished":
                f.result()
        return (result if call == "pairs" else result.compute()), futures
    except BaseException:
        client.cancel(futures)
        raise


def gathered(client, listing):
    """The chunks of pairs kept on the workers, gathered in order."""
    by_key = {f.key: f for f in distributed.futures_of(listing)}
    return np.concatenate(client.gather([by_key[k] for k in listing.__dask_keys__()[0]]), axis=1)


def same_pairs(got, want, k):
    """Whether got holds the pairs of want, which are in lexicographic order, in any order."""
    if got.shape != want.shape:
        return False
    key = got[0] * k + got[1]
    key.sort()
    return bool(np.array_equal(key, want[0] * k + want[1]))


def timed(f):
    start = time.perf_counter()
    result = f()
    return time.perf_counter() - start, result


def failure(e):
    """What the row says of a cluster's call that did not finish."""
    return "timeout" if isinstance(e, TimeoutError) else type(e).__name__


class Cluster:
    """A LocalCluster of one-thread worker processes and its client, to be started anew when a
    call has left it broken: workers killed, or still busy with a call given up on."""

    def __init__(self, workers, memory):
        self.workers, self.memory = workers, memory
        self.start()

    def start(self):
        self.cluster = distributed.LocalCluster(
            n_workers=self.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address="127.0.0.1:0", memory_limit=self.memory)
        self.client = distributed.Client(self.cluster)
        self.client.wait_for_workers(self.workers)

    def close(self):
        self.client.close()
        self.cluster.close()

    def restart(self):
        self.close()
        self.start()

    def memory_limit(self):
        """Each worker's memory limit in bytes, 0 for none."""
        return max(w["memory_limit"] or 0
                   for w in self.client.scheduler_info()["workers"].values())


class Boxes:
    """One shape's boxes: persisted on the cluster's workers, and made again in this process."""

    def __init__(self, cluster, shape, k, args):
        self.cluster, self.shape, self.args = cluster, shape, args
        self.sizes = sizes_of(k, args.chunk)
        if args.boxes:
            self.local = file_chunk(args.boxes, 0, k)
            starts = np.cumsum([0] + self.sizes[:-1])
            self.chunk = file_chunk, lambda i: (args.boxes, int(starts[i]))
        else:
            self.local = np.concatenate([shape_chunk(shape, i, n)
                                         for i, n in enumerate(self.sizes)])
            self.chunk = shape_chunk, lambda i: (shape, i)
        self.persist()
        print(f"{shape}: {k} boxes on the workers", file=sys.stderr, flush=True)
        sent = cluster.client.compute(od.rows_sent(self.x, grid=args.grid))
        self.sent = sent.result(timeout=args.timeout) / k
        print(f"{shape}: {self.sent:.3f} rows sent a box", file=sys.stderr, flush=True)

    def persist(self):
        client = self.cluster.client
        self.x = client.persist(on_workers(*self.chunk, self.sizes))
        distributed.wait(self.x, timeout=self.args.timeout)

    def restart(self):
        """Starts the cluster anew and persists the boxes on it again."""
        self.cluster.restart()
        self.persist()

    def release(self):
        self.cluster.client.cancel(self.x)
        del self.x, self.local


def rounds(args, cluster, boxes, call, tsv):
    """The rounds of one call on one shape's boxes, each round's figures written to tsv.
    Returns the table's row and whether the cluster and the local call agreed."""
    client, k, local = cluster.client, len(boxes.local), CALLS[call][1]
    memory = cluster.memory_limit()
    times, peaks, same, failed = [], [], True, None
    for run in range(args.runs):
        reset_peak()
        local_s, want = timed(lambda: local(boxes.local))
        local_peak = peak()
        client.run(reset_peak)
        try:
            cluster_s, (got, futures) = timed(lambda: on_cluster(client, call, boxes.x,
                                                                 args.grid, args.timeout))
        except Exception as e:
            failed = failure(e)
            print(f"{call} on {boxes.shape}: {failed}: {e}", file=sys.stderr, flush=True)
            result = want.shape[1] if call == "pairs" else np.sum(want)
            tsv.write(f"{cluster.workers}\t{memory}\t{call}\t{boxes.shape}\t{k}\t{run}\t"
                      f"{failed}\t{local_s:.4f}\t{boxes.sent:.4f}\t\t{result}\t\t\t"
                      f"{local_peak / 2**20:.0f}\n")
            tsv.flush()
            times.append((None, local_s))
            peaks.append((None, None, local_peak))
            boxes.restart()
            client = cluster.client
            break
        worker_peaks = client.run(peak).values()
        times.append((cluster_s, local_s))
        peaks.append((max(worker_peaks), sum(worker_peaks), local_peak))
        if call == "pairs":
            # The number of pairs, from the chunks' shapes; the pairs gathered and checked
            # once, as the tasks are the same every run.
            count = sum(dask.compute(*[c.shape[1] for c in got.to_delayed().ravel()]))
            result = want.shape[1]
            if run == 0:
                same &= same_pairs(gathered(client, got), want, k)
        else:
            # A count per box goes to the file as its sum.
            count, result = np.sum(got), np.sum(want)
            same &= bool(np.array_equal(got, want))
        same &= bool(count == result)
        client.cancel(futures)
        tsv.write(f"{cluster.workers}\t{memory}\t{call}\t{boxes.shape}\t{k}\t{run}\t"
                  f"{cluster_s:.4f}\t{local_s:.4f}\t{boxes.sent:.4f}\t{count}\t{result}\t"
                  + "\t".join(f"{p / 2**20:.0f}" for p in peaks[-1]) + "\n")
        tsv.flush()
        del got, want, futures
    local_med = statistics.median(t[1] for t in times)
    mib = [f"{statistics.median(p[i] for p in peaks) / 2**20:.0f}" if not failed or i == 2
           else "-" for i in range(3)]
    if failed:
        cluster_med, ratio, agreed = failed, "-", "-"
    else:
        cluster_med = f"{statistics.median(t[0] for t in times):.3f}"
        ratio = f"{statistics.median(t[0] / t[1] for t in times):.2f}"
        agreed = "yes" if same else "NO"
    return table_row(args, cluster, call, boxes.shape, k, cluster_med, f"{local_med:.3f}", ratio,
                     f"{boxes.sent:.3f}", result, *mib, agreed), same


def table_row(args, cluster, call, shape, k, *figures):
    """The table's row of a call on a shape on the cluster, with the figures that follow."""
    memory = cluster.memory_limit()
    limit = f"auto, {format_bytes(memory)}" if args.worker_memory == "auto" else args.worker_memory
    return "| " + " | ".join(map(str, [call, shape, k, cluster.workers, limit, *figures])) + " |"


def run_shapes(args, out):
    rows, failed = [], False
    with open(out, "w") as tsv, workers_environment(args.malloc):
        tsv.write(f"# cpus {os.cpu_count()} dask {dask.__version__} "
                  f"distributed {distributed.__version__}\n")
        tsv.write("workers\tworker_memory\tcall\tshape\tk\trun\tcluster_s\tlocal_s\trows_sent"
                  "\tcount\tlocal_count\tworker_peak_mib\tworkers_peak_mib\tlocal_peak_mib\n")
        for workers in args.workers:
            cluster = Cluster(workers, args.worker_memory)
            try:
                for k in args.sizes:
                    for shape in args.shapes:
                        try:
                            boxes = Boxes(cluster, shape, k, args)
                        except Exception as e:
                            # Boxes these workers cannot make or place: every call's row says
                            # so, and the next shape gets a cluster started anew.
                            said = f"{failure(e)} before the call"
                            print(f"{shape}: {said}: {e}", file=sys.stderr, flush=True)
                            cluster.restart()
                            for call in args.calls:
                                tsv.write(f"{workers}\t{cluster.memory_limit()}\t{call}\t{shape}"
                                          f"\t{k}\t-\t{said}" + "\t" * 7 + "\n")
                                rows.append(table_row(args, cluster, call, shape, k, said,
                                                      *["-"] * 8))
                                print(rows[-1], file=sys.stderr, flush=True)
                            continue
                        for call in args.calls:
                            row, same = rounds(args, cluster, boxes, call, tsv)
                            failed |= not same
                            rows.append(row)
                            print(row, file=sys.stderr, flush=True)
                        boxes.release()
                        del boxes
            finally:
                cluster.close()
    print("| call | shape | k | workers | worker memory | cluster (s) | local (s) | cluster/local |"
          " rows sent/rows | result | peak worker (MiB) | peak workers (MiB) |"
          " peak local (MiB) | same |")
    print("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
          " ---: | --- |")
    print("\n".join(rows))
    return 1 if failed else 0


def run_lattice(args):
    side = int(round(args.lattice ** 0.5))
    k = side * side
    pairs = 2 * side * (side - 1) + 2 * (side - 1) ** 2
    workers = args.workers[0]
    memory = int(args.memory * 2**30 / workers)
    with tempfile.TemporaryDirectory(prefix="overlaps-dask-") as spill, \
            dask.config.set({"temporary-directory": spill}), workers_environment(args.malloc), \
            distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                     host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                     memory_limit=memory, local_directory=spill) as cluster, \
            distributed.Client(cluster):
        sizes = sizes_of(k, args.chunk)
        starts = np.cumsum([0] + sizes[:-1])
        x = on_workers(lattice_chunk, lambda i: (side, int(starts[i])), sizes)
        # The workers' memory and what they spilled, sampled every second.
        sampler = MemorySampler()
        with sampler.sample("process", measure="process", interval=1), \
                sampler.sample("spilled", measure="managed_spilled", interval=1):
            seconds, got = timed(lambda: od.count_pairs(x, grid=args.grid).compute())
        peaks = {label: max((v for _, v in samples), default=0) / 2**30
                 for label, samples in sampler.samples.items()}
    print(f"{k} squares on {workers} workers of {memory / 2**30:.1f} GiB: {seconds:.1f} s, "
          f"peak memory of the workers {peaks['process']:.1f} GiB, peak spilled "
          f"{peaks['spilled']:.1f} GiB, count {got}, closed form {pairs}, "
          f"{'same' if got == pairs else 'DIFFERENT'}")
    return 0 if got == pairs else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10**7])
    parser.add_argument("--workers", type=int, nargs="+", default=[2, 4, 8, 15])
    parser.add_argument("--shapes", nargs="+", default=SHAPES, choices=SHAPES)
    parser.add_argument("--calls", nargs="+", default=["count_pairs"], choices=list(CALLS))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--chunk", type=int, default=10**6)
    parser.add_argument("--grid", type=int, default=None)
    parser.add_argument("--out", default=str(ROOT / "bench" / "data" / "dask.tsv"))
    parser.add_argument("--lattice", type=int, default=None)
    parser.add_argument("--memory", type=float, default=16)
    parser.add_argument("--malloc", choices=["dask", "large"], default=None)
    parser.add_argument("--worker-memory", default="auto")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--boxes", default=None)
    args = parser.parse_args()
    if args.boxes:
        args.boxes = str(pathlib.Path(args.boxes).resolve())
        args.sizes = [len(np.load(args.boxes, mmap_mode="r"))]
        args.shapes = [pathlib.Path(args.boxes).stem]
    if args.malloc is None:
        # Memory kept for reuse is not Dask's to spill: a worker near its limit pauses for good.
        args.malloc = "dask" if args.lattice else "large"
    if args.lattice:
        return run_lattice(args)
    pathlib.Path(args.out).parent.mkdir(parents=True, exist_ok=True)
    return run_shapes(args, args.out)


if __name__ == "__main__":
    sys.exit(main())
