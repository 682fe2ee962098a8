"""A block of the input as the boxes that the counts use, and the errors found in the blocks.

A task that raises has its arguments printed in the worker's log, so the task that reads a
block of the input raises nothing: it keeps the first error it finds, and the cut of the plane,
which reads what every block found, raises the one the local module would raise.
"""

import dataclasses
import sys
from typing import Optional

import numpy as np

import overlaps as _local


class Record:
    """A kernel's result, whose repr names its fields' shapes and not their values, so that the
    log of a failed task does not print the boxes."""

    def __repr__(self):
        def brief(value):
            if isinstance(value, np.ndarray):
                return f"array({value.shape}, {value.dtype})"
            if isinstance(value, (list, tuple)):
                return f"[{len(value)} items]"
            return repr(value)

        fields = ", ".join(f"{f.name}={brief(getattr(self, f.name))}"
                           for f in dataclasses.fields(self))
        return f"{type(self).__name__}({fields})"

    def __sizeof__(self):
        # What Dask weighs a result by, where it decides whether to move it or the task
        # that reads it: the arrays held, which Python's own size leaves out.
        return object.__sizeof__(self) + sum(_held(getattr(self, f.name))
                                             for f in dataclasses.fields(self))


def _held(value):
    """The bytes of the arrays in a value, through lists, tuples and Records."""
    if isinstance(value, np.ndarray):
        return value.nbytes
    if isinstance(value, (list, tuple)):
        return sys.getsizeof(value) + sum(_held(v) for v in value)
    return sys.getsizeof(value)


@dataclasses.dataclass(frozen=True)
class Options:
    """The keywords of a call, checked: half_open and threads are the local calls'; nan is
    "raise" or "empty"."""
    half_open: bool
    nan: str
    threads: int

    def keywords(self):
        """The keywords of the local calls that count inside a cell, which see no NaN."""
        return {"threads": self.threads, "half_open": self.half_open}


@dataclasses.dataclass(repr=False)
class Found(Record):
    """What reading a block found: its rows, and the local module's errors on them. error is
    one of the block alone; mixed one of the common dtype of two sets, which holds only where
    both have boxes; nan_row the block's first row with a NaN, under nan="raise"."""
    size: int
    error: Optional[Exception] = None
    mixed: Optional[Exception] = None
    nan_row: Optional[int] = None


@dataclasses.dataclass(repr=False)
class Block(Record):
    """The block's boxes that can overlap anything, as a C-ordered array (m, 4) in the dtype the
    counts use; the rows of the block they are (None: all of them, in order); what was found.
    A block with an error keeps no boxes."""
    boxes: np.ndarray
    rows: Optional[np.ndarray]
    found: Found


def prepare(block, columns, options, dtypes, side):
    """The Block of an array (n, 4), or of a frame's partition whose columns are given, of set
    side among the sets of the dtypes given (those of the calls' inputs), in their common dtype."""
    size = len(block)
    # Two sets of two dtypes are counted in their common one; a set alone in its own.
    common = np.result_type(*dtypes) if len(set(dtypes)) > 1 else None
    dtype = dtypes[side] if common is None else common
    try:
        if columns is not None:
            if size:
                # A partition's columns become one array, which rounds integers beyond 2**53
                # kept beside floats: the local module refuses such columns, and is shown their
                # extremes.
                _local.count_pairs(block[columns].agg(["min", "max"]), nan="empty")
            block = block[columns].to_numpy()
        boxes = np.asarray(block)
    except (TypeError, ValueError) as error:
        return _refused(dtype, Found(size, error=error))
    if common is not None and boxes.dtype != common:
        if boxes.dtype.kind != "f" and size:
            # Floats widen exactly; integers the local module checks, on their extremes, which
            # are what it looks at, beside a box of the other set's dtype.
            extremes = np.stack([boxes.min(axis=0), boxes.max(axis=0)])
            other = np.zeros((1, 4), dtypes[1 - side])
            try:
                _local.count_pairs_between(*((extremes, other) if side == 0 else (other, extremes)))
            except TypeError as error:
                return _refused(dtype, Found(size, mixed=error))
        boxes = boxes.astype(common)
    if boxes.dtype.kind == "f" and options.nan == "raise":
        bad = np.isnan(boxes).any(axis=1)
        if bad.any():
            return _refused(dtype, Found(size, nan_row=int(np.argmax(bad))))
    a, b, c, d = boxes.T
    keep = (a < c) & (b < d) if options.half_open else (a <= c) & (b <= d)
    if keep.all():
        return Block(np.ascontiguousarray(boxes), None, Found(size))
    return Block(np.ascontiguousarray(boxes[keep]), np.flatnonzero(keep), Found(size))


def _refused(dtype, found):
    return Block(np.zeros((0, 4), dtype), np.zeros(0, np.int64), found)


def raise_found(found):
    """Raises what the local module raises on the sets whose blocks, in order, found these (a
    list for each set): an error of a block alone, then one of the sets' common dtype where both
    have boxes, then the NaN of the first row that has one."""
    for f in (f for blocks in found for f in blocks):
        if f.error is not None:
            raise f.error
    if all(sum(f.size for f in blocks) for blocks in found):
        for f in (f for blocks in found for f in blocks):
            if f.mixed is not None:
                raise f.mixed
    for side, blocks in enumerate(found):
        which = "" if len(found) == 1 else f" of the {('first', 'second')[side]} set"
        offset = 0
        for f in blocks:
            if f.nan_row is not None:
                raise ValueError(f"overlaps: box {offset + f.nan_row}{which} has a NaN coordinate")
            offset += f.size
