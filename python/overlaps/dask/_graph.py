"""The graph of a count or a listing: the kernels as tasks over the blocks of the inputs, a layer
a step, each layer put on the collections it reads by HighLevelGraph.from_collections; the results
as Dask's own collections."""

import operator
import os

import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.delayed import Delayed
from dask.highlevelgraph import HighLevelGraph, MaterializedLayer

from . import _blocks, _cells, _either, _lists, _place, _plan, _strips

_BOXES_PER_CELL = 1 << 22
# A unit's peak memory for each copy it counts: the routed pieces, their gathering, the classes'
# boxes taken out, and the local count's own tables.
_BYTES_PER_COPY = 256
# What a chunk's row takes while the chunk is prepared, placed, copied and routed: the boxes as
# given and as placed, their copies and the pieces cut from them.
_BYTES_PER_ROW = 160
# The least copies a unit may hold: below that, a worker is too small for the count.
_LEAST_UNIT = 1 << 16
# The share of its memory limit at which Dask pauses a worker.
_PAUSE = 0.8
# A worker process's own memory, with Python, NumPy, Dask and this module loaded.
_PROCESS = 150 << 20
# A count cuts a cell of well over a thread's share of the copies, some of finer levels, into
# units of about that share, as long as that is more than this: smaller units cost more in
# copies than they save in time.
_LEAST_SHARE = 1 << 18
# The most strips a count of one set is cut into: every block's tallies keep a table of as many
# bands by as many strips.
_MOST_STRIPS = 1 << 10


class _Tasks:
    """The layers of one call's tasks, named from its inputs and arguments."""

    def __init__(self, *arguments):
        self.token = tokenize(*arguments)

    def name(self, label):
        return f"overlaps-{label}-{self.token}"

    def layer(self, label, tasks, annotations=None):
        """The tasks {index: (function, *arguments)} as one layer, keyed (name, *index), or name
        for the index (); an argument may be a Delayed or a list of them. Returns the tasks'
        Delayeds, by index."""
        name = self.name(label)
        reads = {}

        def key(argument):
            if isinstance(argument, Delayed):
                reads.setdefault(id(argument.dask), argument)
                return argument.key
            if isinstance(argument, list):
                return [key(a) for a in argument]
            return argument

        keys = {index: (name, *index) if index else name for index in tasks}
        layer = {keys[index]: (function, *map(key, arguments))
                 for index, (function, *arguments) in tasks.items()}
        graph = HighLevelGraph.from_collections(
            name, MaterializedLayer(layer, annotations=annotations), list(reads.values()))
        return {index: Delayed(k, graph, layer=name) for index, k in keys.items()}

    def one(self, label, *task):
        return self.layer(label, {(): task})[()]


def _workers():
    """The threads of the current cluster's workers, or this machine's CPUs without one; the
    least memory a worker may use, in bytes (None: no limit known); and the most memory a worker
    uses already, the process and the data it holds."""
    try:
        import distributed
        client = distributed.get_client()
    except (ImportError, ValueError):
        return os.cpu_count() or 1, None, 0
    workers = client.scheduler_info()["workers"].values()
    limits = [w.get("memory_limit") or 0 for w in workers]
    least = min((m for m in limits if m > 0), default=None)
    # What a worker holds for Dask, beside the process itself: memory its allocator keeps for
    # reuse is not in it, as the count's arrays reuse it.
    used = _PROCESS + max((w.get("metrics", {}).get("managed_bytes") or 0 for w in workers),
                          default=0)
    return sum(w.get("nthreads", 1) for w in workers) or 1, least, used


def _mib(n):
    return f"{-(-n // 2**20)} MiB"


def _bound(memory, used, rows):
    """The most copies of boxes one unit of a count may hold: _BOXES_PER_CELL, or fewer where
    a worker's memory holds fewer. Of the memory below Dask's pause threshold, beside what a
    worker uses already and what a chunk of rows takes while it is placed and routed
    (_BYTES_PER_ROW a row), a unit may take half, at _BYTES_PER_COPY a copy, the rest left to
    the pieces waiting for other units. Where that is less than _LEAST_UNIT copies, raises
    MemoryError naming the memory a worker needs."""
    if memory is None:
        return _BOXES_PER_CELL
    beside = used + rows * _BYTES_PER_ROW
    free = int(memory * _PAUSE) - beside
    if free < 2 * _BYTES_PER_COPY * _LEAST_UNIT:
        need = int((beside + 2 * _BYTES_PER_COPY * _LEAST_UNIT) / _PAUSE)
        raise MemoryError(
            f"overlaps: the workers' memory limit of {_mib(memory)} is too small for this call: "
            f"a worker needs at least {_mib(need)} (it uses {_mib(used)} already, and a chunk of "
            f"{rows} rows takes {_mib(rows * _BYTES_PER_ROW)}); give the workers more memory, "
            f"or the boxes smaller chunks")
    return max(_LEAST_UNIT, min(_BOXES_PER_CELL, free // (2 * _BYTES_PER_COPY)))


def _default_grid(sets, bound, least=0):
    """Enough finest cells for about bound boxes each, and for at least least cells, at least
    4 by 4: finer cells share the counts more evenly among the threads, but send more copies of
    boxes that span two."""
    sizes = [s.known_size() for s in sets]
    if all(size is not None for size in sizes):
        cells = sum(sizes) / bound
    else:
        cells = sum(len(s.blocks) for s in sets)
    cells = max(cells, least)
    grid = 4
    while grid * grid < cells:
        grid *= 2
    return grid


def _default_buckets(cells, sets, threads, bound):
    """A bucket for every thread, and at least two for every bound boxes, where cells cut
    into parts send some copies to several; and the shares of a thread's work that a count cuts
    a large cell into: one for every thread, or for every two buckets where memory asks for
    more. More buckets than threads would even out their work, but each costs the scheduler a
    task for every block, which a cluster of many workers waits for."""
    sizes = [s.known_size() for s in sets]
    boxes = sum(sizes) if None not in sizes else 0
    least = -(-2 * boxes // bound)
    return max(1, min(4 * cells, max(threads, least))), max(threads, least / 2)


class _Routed:
    """The tasks that cut the plane and route every set's copies to buckets of cells: the
    blocks' Delayeds, by (set, block), of the prepared boxes, their samples, the copies and the
    routed pieces, by (bucket, set, block); and the plan's, of a count or, where listing, of a
    listing of the pairs."""

    def __init__(self, sets, options, grid, with_rows, listing=False, strips=False):
        threads, memory, used = _workers()
        rows = max((n or 0 for s in sets for n in s.lengths), default=0)
        bound = _bound(memory, used, rows)
        # Where a count of one set may choose the strips, their tasks are the buckets' too.
        strips = _strips_for(sets[0], threads, bound) if strips else 0
        if grid is None:
            # A listing's time is mostly its pairs', which finer cells share out more evenly
            # among the buckets: four finest cells for every thread, two for every bucket.
            grid = _default_grid(sets, bound, 4 * threads if listing else 0)
        self.sets, self.options, self.grid = sets, options, grid
        self.buckets, shares = _default_buckets(_place.levels(grid)[1][-1], sets, threads,
                                                bound)
        self.tasks = t = _Tasks(*[s.collection for s in sets], options, grid, with_rows,
                                listing, self.buckets, bound, strips)
        blocks = [(side, i) for side, s in enumerate(sets) for i in range(len(s.blocks))]
        dtypes = [s.dtype for s in sets]
        self.prepared = p = t.layer("prepare", {
            (side, i): (_blocks.prepare, sets[side].blocks[i], sets[side].columns, options,
                        dtypes, side) for side, i in blocks})
        self.samples = t.layer("sample", {b: (_place.sample, p[b]) for b in blocks})
        # The plane is cut from all sets' boxes together.
        cuts = t.one("cuts", _place.cut, grid, self.by_set(self.samples))
        placed = t.layer("place", {b: (_place.place, p[b], cuts, grid, options.half_open)
                                   for b in blocks})
        meets = t.layer("meets", {b: (_place.meets, placed[b], grid) for b in blocks})
        met = t.one("met", _place.any_met, *meets.values())
        copy = (_place.copies,)
        if strips:
            # Whether the strips count is known from the samples and the cells the boxes
            # meet, before the cells copy a box.
            strip_samples = t.layer("strip_sample", {b: (_strips.sample, p[b]) for b in blocks})
            strip_cuts = t.one("strip_cuts", _strips.cut, strips, strips,
                               [strip_samples[b] for b in blocks])
            chosen = t.one("strips", _either.strips_count, cuts, grid, options.half_open,
                           self.buckets, bound, _LEAST_SHARE, shares, met,
                           [strip_samples[b] for b in blocks], strip_cuts)
            copy = (_either.copies, chosen)
        self.copies = c = t.layer("copies", {b: (*copy, p[b], placed[b], cuts, grid, met)
                                             for b in blocks})
        tallies = t.layer("tally", {b: (_place.tally, c[b], grid) for b in blocks})
        plan = [self.buckets, self.by_set(tallies), listing, bound, _LEAST_SHARE, shares]
        # A routed block's pieces are taken before any other task, so that a worker that
        # spills writes them one by one and reads each once, not the block's whole routing
        # once a bucket.
        first = {"priority": 1}
        if strips:
            self.routed = self.strips_routed(p, blocks, strip_cuts, chosen, plan)
            self.buckets = max(self.buckets, strips)
            self.pieces = t.layer("piece", {
                (bucket, *b): (_either.pieces, self.routed[b], bucket)
                for bucket in range(self.buckets) for b in blocks}, first)
            return
        self.plan = t.one("plan", _plan.plan, *plan)
        self.routed = routed = t.layer("route", {
            (side, i): (_plan.route, p[(side, i)], c[(side, i)], self.plan, side, i,
                        with_rows, self.buckets) for side, i in blocks})
        self.pieces = t.layer("piece", {
            (bucket, *b): (operator.getitem, routed[b], bucket)
            for bucket in range(self.buckets) for b in blocks}, first)

    def strips_routed(self, prepared, blocks, cuts, chosen, plan):
        """The tasks of the strips beside the cells' (see _either): the blocks' routing by the
        choice made from the samples, the strips' or the cells' work doing nothing where the
        other counts; the choice makes the plan of one or the other from the arguments of
        _plan.plan (plan) and the strips' tallies."""
        t, p = self.tasks, prepared
        tallies = t.layer("strip_tally", {b: (_either.tally, chosen, p[b], cuts) for b in blocks})
        self.choice = t.one("choice", _either.choose, plan, chosen, [tallies[b] for b in blocks])
        return t.layer("route", {
            (side, i): (_either.route, self.choice, p[(side, i)], self.copies[(side, i)], cuts,
                        i, self.buckets, self.options.half_open) for side, i in blocks})

    def by_set(self, stage):
        """For each set, the list of its blocks' Delayeds of the stage."""
        return [[stage[(side, i)] for i in range(len(s.blocks))]
                for side, s in enumerate(self.sets)]

    def bucket(self, bucket):
        """For each set, the list of its blocks' pieces for the bucket."""
        return [[self.pieces[(bucket, side, i)] for i in range(len(s.blocks))]
                for side, s in enumerate(self.sets)]


def _strips_for(boxes, threads, bound):
    """A strip for every thread, as many as the cells' buckets, and at least two for every
    bound boxes, where their number is known (else one for every block), up to _MOST_STRIPS."""
    size = boxes.known_size()
    least = len(boxes.blocks) if size is None else -(-2 * size // bound)
    return max(1, min(_MOST_STRIPS, max(threads, least)))


def total(sets, options, grid):
    """A Delayed of the number of pairs: of one set without a grid asked, in the cells or in
    strips, as the samples choose (see _either)."""
    if grid is None and len(sets) == 1:
        r = _Routed(sets, options, grid, False, strips=True)
        t = r.tasks
        counts = t.layer("count", {(b,): (_either.count, options, r.choice, b, *r.bucket(b))
                                   for b in range(r.buckets)})
        tallied = t.layer("tallied", {b: (_either.tallied, r.routed[b]) for b in r.routed},
                          {"priority": 1})
        return t.one("total", _either.total, r.choice, list(tallied.values()),
                     list(counts.values()))
    r = _Routed(sets, options, grid, False)
    counts = r.tasks.layer("count", {(b,): (_cells.count_bucket, options, r.plan, b,
                                            *r.bucket(b))
                                     for b in range(r.buckets)})
    return r.tasks.one("total", _cells.total, r.plan, list(counts.values()))


def rows_sent(sets, options, grid):
    """A Delayed of the number of box rows that a count sends to cells."""
    r = _Routed(sets, options, grid, False)
    return r.tasks.one("rows", getattr, r.plan, "rows_sent")


def each(sets, options, grid):
    """The count for every box of the first set: a dask array of int64 in the set's row
    chunks, or a dask Series with its frame's index."""
    r = _Routed(sets, options, grid, True)
    t, boxes = r.tasks, sets[0]
    chunks = len(boxes.blocks)
    gains = t.layer("gains", {(i,): (_plan.gains, r.prepared[(0, i)], r.copies[(0, i)], r.plan, 0)
                              for i in range(chunks)})
    parts = t.layer("count", {(b,): (_cells.count_bucket_each, options, chunks, r.plan,
                                     b, *r.bucket(b))
                              for b in range(r.buckets)})
    # Each chunk receives only its own pieces of every bucket's counts.
    shares = t.layer("share", {(b, i): (operator.getitem, parts[(b,)], i)
                               for b in range(r.buckets) for i in range(chunks)})
    out = t.layer("each", {(i,): (_cells.assemble, gains[(i,)],
                                  [shares[(b, i)] for b in range(r.buckets)])
                           for i in range(chunks)})
    if boxes.frame is not None:
        import dask.dataframe as dd
        import pandas
        series = t.layer("series", {(i,): (_series, boxes.blocks[i], out[(i,)])
                                    for i in range(chunks)})
        return dd.from_delayed(list(series.values()), meta=pandas.Series([], dtype=np.int64),
                               divisions=boxes.frame.divisions, verify_meta=False)
    lengths = tuple(np.nan if n is None else n for n in boxes.lengths)
    return da.Array(out[(0,)].dask, t.name("each"), (lengths,), np.int64)


def _series(block, counts):
    import pandas
    return pandas.Series(counts, index=block.index)


def pairs(sets, options, grid):
    """The overlapping pairs, as a dask array (2, nan) of int64 with a chunk for every bucket of
    cells: the positions of their boxes among their sets' rows."""
    r = _Routed(sets, options, grid, True, listing=True)
    t = r.tasks
    starts = t.one("starts", _plan.starts, r.by_set(r.samples))
    lists = t.layer("pairs", {(0, b): (_lists.list_bucket, options, starts, r.plan, b,
                                       *r.bucket(b))
                              for b in range(r.buckets)})
    return da.Array(lists[(0, 0)].dask, t.name("pairs"), ((2,), (np.nan,) * r.buckets), np.int64)
