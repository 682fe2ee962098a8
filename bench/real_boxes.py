"""Writes the world's coastlines as boxes, one for every edge of their polygons, to a .npy file.

    /usr/bin/python3 bench/real_boxes.py [--coast FILE] [--out FILE.npy]

The coastlines are those of Debian's package gmt-gshhg-full (`apt-get install gmt-gshhg-full`),
read with h5py (`apt-get install python3-h5py`): the full-resolution shorelines of every ocean,
lake and island, 10,995,687 points in 214,376 segments, the segments cut at the edges of bins of
one degree of longitude and latitude. Each point is stored as two 16-bit offsets from its bin's
south-west corner, in 1/65535 of the bin's side; here a point's coordinates are those offsets plus
65535 times its bin's column and row from the south-west corner of the world, so a degree is 65535
units, longitudes 0 to 360 degrees east run from 0 to 23,592,600 and latitudes -90 to 90 from 0 to
11,796,300, exactly as stored.

One box per edge, the segment between two consecutive points of a segment (10,781,311 boxes), its
corners the edge's ends' least and greatest coordinates: a layer such as an index of a map's lines
holds, millions of small and mostly thin boxes, crowded along the coasts and absent from the open
sea and the continents' inside, each touching the boxes of the edges either side of it. A box per
polygon (188,612, from a few metres to a continent) would be too few to time, and one per segment
mostly follows the bins' grid. The file is n by 4 int32, rows (x1, y1, x2, y2), in the order of the
bins (from the north-west, row by row) and of the points within each; the default is
bench/data/coast_edges.npy, for `bench/dask_bench.py --boxes`.
"""

import argparse
import pathlib

import h5py
import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent


def edges(path):
    """The boxes of every edge of the coastlines in the binned file at path."""
    with h5py.File(path, "r") as f:
        def read(name):
            return f[name][...]

        side = int(read("Bin_size_in_minutes")[0])
        columns = int(read("N_bins_in_360_longitude_range")[0])
        rows = int(read("N_bins_in_180_degree_latitude_range")[0])
        if side * columns != 360 * 60 or side * rows != 180 * 60:
            raise SystemExit(f"real_boxes.py: bins of {side} minutes do not cover the world")
        points = int(read("N_points_in_file")[0])
        # The offsets are unsigned, in 1/65535 of a bin's side.
        dx = read("Relative_longitude_from_SW_corner_of_bin").view(np.uint16).astype(np.int64)
        dy = read("Relative_latitude_from_SW_corner_of_bin").view(np.uint16).astype(np.int64)
        first = read("Id_of_first_point_in_a_segment").astype(np.int64)
        segments_in_bin = read("N_segments_in_a_bin").astype(np.int64)
    if len(dx) != points or np.any(np.diff(first) <= 0):
        raise SystemExit("real_boxes.py: the segments do not hold the points in order")
    # Each point's bin, numbered from the north-west corner row by row, and so its corner.
    lengths = np.diff(np.append(first, points))
    point_bin = np.repeat(np.repeat(np.arange(columns * rows), segments_in_bin), lengths)
    x = point_bin % columns * 65535 + dx
    y = (rows - 1 - point_bin // columns) * 65535 + dy
    # An edge from each point to the next, but from a segment's last point to no other.
    last = np.zeros(points, bool)
    last[first[1:] - 1] = True
    last[-1] = True
    start = np.flatnonzero(~last)
    ends = np.stack([x[start], y[start], x[start + 1], y[start + 1]])
    boxes = np.stack([np.minimum(ends[0], ends[2]), np.minimum(ends[1], ends[3]),
                      np.maximum(ends[0], ends[2]), np.maximum(ends[1], ends[3])], 1)
    return boxes.astype(np.int32)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--coast", default="/usr/share/gmt-gshhg/binned_GSHHS_f.nc")
    parser.add_argument("--out", default=str(ROOT / "bench" / "data" / "coast_edges.npy"))
    args = parser.parse_args()
    boxes = edges(args.coast)
    pathlib.Path(args.out).parent.mkdir(parents=True, exist_ok=True)
    np.save(args.out, boxes)
    widths = boxes[:, 2:] - boxes[:, :2]
    print(f"{len(boxes)} boxes to {args.out}; median sides {np.median(widths, 0)}, largest "
          f"{widths.max(0)}, degenerate {np.mean(np.any(widths == 0, 1)):.3f}")


if __name__ == "__main__":
    main()
