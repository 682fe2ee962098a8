// The Python module's native part: NumPy arrays of boxes to the library's
// counts, read where they lie whenever their layout allows.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <overlaps/overlaps.hpp>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "dask_kernels.hpp"
#include "element_type.hpp"
#include "interruptible.hpp"
#include "strip_kernels.hpp"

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

// Refuses arr, an array of objects, where it holds an integer that no
// integer dtype holds: for that, numpy.asarray made objects of a list of
// integers.
void refuse_wide_integers(const py::array& arr, const char* name) {
    const py::object integral = py::module_::import("numbers").attr("Integral");
    const py::int_ least(std::numeric_limits<std::int64_t>::min()),
        greatest(std::numeric_limits<std::uint64_t>::max());
    for (py::handle v : arr.attr("flat")) {
        if (!py::isinstance(v, integral)) continue;
        const py::int_ i(py::reinterpret_borrow<py::object>(v));
        if (i < least || i > greatest)
            throw py::type_error(std::string(name) +
                                 " holds an integer beyond the 64-bit range: " + str(i));
    }
}

// obj as an (n, 4) array that the counts read in place: native byte order,
// strides in whole elements and a dtype they take. Anything else is
// converted, where that is exact, or refused.
py::array as_boxes(py::handle obj, const char* name) {
    const py::module_ np = py::module_::import("numpy");
    py::array arr = np.attr("asarray")(obj);
    arr = exactly(obj, arr, name);
    const char kind = arr.dtype().kind();
    if (kind == 'O') refuse_wide_integers(arr, name);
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

// The name of obj's type, as Python's own messages give it.
std::string type_name(py::handle obj) { return str(py::type::handle_of(obj).attr("__name__")); }

// The threads argument as a count: any integer from 0 up, where one over
// overlaps::max_threads means that many, but not a bool, which is no count.
unsigned thread_count(py::handle threads) {
    PyObject* index = PyBool_Check(threads.ptr()) ? nullptr : PyNumber_Index(threads.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        throw py::type_error("threads must be an int, not " + type_name(threads));
    }
    const auto count = py::reinterpret_steal<py::int_>(index);
    if (count < py::int_(0))
        throw py::value_error("threads must be a count from 0 up (0: every CPU), not " +
                              str(count));
    if (count > py::int_(overlaps::max_threads)) return overlaps::max_threads;
    return count.cast<unsigned>();
}

// Whether a count of n boxes may take long enough to be stopped: a thread
// for it costs less than a thousandth of its time.
bool long_count(std::size_t n) { return n >= std::size_t{1} << 16; }

// The half_open argument: True or False, or NumPy's bool_, but nothing
// that merely has a truth value.
bool is_half_open(py::handle half_open) {
    if (PyBool_Check(half_open.ptr())) return half_open.ptr() == Py_True;
    if (py::isinstance(half_open, py::module_::import("numpy").attr("bool_")))
        return py::cast<bool>(half_open);
    throw py::type_error("half_open must be True or False, not " + str(py::repr(half_open)));
}

// The keywords that every call takes, as the counts' options. Called first
// by every count: the calling thread's runtime data is made here, before
// anything can be thrown (see thread_may_throw).
overlaps::options options_from(py::handle threads, py::handle half_open, py::handle nan) {
    thread_may_throw();
    overlaps::options opts;
    opts.threads = thread_count(threads);
    opts.topology =
        is_half_open(half_open) ? overlaps::topology::half_open : overlaps::topology::closed;
    const bool is_str = py::isinstance<py::str>(nan);
    if (is_str && str(nan) == "raise")
        opts.nan = overlaps::nan_policy::raise;
    else if (is_str && str(nan) == "empty")
        opts.nan = overlaps::nan_policy::empty;
    else
        throw py::value_error("nan must be \"raise\" or \"empty\", not " + str(py::repr(nan)));
    return opts;
}

// Both sets as arrays of one dtype, where one holds every value of each
// exactly; an empty set takes the other's dtype, having no values to
// convert.
std::pair<py::array, py::array> as_two_sets(py::handle obj, py::handle other_obj) {
    py::array boxes = as_boxes(obj, "boxes"), others = as_boxes(other_obj, "others");
    if (boxes.size() == 0) boxes = as_boxes(boxes.attr("astype")(others.dtype()), "boxes");
    if (others.size() == 0) others = as_boxes(others.attr("astype")(boxes.dtype()), "others");
    if (boxes.dtype().is(others.dtype())) return {boxes, others};
    const py::dtype common =
        py::module_::import("numpy").attr("result_type")(boxes.dtype(), others.dtype());
    // Integers of 8 bytes become float64, exact within +-2^53; the extremes
    // are compared as Python integers, exactly.
    const py::int_ limit(std::int64_t{1} << 53), minus_limit(-(std::int64_t{1} << 53));
    for (const py::array* arr : {&boxes, &others})
        if (common.kind() == 'f' && arr->dtype().kind() != 'f' && arr->itemsize() > 4 &&
            arr->size() > 0 &&
            (py::int_(arr->attr("min")()) < minus_limit || py::int_(arr->attr("max")()) > limit))
            throw py::type_error("boxes (" + str(boxes.dtype()) + ") and others (" +
                                 str(others.dtype()) +
                                 ") have no common dtype that holds both exactly: "
                                 "convert them to one");
    return {as_boxes(boxes.attr("astype")(common), "boxes"),
            as_boxes(others.attr("astype")(common), "others")};
}

std::int64_t count_pairs_py(py::handle obj, py::handle threads, py::handle half_open,
                            py::handle nan) {
    const overlaps::options opts = options_from(threads, half_open, nan);
    const py::array boxes = as_boxes(obj, "boxes");
    return with_type(boxes, [&](auto t) {
        const auto view = view_of<decltype(t)>(boxes);
        return interruptible(long_count(view.size), [view, opts](std::stop_token stop) {
            return overlaps::count_pairs(view, opts, std::move(stop));
        });
    });
}

std::int64_t count_pairs_between_py(py::handle obj, py::handle other_obj, py::handle threads,
                                    py::handle half_open, py::handle nan) {
    const overlaps::options opts = options_from(threads, half_open, nan);
    // Plain names, not a structured binding, which clang 14 cannot capture.
    const std::pair<py::array, py::array> arrays = as_two_sets(obj, other_obj);
    const py::array &boxes = arrays.first, &others = arrays.second;
    return with_type(boxes, [&](auto t) {
        const auto first = view_of<decltype(t)>(boxes), second = view_of<decltype(t)>(others);
        return interruptible(
            long_count(first.size + second.size), [first, second, opts](std::stop_token stop) {
                return overlaps::count_pairs_between(first, second, opts, std::move(stop));
            });
    });
}

// A count for every row of boxes, written into the array returned.
py::array_t<std::int64_t> count_each_py(py::handle obj, py::handle threads, py::handle half_open,
                                        py::handle nan) {
    const overlaps::options opts = options_from(threads, half_open, nan);
    const py::array boxes = as_boxes(obj, "boxes");
    py::array_t<std::int64_t> out(boxes.shape(0));
    const std::span<std::int64_t> counts(out.mutable_data(), static_cast<std::size_t>(out.size()));
    with_type(boxes, [&](auto t) {
        const auto view = view_of<decltype(t)>(boxes);
        return interruptible(long_count(view.size), [view, counts, opts](std::stop_token stop) {
            overlaps::count_each(view, counts, opts, std::move(stop));
            return std::int64_t{0};
        });
    });
    return out;
}

py::array_t<std::int64_t> count_each_between_py(py::handle obj, py::handle other_obj,
                                                py::handle threads, py::handle half_open,
                                                py::handle nan) {
    const overlaps::options opts = options_from(threads, half_open, nan);
    // Plain names, not a structured binding, which clang 14 cannot capture.
    const std::pair<py::array, py::array> sets = as_two_sets(obj, other_obj);
    const py::array &boxes = sets.first, &others = sets.second;
    py::array_t<std::int64_t> out(boxes.shape(0));
    const std::span<std::int64_t> counts(out.mutable_data(), static_cast<std::size_t>(out.size()));
    with_type(boxes, [&](auto t) {
        const auto first = view_of<decltype(t)>(boxes), second = view_of<decltype(t)>(others);
        return interruptible(long_count(first.size + second.size), [first, second, counts,
                                                                    opts](std::stop_token stop) {
            overlaps::count_each_between(first, second, counts, opts, std::move(stop));
            return std::int64_t{0};
        });
    });
    return out;
}

// Defines the count f, whose arguments are the sets, then the keywords that
// every count takes.
template <class F, class... Sets>
void def_count(py::module_& m, const char* name, F f, const char* doc, Sets... sets) {
    m.def(name, f, sets..., py::kw_only(), py::arg("threads") = 0, py::arg("half_open") = false,
          py::arg("nan") = "raise", doc);
}

// The pairs of one set or two, listed into a (2, k) array made once the
// listing knows k, before it lists them, so that one too large raises
// MemoryError before they are listed. The rows are the listing's own until
// it returns them, freed with it if a Ctrl-C ends this call first, and then
// the array's.
template <class T>
py::array_t<std::int64_t> pairs_of(std::span<const overlaps::box_view<T>> sets,
                                   const overlaps::options& opts) {
    std::size_t n = 0;
    for (const auto& v : sets) n += v.size;
    // The listing's own copies of the views, which it reads after a Ctrl-C
    // has ended this call, until it lets go.
    const std::vector<overlaps::box_view<T>> views(sets.begin(), sets.end());
    // From malloc, which says when it cannot give the memory (as a
    // sanitizer's operator new does not: it ends the process).
    struct freed {
        void operator()(std::int64_t* p) const { std::free(p); }
    };
    struct rows {
        std::unique_ptr<std::int64_t, freed> slots;
        std::size_t pairs = 0;
    };
    rows made = interruptible(long_count(n), [views, opts](std::stop_token stop) {
        rows r;
        const overlaps::pair_slots slots = [&r](std::size_t k) {
            if (k > std::numeric_limits<std::size_t>::max() / (2 * sizeof(std::int64_t)))
                throw std::bad_alloc();
            void* const p = std::malloc(std::max<std::size_t>(2 * k, 1) * sizeof(std::int64_t));
            if (p == nullptr) throw std::bad_alloc();
            r.slots.reset(static_cast<std::int64_t*>(p));
            r.pairs = k;
            return std::span<std::int64_t>(r.slots.get(), 2 * k);
        };
        if (views.size() == 1)
            overlaps::pairs_into(views[0], slots, opts, std::move(stop));
        else
            overlaps::pairs_between_into(views[0], views[1], slots, opts, std::move(stop));
        return r;
    });
    std::int64_t* const data = made.slots.get();
    const py::capsule owner(data, [](void* p) { std::free(p); });
    made.slots.release();
    return py::array_t<std::int64_t>({py::ssize_t{2}, static_cast<py::ssize_t>(made.pairs)}, data,
                                     owner);
}

py::array_t<std::int64_t> pairs_py(py::handle obj, py::handle threads, py::handle half_open,
                                   py::handle nan) {
    const overlaps::options opts = options_from(threads, half_open, nan);
    const py::array boxes = as_boxes(obj, "boxes");
    py::array_t<std::int64_t> out;
    with_type(boxes, [&](auto t) {
        const auto view = view_of<decltype(t)>(boxes);
        out = pairs_of<decltype(t)>({&view, 1}, opts);
        return std::int64_t{0};
    });
    return out;
}

py::array_t<std::int64_t> pairs_between_py(py::handle obj, py::handle other_obj, py::handle threads,
                                           py::handle half_open, py::handle nan) {
    const overlaps::options opts = options_from(threads, half_open, nan);
    const std::pair<py::array, py::array> arrays = as_two_sets(obj, other_obj);
    const py::array &boxes = arrays.first, &others = arrays.second;
    py::array_t<std::int64_t> out;
    with_type(boxes, [&](auto t) {
        const overlaps::box_view<decltype(t)> sets[] = {view_of<decltype(t)>(boxes),
                                                        view_of<decltype(t)>(others)};
        out = pairs_of<decltype(t)>(sets, opts);
        return std::int64_t{0};
    });
    return out;
}

// The iterator of iter_pairs and iter_pairs_between: the pairs' blocks of
// first indices, listed as it is asked for the next piece, and cut into
// pieces of chunk_size pairs. Its state outlives it while a block's listing
// that Ctrl-C stopped still unwinds; after that, or an error, or close(),
// it is finished.
class pair_iterator {
public:
    template <class T>
    pair_iterator(std::span<const overlaps::box_view<T>> sets, const overlaps::options& opts,
                  std::size_t chunk_size)
        : state_(std::make_shared<state>()), chunk_size_(chunk_size) {
        std::size_t n = 0;
        for (const auto& v : sets) n += v.size;
        state_->long_listing = long_count(n);
        const std::vector<overlaps::box_view<T>> views(sets.begin(), sets.end());
        interruptible(state_->long_listing, [views, opts, s = state_](std::stop_token stop) {
            s->blocks.emplace(views.size() == 1
                                  ? overlaps::stream_pairs(views[0], opts, stop)
                                  : overlaps::stream_pairs_between(views[0], views[1], opts, stop));
            return std::int64_t{0};
        });
    }

    py::array_t<std::int64_t> next() {
        // Held here, so that finish can drop it while it is locked.
        const std::shared_ptr<state> held = state_;
        const std::unique_lock<std::mutex> busy(held->busy, std::try_to_lock);
        if (!busy.owns_lock()) throw py::value_error("the pairs' iterator is already running");
        if (state_->done) throw py::stop_iteration();
        if (at_ == keys_.size()) {
            try {
                keys_ = interruptible(state_->long_listing, [s = state_](std::stop_token stop) {
                    return s->blocks->next(std::move(stop));
                });
            } catch (...) {
                finish();
                throw;
            }
            at_ = 0;
            if (keys_.empty()) {
                finish();
                throw py::stop_iteration();
            }
        }
        const std::size_t m = std::min(chunk_size_, keys_.size() - at_);
        py::array_t<std::int64_t> out({py::ssize_t{2}, static_cast<py::ssize_t>(m)});
        std::int64_t* const slots = out.mutable_data();
        for (std::size_t t = 0; t < m; ++t) {
            slots[t] = keys_[at_ + t].first;
            slots[m + t] = keys_[at_ + t].second;
        }
        at_ += m;
        return out;
    }

    // Frees the listing's memory; the iterator yields nothing more.
    void close() {
        const std::shared_ptr<state> held = state_;
        const std::unique_lock<std::mutex> busy(held->busy, std::try_to_lock);
        if (!busy.owns_lock()) throw py::value_error("the pairs' iterator is already running");
        finish();
    }

private:
    struct state {
        std::optional<overlaps::pair_stream> blocks;
        bool long_listing = false, done = false;
        std::mutex busy;
    };
    void finish() {
        state_->done = true;
        keys_ = {};
        // A listing that Ctrl-C stopped may still hold the blocks: the last
        // owner of the state frees them.
        state_ = std::make_shared<state>();
        state_->done = true;
    }

    std::shared_ptr<state> state_;
    std::span<const overlaps::pair> keys_;
    std::size_t at_ = 0, chunk_size_;
};

// chunk_size as a count of pairs: an integer from 1 up, not a bool.
std::size_t chunk_count(py::handle chunk_size) {
    PyObject* index = PyBool_Check(chunk_size.ptr()) ? nullptr : PyNumber_Index(chunk_size.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        throw py::type_error("chunk_size must be an int, not " +
                             str(py::type::handle_of(chunk_size).attr("__name__")));
    }
    const auto count = py::reinterpret_steal<py::int_>(index);
    if (count < py::int_(1))
        throw py::value_error("chunk_size must be at least 1, not " + str(count));
    if (count > py::int_(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    return count.cast<std::size_t>();
}

pair_iterator iter_pairs_py(py::handle obj, py::handle chunk_size, py::handle threads,
                            py::handle half_open, py::handle nan) {
    const overlaps::options opts = options_from(threads, half_open, nan);
    const std::size_t chunk = chunk_count(chunk_size);
    const py::array boxes = as_boxes(obj, "boxes");
    std::optional<pair_iterator> it;
    with_type(boxes, [&](auto t) {
        const auto view = view_of<decltype(t)>(boxes);
        it.emplace(std::span<const overlaps::box_view<decltype(t)>>(&view, 1), opts, chunk);
        return std::int64_t{0};
    });
    return std::move(*it);
}

pair_iterator iter_pairs_between_py(py::handle obj, py::handle other_obj, py::handle chunk_size,
                                    py::handle threads, py::handle half_open, py::handle nan) {
    const overlaps::options opts = options_from(threads, half_open, nan);
    const std::size_t chunk = chunk_count(chunk_size);
    const std::pair<py::array, py::array> arrays = as_two_sets(obj, other_obj);
    const py::array &boxes = arrays.first, &others = arrays.second;
    std::optional<pair_iterator> it;
    with_type(boxes, [&](auto t) {
        const overlaps::box_view<decltype(t)> sets[] = {view_of<decltype(t)>(boxes),
                                                        view_of<decltype(t)>(others)};
        it.emplace(std::span<const overlaps::box_view<decltype(t)>>(sets), opts, chunk);
        return std::int64_t{0};
    });
    return std::move(*it);
}

}  // namespace

PYBIND11_MODULE(_overlaps, m) {
    thread_may_throw();  // for the thread that imports the module, the main thread most often
    // Each docstring starts with its call as Python writes it.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Counts of overlapping axis-parallel boxes: of pairs, and for every box.";
    m.attr("__version__") = OVERLAPS_VERSION;
    m.attr("MAX_THREADS") = overlaps::max_threads;
    def_count(m, "count_pairs", &count_pairs_py,
              R"(count_pairs(boxes, *, threads=0, half_open=False, nan="raise") -> int

The number of unordered pairs of distinct boxes that overlap.

boxes is an array of shape (n, 4), or anything numpy.asarray turns into
one, of any integer or floating-point dtype: one row per box, in the order
x_low, y_low, x_high, y_high. Boxes are closed, so boxes that touch at an
edge or a corner overlap; a box whose low exceeds its high on either axis is
empty and overlaps nothing. With half_open=True a box is [low, high) on
each axis instead: boxes that only touch do not overlap, and a box whose
low is not below its high on either axis is empty; half_open is True or
False (or a NumPy bool), and anything else is refused with TypeError. The
array is read where
it lies, without a copy, unless its byte order or strides need one. Lists
of integers alone are converted exactly, to int64 or uint64.

nan says what a row holding a NaN is: "raise" (the default) raises
ValueError naming the box, "empty" makes it an empty box.

threads sets how many threads count; 0, the default, means every CPU the
process may run on. No more are started than the work has parts for (one
for every 8192 boxes at most), nor more than overlaps.MAX_THREADS (1024),
which any larger number means. A negative number is refused with
ValueError, and a bool or anything else that is no integer with TypeError.
The count
is the same for any number of threads, and other Python threads run while
it is made; they must not change the array meanwhile. Ctrl-C stops it
within milliseconds with KeyboardInterrupt.

Raises ValueError for a shape other than (n, 4), a NaN (unless nan="empty")
or a nan that is neither "raise" nor "empty"; TypeError for a dtype that is
neither integer nor floating point, or that cannot be counted exactly
(longdouble), for a list holding an integer beyond the 64-bit range, or for
a list or data frame that mixes integers beyond 2**53 with floats, which
float64 would round; and MemoryError when memory runs out.)",
              py::arg("boxes"));
    def_count(
        m, "count_pairs_between", &count_pairs_between_py,
        R"(count_pairs_between(boxes, others, *, threads=0, half_open=False, nan="raise") -> int

The number of pairs of one box from boxes and one from others that overlap.

Both are arrays of boxes as count_pairs takes them, and the keywords are
count_pairs'. Arrays of two dtypes are converted to their common one
(numpy.result_type); TypeError is raised where that would change a value
(64-bit integers beyond 2**53 with floats, int64 with uint64). Raises as
count_pairs does.)",
        py::arg("boxes"), py::arg("others"));
    def_count(m, "count_each", &count_each_py,
              R"(count_each(boxes, *, threads=0, half_open=False, nan="raise") -> numpy.ndarray

For every box, the number of other boxes of the set that overlap it.

Returns an int64 array with one count per row of boxes, in their order;
an empty box (and with nan="empty", a row holding a NaN) gets 0. Its sum
is twice count_pairs(boxes). Takes boxes and the keywords as count_pairs
does, and raises as it does; the count takes O(n log n) time, and the
pairs are never listed.)",
              py::arg("boxes"));
    def_count(
        m, "count_each_between", &count_each_between_py,
        R"(count_each_between(boxes, others, *, threads=0, half_open=False, nan="raise") -> numpy.ndarray

For every box of boxes, the number of boxes of others that overlap it.

Returns an int64 array with one count per row of boxes; its sum is
count_pairs_between(boxes, others). Takes its arguments as
count_pairs_between does, and raises as it does.)",
        py::arg("boxes"), py::arg("others"));
    // For overlaps.dask: the array a count would read, from what a caller
    // gives, converted as the counts convert it or refused as they refuse it.
    m.def(
        "_as_boxes",
        [](py::handle obj, const std::string& name) { return as_boxes(obj, name.c_str()); },
        py::arg("boxes"), py::arg("name"));
    def_count(m, "pairs", &pairs_py,
              R"(pairs(boxes, *, threads=0, half_open=False, nan="raise") -> numpy.ndarray

Every pair of distinct boxes that overlap.

Returns a C-contiguous int64 array of shape (2, k), k = count_pairs(boxes):
column t is one pair (i, j) of row indices of boxes with i < j, each pair
once, in lexicographic order (by i, then j), the same array on any number
of threads. Each index appears in it as often as count_each(boxes) says.
Takes boxes and the keywords as count_pairs does, and raises as it does.
The number of pairs is found first and the array made before any is
listed, so that one too large raises MemoryError at once; beside the
array the listing takes about 40 bytes per box. O(n log n + k) time.)",
              py::arg("boxes"));
    def_count(
        m, "pairs_between", &pairs_between_py,
        R"(pairs_between(boxes, others, *, threads=0, half_open=False, nan="raise") -> numpy.ndarray

Every pair of one box of boxes and one of others that overlap.

Returns a C-contiguous int64 array of shape (2, k), k =
count_pairs_between(boxes, others): row 0 indexes boxes and row 1 others,
in lexicographic order. Takes its arguments as count_pairs_between does,
and raises as it does; memory as for pairs.)",
        py::arg("boxes"), py::arg("others"));
    py::class_<pair_iterator>(m, "PairIterator",
                              "The pieces of a pair list, from iter_pairs or iter_pairs_between.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &pair_iterator::next)
        .def("close", &pair_iterator::close,
             "close()\n\nFrees the listing's memory; the iterator yields nothing more.");
    m.def("iter_pairs", &iter_pairs_py, py::arg("boxes"), py::kw_only(), py::arg("chunk_size"),
          py::arg("threads") = 0, py::arg("half_open") = false, py::arg("nan") = "raise",
          R"(iter_pairs(boxes, *, chunk_size, threads=0, half_open=False, nan="raise") -> iterator

The pairs of pairs(boxes), in pieces.

Yields C-contiguous int64 arrays of shape (2, m), 1 <= m <= chunk_size,
whose concatenation along axis 1 is exactly pairs(boxes). The boxes are
read, checked and counted for every box when iter_pairs is called; then
the pairs are listed a step at a time as pieces are asked for, each step
the pairs of a run of first indices whose counts add up to about as many
pairs as there are boxes. Memory stays within about 40 to 60 bytes per
box beside the piece, however many pairs there are, so that a list larger
than memory can be written out piece by piece. Stopping early (close(), or
dropping the iterator) frees it all; Ctrl-C raises KeyboardInterrupt, and
the iterator is finished. Takes boxes and the keywords as pairs does,
and raises as it does; chunk_size must be an int of 1 or more (TypeError,
ValueError).)");
    m.def(
        "iter_pairs_between", &iter_pairs_between_py, py::arg("boxes"), py::arg("others"),
        py::kw_only(), py::arg("chunk_size"), py::arg("threads") = 0, py::arg("half_open") = false,
        py::arg("nan") = "raise",
        R"(iter_pairs_between(boxes, others, *, chunk_size, threads=0, half_open=False, nan="raise") -> iterator

The pairs of pairs_between(boxes, others), in pieces, as iter_pairs gives
those of pairs.)");
    // The steps of overlaps.dask that NumPy would take many passes for.
    def_dask_kernels(m);
    def_strip_kernels(m);
}
