"""Where the time of an overlaps.dask call goes: its kernels in a worker beside the same kernels in
a plain process, and the work of a whole call's tasks beside the local call on one thread.

    PYTHONPATH=build/package/python /usr/bin/python3 bench/dask_tasks.py \\
        [--shape SHAPE] [--size K] [--chunk ROWS] [--workers W] [--runs N] [--malloc dask|large] \\
        [--call count_pairs|pairs]

Build first with `cmake --workflow --preset package`. The boxes are bench/dask_bench.py's shapes
(default heavy), K of them (default 10^7) in chunks of ROWS (default 10^6). First the kernels that
prepare and place one chunk (prepare, sample and cut, place, meets, copies, tally) run --runs times
(default 5) in this process, then as one task in a one-thread worker that already holds the chunk,
then in W plain processes at once (default 15), each pinned to its own CPU where there are W: the
medians, in milliseconds, of each kernel and of their sum. Then one --call (count_pairs, the
default, or pairs, left on the workers) of the K boxes, made on W one-thread workers, is run --runs
times, and the last run's task stream is summed: for each kernel the seconds its tasks computed, the
seconds their data took to come in (a worker may compute another task meanwhile), and when its first
task began and its last ended; beside it, the same local call on the same boxes on one thread. The
workers' compute summed, over the local call's time, is the cluster's work over the local work,
apart from any waiting. Workers keep freed memory for reuse (--malloc large, the default) or start
as Dask starts them (--malloc dask).
"""

import argparse
import collections
import multiprocessing
import os
import statistics
import time

import cloudpickle
import distributed
import numpy as np

import dask_bench  # the shapes, the calls, and the workers' environment

# The workers cannot import the benchmark's modules: its shapes go to them by value.
cloudpickle.register_pickle_by_value(dask_bench)

STEPS = ["prepare", "sample+cut", "place", "meets", "copies", "tally"]


def kernels(boxes, runs, grid=64):
    """The medians of each of the kernels that prepare and place a chunk, in seconds, by step."""
    from overlaps.dask import _blocks, _input, _place

    options = _input.options(False, "raise", 1)
    times = collections.defaultdict(list)
    for _ in range(runs):
        start = time.perf_counter()

        def lap(step):
            nonlocal start
            now = time.perf_counter()
            times[step].append(now - start)
            start = now

        block = _blocks.prepare(boxes, None, options, [boxes.dtype], 0)
        lap("prepare")
        cuts = _place.cut(grid, [[_place.sample(block)]])
        lap("sample+cut")
        placement = _place.place(block, cuts, grid, False)
        lap("place")
        met = _place.any_met(_place.meets(placement, grid))
        lap("meets")
        copies = _place.copies(block, placement, cuts, grid, met)
        lap("copies")
        _place.tally(copies, grid)
        lap("tally")
    return {step: statistics.median(times[step]) for step in STEPS}


def pinned(args):
    """kernels() on a chunk of its own seed, pinned to one CPU."""
    cpu, shape, rows, runs = args
    cpus = sorted(os.sched_getaffinity(0))
    if cpu < len(cpus):
        os.sched_setaffinity(0, {cpus[cpu]})
    return kernels(dask_bench.shape_chunk(shape, cpu, rows), runs)


def show(label, medians):
    steps = " | ".join(f"{1000 * medians[s]:.1f}" for s in STEPS)
    print(f"| {label} | {steps} | {1000 * sum(medians.values()):.1f} |", flush=True)


def task_stream(client, call, boxes, runs):
    """The runs' times of the call over the boxes (the pairs left on the workers), and of the
    last run its result (a count, or the number of pairs), its seconds of compute and of data
    coming in by kernel, its tasks by kernel, and each kernel's (first start, last end) from the
    first task's start."""
    times = []
    for _ in range(runs):
        with distributed.get_task_stream(client=client) as stream:
            start = time.perf_counter()
            result = client.persist(dask_bench.CALLS[call][0](boxes))
            distributed.wait(result)
            times.append(time.perf_counter() - start)
        futures = distributed.futures_of(result)
        # The pairs are counted where they are.
        total = sum(shape[1] for shape in client.gather([client.submit(np.shape, f)
                                                         for f in futures])) \
            if call == "pairs" else result.compute()
        client.cancel(futures)
    compute, coming = collections.Counter(), collections.Counter()
    tasks = collections.Counter()
    first, last = {}, {}
    for task in stream.data:
        key = task["key"][0] if isinstance(task["key"], tuple) else task["key"]
        kernel = key.split("-")[1]
        tasks[kernel] += 1
        for part in task["startstops"]:
            (compute if part["action"] == "compute" else coming)[kernel] += \
                part["stop"] - part["start"]
            first[kernel] = min(first.get(kernel, part["start"]), part["start"])
            last[kernel] = max(last.get(kernel, part["stop"]), part["stop"])
    begun = min(first.values())
    spans = {k: (first[k] - begun, last[k] - begun) for k in tasks}
    return total, times, compute, coming, tasks, spans


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shape", default="heavy", choices=dask_bench.SHAPES)
    parser.add_argument("--size", type=int, default=10**7)
    parser.add_argument("--chunk", type=int, default=10**6)
    parser.add_argument("--workers", type=int, default=15)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--call", choices=["count_pairs", "pairs"], default="count_pairs")
    parser.add_argument("--malloc", choices=["dask", "large"], default="large")
    args = parser.parse_args()
    chunk = dask_bench.shape_chunk(args.shape, 0, args.chunk)

    print(f"One chunk of {args.chunk} {args.shape} boxes, medians of {args.runs} runs (ms):\n")
    print("| where | " + " | ".join(STEPS) + " | all |")
    print("| --- |" + " ---: |" * (len(STEPS) + 1))
    show("this process", kernels(chunk, args.runs))
    with dask_bench.workers_environment(args.malloc), \
            distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                     host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        held = client.scatter(chunk)
        client.submit(kernels, held, 1, pure=False).result()  # the worker's imports
        show("one worker", client.submit(kernels, held, args.runs, pure=False).result())
    environ = dict(os.environ)
    if args.malloc == "large":
        os.environ.update({k: str(v) for k, v in dask_bench.LARGE_MALLOC.items()})
    with multiprocessing.get_context("spawn").Pool(args.workers) as pool:
        each = pool.map(pinned, [(i, args.shape, args.chunk, args.runs)
                                 for i in range(args.workers)])
    os.environ.clear()
    os.environ.update(environ)
    show(f"{args.workers} processes at once (the median one)",
         sorted(each, key=lambda m: sum(m.values()))[len(each) // 2])

    sizes = dask_bench.sizes_of(args.size, args.chunk)
    with dask_bench.workers_environment(args.malloc), \
            distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                     processes=True, host="127.0.0.1",
                                     dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        boxes = dask_bench.on_workers(dask_bench.shape_chunk, lambda i: (args.shape, i),
                                      sizes).persist()
        distributed.wait(boxes)
        total, times, compute, coming, tasks, spans = task_stream(
            client, args.call, boxes, args.runs)
    local = np.concatenate([dask_bench.shape_chunk(args.shape, i, n)
                            for i, n in enumerate(sizes)])
    alone = []
    for _ in range(args.runs):
        start = time.perf_counter()
        want = dask_bench.CALLS[args.call][1](local, threads=1)
        want = want.shape[1] if args.call == "pairs" else want
        alone.append(time.perf_counter() - start)
    one = statistics.median(alone)
    print(f"\n{args.call} of {args.size} {args.shape} boxes on {args.workers} workers: "
          f"{statistics.median(times):.3f} s (median of {args.runs}); the local call on one "
          f"thread {one:.3f} s; {'the same' if total == want else 'NOT the same'}. The last "
          f"run's tasks, from the first one's start, in the order they began:\n")
    print("| kernel | tasks | compute (s) | data coming in (s) | first began (s) "
          "| last ended (s) |")
    print("| --- | ---: | ---: | ---: | ---: | ---: |")
    for kernel in sorted(tasks, key=lambda k: spans[k]):
        print(f"| {kernel} | {tasks[kernel]} | {compute[kernel]:.3f} | {coming[kernel]:.3f} | "
              f"{spans[kernel][0]:.3f} | {spans[kernel][1]:.3f} |")
    work = sum(compute.values())
    print(f"| all | {sum(tasks.values())} | {work:.3f} | {sum(coming.values()):.3f} | 0 | "
          f"{max(end for _, end in spans.values()):.3f} |")
    print(f"\nThe workers computed {work / one:.2f} times the local call's one-thread time.")
    return 0 if total == want else 1


if __name__ == "__main__":
    raise SystemExit(main())
