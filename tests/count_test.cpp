#include "count/count.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "count/count_grid.hpp"
#include "count/count_sweep.hpp"
#include "count/overlap.hpp"
#include "read/input.hpp"
#include "read/reader.hpp"
#include "reference.hpp"
#include "string_source.hpp"

namespace {

input_rectangles read_text(const std::string& text) {
    string_source in(text);
    return read_rectangles(in);
}

struct pair_case {
    const char* name;
    const char* input;
    std::int64_t pairs;
};

const pair_case pair_cases[] = {
    {"empty", "", 0},
    {"zero_count", "0", 0},
    {"negative_count", "-5 0 0 1 1 0 0 1 1", 0},
    {"one", "1  0 0 9 9", 0},
    {"road_of_one_input", "3  0 0 2 2  1 1 3 3  5 5 6 6", 1},
    {"shared_corner", "2  0 0 1 1  1 1 2 2", 1},
    {"shared_edge_part", "2  0 0 4 4  4 2 6 3", 1},
    {"one_apart_x", "2  0 0 1 1  2 0 3 1", 0},
    {"one_apart_y", "2  0 0 1 1  0 2 1 3", 0},
    {"identical_three", "3  1 1 2 2  1 1 2 2  1 1 2 2", 3},
    {"inside", "2  0 0 9 9  3 3 4 4", 1},
    {"crossing_bars", "2  0 4 10 6  4 0 6 10", 1},
    {"swapped_corners_empty", "2  2 2 0 0  0 0 5 5", 0},
    {"empty_second", "2  0 0 5 5  3 3 3 2", 0},
    {"negative_coordinates", "2  -5 -5 -3 -3  -3 -3 0 0", 1},
    // announced but never read: each is the point (0, 0)
    {"short_input", "3  1 1 2 2", 1},
    {"letter_stops_reading", "2  0 0 5 5  x 7 7 8 8", 1},
    {"partial_rectangle", "3  -1 -1 1 1  0 -5", 3},
    {"out_of_range_is_zero", "2  0 0 5 5  2147483648 9 9 9", 1},
    {"half_plane_and_origin", "2  -2147483648 -2147483648 2147483647 -1  0 0 0 0", 0},
    {"all_unread", "2147483647", 2305843005992468481},
};

TEST(CountPairs, CountsTheDocumentedCases) {
    for (const pair_case& c : pair_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count_input_pairs(read_text(c.input)), c.pairs);
    }
}

TEST(CountPairs, UnreadPointsMeetEachOtherAndWhatHoldsTheOrigin) {
    const std::int64_t z = 2000000000 - 3;
    EXPECT_EQ(count_input_pairs(read_text("2000000000  -1 -1 1 1  0 0 0 0  3 3 4 4")),
              z * (z - 1) / 2 + 2 * z + 1);
}

// Random small inputs, some cut short so that unread points join in: the
// pairwise loop on what was stored, and the input's count, against the walk
// with every unread point stored.
TEST(CountPairs, PairwiseMatchesTheWalk) {
    std::mt19937 rng(1);
    for (int round = 0; round < 2000; ++round) {
        std::string text = std::to_string(rng() % 9);
        const std::size_t numbers = rng() % 4 == 0 ? rng() % 36 : 36;
        for (std::size_t i = 0; i < numbers; ++i)
            text += ' ' + std::to_string(static_cast<int>(rng() % 7) - 3);
        const input_rectangles in = read_text(text);
        ASSERT_EQ(count_pairs_pairwise(in.t), reference::count(in.t))
            << "seed 1 round " << round << ": " << text;
        ASSERT_EQ(count_input_pairs(in), reference::count(reference::with_unread_points(in)))
            << "seed 1 round " << round << ": " << text;
    }
}

}  // namespace

namespace {

// Random inputs with corners mostly in -3..3, so that ties, touching and
// empty rectangles abound; some with bounds at the ends of the 32-bit range,
// some announcing more than they hold.
std::string random_input(std::mt19937& rng, std::size_t rectangles) {
    const std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    const bool wide = rng() % 4 == 0;
    const std::size_t announced = rectangles + (rng() % 3 == 0 ? rng() % 5 : 0);
    std::string text = std::to_string(announced);
    for (std::size_t i = 0; i < 4 * rectangles; ++i) {
        const std::int32_t v =
            wide && rng() % 3 == 0 ? extremes[rng() % 7] : static_cast<std::int32_t>(rng() % 7) - 3;
        text += (i % 4 == 0 ? "  " : " ") + std::to_string(v);
    }
    return text;
}

TEST(CountPairsSweep, MatchesPairwiseOnSmallRandomTables) {
    std::mt19937 rng(42);
    for (int round = 0; round < 5000; ++round) {
        const std::string text = random_input(rng, rng() % 40);
        const tables t = read_text(text).t;
        ASSERT_EQ(count_pairs_sweep(t), count_pairs_pairwise(t))
            << "seed 42 round " << round << ": " << text;
    }
}

TEST(CountPairsSweep, MatchesPairwiseAroundTheThreshold) {
    std::mt19937 rng(43);
    for (std::size_t size = sweep_threshold - 3; size <= sweep_threshold + 3; ++size)
        for (int round = 0; round < 50; ++round) {
            const std::string text = random_input(rng, size);
            const tables t = read_text(text).t;
            const std::int64_t want = count_pairs_pairwise(t);
            ASSERT_EQ(count_pairs_sweep(t), want) << "seed 43: " << text;
            ASSERT_EQ(count_pairs(t), want) << "seed 43: " << text;
        }
}

// Larger tables, spread over a range that still makes ties, against the
// pairwise loop; with full-range corners the ranking sorts.
TEST(CountPairsSweep, MatchesPairwiseOnLargerTables) {
    std::mt19937 rng(44);
    for (std::uint32_t range : {50u, 100000u, 0xffffffffu}) {
        tables t;
        for (int i = 0; i < 3000; ++i) {
            const auto at = [&] {
                return static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % range) -
                                                 range / 2);
            };
            const std::int32_t x = at(), y = at();
            const std::int64_t w = rng() % (range / 8 + 1), h = rng() % (range / 8 + 1);
            t.a.push_back(x);
            t.b.push_back(y);
            t.c.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(x + w, INT32_MAX)));
            t.d.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(y + h, INT32_MAX)));
        }
        SCOPED_TRACE(range);
        EXPECT_EQ(count_pairs_sweep(t), count_pairs_pairwise(t));
    }
}

// Tables large enough to fill every level of the sweep: more than 2^18
// distinct values on an axis, many bands of ranks, radix passes over the
// whole 32-bit range; with ties, touching and empty rectangles and bounds at
// the ends of the range. Checked against the textbook sweep, and as an input
// with seven unread points, which meet what holds the origin.
TEST(CountPairsSweep, MatchesTheTextbookSweepOnLargeTables) {
    std::mt19937 rng(45);
    const std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, INT32_MAX - 1, INT32_MAX};
    struct shape {
        const char* name;
        std::uint32_t range, side;
    };
    for (const shape& s : {shape{"narrow", 2000, 40}, shape{"dense", 1000000, 100000},
                           shape{"wide", 0xffffffffu, 1u << 24}, shape{"points", 300, 0}}) {
        SCOPED_TRACE(s.name);
        tables t;
        for (std::int32_t i = 0; i < 300000; ++i) {
            const auto at = [&] {
                return rng() % 50 == 0
                           ? extremes[rng() % 6]
                           : static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % s.range) -
                                                       s.range / 2);
            };
            const auto grow = [&](std::int32_t v) {
                // One in twenty is empty: its high bound falls below its low one.
                const auto side = rng() % 20 == 0 ? -1 - static_cast<std::int64_t>(rng() % 3)
                                                  : static_cast<std::int64_t>(rng() % (s.side + 1));
                return static_cast<std::int32_t>(
                    std::clamp<std::int64_t>(v + side, INT32_MIN, INT32_MAX));
            };
            const std::int32_t x = at(), y = at();
            t.a.push_back(x);
            t.b.push_back(y);
            t.c.push_back(grow(x));
            t.d.push_back(grow(y));
        }
        const std::int64_t want = reference::count_by_sweep(t);
        EXPECT_EQ(count_pairs_sweep(t), want);
        const input_rectangles in{.k = 300000 + 7, .t = t};
        const std::int64_t want_in = reference::count_by_sweep(reference::with_unread_points(in));
        EXPECT_EQ(count_input_pairs(in), want_in);
        // Narrower bands: the same count, with the pairs shifted between
        // the sweep's band counters and the counts within bands.
        for (int band_bits : {1, 9})
            EXPECT_EQ(count_pairs_sweep(t, one_thread(), band_bits), want) << band_bits;
        // Cut into chunks: every stage's chunks start from what the ones
        // before them leave, and the count stays the same integer.
        for (unsigned threads : {2u, 3u, 7u, 16u}) {
            workers w(threads);
            EXPECT_EQ(count_pairs_sweep(t, w), want) << threads << " threads";
            EXPECT_EQ(count_pairs_sweep(t, w, 9), want) << threads << " threads, narrow bands";
            EXPECT_EQ(count_input_pairs(in, w), want_in) << threads << " threads, unread points";
        }
    }
}

TEST(CountPairsSweep, MatchesPairwiseWithBandsOfEveryWidth) {
    std::mt19937 rng(47);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = random_input(rng, rng() % 60);
        const tables t = read_text(text).t;
        const int band_bits = 1 + round % 15;
        ASSERT_EQ(count_pairs_sweep(t, one_thread(), band_bits), count_pairs_pairwise(t))
            << "seed 47 round " << round << " band_bits " << band_bits << ": " << text;
    }
}

// With a split, only the pairs across it: against the pairwise loop on small
// tables with bands of every width, and on large ones against the textbook
// counts of the whole less each side's, on narrow bands and in chunks.
TEST(CountPairsSweep, CountsOnlyThePairsAcrossASplit) {
    const auto part = [](const tables& t, std::size_t begin, std::size_t end) {
        tables p;
        for (std::size_t i = begin; i < end; ++i)
            p.a.push_back(t.a[i]), p.b.push_back(t.b[i]), p.c.push_back(t.c[i]),
                p.d.push_back(t.d[i]);
        return p;
    };
    std::mt19937 rng(48);
    for (int round = 0; round < 2000; ++round) {
        const tables t = read_text(random_input(rng, rng() % 70)).t;
        if (t.stored() == 0) continue;
        const std::size_t split = 1 + rng() % t.stored();  // 0 would be no split
        std::int64_t want = 0;
        for (std::size_t i = 0; i < split; ++i)
            for (std::size_t j = split; j < t.stored(); ++j) want += overlap(t, i, j);
        const int band_bits = 1 + round % 14;
        ASSERT_EQ(count_pairs_sweep(t, one_thread(), band_bits, split), want)
            << "seed 48 round " << round << " split " << split << " band_bits " << band_bits;
    }
    tables t;
    for (int i = 0; i < 200000; ++i) {
        const auto x = static_cast<std::int32_t>(rng() % 200000),
                   y = static_cast<std::int32_t>(rng() % 200000);
        t.a.push_back(x), t.b.push_back(y);
        t.c.push_back(x + static_cast<std::int32_t>(rng() % 900) - 20);
        t.d.push_back(y + static_cast<std::int32_t>(rng() % 900) - 20);
    }
    const std::size_t split = 70000;
    const std::int64_t want = reference::count_by_sweep(t) -
                              reference::count_by_sweep(part(t, 0, split)) -
                              reference::count_by_sweep(part(t, split, t.stored()));
    for (unsigned threads : {1u, 2u, 7u}) {
        workers w(threads);
        for (int band_bits : {1, 9, default_band_bits})
            EXPECT_EQ(count_pairs_sweep(t, w, band_bits, split), want)
                << threads << " threads, band_bits " << band_bits;
    }
}

// The textbook sweep itself, against the pairwise loop.
TEST(CountPairsSweep, TextbookSweepMatchesPairwise) {
    std::mt19937 rng(46);
    for (int round = 0; round < 2000; ++round) {
        const std::string text = random_input(rng, rng() % 40);
        const tables t = read_text(text).t;
        ASSERT_EQ(reference::count_by_sweep(t), count_pairs_pairwise(t)) << text;
    }
}

TEST(CountPairsGrid, MatchesPairwiseOnSmallGrids) {
    std::mt19937 rng(48);
    int checked = 0;
    for (int round = 0; round < 5000; ++round) {
        const std::string text = random_input(rng, rng() % 60);
        const tables t = read_text(text).t;
        if (!fits_grid(t)) continue;  // wide values, or no non-empty rectangle
        ASSERT_EQ(count_pairs_grid(t), count_pairs_pairwise(t))
            << "seed 48 round " << round << ": " << text;
        ++checked;
    }
    EXPECT_GT(checked, 2000);
}

// Many rectangles on grids up to the size limit, some empty; against the
// textbook sweep, and through count_pairs, which picks the grid.
TEST(CountPairsGrid, MatchesTheTextbookSweepOnLargeGrids) {
    std::mt19937 rng(49);
    for (std::uint32_t side : {3u, 100u, 1000u}) {
        SCOPED_TRACE(side);
        tables t;
        for (std::int32_t i = 0; i < 300000; ++i) {
            const auto at = [&] { return static_cast<std::int32_t>(rng() % side) - 500; };
            const std::int32_t x = at(), y = at(), w = at() + 500, h = at() + 500;
            t.a.push_back(x);
            t.b.push_back(y);
            t.c.push_back(
                std::min(x + w / 4 - (rng() % 30 == 0), static_cast<std::int32_t>(side) - 501));
            t.d.push_back(std::min(y + h / 4, static_cast<std::int32_t>(side) - 501));
        }
        ASSERT_TRUE(fits_grid(t));
        const std::int64_t want = reference::count_by_sweep(t);
        EXPECT_EQ(count_pairs_grid(t), want);
        EXPECT_EQ(count_pairs(t), want);
        EXPECT_EQ(count_pairs_sweep(t), want);
        for (unsigned threads : {2u, 3u, 7u, 16u}) {
            workers w(threads);
            EXPECT_EQ(count_pairs_grid(t, w), want) << threads << " threads";
            EXPECT_EQ(count_pairs(t, w), want) << threads << " threads";
        }
    }
}

TEST(CountPairsSweep, CountsBeyondThirtyTwoBits) {
    // 100000 copies of one rectangle: every pair overlaps.
    tables t;
    t.a.assign(100000, -7);
    t.b.assign(100000, INT32_MIN);
    t.c.assign(100000, INT32_MAX);
    t.d.assign(100000, 3);
    EXPECT_EQ(count_pairs_sweep(t), 4999950000);
}

}  // namespace
