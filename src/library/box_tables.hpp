#pragma once

// The count's tables from boxes in memory, of any ordered coordinate type.
//
// The count compares coordinates and never subtracts them, so any map of an
// axis' values onto 32-bit integers that keeps their order, equal values
// equal, leaves every overlap as it was. Where an axis' values are integers
// that span less than 2^32, the map is a shift (none at all for integers of
// 32 bits or fewer); any other axis (wider integers, fractions) is ranked by
// rank_keys.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "count/tables.hpp"
#include "library/coordinate_ranks.hpp"
#include "overlaps/overlaps.hpp"
#include "support/threads.hpp"

template <class T>
concept coordinate = std::integral<T> || std::floating_point<T>;

// Integers whose every value a 32-bit integer holds in order: they go into
// the tables as they are, with no census of their range.
template <class T>
concept narrow_integer = std::integral<T> && sizeof(T) <= 4;

namespace coordinate_keys {

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;

// v as a 64-bit key whose unsigned order is v's, when v is an integer in
// the signed or unsigned 64-bit range; keys of integers differ as they do.
template <coordinate T>
bool integer_key(T v, std::uint64_t& key) {
    if constexpr (std::unsigned_integral<T>) {
        key = v;
    } else if constexpr (std::signed_integral<T>) {
        key = static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) ^ sign_bit;
    } else {
        // Within +-2^63 and whole: exactly an int64_t.
        if (!(v >= T(-0x1p63) && v < T(0x1p63)) || std::trunc(v) != v) return false;
        key = static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) ^ sign_bit;
    }
    return true;
}

// v as a 64-bit key whose unsigned order is v's, for any v but NaN; -0.0
// and 0.0 get the same key.
template <coordinate T>
std::uint64_t order_key(T v) {
    if constexpr (std::integral<T>) {
        std::uint64_t key = 0;
        integer_key(v, key);
        return key;
    } else {
        const double d = v == 0 ? 0.0 : static_cast<double>(v);  // -0.0 is 0.0
        std::uint64_t bits;
        static_assert(sizeof bits == sizeof d);
        std::memcpy(&bits, &d, sizeof d);
        return bits & sign_bit ? ~bits : bits | sign_bit;
    }
}

// v in order among the int32_t values: itself, or for an unsigned 32-bit
// value, itself with the top bit flipped.
template <narrow_integer T>
std::int32_t as_is(T v) {
    if constexpr (std::same_as<T, std::uint32_t>)
        return static_cast<std::int32_t>(v ^ 0x80000000u);
    else
        return static_cast<std::int32_t>(v);
}

}  // namespace coordinate_keys

// Box i of the tables as an empty one, which every count drops.
inline void make_empty(tables& t, std::size_t i) {
    t.a[i] = t.b[i] = std::numeric_limits<std::int32_t>::max();
    t.c[i] = t.d[i] = std::numeric_limits<std::int32_t>::min();
}

// The tables of every box of every set, the sets one after another, with the
// boxes as opts says (the threads aside). Throws std::length_error past
// overlaps::max_boxes and, unless a NaN makes an empty box, std::invalid_argument
// at the first NaN, naming its box (and its set when there are two).
//
// Half-open boxes become the closed boxes that hold the same values: every
// map onto the tables gives integers that keep the values' order and
// equality, so low < high' is low <= high' - 1, and each high is lowered by
// one as it is placed; a box whose low is not below its high on an axis is
// then empty.
template <coordinate T>
tables tables_from(std::span<const overlaps::box_view<T>> sets, workers& w,
                   const overlaps::options& opts = {}) {
    using namespace coordinate_keys;
    std::size_t n = 0;
    for (const auto& s : sets) n += s.size;
    if (n > overlaps::max_boxes)
        throw std::length_error("overlaps: " + std::to_string(n) + " boxes: at most " +
                                std::to_string(overlaps::max_boxes) + " can be counted");
    // Calls f(g, v, i) for boxes g in [begin, end) of all the sets: box i of v.
    const auto each = [sets, &w](std::size_t begin, std::size_t end, auto&& f) {
        std::size_t first = 0;
        for (const auto& v : sets) {
            const std::size_t from = std::max(begin, first), to = std::min(end, first + v.size);
            for (std::size_t g = from; g < to; ++g) {
                w.poll(g);
                f(g, v, static_cast<std::ptrdiff_t>(g - first));
            }
            first += v.size;
        }
    };
    const auto at = [](const overlaps::column<T>& c, std::ptrdiff_t i) {
        return c.data[i * c.stride];
    };

    // What each axis holds: whether all integers, and their least and
    // greatest keys; the first NaN.
    struct axis_range {
        bool integers = true;
        std::uint64_t least = std::numeric_limits<std::uint64_t>::max(), greatest = 0;
        void add(T v) {
            std::uint64_t key = 0;
            if (!integers || !integer_key(v, key)) {
                integers = false;
                return;
            }
            least = std::min(least, key), greatest = std::max(greatest, key);
        }
        void add(const axis_range& r) {
            integers = integers && r.integers;
            least = std::min(least, r.least), greatest = std::max(greatest, r.greatest);
        }
    };
    struct census {
        axis_range x, y;
        std::size_t nan = std::numeric_limits<std::size_t>::max();
    };
    const std::size_t chunks = w.chunks_for(n);
    std::vector<census> part(chunks);
    w.run(narrow_integer<T> ? 0 : chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(n, chunks, ch);
        census& c = part[ch];
        each(begin, end, [&](std::size_t g, const overlaps::box_view<T>& v, std::ptrdiff_t i) {
            const T xl = at(v.x_low, i), yl = at(v.y_low, i), xh = at(v.x_high, i),
                    yh = at(v.y_high, i);
            if constexpr (std::floating_point<T>)
                if (std::isnan(xl) || std::isnan(yl) || std::isnan(xh) || std::isnan(yh)) {
                    c.nan = std::min(c.nan, g);
                    // An empty box's values are not the count's: they may
                    // not spoil a narrow axis.
                    if (opts.nan == overlaps::nan_policy::empty) return;
                }
            c.x.add(xl), c.x.add(xh), c.y.add(yl), c.y.add(yh);
        });
    });
    census all;
    for (const census& c : part) all.x.add(c.x), all.y.add(c.y), all.nan = std::min(all.nan, c.nan);
    const bool nan_empty = all.nan < n && opts.nan == overlaps::nan_policy::empty;
    if (all.nan < n && !nan_empty) {
        std::size_t i = all.nan, s = 0;
        while (i >= sets[s].size) i -= sets[s++].size;
        throw std::invalid_argument(
            "overlaps: box " + std::to_string(i) +
            (sets.size() > 1 ? s == 0 ? " of the first set" : " of the second set" : "") +
            " has a NaN coordinate");
    }

    tables t;
    big_vector<std::uint64_t> keys;
    rank_room room{.entries = make_scattered<rank_entry>(0, w), .bucket = {}};
    using member = overlaps::column<T> overlaps::box_view<T>::*;
    // Half-open, an axis [low, high) holds the values of the closed
    // [low, high - 1], which is empty when low >= high; a high at the least
    // value makes an empty axis of its own.
    const bool half_open = opts.topology == overlaps::topology::half_open;
    const auto put = [half_open](std::int32_t& low_slot, std::int32_t& high_slot, std::int32_t lo,
                                 std::int32_t hi) {
        if (half_open) {
            const bool least = hi == std::numeric_limits<std::int32_t>::min();
            lo = least ? std::numeric_limits<std::int32_t>::max() : lo;
            hi = least ? hi : hi - 1;
        }
        low_slot = lo, high_slot = hi;
    };
    const auto place = [&](const axis_range& r, member low, member high, column& lows,
                           column& highs) {
        lows.resize(n);
        highs.resize(n);
        // Every box's bounds on this axis through map, which keeps their order.
        const auto map_all = [&](auto map) {
            w.run(chunks, [&](std::size_t ch) {
                const auto [begin, end] = chunk_of(n, chunks, ch);
                each(begin, end,
                     [&](std::size_t g, const overlaps::box_view<T>& v, std::ptrdiff_t i) {
                         put(lows[g], highs[g], map(at(v.*low, i)), map(at(v.*high, i)));
                     });
            });
        };
        if constexpr (narrow_integer<T>) {
            map_all(as_is<T>);
            return;
        }
        if (r.integers && r.greatest - r.least <= std::numeric_limits<std::uint32_t>::max()) {
            // Modulo 2^32, so that a NaN's value, which is not the count's,
            // maps onto something too.
            const auto shift = [least = r.least](T v) {
                std::uint64_t key = 0;
                integer_key(v, key);
                return static_cast<std::int32_t>(static_cast<std::uint32_t>(key - least) ^
                                                 0x80000000u);
            };
            map_all(shift);
            return;
        }
        keys.resize(2 * n);
        w.run(chunks, [&](std::size_t ch) {
            const auto [begin, end] = chunk_of(n, chunks, ch);
            each(begin, end, [&](std::size_t g, const overlaps::box_view<T>& v, std::ptrdiff_t i) {
                keys[g] = order_key(at(v.*low, i));
                keys[n + g] = order_key(at(v.*high, i));
            });
        });
        rank_keys(keys, lows, highs, room, w);
        if (half_open)
            w.run(chunks, [&](std::size_t ch) {
                const auto [begin, end] = chunk_of(n, chunks, ch);
                for (std::size_t g = begin; g < end; ++g) put(lows[g], highs[g], lows[g], highs[g]);
            });
    };
    place(all.x, &overlaps::box_view<T>::x_low, &overlaps::box_view<T>::x_high, t.a, t.c);
    place(all.y, &overlaps::box_view<T>::y_low, &overlaps::box_view<T>::y_high, t.b, t.d);

    if (!nan_empty) return t;
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(n, chunks, ch);
        each(begin, end,
             [&](std::size_t g, [[maybe_unused]] const overlaps::box_view<T>& v,
                 [[maybe_unused]] std::ptrdiff_t i) {
                 if constexpr (std::floating_point<T>)
                     if (std::isnan(at(v.x_low, i)) || std::isnan(at(v.y_low, i)) ||
                         std::isnan(at(v.x_high, i)) || std::isnan(at(v.y_high, i)))
                         make_empty(t, g);
             });
    });
    return t;
}
