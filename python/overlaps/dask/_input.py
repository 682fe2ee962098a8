"""The calls' arguments, checked when the call is made: the sets of boxes as Dask blocks, and
the keywords. A set that is not a Dask collection is read first as the local module reads it."""

try:
    import dask.array as da
except ImportError as error:  # pragma: no cover - depends on the system
    raise ImportError(
        "overlaps.dask needs Dask: install python3-dask and python3-distributed "
        "(apt-get install python3-dask python3-distributed)") from error

import operator

import numpy as np

import overlaps as _local
from overlaps import _input as _local_input
from overlaps import _overlaps as _native
from overlaps._frames import box_columns

from ._blocks import Options
from ._place import MAX_GRID


def _is_frame(obj):
    return hasattr(obj, "to_delayed") and hasattr(obj, "columns") and hasattr(obj, "divisions")


def sets(given, nan):
    """The sets of a call, one or two, as Inputs. A dask array or DataFrame is taken as it is;
    anything else (an array, a list, a pandas frame) is read as the local module reads it, by
    the names of a frame's columns, with None and pandas' missing values as NaN, as nan says,
    and raising what it raises, when the call is made."""
    names = ["boxes", "others"][:len(given)]
    local = [not (isinstance(g, da.Array) or _is_frame(g)) for g in given]
    read = list(given)
    if all(local):
        read = ([_local_input.one_set(given[0], nan)] if len(given) == 1 else
                list(_local_input.two_sets(*given, nan)))
    else:
        for side in (side for side, is_local in enumerate(local) if is_local):
            try:
                read[side] = _local_input.read(given[side], names[side], nan)
            except _local_input.Missing as missing:
                # Beside a Dask set, whose NaN are found only when it is computed.
                raise _local_input.nan_error(
                    missing.row, f" of the {('first', 'second')[side]} set") from None
    return [Input(r, name) for r, name in zip(read, names)]


class Input:
    """A set of boxes as blocks of rows: the collection; Delayeds of its blocks, each an array
    (n, 4) or a frame's partition; their lengths (an int, or None where unknown); the dtype; and
    for a frame, the frame and the labels of its columns of boxes."""

    def __init__(self, boxes, name):
        if _is_frame(boxes):
            self.frame = boxes
            self.columns = box_columns(boxes.columns, name)
            self.dtype = boxes._meta[self.columns].to_numpy().dtype
            self.collection = boxes
            self.blocks = list(boxes.to_delayed(optimize_graph=False))
            self.lengths = [None] * len(self.blocks)
        else:
            self.frame = None
            self.columns = None
            # Anything but a dask array, as sets() read it, is converted as the local module
            # converts it: a list that mixes integers beyond 2**53 with floats is refused, not
            # rounded.
            array = boxes if isinstance(boxes, da.Array) else da.asarray(
                _native._as_boxes(boxes, name))
            if array.ndim == 1 and array.shape[0] == 0:
                array = array.reshape(0, 4)
            if array.ndim != 2 or array.shape[1] != 4:
                raise ValueError(f"{name} must have shape (n, 4), not {array.shape}")
            self.dtype = array.dtype
            self.collection = array.rechunk({1: 4})
            self.blocks = list(self.collection.to_delayed(optimize_graph=False).ravel())
            self.lengths = [n if n == n else None for n in self.collection.chunks[0]]
        # The local module's dtype errors, raised here where it would raise them.
        _local.count_pairs(np.empty((0, 4), self.dtype))

    def known_size(self):
        return None if None in self.lengths else sum(self.lengths)


def _count(value, name, what):
    """value as an int, as operator.index takes it, but not a bool."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be {what}, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be {what}, not {type(value).__name__}") from None


def options(half_open, nan, threads):
    """The keywords as Options, or the error a user can act on."""
    if not isinstance(half_open, (bool, np.bool_)):
        raise TypeError(f"half_open must be a bool, not {type(half_open).__name__}")
    if not isinstance(nan, str) or nan not in ("raise", "empty"):
        raise ValueError(f'nan must be "raise" or "empty", not {nan!r}')
    threads = _count(threads, "threads", "an int")
    if threads < 0:
        raise ValueError(f"threads must be a count from 0 up, not {threads}")
    return Options(bool(half_open), nan, threads)


def grid(value):
    """The grid as an int (None for the default), or the error a user can act on."""
    if value is None:
        return None
    value = _count(value, "grid", "an int")
    if value < 1 or value & (value - 1):
        raise ValueError(f"grid must be a power of two, not {value}")
    if value > MAX_GRID:
        raise ValueError(f"grid must be at most {MAX_GRID}, the largest whose cells are numbered"
                         f" in int32, not {value}")
    return value
