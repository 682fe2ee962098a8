"""What the native counts read, from what a caller gives.

The native side reads arrays of numbers, and anything numpy.asarray turns into one. In front of it
these are read here: data frames by the names of their columns, pandas' nullable columns exactly,
None and pandas' missing values as NaN, object arrays of numbers; geometries and ragged rows are
refused with what to do instead. A plain array of numbers never comes here.
"""

import numbers
import sys

import numpy as np

from ._frames import box_columns

# The box a row with a missing value becomes under nan="empty": its low above its high on both
# axes, empty closed or half-open, in any dtype, and too small to need a wider one.
EMPTY = (1, 1, 0, 0)


class Missing(ValueError):
    """A set's first row with a missing value or a NaN, where nan="raise" makes that an error."""

    def __init__(self, row):
        super().__init__(row)
        self.row = row


def nan_error(row, words=""):
    """The error of a row with a NaN, as the native counts word it."""
    return ValueError(f"overlaps: box {row}{words} has a NaN coordinate")


def one_set(boxes, nan):
    try:
        return read(boxes, "boxes", nan)
    except Missing as missing:
        raise nan_error(missing.row) from None


def two_sets(boxes, others, nan):
    """Both sets as one_set reads one. A missing value is an error at the first row of both sets
    together that has a NaN or a missing value, as the native counts order their NaN errors."""
    try:
        first = read(boxes, "boxes", nan)
    except Missing as missing:
        raise nan_error(missing.row, " of the first set") from None
    try:
        return first, read(others, "others", nan)
    except Missing as missing:
        earlier = first_nan(first)
        if earlier is not None:
            raise nan_error(earlier, " of the first set") from None
        raise nan_error(missing.row, " of the second set") from None


def first_nan(boxes):
    """The first row of boxes, as read() returns them, that holds a NaN, or None."""
    arr = np.asarray(boxes)
    if arr.dtype.kind != "f" or arr.ndim != 2:
        return None
    bad = np.isnan(arr).any(axis=1)
    return int(bad.argmax()) if bad.any() else None


def read(obj, name, nan):
    """obj as the native count reads it: the array or list itself where it is one of numbers,
    else one converted exactly (a frame of plain columns stays a frame, so that the native side
    still refuses integers beyond 2**53 beside floats rather than rounding them). Rows with a
    missing value become empty boxes unless nan is "raise", which raises Missing."""
    if isinstance(obj, np.ndarray):
        if isinstance(obj, np.ma.MaskedArray):
            return masked(obj, nan)
        return objects(obj, name, nan) if obj.dtype.kind == "O" else obj
    # A GeoSeries or GeoDataFrame, or a geometry, found without importing GeoPandas; .bounds is
    # asked for last, as it is computed.
    if (hasattr(obj, "geometry") or hasattr(obj, "geom_type")) and hasattr(obj, "bounds"):
        raise TypeError(
            f"{name} is a {type(obj).__name__}, and geometries are not boxes: pass its .bounds to"
            " count the overlaps of their bounding boxes (the geometries themselves are not"
            " compared)")
    if hasattr(obj, "columns"):
        if hasattr(obj, "__dask_graph__"):
            # A Dask frame counted here: its four columns, gathered.
            obj = obj[box_columns(obj.columns, name)].compute()
        if hasattr(obj, "to_numpy"):
            return frame(obj, name, nan)
    try:
        arr = np.asarray(obj)
    except ValueError:
        explain_ragged(obj, name)
        raise
    if arr.dtype.kind == "O":
        return objects(arr, name, nan)
    # NumPy rounds integers beyond 2**53 in a list that holds floats too: the native side
    # looks at such a list again, and refuses it.
    return obj if arr.dtype == np.float64 and isinstance(obj, (list, tuple)) else arr


def frame(df, name, nan):
    """A data frame's four box columns, as box_columns picks them: as they are where they are
    plain NumPy columns of numbers; nullable ones converted exactly (Int64 to int64, never through
    float64); any others element by element, as an object array."""
    columns = box_columns(df.columns, name)
    if list(df.columns) != columns:
        df = df[columns]
    if not (hasattr(df, "dtypes") and hasattr(df, "iloc")):
        # Another library's frame: read as the array it gives.
        return read(np.asarray(df.to_numpy()), name, nan)
    dtypes = list(df.dtypes)
    if all(isinstance(d, np.dtype) and d.kind in "iuf" for d in dtypes):
        return df
    plain = [d if isinstance(d, np.dtype) else getattr(d, "numpy_dtype", None) for d in dtypes]
    if any(d is None or d.kind not in "iuf" for d in plain):
        return objects(df.to_numpy(dtype=object), name, nan)
    rows = np.zeros(len(df), bool)
    arrays = []
    for j, (given, numpy_dtype) in enumerate(zip(dtypes, plain)):
        column = df.iloc[:, j]
        if given is numpy_dtype:
            arrays.append(column.to_numpy())
            continue
        rows |= column.isna().to_numpy()
        fill = np.nan if numpy_dtype.kind == "f" else 0  # rows that resolve() replaces
        arrays.append(column.to_numpy(numpy_dtype, na_value=fill))
    import pandas
    return pandas.DataFrame(dict(enumerate(resolve(arrays, rows, nan))))


def masked(arr, nan):
    """A masked array's data, its masked elements missing values."""
    data, mask = np.ma.getdata(arr), np.ma.getmaskarray(arr)
    if data.ndim != 2 or not mask.any():
        return data
    return np.stack(resolve(list(data.T), mask.any(axis=1), nan), axis=1)


def objects(arr, name, nan):
    """An object array of numbers and missing values, as a list of rows (which the native side
    converts exactly, integers alone to int64 or uint64)."""
    if arr.size == 0:
        return arr.tolist()
    if arr.ndim != 2 or arr.shape[1] != 4:
        raise ValueError(f"{name} must have shape (n, 4), not {arr.shape}")
    missing = is_missing(arr)
    wrong = ~(missing | is_number(arr).astype(bool))
    if wrong.any():
        i, j = np.argwhere(wrong)[0]
        raise TypeError(f"{name} must hold integers or floating-point numbers, not"
                        f" {type(arr[i, j]).__name__}: box {i} holds {arr[i, j]!r}")
    return np.stack(resolve(list(arr.T), missing.any(axis=1), nan), axis=1).tolist()


is_number = np.frompyfunc(lambda v: isinstance(v, numbers.Real) and not isinstance(v, bool), 1, 1)
is_none_or_nan = np.frompyfunc(
    lambda v: v is None or (isinstance(v, (float, np.floating)) and v != v), 1, 1)


def is_missing(arr):
    """Where an object array holds None, a NaN, or (where pandas is loaded, as it is wherever its
    values exist) pd.NA or NaT."""
    pandas = sys.modules.get("pandas")
    if pandas is not None:
        return np.asarray(pandas.isna(arr), bool)
    return is_none_or_nan(arr).astype(bool)


def resolve(columns, rows, nan):
    """The four columns of a set with rows that hold missing values: those rows as EMPTY, unless
    nan is "raise", which raises Missing at the first row with a missing value or a NaN."""
    if not rows.any():
        return columns
    if nan == "raise":
        for c in columns:
            if c.dtype.kind == "f":
                rows = rows | np.isnan(c)
        raise Missing(int(rows.argmax()))
    # Copies: the columns may be the caller's own.
    columns = [c.copy() for c in columns]
    for c, value in zip(columns, EMPTY):
        c[rows] = value
    return columns


def explain_ragged(obj, name):
    """Raises ValueError naming the first row of obj that is not four numbers, if one is not."""
    try:
        rows = list(obj)
    except TypeError:
        return
    for i, row in enumerate(rows):
        size = length(row)
        nested = [v for v in row if length(v) is not None] if size == 4 else []
        what = (f"is {row!r}" if size is None else f"has {size}" if size != 4 else
                f"holds {nested[0]!r}" if nested else None)
        if what:
            raise ValueError(f"{name} must be rows of four numbers, but box {i} {what}") from None


def length(v):
    """len(v) for a sequence, None for a number, a string or anything else without one."""
    if isinstance(v, (str, bytes)):
        return None
    try:
        return len(v)
    except TypeError:
        return None
