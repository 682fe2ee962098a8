"""What the local calls read besides plain arrays: frames by name, nullable and object columns,
None and pandas' missing values, masked arrays; and what they refuse, with what to do instead.
Each input is counted against the same boxes as a plain int64, uint64 or float64 array."""

import itertools
import re
import sys

import numpy as np
import pytest

import overlaps

try:
    import pandas as pd
except ImportError:  # pragma: no cover - depends on the system
    pd = None
needs_pandas = pytest.mark.skipif(pd is None, reason="pandas is not installed")

NAMES = ["minx", "miny", "maxx", "maxy"]
BIG = 2**60  # where float64 holds only every 256th integer, so that a conversion through it shows


def base_boxes():
    """Twelve boxes in -3..3, so that ties, touching and empty boxes abound."""
    rng = np.random.default_rng(29)
    low = rng.integers(-3, 4, (12, 2))
    return np.hstack([low, low + rng.integers(-1, 4, (12, 2))])


B = base_boxes()
UB = (B + 3).astype(np.uint64) + np.uint64(2**63)  # the same boxes, beyond int64
NO_ROWS = np.zeros(len(B), bool)
MISSING = np.isin(np.arange(len(B)), [2, 7])  # the rows where the inputs below miss a value


def others_for(boxes):
    """A second set from the same values, in the same dtype: a few boxes, some turned inside
    out."""
    return np.vstack([boxes[5:9], boxes[:3][:, [2, 3, 0, 1]]])


# The calls, each on the input as one set: alone, as the first of two and as the second; and
# the words of a NaN error there.
CALLS = {
    "count_pairs": (lambda x, o, **kw: overlaps.count_pairs(x, **kw), ""),
    "count_each": (lambda x, o, **kw: overlaps.count_each(x, **kw), ""),
    "count_pairs_between": (
        lambda x, o, **kw: overlaps.count_pairs_between(x, o, **kw), " of the first set"),
    "count_each_between": (
        lambda x, o, **kw: overlaps.count_each_between(x, o, **kw), " of the first set"),
    "as others": (
        lambda x, o, **kw: overlaps.count_each_between(o, x, **kw), " of the second set"),
}


def expected(call, plain, gone, half_open):
    """The count of the plain array's boxes without the rows gone, which are no boxes at all;
    a count per box is 0 for each of those rows."""
    got = CALLS[call][0](plain[~gone], others_for(plain), half_open=half_open)
    if call in ("count_each", "count_each_between"):
        per_box = np.zeros(len(plain), np.int64)
        per_box[~gone] = got
        return per_box
    return got


def frame(boxes, columns=NAMES, **extra):
    """The boxes as a frame: by name in the order of columns, when they are the four names, else
    in their own order under the names given; any extra columns in between."""
    named = sorted(columns) == sorted(NAMES)
    df = pd.DataFrame({c: boxes[:, NAMES.index(c) if named else j] for j, c in enumerate(columns)})
    for i, (name, values) in enumerate(extra.items()):
        df.insert(min(2 * i, len(df.columns)), name, values)
    return df


def nullable(dtype, boxes=B, gone=NO_ROWS):
    """A frame of nullable columns of dtype, each of the rows gone missing a value in a column
    of its own."""
    def build():
        df = frame(boxes)
        for j, name in enumerate(NAMES):
            hole = gone & (np.arange(len(boxes)) % 4 == j)
            df[name] = pd.Series(boxes[:, j], dtype=dtype).mask(hole)
        return df, boxes, gone
    return build


def objects_with(missing, floats=False):
    """The boxes as an object array, missing a value in each of the rows of MISSING."""
    def build():
        boxes = B + 0.5 if floats else B
        arr = boxes.astype(object)
        arr[MISSING, 1] = missing
        return arr, boxes, MISSING
    return build


def nan_before_none():
    """An object array's NaN in row 1, before its None in the rows of MISSING."""
    arr, boxes, gone = objects_with(None, floats=True)()
    arr[1, 3] = float("nan")
    return arr, boxes, gone | (np.arange(len(B)) == 1)


def list_with_none():
    rows = [list(r) for r in B.tolist()]
    rows[2][3] = rows[7][0] = None
    return rows, B, MISSING


def masked():
    mask = np.zeros(B.shape, bool)
    mask[2, 0] = mask[7, 3] = True
    return np.ma.masked_array(B, mask), B, MISSING


def nan_before_missing():
    """A plain float column's NaN in row 1, before an Int64 column's missing values."""
    df = frame(B.astype(float))
    df.loc[1, "maxy"] = np.nan
    df["minx"] = pd.Series(B[:, 0], dtype="Int64").mask(MISSING)
    return df, B, MISSING | (np.arange(len(B)) == 1)


CASES = [pytest.param(f"frame in the order {' '.join(order)}", lambda order=order: (
    frame(B, order), B, NO_ROWS), marks=needs_pandas)
    for order in itertools.permutations(NAMES)] + [
    pytest.param(*case, marks=needs_pandas) for case in [
        ("frame with other columns", lambda: (
            frame(B, ["maxy", "minx", "maxx", "miny"], id=np.arange(12) * 7, kind=["a"] * 12,
                  when=pd.Timestamp("2020-01-01")), B, NO_ROWS)),
        ("frame of four other names", lambda: (frame(B, ["x0", "y0", "x1", "y1"]), B, NO_ROWS)),
        ("frame of four numbered columns", lambda: (pd.DataFrame(B), B, NO_ROWS)),
        ("frame of floats with NaN", lambda: (frame(np.where(
            MISSING[:, None] & (np.arange(4) == 2), np.nan, B)), B, MISSING)),
        ("frame of Int64", nullable("Int64", B + BIG)),
        ("frame of UInt64", nullable("UInt64", UB)),
        ("frame of Float64", nullable("Float64")),
        ("frame of Int64 with NA", nullable("Int64", B, MISSING)),
        ("frame of Int64 beyond 2**53 with NA", nullable("Int64", B + BIG, MISSING)),
        ("frame of UInt64 with NA", nullable("UInt64", UB, MISSING)),
        ("frame of Float64 with NA", nullable("Float64", B, MISSING)),
        ("frame of objects with None", lambda: (
            frame(B).astype(object).mask(MISSING[:, None] & (np.arange(4) == 1)), B, MISSING)),
        ("frame of a NaN before an NA", nan_before_missing),
        ("object array with pd.NA", lambda: objects_with(pd.NA)()),
        ("object array with NaT", lambda: objects_with(pd.NaT)()),
    ]] + [
    ("object array of integers", lambda: (B.astype(object), B, NO_ROWS)),
    ("object array of integers beyond 2**53", lambda: ((B + BIG).astype(object), B + BIG, NO_ROWS)),
    ("object array of floats", lambda: ((B + 0.5).astype(object), B + 0.5, NO_ROWS)),
    ("object array with None", objects_with(None)),
    ("object array of floats with None", objects_with(None, floats=True)),
    ("object array with NaN", objects_with(float("nan"))),
    ("object array with NaN before None", nan_before_none),
    ("list with None", list_with_none),
    ("masked array", masked),
]


@pytest.mark.parametrize("name, build", CASES, ids=lambda v: v if isinstance(v, str) else "")
def test_inputs_count_as_the_plain_array(name, build):
    """Under nan="empty" a row with a missing value (or a NaN) is no box; otherwise it is the
    NaN error at the first such row. The caller's data are left as they were."""
    given, plain, gone = build()
    before, others = repr(given), others_for(plain)
    for call, (count, words) in CALLS.items():
        for half_open in (False, True):
            want = expected(call, plain, gone, half_open)
            assert np.array_equal(count(given, others, half_open=half_open, nan="empty"), want)
            if gone.any():
                with pytest.raises(ValueError, match=f"^overlaps: box {np.argmax(gone)}{words}"
                                   " has a NaN coordinate$"):
                    count(given, others, half_open=half_open)
            else:
                assert np.array_equal(count(given, others, half_open=half_open), want), call
    assert repr(given) == before


class FakeGeoSeries:
    """What a GeoSeries shows of itself: its geometries' type and the frame of their bounds."""

    geom_type = "Polygon"

    def __init__(self, bounds):
        self.bounds = bounds

    @property
    def geometry(self):
        return self


class FakeGeoDataFrame(FakeGeoSeries):
    columns = ["name", "geometry"]

    def to_numpy(self):
        raise AssertionError("a GeoDataFrame's own columns are no boxes")


def big_frame(order, **dtypes):
    """The boxes beyond 2**53 as a frame whose y columns are floats, which would round x."""
    return frame(B + BIG, order, id=np.arange(12)).astype({"miny": float, "maxy": float, **dtypes})


REFUSED = [
    # Ragged rows, named.
    ("short row", lambda: [[0, 0, 1, 1], [0, 0, 1]], ValueError,
     "boxes must be rows of four numbers, but box 1 has 3"),
    ("long row", lambda: [[0, 0, 1, 1], [0, 0, 1, 1, 2]], ValueError, "but box 1 has 5"),
    ("short row with None", lambda: [(0, 0, None, 1), [0]], ValueError, "but box 1 has 1"),
    ("number for a row", lambda: [[0, 0, 1, 1], 7], ValueError, "but box 1 is 7"),
    ("row in a row", lambda: [[0, 0, 1, [1, 2]]], ValueError, "but box 0 holds [1, 2]"),
    # What is no number, with the box that holds it.
    ("string", lambda: np.array([[0, 0, 1, 1], [0, 0, "1", 1]], object), TypeError,
     "boxes must hold integers or floating-point numbers, not str: box 1 holds '1'"),
    ("one box of objects", lambda: np.array([0, 0, None, 1], object), ValueError,
     "boxes must have shape (n, 4), not (4,)"),
    ("three columns of objects", lambda: np.array([[0, 0, None]], object), ValueError,
     "boxes must have shape (n, 4), not (1, 3)"),
    # Geometries, with what to pass instead.
    ("GeoSeries", lambda: FakeGeoSeries(B), TypeError,
     "boxes is a FakeGeoSeries, and geometries are not boxes: pass its .bounds"),
    ("GeoDataFrame", lambda: FakeGeoDataFrame(B), TypeError,
     "boxes is a FakeGeoDataFrame, and geometries are not boxes: pass its .bounds"),
] + [pytest.param(*case, marks=needs_pandas) for case in [
    # Frames without their four columns.
    ("frame without maxy", lambda: frame(B, ["id", "minx", "miny", "maxx"]), ValueError,
     "boxes has columns minx, miny, maxx but not maxy: give all of minx, miny, maxx, maxy"),
    ("frame without two", lambda: frame(B, ["maxy", "minx"], a=1, b=2, c=3), ValueError,
     "boxes has columns minx, maxy but not miny, maxx"),
    ("frame of five unnamed", lambda: frame(B, ["a", "b", "c", "d"], e=1), ValueError,
     "or exactly four columns, not 5: e, a, b, c, d"),
    ("frame of three unnamed", lambda: frame(B[:, :3], ["a", "b", "c"]), ValueError,
     "or exactly four columns, not 3"),
    # Integers beyond 2**53 beside floats, refused however they come, not rounded.
    ("frame of big integers beside floats", lambda: big_frame(["maxx", "maxy", "minx", "miny"]),
     TypeError, "mixes integers beyond 2**53 with floats"),
    ("frame of big Int64 beside Float64", lambda: big_frame(NAMES, minx="Int64", maxy="Float64"),
     TypeError, "mixes integers beyond 2**53 with floats"),
    ("frame of big integer objects beside floats", lambda: big_frame(NAMES, minx=object),
     TypeError, "mixes integers beyond 2**53 with floats"),
    # Columns of no numbers.
    ("frame of times", lambda: frame(B).assign(minx=pd.Timestamp(0)), TypeError,
     "not Timestamp: box 0 holds Timestamp("),
    ("frame of bools", lambda: frame(B).assign(maxy=True), TypeError, "not bool: box 0 holds True"),
]]


@pytest.mark.parametrize("name, build, error, words", REFUSED,
                         ids=lambda v: v if isinstance(v, str) else "")
def test_refusals_say_what_to_do(name, build, error, words):
    given = build()
    for call, (count, _) in CALLS.items():
        with pytest.raises(error) as caught:
            count(given, B, nan="empty")
        assert re.sub("^boxes ", "others " if call == "as others" else "boxes ", words) in str(
            caught.value), call
    if name.startswith("Geo"):
        assert overlaps.count_pairs(given.bounds) == overlaps.count_pairs(B)


@pytest.mark.parametrize("boxes, others, words", [
    (np.where(np.arange(12)[:, None] == 3, np.nan, B), list_with_none()[0], "box 3 of the first"),
    (list_with_none()[0], np.where(np.arange(12)[:, None] == 0, np.nan, B), "box 2 of the first"),
    (B, list_with_none()[0], "box 2 of the second"),
    (B, masked()[0], "box 2 of the second"),
])
def test_nan_errors_name_the_first_row_of_both_sets(boxes, others, words):
    for count in (overlaps.count_pairs_between, overlaps.count_each_between):
        with pytest.raises(ValueError, match=f"^overlaps: {words} set has a NaN coordinate$"):
            count(boxes, others)


def test_positional_keywords_and_bad_policies_are_refused():
    for call in (lambda: overlaps.count_pairs(B, 2), lambda: overlaps.count_each(B, 2),
                 lambda: overlaps.count_pairs_between(B, B, 2),
                 lambda: overlaps.count_each_between(B, B, 2)):
        with pytest.raises(TypeError, match="positional argument"):
            call()
    # A missing value does not hide a policy that is no policy.
    with pytest.raises(ValueError, match='nan must be "raise" or "empty"'):
        overlaps.count_pairs(list_with_none()[0], nan="ignore")


def test_missing_values_without_pandas(monkeypatch):
    """Where pandas is not loaded, None and NaN are what an object array can miss."""
    monkeypatch.setitem(sys.modules, "pandas", None)
    for build in (list_with_none, objects_with(None), nan_before_none):
        given, plain, gone = build()
        assert np.array_equal(overlaps.count_each(given, nan="empty"),
                              expected("count_each", plain, gone, False))
        with pytest.raises(ValueError, match=f"^overlaps: box {np.argmax(gone)} has a NaN"):
            overlaps.count_pairs(given)


def test_dask_frames_are_read_by_name():
    dd = pytest.importorskip("dask.dataframe")
    given = dd.from_pandas(frame(B, ["maxy", "maxx", "minx", "miny"], id=np.arange(12)),
                           npartitions=3)
    assert overlaps.count_pairs(given) == overlaps.count_pairs(B)
    assert np.array_equal(overlaps.count_each(given), overlaps.count_each(B))
