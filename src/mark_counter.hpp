#pragma once

#include <cstdint>
#include <vector>

#include "fenwick_tree.hpp"

// Marks at distinct positions of [0, size), each marked at most once, with
// the number of marks below any position, in 0.15 bytes per position.
//
// The marks are bits, 448 to a 64-byte line: seven words of bits and one
// word of seven 9-bit fields, field w counting the marks in the line's words
// before word w. A Fenwick tree over the lines counts the marks in earlier
// lines. So a count reads one line and log2(size / 448) tree nodes, an add
// writes as many. Checked against a plain count in
// tests/mark_counter_test.cpp.
class mark_counter {
public:
    explicit mark_counter(std::uint32_t size)
        : lines_(size / per_line + 1), before_(static_cast<std::uint32_t>(lines_.size())) {}

    void add(std::uint32_t position) {
        const std::uint32_t l = position / per_line, at = position % per_line;
        line& ln = lines_[l];
        ln.bits[at / 64] |= std::uint64_t{1} << (at % 64);
        ln.earlier_words += later_fields[at / 64];
        before_.add(l);
    }

    // The number of marks at positions below end (end <= size).
    std::uint32_t count_below(std::uint32_t end) const {
        const std::uint32_t l = end / per_line, at = end % per_line, w = at / 64;
        const line& ln = lines_[l];
        return before_.count_below(l) +
               static_cast<std::uint32_t>(ln.earlier_words >> (9 * w) & 511) +
               ones(ln.bits[w] & ((std::uint64_t{1} << (at % 64)) - 1));
    }

private:
    // std::popcount is a library call where the popcnt instruction may be
    // missing, as on the x86-64 baseline; this is a dozen inline operations.
    static std::uint32_t ones(std::uint64_t x) {
        x -= x >> 1 & 0x5555555555555555u;
        x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
        return static_cast<std::uint32_t>((x * 0x0101010101010101u) >> 56);
    }

    static constexpr std::uint32_t per_line = 7 * 64;
    struct alignas(64) line {
        std::uint64_t bits[7] = {};
        std::uint64_t earlier_words = 0;
    };
    // Adding a mark to word w adds one to every field after w.
    static constexpr std::uint64_t later_fields[7] = {0x0040201008040200,
                                                      0x0040201008040000,
                                                      0x0040201008000000,
                                                      0x0040201000000000,
                                                      0x0040200000000000,
                                                      0x0040000000000000,
                                                      0};

    std::vector<line> lines_;
    fenwick_tree before_;  // marks per line
};
