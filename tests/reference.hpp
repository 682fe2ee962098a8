#pragma once

// Obviously-correct models of the program, for differential tests and fuzzing.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "read/input.hpp"

namespace reference {

// Every token that reads successfully, up to the first failure.
inline std::vector<std::int32_t> tokens(std::string_view s) {
    std::vector<std::int32_t> out;
    std::size_t i = 0;
    const auto space = [](char ch) {
        return std::string_view(" \t\n\v\f\r").find(ch) != std::string_view::npos;
    };
    const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    for (;;) {
        while (i < s.size() && space(s[i])) ++i;
        std::size_t start = i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || !digit(s[i])) return out;
        if (s[start] == '+') ++start;  // from_chars takes '-' but not '+'
        std::int32_t v = 0;
        const auto [end, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v);
        if (ec != std::errc()) return out;
        out.push_back(v);
        i = static_cast<std::size_t>(end - s.data());
    }
}

// What the reader must make of s: the count, then the announced rectangles
// that were at least partly read, zero-filled.
inline input_rectangles read(std::string_view s) {
    const std::vector<std::int32_t> v = tokens(s);
    input_rectangles in;
    if (v.empty()) return in;
    in.k = v[0];
    tables& t = in.t;
    for (std::size_t r = 0; static_cast<std::int64_t>(r) < in.k && 1 + 4 * r < v.size(); ++r) {
        std::int32_t x[4] = {0, 0, 0, 0};
        for (std::size_t f = 0; f < 4 && 1 + 4 * r + f < v.size(); ++f) x[f] = v[1 + 4 * r + f];
        t.a.push_back(x[0]);
        t.b.push_back(x[1]);
        t.c.push_back(x[2]);
        t.d.push_back(x[3]);
    }
    return in;
}

// Every rectangle the input announced, each unread one stored as the point
// (0, 0).
inline tables with_unread_points(input_rectangles in) {
    for (std::int64_t i = 0, unread = in.unread(); i < unread; ++i)
        for (column* v : {&in.t.a, &in.t.b, &in.t.c, &in.t.d}) v->push_back(0);
    return std::move(in.t);
}

// Whether rectangle i shares a lattice point with rectangle j, found by
// walking the points of i in order and testing each against j. The counters
// are 64-bit so that a bound of INT32_MAX ends the walk.
inline bool walk(const tables& t, std::size_t i, std::size_t j) {
    for (std::int64_t x = t.a[i]; x <= t.c[i]; ++x)
        for (std::int64_t y = t.b[i]; y <= t.d[i]; ++y)
            if (t.a[j] <= x && x <= t.c[j] && t.b[j] <= y && y <= t.d[j]) return true;
    return false;
}

// The pair count with every pair walked. Only for small tables.
inline std::int64_t count(const tables& t) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < t.stored(); ++i)
        for (std::size_t j = i + 1; j < t.stored(); ++j) n += walk(t, i, j);
    return n;
}

// The pair count by the textbook sweep over an active set: coordinates
// replaced by their index among the sorted distinct values, x events sorted
// with starts before ends at equal x, and two Fenwick trees over the active
// rectangles' y bounds. Each start meets the active rectangles that are
// neither wholly below nor wholly above it. O(n log n), for tables too large
// to walk.
inline std::int64_t count_by_sweep(const tables& t) {
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < t.stored(); ++i)
        if (t.a[i] <= t.c[i] && t.b[i] <= t.d[i]) live.push_back(i);
    std::vector<std::int32_t> ys;
    for (std::size_t i : live) ys.push_back(t.b[i]), ys.push_back(t.d[i]);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    const auto y_index = [&](std::int32_t v) {
        return static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), v) - ys.begin());
    };
    struct fenwick {
        std::vector<std::int64_t> n;
        void add(std::size_t i, std::int64_t v) {
            for (++i; i < n.size(); i += i & (~i + 1)) n[i] += v;
        }
        std::int64_t below(std::size_t end) const {  // positions < end
            std::int64_t s = 0;
            for (; end > 0; end &= end - 1) s += n[end];
            return s;
        }
    };
    fenwick tops{std::vector<std::int64_t>(ys.size() + 1)}, bottoms = tops;
    // (x, kind, rectangle): kind 0, a start, comes before kind 1 at equal x.
    std::vector<std::tuple<std::int32_t, int, std::size_t>> events;
    for (std::size_t i : live) events.emplace_back(t.a[i], 0, i), events.emplace_back(t.c[i], 1, i);
    std::sort(events.begin(), events.end());
    std::int64_t n = 0, active = 0;
    for (const auto& [x, kind, i] : events) {
        const std::size_t bottom = y_index(t.b[i]), top = y_index(t.d[i]);
        if (kind == 0) {
            n += active - tops.below(bottom) - (active - bottoms.below(top + 1));
            tops.add(top, 1), bottoms.add(bottom, 1), ++active;
        } else {
            tops.add(top, -1), bottoms.add(bottom, -1), --active;
        }
    }
    return n;
}

}  // namespace reference
