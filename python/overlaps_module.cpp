// The Python module's native part: NumPy arrays of boxes to the counts of
// box_count.hpp, read where they lie whenever their layout allows.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <string>

#include "box_count.hpp"
#include "interruptible.hpp"

namespace py = pybind11;

namespace {

std::string str(py::handle h) { return py::str(h); }

// numpy.asarray makes float64 of a list whose integers no one of its
// integer dtypes holds (some negative, some of 2^63 or more), and of a list
// or data frame that mixes integers and floats, rounding every integer
// beyond 2^53 on the way. Integers alone are converted exactly instead, to
// uint64 or int64; a mix with integers beyond 2^53 is refused, as the count
// of two sets refuses an int64 array beside a float one. Only values of
// 2^53 or more can have been rounded, and only those are looked at again.
py::array exactly(py::handle obj, py::array arr, const char* name) {
    if (arr.dtype().kind() != 'f' || arr.itemsize() != 8 || py::isinstance<py::array>(obj))
        return arr;
    const py::module_ np = py::module_::import("numpy");
    const py::int_ limit(std::int64_t{1} << 53);
    const py::object abs = py::module_::import("builtins").attr("abs");
    const auto beyond = [&](py::handle v) { return limit < py::int_(abs(v)); };
    const auto refuse = [name](const char* what) {
        return py::type_error(std::string(name) + " mixes " + what +
                              ", and no dtype holds them all exactly: convert them to one");
    };
    if (py::hasattr(obj, "dtypes") && py::hasattr(obj, "iloc")) {
        // A data frame: its integer columns, each as it is kept.
        std::size_t j = 0;
        for (py::handle d : obj.attr("dtypes")) {
            const py::object column = obj.attr(
                "iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j++)];
            if (py::isinstance<py::dtype>(d) && py::len(column) > 0 &&
                (py::reinterpret_borrow<py::dtype>(d).kind() == 'i' ||
                 py::reinterpret_borrow<py::dtype>(d).kind() == 'u') &&
                (beyond(column.attr("min")()) || beyond(column.attr("max")())))
                throw refuse("integers beyond 2**53 with floats");
        }
        return arr;
    }
    const py::object big = np.attr("greater_equal")(np.attr("abs")(arr), py::float_(0x1p53));
    if (!py::cast<bool>(big.attr("any")())) return arr;
    const py::object integral = py::module_::import("numbers").attr("Integral");
    const py::object given = np.attr("asarray")(obj, py::arg("dtype") = "O");
    bool integers = true;
    for (py::handle v : given.attr("flat")) integers = integers && py::isinstance(v, integral);
    if (integers) {
        const py::int_ least = given.attr("min")(), greatest = given.attr("max")();
        if (least >= py::int_(0)) return np.attr("asarray")(obj, np.attr("uint64"));
        if (greatest <= py::int_(std::numeric_limits<std::int64_t>::max()))
            return np.attr("asarray")(obj, np.attr("int64"));
        throw refuse("negative integers with integers of 2**63 or more");
    }
    for (py::handle v : py::object(given[big]))
        if (py::isinstance(v, integral) && beyond(v))
            throw refuse("integers beyond 2**53 with floats");
    return arr;
}

// obj as an (n, 4) array that the counts read in place: native byte order,
// strides in whole elements and a dtype they take. Anything else is
// converted, where that is exact, or refused.
py::array as_boxes(py::handle obj, const char* name) {
    const py::module_ np = py::module_::import("numpy");
    py::array arr = np.attr("asarray")(obj);
    arr = exactly(obj, arr, name);
    const char kind = arr.dtype().kind();
    if (kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error(std::string(name) +
                             " must hold integers or floating-point numbers, not " +
                             str(arr.dtype()));
    if (kind == 'f' && arr.itemsize() > 8)
        throw py::type_error(std::string(name) + " has dtype " + str(arr.dtype()) +
                             ", which cannot be counted exactly: convert it to float64");
    if (kind == 'f' && arr.itemsize() < 4) arr = arr.attr("astype")(np.attr("float32"));
    if (!py::cast<bool>(arr.dtype().attr("isnative")))
        arr = arr.attr("astype")(arr.dtype().attr("newbyteorder")("="));
    if (arr.ndim() == 1 && arr.size() == 0) arr = arr.attr("reshape")(0, 4);
    if (arr.ndim() != 2 || arr.shape(1) != 4)
        throw py::value_error(std::string(name) + " must have shape (n, 4), not " +
                              str(arr.attr("shape")));
    // Read in place only where every element is aligned for its type.
    if (arr.strides(0) % arr.itemsize() != 0 || arr.strides(1) % arr.itemsize() != 0 ||
        reinterpret_cast<std::uintptr_t>(arr.data()) %
                static_cast<std::uintptr_t>(arr.itemsize()) !=
            0)
        arr = np.attr("ascontiguousarray")(arr);
    return arr;
}

// The boxes of arr, an array that as_boxes returned, of dtype T.
template <class T>
overlaps::box_view<T> view_of(const py::array& arr) {
    const auto* data = static_cast<const T*>(arr.data());
    const std::ptrdiff_t row = arr.strides(0) / arr.itemsize(),
                         col = arr.strides(1) / arr.itemsize();
    return {static_cast<std::size_t>(arr.shape(0)),
            {data, row},
            {data + col, row},
            {data + 2 * col, row},
            {data + 3 * col, row}};
}

// Calls f(T{}) for the C++ type T of arr's elements.
template <class F>
std::int64_t with_type(const py::array& arr, F f) {
    const char kind = arr.dtype().kind();
    switch (arr.itemsize()) {
        case 1:
            return kind == 'i' ? f(std::int8_t{}) : f(std::uint8_t{});
        case 2:
            return kind == 'i' ? f(std::int16_t{}) : f(std::uint16_t{});
        case 4:
            return kind == 'f' ? f(float{}) : kind == 'i' ? f(std::int32_t{}) : f(std::uint32_t{});
        default:
            return kind == 'f' ? f(double{}) : kind == 'i' ? f(std::int64_t{}) : f(std::uint64_t{});
    }
}

// The threads argument as a count: any integer from 0 up, where one over
// overlaps::max_threads means that many, but not a bool, which is no count.
unsigned thread_count(py::handle threads) {
    PyObject* index = PyBool_Check(threads.ptr()) ? nullptr : PyNumber_Index(threads.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        throw py::type_error("threads must be an int, not " +
                             str(py::type::handle_of(threads).attr("__name__")));
    }
    const auto count = py::reinterpret_steal<py::int_>(index);
    if (count < py::int_(0))
        throw py::type_error("threads must be a count from 0 up, not " + str(count));
    if (count > py::int_(overlaps::max_threads)) return overlaps::max_threads;
    return count.cast<unsigned>();
}

// Whether a count of n boxes may take long enough to be stopped: a thread
// for it costs less than a thousandth of its time.
bool long_count(std::size_t n) { return n >= std::size_t{1} << 16; }

std::int64_t count_pairs_py(py::handle obj, py::handle threads_arg) {
    const unsigned threads = thread_count(threads_arg);
    const py::array boxes = as_boxes(obj, "boxes");
    return with_type(boxes, [&](auto t) {
        const auto view = view_of<decltype(t)>(boxes);
        return interruptible(long_count(view.size), [&](stop_request* stop) {
            return count_box_pairs(view, on_threads(threads), stop);
        });
    });
}

std::int64_t count_pairs_between_py(py::handle obj, py::handle other_obj, py::handle threads_arg) {
    const unsigned threads = thread_count(threads_arg);
    py::array boxes = as_boxes(obj, "boxes"), others = as_boxes(other_obj, "others");
    // An empty set takes the other's dtype: it has no values to convert.
    if (boxes.size() == 0) boxes = as_boxes(boxes.attr("astype")(others.dtype()), "boxes");
    if (others.size() == 0) others = as_boxes(others.attr("astype")(boxes.dtype()), "others");
    if (!boxes.dtype().is(others.dtype())) {
        // One type for both, where it holds every value of each exactly.
        const py::dtype common =
            py::module_::import("numpy").attr("result_type")(boxes.dtype(), others.dtype());
        // Integers of 8 bytes become float64, exact within +-2^53; the
        // extremes are compared as Python integers, exactly.
        const py::int_ limit(std::int64_t{1} << 53), minus_limit(-(std::int64_t{1} << 53));
        for (const py::array* arr : {&boxes, &others})
            if (common.kind() == 'f' && arr->dtype().kind() != 'f' && arr->itemsize() > 4 &&
                arr->size() > 0 &&
                (py::int_(arr->attr("min")()) < minus_limit ||
                 py::int_(arr->attr("max")()) > limit))
                throw py::type_error("boxes (" + str(boxes.dtype()) + ") and others (" +
                                     str(others.dtype()) +
                                     ") have no common dtype that holds both exactly: "
                                     "convert them to one");
        boxes = as_boxes(boxes.attr("astype")(common), "boxes");
        others = as_boxes(others.attr("astype")(common), "others");
    }
    return with_type(boxes, [&](auto t) {
        const auto first = view_of<decltype(t)>(boxes), second = view_of<decltype(t)>(others);
        return interruptible(long_count(first.size + second.size), [&](stop_request* stop) {
            return count_box_pairs_between(first, second, on_threads(threads), stop);
        });
    });
}

}  // namespace

PYBIND11_MODULE(_overlaps, m) {
    m.doc() = "Counts of overlapping pairs of axis-parallel boxes.";
    m.attr("__version__") = OVERLAPS_VERSION;
    m.attr("MAX_THREADS") = overlaps::max_threads;
    m.def("count_pairs", &count_pairs_py, py::arg("boxes"), py::kw_only(), py::arg("threads") = 0,
          R"(count_pairs(boxes, *, threads=0) -> int

The number of unordered pairs of distinct boxes that overlap.

boxes is an array of shape (n, 4), or anything numpy.asarray turns into
one, of any integer or floating-point dtype: one row per box, in the order
x_low, y_low, x_high, y_high. Boxes are closed, so boxes that touch at an
edge or a corner overlap; a box whose low exceeds its high on either axis is
empty and overlaps nothing. The array is read where it lies, without a copy,
unless its byte order or strides need one.

threads sets how many threads count; 0, the default, means every CPU the
process may run on. No more are started than the work has parts for (one
for each 2**15 boxes or so), nor more than overlaps.MAX_THREADS (1024),
which any larger number means; a bool is refused with TypeError. The count
is the same for any number of threads, and other Python threads run while
it is made; they must not change the array meanwhile.

Raises ValueError for a shape other than (n, 4) or a NaN, TypeError for a
dtype that is neither integer nor floating point, or that cannot be counted
exactly (longdouble), and MemoryError when memory runs out.)");
    m.def("count_pairs_between", &count_pairs_between_py, py::arg("boxes"), py::arg("others"),
          py::kw_only(), py::arg("threads") = 0,
          R"(count_pairs_between(boxes, others, *, threads=0) -> int

The number of pairs of one box from boxes and one from others that overlap.

Both are arrays of boxes as count_pairs takes them. Arrays of two dtypes are
converted to their common one (numpy.result_type); TypeError is raised where
that would change a value (64-bit integers beyond 2**53 with floats, int64
with uint64). Raises as count_pairs does.)");
}
