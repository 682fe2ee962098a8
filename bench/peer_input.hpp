#pragma once

// The input as the peers read it: all of standard input, then the count and
// four numbers per rectangle by std::from_chars. Only for the benchmark's
// well-formed files; empty rectangles, which meet nothing, are left out.

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<std::array<std::int32_t, 4>> read_boxes() {
    std::string text;
    char buf[1 << 16];
    for (ssize_t got; (got = read(STDIN_FILENO, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(got));
    const char* p = text.data();
    const char* const end = p + text.size();
    const auto next = [&](std::int64_t& v) {
        while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
        if (p < end && *p == '+') ++p;
        const auto r = std::from_chars(p, end, v);
        p = r.ptr;
        return r.ec == std::errc();
    };
    std::int64_t k = 0;
    std::vector<std::array<std::int32_t, 4>> boxes;
    if (!next(k)) return boxes;
    for (std::int64_t i = 0; i < k; ++i) {
        std::int64_t v[4];
        if (!next(v[0]) || !next(v[1]) || !next(v[2]) || !next(v[3])) break;
        if (v[0] > v[2] || v[1] > v[3]) continue;
        boxes.push_back({static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                         static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3])});
    }
    return boxes;
}
