#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <vector>

// Marks at distinct positions of [0, size), each marked at most once, with
// the number of marks below any position; size is at most max_size, 2^15.
//
// The marks are bits, 448 to a 64-byte line: seven words of bits and one
// word of seven 9-bit fields, field w counting the marks in the line's words
// before word w. Beside the lines, 16-bit counts of the marks in earlier
// lines: per line, those in the earlier lines of its block of 8 lines, and
// per block, those in earlier blocks. So a count reads one line and two
// counts, and an add writes one line and steps up three vectors of eight
// counts, the same work whatever the position: there is no branch to
// mispredict, not even on whether to add, which lets a caller that only
// sometimes adds pass a weight of 0 instead of branching. 4.9 KB in all, in
// the first-level cache.
// Checked against a plain count in tests/mark_counter_test.cpp.
class mark_counter {
public:
    static constexpr std::uint32_t max_size = 1u << 15;

    explicit mark_counter(std::uint32_t size) : lines_(size / per_line + 1) {
        assert(size <= max_size);
    }

    // Marks position when weight is 1; does nothing when it is 0.
    void add(std::uint32_t position, std::uint32_t weight = 1) {
        const std::uint32_t l = position / per_line, at = position % per_line;
        line& ln = lines_[l];
        ln.bits[at / 64] |= std::uint64_t{weight} << (at % 64);
        ln.earlier_words += later_fields[at / 64] * weight;
        // Adding to line l adds one to every later line's count in its block
        // of 8 lines, and to every later block's count: whole vectors, each
        // a row of the after tables masked by the weight.
        const std::uint32_t block = l / 8;
        const std::uint16_t mask = weight != 0 ? 0xffff : 0;
        step_up(&earlier_in_block_[8 * block], after_line[l % 8].data(), mask);
        step_up(&earlier_blocks_[0], &after_block[block][0], mask);
        step_up(&earlier_blocks_[8], &after_block[block][8], mask);
    }

    // The number of marks at positions below end (end <= size).
    std::uint32_t count_below(std::uint32_t end) const {
        const std::uint32_t l = end / per_line, at = end % per_line, w = at / 64;
        const line& ln = lines_[l];
        return earlier_blocks_[l / 8] + earlier_in_block_[l] +
               static_cast<std::uint32_t>(ln.earlier_words >> (9 * w) & 511) +
               ones(ln.bits[w] & ((std::uint64_t{1} << (at % 64)) - 1));
    }

    // std::popcount is a library call where the popcnt instruction may be
    // missing, as on the x86-64 baseline; this is a dozen inline operations.
    static std::uint32_t ones(std::uint64_t x) {
        x -= x >> 1 & 0x5555555555555555u;
        x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
        return static_cast<std::uint32_t>((x * 0x0101010101010101u) >> 56);
    }

private:
    // Eight 16-bit lanes, one SSE2 register on x86-64; the compiler lowers
    // them to what any other machine has.
    using lanes = std::uint16_t __attribute__((vector_size(16)));

    // counts[0, 8) += steps[0, 8) & mask, as one vector each.
    static void step_up(std::uint16_t* counts, const std::uint16_t* steps, std::uint16_t mask) {
        lanes c, s;
        std::memcpy(&c, counts, sizeof c);
        std::memcpy(&s, steps, sizeof s);
        c += s & mask;
        std::memcpy(counts, &c, sizeof c);
    }

    static constexpr std::uint32_t per_line = 7 * 64;
    // Lines for max_size positions and the end, in blocks of 8.
    static constexpr std::uint32_t max_blocks = (max_size / per_line + 1 + 7) / 8;
    static_assert(max_blocks <= 16);
    // after_line[i][j] is 1 where j > i: the counts that an add at i steps up.
    static constexpr auto after_line = [] {
        std::array<std::array<std::uint16_t, 8>, 8> a{};
        for (std::uint32_t i = 0; i < 8; ++i)
            for (std::uint32_t j = i + 1; j < 8; ++j) a[i][j] = 1;
        return a;
    }();
    static constexpr auto after_block = [] {
        std::array<std::array<std::uint16_t, 16>, 16> a{};
        for (std::uint32_t i = 0; i < 16; ++i)
            for (std::uint32_t j = i + 1; j < 16; ++j) a[i][j] = 1;
        return a;
    }();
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
    std::array<std::uint16_t, 8 * max_blocks> earlier_in_block_ = {};
    std::array<std::uint16_t, 16> earlier_blocks_ = {};
};
