#pragma once

// Obviously-correct models of the program, for differential tests and fuzzing.

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tables.hpp"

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

// The tables the reader must build from s: the count, then the announced
// rectangles that were at least partly read, zero-filled.
inline tables read(std::string_view s) {
    const std::vector<std::int32_t> v = tokens(s);
    tables t;
    if (v.empty()) return t;
    t.k = v[0];
    for (std::size_t r = 0; static_cast<std::int64_t>(r) < t.k && 1 + 4 * r < v.size(); ++r) {
        std::int32_t x[4] = {0, 0, 0, 0};
        for (std::size_t f = 0; f < 4 && 1 + 4 * r + f < v.size(); ++f) x[f] = v[1 + 4 * r + f];
        t.a.push_back(x[0]);
        t.b.push_back(x[1]);
        t.c.push_back(x[2]);
        t.d.push_back(x[3]);
    }
    return t;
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

// The pair count with every unread rectangle stored as the point (0, 0) and
// every pair walked. Only for small tables.
inline std::int64_t count(tables t) {
    while (static_cast<std::int64_t>(t.stored()) < t.k) {
        t.a.push_back(0);
        t.b.push_back(0);
        t.c.push_back(0);
        t.d.push_back(0);
    }
    std::int64_t n = 0;
    for (std::size_t i = 0; i < t.stored(); ++i)
        for (std::size_t j = i + 1; j < t.stored(); ++j) n += walk(t, i, j);
    return n;
}

}  // namespace reference
