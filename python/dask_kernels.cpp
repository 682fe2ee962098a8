#include "dask_kernels.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "element_type.hpp"
#include "kernel_arrays.hpp"

namespace py = pybind11;

namespace {

// The classes a copy may have in a cell, as the package numbers them.
constexpr std::size_t classes = 14;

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

// The boxes, an array (n, 4), and their cuts, of the same dtype, the grid's
// grid - 1 on each axis, each as a contiguous array.
void check_cuts(const py::array& boxes, const py::array& lines_x, const py::array& lines_y,
                std::int64_t grid) {
    if (boxes.ndim() != 2 || boxes.shape(1) != 4)
        throw py::value_error("the boxes must have shape (n, 4)");
    const char kind = boxes.dtype().kind();
    if (!(kind == 'i' || kind == 'u' || (kind == 'f' && boxes.itemsize() >= 4)))
        throw py::type_error("the boxes must be of integers or floats");
    if (grid < 1 || (grid & (grid - 1)) || lines_x.size() != grid - 1 || lines_y.size() != grid - 1)
        throw py::value_error("the cuts must be the grid's");
    for (const py::array* a : {&lines_x, &lines_y})
        if (a->size() && !a->dtype().equal(boxes.dtype()))
            throw py::type_error("the cuts must have the boxes' dtype");
}

// Each box's columns and rows on the finest level, first and last, as the
// package's place() finds them (the cuts at or below a lower corner, and at
// or below an upper one, or below it where the boxes are half-open), and its
// own level, the finest on which it meets at most two columns and two rows.
template <class T>
py::tuple place_of(const py::array& boxes, const T* lines_x, const T* lines_y, std::int64_t grid,
                   bool half_open) {
    const auto n = static_cast<std::size_t>(boxes.shape(0));
    const auto* const data = static_cast<const T*>(boxes.data());
    const std::ptrdiff_t row = boxes.strides(0) / boxes.itemsize(),
                         col = boxes.strides(1) / boxes.itemsize();
    int top = 0;
    while ((std::int64_t{2} << top) <= grid) ++top;
    // How many of the grid - 1 cuts lie below the value, or at it too: a
    // search of log2(grid) steps without branches, its compare known when
    // the pass is compiled.
    const auto below = [grid](const T* lines, T value, auto at_too) {
        std::int64_t at = 0;
        for (std::int64_t step = grid / 2; step > 0; step /= 2) {
            const T cut = lines[at + step - 1];
            if constexpr (decltype(at_too)::value)
                at += cut <= value ? step : 0;
            else
                at += cut < value ? step : 0;
        }
        return static_cast<std::int32_t>(at);
    };
    column<std::int32_t> x0(static_cast<py::ssize_t>(n)), x1(static_cast<py::ssize_t>(n)),
        y0(static_cast<py::ssize_t>(n)), y1(static_cast<py::ssize_t>(n));
    column<std::int8_t> own(static_cast<py::ssize_t>(n));
    std::int32_t *a = x0.mutable_data(), *c = x1.mutable_data(), *b = y0.mutable_data(),
                 *d = y1.mutable_data();
    std::int8_t* const level = own.mutable_data();
    const auto pass = [&](auto closed) {
        const std::true_type at_too;
        for (std::size_t i = 0; i < n; ++i) {
            const T* const box = data + static_cast<std::ptrdiff_t>(i) * row;
            a[i] = below(lines_x, box[0], at_too);
            b[i] = below(lines_y, box[col], at_too);
            c[i] = below(lines_x, box[2 * col], closed);
            d[i] = below(lines_y, box[3 * col], closed);
            int v = 0;
            for (int l = 0; l < top; ++l)
                v += ((c[i] >> l) - (a[i] >> l) > 1) || ((d[i] >> l) - (b[i] >> l) > 1);
            level[i] = static_cast<std::int8_t>(v);
        }
    };
    {
        // The passes touch no Python object, so other threads run meanwhile.
        const py::gil_scoped_release unlocked;
        if (half_open)
            pass(std::false_type{});
        else
            pass(std::true_type{});
    }
    return py::make_tuple(x0, x1, y0, y1, own);
}

py::tuple place_py(const py::array& boxes, const py::array& lines_x, const py::array& lines_y,
                   std::int64_t grid, bool half_open) {
    check_cuts(boxes, lines_x, lines_y, grid);
    const py::array lx = py::array::ensure(lines_x, py::array::c_style),
                    ly = py::array::ensure(lines_y, py::array::c_style);
    return with_type(boxes, [&](auto t) {
        using T = decltype(t);
        return place_of<T>(boxes, static_cast<const T*>(lx.data()),
                           static_cast<const T*>(ly.data()), grid, half_open);
    });
}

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
    {
        const py::gil_scoped_release unlocked;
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
    }
    return py::make_tuple(owning(std::move(out.index)), owning(std::move(out.cell)),
                          owning(std::move(out.kind)));
}

// The placement of n boxes on a grid, checked to lie on it.
placement placed(const column<std::int32_t>& x0, const column<std::int32_t>& x1,
                 const column<std::int32_t>& y0, const column<std::int32_t>& y1,
                 const column<std::int8_t>& own, std::size_t n, std::int64_t grid) {
    for (const py::ssize_t size : {x0.size(), x1.size(), y0.size(), y1.size(), own.size()})
        if (static_cast<std::size_t>(size) != n)
            throw py::value_error("the boxes and their placement must have as many rows");
    const placement p{x0.data(), x1.data(), y0.data(), y1.data(), own.data()};
    const auto levels = static_cast<std::int64_t>(level_starts(grid).size()) - 1;
    for (std::size_t i = 0; i < n; ++i)
        if (std::min({p.x0[i], p.x1[i], p.y0[i], p.y1[i]}) < 0 ||
            std::max({p.x0[i], p.x1[i], p.y0[i], p.y1[i]}) >= grid || p.own[i] < 0 ||
            p.own[i] >= levels)
            throw py::value_error("a box's placement is outside the grid");
    return p;
}

// Which cells of each level the boxes of that level meet, by the cells'
// numbers.
py::array_t<bool> meets_py(const column<std::int32_t>& x0, const column<std::int32_t>& x1,
                           const column<std::int32_t>& y0, const column<std::int32_t>& y1,
                           const column<std::int8_t>& own, std::int64_t grid) {
    if (grid < 1 || (grid & (grid - 1))) throw py::value_error("the grid must be a power of two");
    const auto n = static_cast<std::size_t>(own.size());
    const placement p = placed(x0, x1, y0, y1, own, n, grid);
    const std::vector<std::int64_t> starts = level_starts(grid);
    column<bool> met(static_cast<py::ssize_t>(starts.back()));
    bool* const out = met.mutable_data();
    std::fill(out, out + starts.back(), false);
    {
        const py::gil_scoped_release unlocked;
        for (std::size_t i = 0; i < n; ++i) {
            const int v = p.own[i];
            const std::int64_t side = grid >> v, first = starts[static_cast<std::size_t>(v)];
            for (const std::int64_t ux : {p.x0[i] >> v, p.x1[i] >> v})
                for (const std::int64_t uy : {p.y0[i] >> v, p.y1[i] >> v})
                    out[first + ux * side + uy] = true;
        }
    }
    return met;
}

py::tuple copies_py(const py::array& boxes, const column<std::int32_t>& x0,
                    const column<std::int32_t>& x1, const column<std::int32_t>& y0,
                    const column<std::int32_t>& y1, const column<std::int8_t>& own,
                    const py::array& lines_x, const py::array& lines_y, const py::array& highest,
                    std::int64_t grid, const column<bool>& met) {
    check_cuts(boxes, lines_x, lines_y, grid);
    const auto n = static_cast<std::size_t>(boxes.shape(0));
    const placement p = placed(x0, x1, y0, y1, own, n, grid);
    if (met.size() != level_starts(grid).back())
        throw py::value_error("the cells met must be the grid's");
    if (n && grid > 1 && (highest.size() != 2 || !highest.dtype().equal(boxes.dtype())))
        throw py::value_error("the highest lower corners must be two of the boxes' dtype");
    const py::array lx = py::array::ensure(lines_x, py::array::c_style),
                    ly = py::array::ensure(lines_y, py::array::c_style),
                    hi = py::array::ensure(highest, py::array::c_style);
    return with_type(
        boxes, [&](auto t) { return copies_of<decltype(t)>(boxes, p, n, lx, ly, hi, grid, met); });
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
    std::vector<std::int32_t> sorted;
    std::vector<std::int8_t> classes_of;
    {
        const py::gil_scoped_release unlocked;
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<std::size_t>(cell[i]);
            if (c >= cells || static_cast<std::size_t>(k[i]) >= classes)
                throw py::value_error("a copy's cell or class is out of range");
            starts[c + 1] += need[c * classes + static_cast<std::size_t>(k[i])];
        }
        for (std::size_t c = 0; c < cells; ++c) starts[c + 1] += starts[c];
        sorted.resize(static_cast<std::size_t>(starts[cells]));
        classes_of.resize(sorted.size());
        std::vector<std::int64_t> next(starts.begin(), starts.end() - 1);
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<std::size_t>(cell[i]);
            if (!need[c * classes + static_cast<std::size_t>(k[i])]) continue;
            const auto to = static_cast<std::size_t>(next[c]++);
            sorted[to] = at[i];
            classes_of[to] = k[i];
        }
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
    m.def("_place", &place_py, py::arg("boxes"), py::arg("lines_x"), py::arg("lines_y"),
          py::arg("grid"), py::arg("half_open"));
    m.def("_meets", &meets_py, py::arg("x0"), py::arg("x1"), py::arg("y0"), py::arg("y1"),
          py::arg("own"), py::arg("grid"));
    m.def("_copies", &copies_py, py::arg("boxes"), py::arg("x0"), py::arg("x1"), py::arg("y0"),
          py::arg("y1"), py::arg("own"), py::arg("lines_x"), py::arg("lines_y"), py::arg("highest"),
          py::arg("grid"), py::arg("met"));
    m.def("_route", &route_py, py::arg("cell"), py::arg("kind"), py::arg("index"),
          py::arg("needed"));
}
