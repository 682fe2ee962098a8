#include "strip_kernels.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "element_type.hpp"
#include "kernel_arrays.hpp"

namespace py = pybind11;

namespace {

// A block's boxes, an array (n, 4) read through its strides.
template <class T>
struct boxes_of {
    const T* data;
    std::ptrdiff_t row, col;
    std::size_t n;

    explicit boxes_of(const py::array& a)
        : data(static_cast<const T*>(a.data())),
          row(a.strides(0) / a.itemsize()),
          col(a.strides(1) / a.itemsize()),
          n(static_cast<std::size_t>(a.shape(0))) {}
    T at(std::size_t i, int k) const {
        return data[static_cast<std::ptrdiff_t>(i) * row + k * col];
    }
};

// The cuts of the plane into strips, by the lower-left corners where each
// strip but the first begins (in order by x, then y), and of y into bands.
template <class T>
struct strip_cuts {
    const T *x, *y, *bands;
    std::size_t strips, band_count;

    strip_cuts(const py::array& cut_x, const py::array& cut_y, const py::array& band_cuts)
        : x(static_cast<const T*>(cut_x.data())),
          y(static_cast<const T*>(cut_y.data())),
          bands(static_cast<const T*>(band_cuts.data())),
          strips(static_cast<std::size_t>(cut_x.size()) + 1),
          band_count(static_cast<std::size_t>(band_cuts.size()) + 1) {}

    // The strip of a lower-left corner: the corners at or before it.
    std::int32_t strip(T cx, T cy) const {
        return cuts_before(
            strips - 1, [&](std::size_t i) { return (x[i] < cx) | ((x[i] == cx) & (y[i] <= cy)); });
    }
    // The band of a y value: the cuts at or below it.
    std::int32_t band(T v) const {
        return cuts_before(band_count - 1, [&](std::size_t i) { return bands[i] <= v; });
    }
    // Whether a value of the band is the cut it begins at: where many boxes
    // share one y, the cuts fall on it, and its band would hold them all.
    bool at_floor(std::int32_t band, T v) const {
        return band > 0 && bands[static_cast<std::size_t>(band) - 1] == v;
    }
};

// Refuses boxes that are not an array (n, 4) of numbers, and cuts that are
// not contiguous arrays of the boxes' dtype.
void check_strip_cuts(const py::array& boxes, const py::array& cut_x, const py::array& cut_y,
                      const py::array& band_cuts) {
    if (boxes.ndim() != 2 || boxes.shape(1) != 4)
        throw py::value_error("the boxes must have shape (n, 4)");
    const char kind = boxes.dtype().kind();
    if (!(kind == 'i' || kind == 'u' || (kind == 'f' && boxes.itemsize() >= 4)))
        throw py::type_error("the boxes must be of integers or floats");
    if (cut_x.ndim() != 1 || cut_y.ndim() != 1 || band_cuts.ndim() != 1 ||
        cut_x.size() != cut_y.size())
        throw py::value_error("the strips' corners must be as many on each axis");
    for (const py::array* a : {&cut_x, &cut_y, &band_cuts}) {
        if (!a->dtype().equal(boxes.dtype()))
            throw py::type_error("the cuts must have the boxes' dtype");
        if (!(a->flags() & py::array::c_style))
            throw py::value_error("the cuts must be contiguous");
    }
}

template <class T>
constexpr T highest_value() {
    return std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                : std::numeric_limits<T>::max();
}

template <class T>
constexpr T lowest_value() {
    return std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                : std::numeric_limits<T>::lowest();
}

// A block's starters in each strip, their lowest and highest low x and
// their highest high x (the dtype's extremes, highest and lowest, where a
// strip has none), and the starters of each band and strip by their low y
// and by their high y, all of them and those at the band's cut.
template <class T>
py::tuple tally_of(const py::array& boxes, const strip_cuts<T>& cuts) {
    const boxes_of<T> b(boxes);
    const std::size_t strips = cuts.strips, bands = cuts.band_count;
    std::vector<std::int64_t> count(strips, 0), below(bands * strips, 0), above(bands * strips, 0),
        floor_below(bands * strips, 0), floor_above(bands * strips, 0);
    std::vector<T> lowest(strips, highest_value<T>()), highest(strips, lowest_value<T>()),
        reach(strips, lowest_value<T>());
    {
        const py::gil_scoped_release unlocked;
        for (std::size_t i = 0; i < b.n; ++i) {
            const T x = b.at(i, 0), y = b.at(i, 1);
            const auto s = static_cast<std::size_t>(cuts.strip(x, y));
            ++count[s];
            lowest[s] = std::min(lowest[s], x);
            highest[s] = std::max(highest[s], x);
            reach[s] = std::max(reach[s], b.at(i, 2));
            const std::int32_t low_band = cuts.band(y), high_band = cuts.band(b.at(i, 3));
            const std::size_t lb = static_cast<std::size_t>(low_band) * strips + s,
                              hb = static_cast<std::size_t>(high_band) * strips + s;
            ++below[lb];
            ++above[hb];
            floor_below[lb] += cuts.at_floor(low_band, y);
            floor_above[hb] += cuts.at_floor(high_band, b.at(i, 3));
        }
    }
    const auto table = [bands, strips](std::vector<std::int64_t>&& v) {
        return owning(std::move(v))
            .reshape({static_cast<py::ssize_t>(bands), static_cast<py::ssize_t>(strips)});
    };
    return py::make_tuple(owning(std::move(count)), owning(std::move(lowest)),
                          owning(std::move(highest)), owning(std::move(reach)),
                          table(std::move(below)), table(std::move(above)),
                          table(std::move(floor_below)), table(std::move(floor_above)));
}

py::tuple tally_py(const py::array& boxes, const py::array& cut_x, const py::array& cut_y,
                   const py::array& band_cuts) {
    check_strip_cuts(boxes, cut_x, cut_y, band_cuts);
    return with_type(boxes, [&](auto t) {
        using T = decltype(t);
        return tally_of<T>(boxes, strip_cuts<T>(cut_x, cut_y, band_cuts));
    });
}

// Where a counting sort puts each of its items: the starts of the groups
// from their sizes (the last entry, the items in all), and each group's
// next free place.
struct groups {
    std::vector<std::int64_t> starts, next;

    explicit groups(std::size_t count) : starts(count + 1, 0) {}
    void add(std::int32_t g) { ++starts[static_cast<std::size_t>(g) + 1]; }
    void close() {
        for (std::size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];
        next.assign(starts.begin(), starts.end() - 1);
    }
    std::size_t place(std::int32_t g) {
        return static_cast<std::size_t>(next[static_cast<std::size_t>(g)]++);
    }
    std::size_t size() const { return static_cast<std::size_t>(starts.back()); }
};

// Values of one kind, each with a strip (points) or the strips it spans,
// (from, to] (queries), sorted by band. The strips are numbered in 16 bits:
// a point of 32-bit values sends 6 bytes, a query 8.
template <class T>
struct band_items {
    groups by_band;
    std::vector<T> values;
    std::vector<std::int16_t> from, to;
    bool queries;

    band_items(std::size_t bands, bool asks) : by_band(bands), queries(asks) {}
    void make() {
        by_band.close();
        values.resize(by_band.size());
        from.resize(by_band.size());
        if (queries) to.resize(by_band.size());
    }
    void put(std::int32_t band, T v, std::int32_t a, std::int32_t b = 0) {
        const std::size_t at = by_band.place(band);
        values[at] = v;
        from[at] = static_cast<std::int16_t>(a);
        if (queries) to[at] = static_cast<std::int16_t>(b);
    }
    py::tuple arrays() {
        if (!queries)
            return py::make_tuple(owning(std::move(values)), owning(std::move(from)),
                                  owning(std::move(by_band.starts)));
        return py::make_tuple(owning(std::move(values)), owning(std::move(from)),
                              owning(std::move(to)), owning(std::move(by_band.starts)));
    }
};

// A block's routing by the plan: its starters by strip, its enders by the
// strip they end in (their low x raised to its starters' lowest), the y
// ranges of the spanners of at most few strips by each strip they span
// (crossings), and for those of more, their high y and low y as queries by
// band, beside the starters' low y and high y as points by band where such
// spanners reach (spanned), and the pairs that the tallies count for them:
// the points of lower bands, and those at the cut of the query's own band
// (floor_below, floor_above), which are never sent, nor is a query at it.
template <class T>
py::tuple route_of(const py::array& boxes, const strip_cuts<T>& cuts, const T* lowest,
                   const T* highest, const bool* started, const bool* spanned,
                   const std::int64_t* below, const std::int64_t* above,
                   const std::int64_t* floor_below, const std::int64_t* floor_above,
                   std::int32_t few, bool half_open) {
    const boxes_of<T> b(boxes);
    const std::size_t strips = cuts.strips, bands = cuts.band_count;
    std::vector<std::int32_t> strip(b.n), last(b.n), low_band(b.n), high_band(b.n);
    groups starters(strips), enders(strips + 1), crossings(strips);
    band_items<T> lows(bands, false), highs(bands, false), high_asks(bands, true),
        low_asks(bands, true);
    std::vector<T> starting, ending, crossing;
    std::int64_t tallied = 0;
    {
        const py::gil_scoped_release unlocked;
        for (std::size_t i = 0; i < b.n; ++i) {
            const T high_x = b.at(i, 2);
            const std::int32_t s = cuts.strip(b.at(i, 0), b.at(i, 1));
            // The strips whose starters all lie within the box's x, up to the
            // last; the next is where it ends, where it reaches a starter.
            const std::int32_t spans = cuts_before(strips, [&](std::size_t k) {
                return half_open ? highest[k] < high_x : highest[k] <= high_x;
            });
            const std::int32_t l = std::max(spans - 1, s);
            const auto e = static_cast<std::size_t>(l) + 1;
            const bool ends =
                e < strips && started[e] && (half_open ? lowest[e] < high_x : lowest[e] <= high_x);
            strip[i] = s;
            last[i] = l;
            low_band[i] = cuts.band(b.at(i, 1));
            high_band[i] = cuts.band(b.at(i, 3));
            starters.add(s);
            enders.add(ends ? static_cast<std::int32_t>(e) : static_cast<std::int32_t>(strips));
            const bool low_floor = cuts.at_floor(low_band[i], b.at(i, 1)),
                       high_floor = cuts.at_floor(high_band[i], b.at(i, 3));
            if (spanned[s]) {
                if (!low_floor) lows.by_band.add(low_band[i]);
                if (!high_floor) highs.by_band.add(high_band[i]);
            }
            if (l > s && l - s <= few) {
                for (std::int32_t k = s + 1; k <= l; ++k) crossings.add(k);
            } else if (l > s) {
                if (!high_floor) high_asks.by_band.add(high_band[i]);
                if (!low_floor) low_asks.by_band.add(low_band[i]);
                const std::size_t hb = static_cast<std::size_t>(high_band[i]) * strips,
                                  lb = static_cast<std::size_t>(low_band[i]) * strips;
                const auto su = static_cast<std::size_t>(s), lu = static_cast<std::size_t>(l);
                tallied += below[hb + lu] - below[hb + su] - (above[lb + lu] - above[lb + su]);
                // The points at the band's cut lie at or below every query of the
                // band; a strict count leaves them out only for a query at the cut.
                if (!(high_floor && half_open))
                    tallied += floor_below[hb + lu] - floor_below[hb + su];
                if (!(low_floor && !half_open))
                    tallied -= floor_above[lb + lu] - floor_above[lb + su];
            }
            if (ends) last[i] = -1 - l;  // marks the ender, its last strip kept
        }
        starters.close();
        enders.close();
        crossings.close();
        crossing.resize(2 * crossings.size());
        for (band_items<T>* items : {&lows, &highs, &high_asks, &low_asks}) items->make();
        starting.resize(4 * b.n);
        ending.resize(4 * static_cast<std::size_t>(enders.starts[strips]));
        for (std::size_t i = 0; i < b.n; ++i) {
            const std::int32_t s = strip[i];
            const bool ends = last[i] < 0;
            const std::int32_t l = ends ? -1 - last[i] : last[i];
            std::size_t to = starters.place(s);
            for (int k = 0; k < 4; ++k) starting[4 * to + static_cast<std::size_t>(k)] = b.at(i, k);
            if (ends) {
                // An ender's low x lies at or below every starter's of the strip
                // it ends in; raised to their lowest, the box meets the same
                // starters, and every two enders of the strip meet in x.
                to = enders.place(l + 1);
                ending[4 * to] = lowest[l + 1];
                for (int k = 1; k < 4; ++k)
                    ending[4 * to + static_cast<std::size_t>(k)] = b.at(i, k);
            }
            const bool low_floor = cuts.at_floor(low_band[i], b.at(i, 1)),
                       high_floor = cuts.at_floor(high_band[i], b.at(i, 3));
            if (spanned[s]) {
                if (!low_floor) lows.put(low_band[i], b.at(i, 1), s);
                if (!high_floor) highs.put(high_band[i], b.at(i, 3), s);
            }
            if (l > s && l - s <= few) {
                for (std::int32_t k = s + 1; k <= l; ++k) {
                    to = crossings.place(k);
                    crossing[2 * to] = b.at(i, 1);
                    crossing[2 * to + 1] = b.at(i, 3);
                }
            } else if (l > s) {
                if (!high_floor) high_asks.put(high_band[i], b.at(i, 3), s, l);
                if (!low_floor) low_asks.put(low_band[i], b.at(i, 1), s, l);
            }
        }
    }
    const auto rows = [](std::vector<T>&& v, py::ssize_t width) {
        const auto n = static_cast<py::ssize_t>(v.size()) / width;
        return owning(std::move(v)).reshape({n, width});
    };
    enders.starts.pop_back();  // the boxes that end in no strip
    return py::make_tuple(rows(std::move(starting), 4), owning(std::move(starters.starts)),
                          rows(std::move(ending), 4), owning(std::move(enders.starts)),
                          rows(std::move(crossing), 2), owning(std::move(crossings.starts)),
                          lows.arrays(), highs.arrays(), high_asks.arrays(), low_asks.arrays(),
                          tallied);
}

py::tuple route_py(const py::array& boxes, const py::array& cut_x, const py::array& cut_y,
                   const py::array& band_cuts, const py::array& lowest, const py::array& highest,
                   const column<bool>& started, const column<bool>& spanned,
                   const column<std::int64_t>& below, const column<std::int64_t>& above,
                   const column<std::int64_t>& floor_below, const column<std::int64_t>& floor_above,
                   std::int32_t few, bool half_open) {
    check_strip_cuts(boxes, cut_x, cut_y, band_cuts);
    const auto strips = static_cast<py::ssize_t>(cut_x.size() + 1),
               bands = static_cast<py::ssize_t>(band_cuts.size() + 1);
    if (strips > std::numeric_limits<std::int16_t>::max()) throw py::value_error("too many strips");
    for (const py::array* a : {&lowest, &highest})
        if (!a->dtype().equal(boxes.dtype()) || a->ndim() != 1 || a->size() != strips ||
            !(a->flags() & py::array::c_style))
            throw py::value_error("the strips' low x must be the boxes' dtype, one a strip");
    if (started.size() != strips || spanned.size() != strips)
        throw py::value_error("whether strips have starters, or spanners, must be one a strip");
    for (const auto* t : {&below, &above, &floor_below, &floor_above})
        if (t->ndim() != 2 || t->shape(0) != bands || t->shape(1) != strips)
            throw py::value_error("the tables must have a row of strips for each band");
    return with_type(boxes, [&](auto t) {
        using T = decltype(t);
        return route_of<T>(
            boxes, strip_cuts<T>(cut_x, cut_y, band_cuts), static_cast<const T*>(lowest.data()),
            static_cast<const T*>(highest.data()), started.data(), spanned.data(), below.data(),
            above.data(), floor_below.data(), floor_above.data(), few, half_open);
    });
}

// A value as an unsigned key in the same order, equal values equal keys
// (-0.0 and 0.0 too): 32 bits for values of up to 32, so that values within
// 2^32 of one another differ in at most four of its bytes.
template <class T>
auto order_key(T v) {
    using K = std::conditional_t<sizeof(T) <= 4, std::uint32_t, std::uint64_t>;
    constexpr K top = K{1} << (8 * sizeof(K) - 1);
    if constexpr (std::is_floating_point_v<T>) {
        const T f = v == 0 ? T{0} : v;
        const auto bits = std::bit_cast<K>(f);  // floats are of 32 or 64 bits
        return static_cast<K>(bits & top ? ~bits : bits | top);
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<K>(static_cast<std::make_signed_t<K>>(v)) ^ top;
    } else {
        return static_cast<K>(v);
    }
}

template <class T>
using key_of = decltype(order_key(T{}));

template <class K>
struct keyed {
    K key;
    std::int32_t item;
};

template <class K>
K key(K k) {
    return k;
}
template <class K>
K key(const keyed<K>& e) {
    return e.key;
}

// Sorts by key, a byte at a time from the lowest, skipping the bytes that
// every key shares.
template <class E>
void sort_by_key(std::vector<E>& a) {
    if (a.empty()) return;
    constexpr std::size_t bytes = sizeof(key(a[0]));
    std::array<std::array<std::size_t, 256>, bytes> counts{};
    for (const E& e : a)
        for (std::size_t d = 0; d < bytes; ++d) ++counts[d][(key(e) >> (8 * d)) & 255];
    std::vector<E> other(a.size());
    for (std::size_t d = 0; d < bytes; ++d) {
        auto& c = counts[d];
        if (c[(key(a[0]) >> (8 * d)) & 255] == a.size()) continue;
        std::size_t at = 0;
        for (auto& slot : c) at += std::exchange(slot, at);
        for (const E& e : a) other[c[(key(e) >> (8 * d)) & 255]++] = e;
        a.swap(other);
    }
}

// The pairs of a point and a query where the point's value lies below the
// query's (or at it, unless strict) and its strip in (low, high] of the
// query's, summed over the queries: one sort of each and a sweep up the
// values, the points passed kept in a Fenwick tree over the strips.
template <class T>
std::int64_t below_of(const py::array& values, const column<std::int32_t>& strips,
                      const py::array& queries, const column<std::int32_t>& low,
                      const column<std::int32_t>& high, bool strict) {
    const auto n = static_cast<std::size_t>(values.size());
    const auto q = static_cast<std::size_t>(queries.size());
    const T* const v = static_cast<const T*>(values.data());
    const T* const u = static_cast<const T*>(queries.data());
    const std::int32_t *const s = strips.data(), *const lo = low.data(), *const hi = high.data();
    std::int64_t total = 0;
    if (q == 0 || n == 0) return total;
    {
        const py::gil_scoped_release unlocked;
        std::int32_t most = 0;
        for (std::size_t i = 0; i < n; ++i) most = std::max(most, s[i] + 1);
        std::vector<keyed<key_of<T>>> points(n), asked(q);
        for (std::size_t i = 0; i < n; ++i) {
            if (v[i] != v[i] || s[i] < 0) throw py::value_error("a point is NaN or of no strip");
            points[i] = {order_key(v[i]), s[i]};
        }
        for (std::size_t i = 0; i < q; ++i) {
            if (u[i] != u[i] || lo[i] < -1 || hi[i] < lo[i])
                throw py::value_error("a query is NaN or of no strips");
            asked[i] = {order_key(u[i]), static_cast<std::int32_t>(i)};
        }
        sort_by_key(points);
        sort_by_key(asked);
        // tree[k] holds the points of strips (k - (k & -k), k], numbered from 1.
        std::vector<std::int64_t> tree(static_cast<std::size_t>(most) + 1, 0);
        const auto upto = [&](std::int32_t strip) {  // the points passed of strips <= strip
            std::int64_t sum = 0;
            for (auto k = static_cast<std::size_t>(std::min(strip, most - 1) + 1); k > 0;
                 k &= k - 1)
                sum += tree[k];
            return sum;
        };
        std::size_t at = 0;
        for (const auto& [key, i] : asked) {
            for (; at < n && (strict ? points[at].key < key : points[at].key <= key); ++at)
                for (auto k = static_cast<std::size_t>(points[at].item) + 1; k < tree.size();
                     k += k & (~k + 1))
                    ++tree[k];
            total += upto(hi[i]) - upto(lo[i]);
        }
    }
    return total;
}

std::int64_t below_py(const py::array& values, const column<std::int32_t>& strips,
                      const py::array& queries, const column<std::int32_t>& low,
                      const column<std::int32_t>& high, bool strict) {
    if (values.ndim() != 1 || strips.ndim() != 1 || values.size() != strips.size())
        throw py::value_error("the points' values and strips must be as many");
    if (queries.ndim() != 1 || low.size() != queries.size() || high.size() != queries.size())
        throw py::value_error("the queries' values and strips must be as many");
    if (queries.size() > std::numeric_limits<std::int32_t>::max())
        throw py::value_error("too many queries");
    if (!queries.dtype().equal(values.dtype()))
        throw py::type_error("the queries must have the points' dtype");
    const char kind = values.dtype().kind();
    if (!(kind == 'i' || kind == 'u' || (kind == 'f' && values.itemsize() >= 4)))
        throw py::type_error("the values must be integers or floats");
    const py::array v = py::array::ensure(values, py::array::c_style),
                    u = py::array::ensure(queries, py::array::c_style);
    return with_type(
        v, [&](auto t) { return below_of<decltype(t)>(v, strips, u, low, high, strict); });
}

// The pairs of a strip's starters and the crossings, the y ranges of boxes
// that meet every starter in x, where those meet in y: for each crossing,
// the starters whose low y lies at or below its high y, less those whose
// high y lies below its low y (half-open: below, and at or below). One sort
// of each column and a walk up each two.
template <class T>
std::int64_t crossing_pairs_of(const boxes_of<T>& starters, const boxes_of<T>& crossings,
                               bool half_open) {
    using K = key_of<T>;
    const auto sorted = [](const boxes_of<T>& boxes, int k) {
        std::vector<K> keys(boxes.n);
        for (std::size_t i = 0; i < boxes.n; ++i) {
            const T v = boxes.at(i, k);
            if (v != v) throw py::value_error("a box is NaN");
            keys[i] = order_key(v);
        }
        sort_by_key(keys);
        return keys;
    };
    // The pairs of a value and a query where the value lies below the query's
    // (or at it, unless strict).
    const auto below = [](const std::vector<K>& values, const std::vector<K>& queries,
                          bool strict) {
        std::int64_t total = 0;
        std::size_t at = 0;
        for (const K q : queries) {
            while (at < values.size() && (strict ? values[at] < q : values[at] <= q)) ++at;
            total += static_cast<std::int64_t>(at);
        }
        return total;
    };
    return below(sorted(starters, 1), sorted(crossings, 1), half_open) -
           below(sorted(starters, 3), sorted(crossings, 0), !half_open);
}

std::int64_t crossing_pairs_py(const py::array& starters, const py::array& crossings,
                               bool half_open) {
    if (starters.ndim() != 2 || starters.shape(1) != 4)
        throw py::value_error("the starters must be an array (n, 4)");
    if (crossings.ndim() != 2 || crossings.shape(1) != 2)
        throw py::value_error("the crossings must be an array (n, 2)");
    if (!crossings.dtype().equal(starters.dtype()))
        throw py::type_error("the crossings must have the starters' dtype");
    const char kind = starters.dtype().kind();
    if (!(kind == 'i' || kind == 'u' || (kind == 'f' && starters.itemsize() >= 4)))
        throw py::type_error("the boxes must be integers or floats");
    return with_type(starters, [&](auto t) {
        using T = decltype(t);
        const boxes_of<T> s(starters), c(crossings);
        const py::gil_scoped_release unlocked;
        return crossing_pairs_of<T>(s, c, half_open);
    });
}

}  // namespace

void def_strip_kernels(py::module_& m) {
    m.def("_strip_tally", &tally_py, py::arg("boxes"), py::arg("cut_x"), py::arg("cut_y"),
          py::arg("bands"));
    m.def("_strip_route", &route_py, py::arg("boxes"), py::arg("cut_x"), py::arg("cut_y"),
          py::arg("bands"), py::arg("lowest"), py::arg("highest"), py::arg("started"),
          py::arg("spanned"), py::arg("below"), py::arg("above"), py::arg("floor_below"),
          py::arg("floor_above"), py::arg("few"), py::arg("half_open"));
    m.def("_below", &below_py, py::arg("values"), py::arg("strips"), py::arg("queries"),
          py::arg("low"), py::arg("high"), py::arg("strict"));
    m.def("_crossing_pairs", &crossing_pairs_py, py::arg("starters"), py::arg("crossings"),
          py::arg("half_open"));
}
