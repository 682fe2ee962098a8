#include "dask_kernels.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The classes a copy may have in a cell, as the package numbers them.
constexpr std::size_t classes = 14;

template <class V>
using column = py::array_t<V, py::array::c_style>;

// A vector's elements as an array that owns them, without a copy.
template <class V>
py::array_t<V> owning(std::vector<V>&& v) {
    auto* const held = new std::vector<V>(std::move(v));
    const py::capsule owner(held, [](void* p) { delete static_cast<std::vector<V>*>(p); });
    return py::array_t<V>(static_cast<py::ssize_t>(held->size()), held->data(), owner);
}

// The levels of a grid: where each level's cells start in the numbering of
// all cells, the last entry the number of cells.
std::vector<std::int64_t> level_starts(std::int64_t grid) {
    std::vector<std::int64_t> starts{0};
    for (std::int64_t side = grid; side >= 1; side /= 2)
        starts.push_back(starts.back() + side * side);
    return starts;
}

struct placement {
    const std::int32_t *x0, *x1, *y0, *y1;
    const std::int8_t* own;
};

// Every copy of a block's boxes in the cells they meet, on their own level
// and each coarser one, as the package's copies() makes them and in the same
// order: by level, then by the step to the cell (the box's first cell, the
// next column, the next row, both), then by row. T is the boxes' type, which
// the cuts and the highest lower corners share.
template <class T>
py::tuple copies_of(const py::array& boxes, const placement& p, std::size_t n,
                    const py::array& lines_x, const py::array& lines_y, const py::array& highest,
                    std::int64_t grid, const column<bool>& met) {
    const auto* const data = static_cast<const T*>(boxes.data());
    const std::ptrdiff_t row = boxes.strides(0) / boxes.itemsize(),
                         col = boxes.strides(1) / boxes.itemsize();
    const T* const lines[] = {static_cast<const T*>(lines_x.data()),
                              static_cast<const T*>(lines_y.data())};
    const T* const high = highest.size() ? static_cast<const T*>(highest.data()) : nullptr;
    const std::vector<std::int64_t> starts = level_starts(grid);
    const bool* const meets = met.data();
    // Whether a box's high on the axis reaches beyond every lower corner that
    // can lie in column (or row) c of the level: the next cut, or the highest
    // lower corner past the last column.
    const auto reaches = [&](std::size_t i, int axis, std::int64_t c, int level) {
        if (grid == 1) return false;
        const T value = data[static_cast<std::ptrdiff_t>(i) * row + (2 + axis) * col];
        const std::int64_t last = ((c + 1) << level) - 1;
        return last < grid - 1 ? value >= lines[axis][last] : value > high[axis];
    };
    // Each level's copies by step, joined in the order of the steps once the
    // level is done: one pass over the boxes for each level.
    struct copies {
        std::vector<std::int32_t> index, cell;
        std::vector<std::int8_t> kind;
        void add(std::size_t i, std::int64_t at, int group, bool finer) {
            index.push_back(static_cast<std::int32_t>(i));
            cell.push_back(static_cast<std::int32_t>(at));
            kind.push_back(static_cast<std::int8_t>(2 * group + finer));
        }
        void append(const copies& c) {
            index.insert(index.end(), c.index.begin(), c.index.end());
            cell.insert(cell.end(), c.cell.begin(), c.cell.end());
            kind.insert(kind.end(), c.kind.begin(), c.kind.end());
        }
        void clear() {
            index.clear();
            cell.clear();
            kind.clear();
        }
    };
    copies out, steps[4];
    for (int level = 0; level + 1 < static_cast<int>(starts.size()); ++level) {
        const std::int64_t first = starts[static_cast<std::size_t>(level)],
                           end = starts[static_cast<std::size_t>(level) + 1];
        if (std::none_of(meets + first, meets + end, [](bool b) { return b; })) continue;
        const std::int64_t side = grid >> level;
        for (std::size_t i = 0; i < n; ++i) {
            if (p.own[i] > level) continue;
            const std::int64_t cx = p.x0[i] >> level, cy = p.y0[i] >> level,
                               at = first + cx * side + cy;
            const bool wide = (p.x1[i] >> level) > cx, tall = (p.y1[i] >> level) > cy,
                       finer = p.own[i] < level;
            const bool across = wide && reaches(i, 0, cx + 1, level),
                       up = tall && reaches(i, 1, cy + 1, level);
            // A box of a finer level goes only where one of this level's is.
            const auto add = [&](int step, std::int64_t to, int group) {
                if (!finer || meets[to]) steps[step].add(i, to, group, finer);
            };
            add(0, at, 0);
            if (wide) add(1, at + side, 1 + 4 * across);
            if (tall) add(2, at + 1, 2 + 4 * up);
            if (wide && tall) add(3, at + side + 1, 3 + (across && up));
        }
        for (copies& step : steps) {
            out.append(step);
            step.clear();
        }
    }
    return py::make_tuple(owning(std::move(out.index)), owning(std::move(out.cell)),
                          owning(std::move(out.kind)));
}

py::tuple copies_py(const py::array& boxes, const column<std::int32_t>& x0,
                    const column<std::int32_t>& x1, const column<std::int32_t>& y0,
                    const column<std::int32_t>& y1, const column<std::int8_t>& own,
                    const py::array& lines_x, const py::array& lines_y, const py::array& highest,
                    std::int64_t grid, const column<bool>& met) {
    const auto n = static_cast<std::size_t>(own.size());
    if (boxes.ndim() != 2 || boxes.shape(1) != 4 || static_cast<std::size_t>(boxes.shape(0)) != n ||
        x0.size() != own.size() || x1.size() != own.size() || y0.size() != own.size() ||
        y1.size() != own.size())
        throw py::value_error("the boxes and their placement must have as many rows");
    const auto levels = level_starts(grid);
    if (grid < 1 || (grid & (grid - 1)) || met.size() != levels.back() ||
        lines_x.size() != grid - 1 || lines_y.size() != grid - 1 ||
        (n && grid > 1 && highest.size() != 2))
        throw py::value_error("the cuts and the cells met must be the grid's");
    for (const py::array* a : {&lines_x, &lines_y, &highest})
        if (a->size() && !a->dtype().equal(boxes.dtype()))
            throw py::type_error("the cuts must have the boxes' dtype");
    const py::array lx = py::array::ensure(lines_x, py::array::c_style),
                    ly = py::array::ensure(lines_y, py::array::c_style),
                    hi = py::array::ensure(highest, py::array::c_style);
    const placement p{x0.data(), x1.data(), y0.data(), y1.data(), own.data()};
    const auto level_count = static_cast<std::int64_t>(levels.size()) - 1;
    for (std::size_t i = 0; i < n; ++i)
        if (std::min({p.x0[i], p.x1[i], p.y0[i], p.y1[i]}) < 0 ||
            std::max({p.x0[i], p.x1[i], p.y0[i], p.y1[i]}) >= grid || p.own[i] < 0 ||
            p.own[i] >= level_count)
            throw py::value_error("a box's placement is outside the grid");
    const char kind = boxes.dtype().kind();
    switch (boxes.itemsize()) {
        case 4:
            if (kind == 'f') return copies_of<float>(boxes, p, n, lx, ly, hi, grid, met);
            if (kind == 'i') return copies_of<std::int32_t>(boxes, p, n, lx, ly, hi, grid, met);
            if (kind == 'u') return copies_of<std::uint32_t>(boxes, p, n, lx, ly, hi, grid, met);
            break;
        case 8:
            if (kind == 'f') return copies_of<double>(boxes, p, n, lx, ly, hi, grid, met);
            if (kind == 'i') return copies_of<std::int64_t>(boxes, p, n, lx, ly, hi, grid, met);
            if (kind == 'u') return copies_of<std::uint64_t>(boxes, p, n, lx, ly, hi, grid, met);
            break;
        case 2:
            if (kind == 'i') return copies_of<std::int16_t>(boxes, p, n, lx, ly, hi, grid, met);
            if (kind == 'u') return copies_of<std::uint16_t>(boxes, p, n, lx, ly, hi, grid, met);
            break;
        case 1:
            if (kind == 'i') return copies_of<std::int8_t>(boxes, p, n, lx, ly, hi, grid, met);
            if (kind == 'u') return copies_of<std::uint8_t>(boxes, p, n, lx, ly, hi, grid, met);
            break;
    }
    throw py::type_error("the boxes must be of integers or floats");
}

// The copies that their cells need, ordered by cell in one counting sort
// that keeps their order within a cell: their indices, their classes, and
// where each cell's copies start (the last entry, how many are kept).
template <class C>
py::tuple route_of(const C* cell, const column<std::int8_t>& kind,
                   const column<std::int32_t>& index, const column<bool>& needed) {
    const auto n = static_cast<std::size_t>(kind.size());
    const auto cells = static_cast<std::size_t>(needed.shape(0));
    const bool* const need = needed.data();
    const std::int8_t* const k = kind.data();
    const std::int32_t* const at = index.data();
    std::vector<std::int64_t> starts(cells + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<std::size_t>(cell[i]);
        if (c >= cells || static_cast<std::size_t>(k[i]) >= classes)
            throw py::value_error("a copy's cell or class is out of range");
        starts[c + 1] += need[c * classes + static_cast<std::size_t>(k[i])];
    }
    for (std::size_t c = 0; c < cells; ++c) starts[c + 1] += starts[c];
    std::vector<std::int32_t> sorted(static_cast<std::size_t>(starts[cells]));
    std::vector<std::int8_t> classes_of(sorted.size());
    std::vector<std::int64_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<std::size_t>(cell[i]);
        if (!need[c * classes + static_cast<std::size_t>(k[i])]) continue;
        const auto to = static_cast<std::size_t>(next[c]++);
        sorted[to] = at[i];
        classes_of[to] = k[i];
    }
    return py::make_tuple(owning(std::move(sorted)), owning(std::move(classes_of)),
                          owning(std::move(starts)));
}

py::tuple route_py(const py::array& cell, const column<std::int8_t>& kind,
                   const column<std::int32_t>& index, const column<bool>& needed) {
    if (cell.ndim() != 1 || cell.size() != kind.size() || index.size() != kind.size())
        throw py::value_error("the copies' cells, classes and indices must be as many");
    if (needed.ndim() != 2 || needed.shape(1) != static_cast<py::ssize_t>(classes))
        throw py::value_error("needed must have a row of classes for each cell");
    const py::array c = py::array::ensure(cell, py::array::c_style);
    if (c.dtype().equal(py::dtype::of<std::int16_t>()))
        return route_of(static_cast<const std::int16_t*>(c.data()), kind, index, needed);
    if (c.dtype().equal(py::dtype::of<std::int32_t>()))
        return route_of(static_cast<const std::int32_t*>(c.data()), kind, index, needed);
    throw py::type_error("the copies' cells must be int16 or int32");
}

}  // namespace

void def_dask_kernels(py::module_& m) {
    m.def("_copies", &copies_py, py::arg("boxes"), py::arg("x0"), py::arg("x1"), py::arg("y0"),
          py::arg("y1"), py::arg("own"), py::arg("lines_x"), py::arg("lines_y"), py::arg("highest"),
          py::arg("grid"), py::arg("met"));
    m.def("_route", &route_py, py::arg("cell"), py::arg("kind"), py::arg("index"),
          py::arg("needed"));
}
