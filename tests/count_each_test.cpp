// The counts for every box, and the options of every count, through the
// shared library as a program that uses it would link it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "box_reference.hpp"
#include "overlaps/overlaps.hpp"

namespace {

using box_reference::options_of;
using overlaps::box;
using overlaps::nan_policy;
using overlaps::topology;

// Box i's count against the boxes of r, itself aside when r is its own set.
template <class T>
std::int64_t count_for(const std::vector<box<T>>& s, std::size_t i, const std::vector<box<T>>& r,
                       topology top) {
    std::int64_t n = 0;
    for (std::size_t j = 0; j < r.size(); ++j)
        n += (&r != &s || j != i) && box_reference::meets(s[i], r[j], top == topology::half_open);
    return n;
}

template <class T>
std::vector<std::int64_t> each(const std::vector<box<T>>& s, const overlaps::options& opts) {
    std::vector<std::int64_t> out(s.size(), -1);
    overlaps::count_each(s, out, opts);
    return out;
}

template <class T>
std::vector<std::int64_t> each_between(const std::vector<box<T>>& s, const std::vector<box<T>>& r,
                                       const overlaps::options& opts) {
    std::vector<std::int64_t> out(s.size(), -1);
    overlaps::count_each_between(s, r, out, opts);
    return out;
}

std::int64_t sum(const std::vector<std::int64_t>& v) {
    return std::accumulate(v.begin(), v.end(), std::int64_t{0});
}

// Every box's count, self and between, both topologies, against the
// pairwise counts; the pair counts with options against their sums; and
// each count again with a stop token that no one asks.
template <class T>
void expect_small_sets_match(const std::vector<T>& pool, nan_policy nan = nan_policy::raise) {
    std::mt19937_64 rng(pool.size());
    for (int round = 0; round < 300; ++round) {
        const auto s = box_reference::random_boxes(rng, pool, rng() % 100, true);
        const auto r = box_reference::random_boxes(rng, pool, rng() % 60, true);
        for (const topology top : {topology::closed, topology::half_open}) {
            SCOPED_TRACE(testing::Message()
                         << "round " << round << " half_open " << (top == topology::half_open));
            const overlaps::options opts = options_of(round % 3 == 0 ? 1 : 7, top, nan);
            const auto got = each(s, opts), got_between = each_between(s, r, opts);
            for (std::size_t i = 0; i < s.size(); ++i) {
                ASSERT_EQ(got[i], count_for(s, i, s, top)) << "box " << i;
                ASSERT_EQ(got_between[i], count_for(s, i, r, top)) << "box " << i;
            }
            ASSERT_EQ(overlaps::count_pairs(s, opts) * 2, sum(got));
            ASSERT_EQ(overlaps::count_pairs_between(s, r, opts), sum(got_between));
            ASSERT_EQ(overlaps::count_pairs_between(r, s, opts), sum(got_between));
            const std::stop_source never;
            std::vector<std::int64_t> out(s.size(), -1), out_between(s.size(), -1);
            overlaps::count_each(s, out, opts, never.get_token());
            overlaps::count_each_between(s, r, out_between, opts, never.get_token());
            ASSERT_EQ(out, got);
            ASSERT_EQ(out_between, got_between);
            ASSERT_EQ(overlaps::count_pairs(s, opts, never.get_token()) * 2, sum(got));
            ASSERT_EQ(overlaps::count_pairs_between(s, r, opts, never.get_token()),
                      sum(got_between));
        }
    }
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double big = std::numeric_limits<double>::max();
constexpr double tiny = std::numeric_limits<double>::denorm_min();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();

TEST(CountEach, DoublesMatchPairwise) {
    expect_small_sets_match<double>(
        {-inf, -big, -1.5, -1, -tiny, -0.0, 0.0, tiny, 0.1, 0.30000000000000004, 1, big, inf});
    // Whole numbers within 2^32 take the shift instead of ranks.
    expect_small_sets_match<double>({-3, -2, -0.0, 0, 1, 2, 4, 4294967295.0});
    // NaN rows as empty boxes, on both ways onto the tables.
    expect_small_sets_match<double>({-1, -0.0, 0, 1, 2, nan}, nan_policy::empty);
    expect_small_sets_match<double>({-inf, -0.5, 0, 0.5, inf, nan}, nan_policy::empty);
}

TEST(CountEach, IntegersMatchPairwise) {
    expect_small_sets_match<std::int64_t>(
        {i64_min, i64_min + 1, -4294967296, -1, 0, 1, 4294967296, i64_max - 1, i64_max});
    expect_small_sets_match<std::int64_t>({-2147483649, -7, 0, 3, 2147483646});
    expect_small_sets_match<std::int32_t>(
        {i32_min, i32_min + 1, -1, 0, 1, 5, i32_max - 1, i32_max});
}

// The other element types, each with its own extremes.
TEST(CountEach, EveryElementTypeMatchesPairwise) {
    expect_small_sets_match<std::int8_t>({-128, -127, -1, 0, 1, 126, 127});
    expect_small_sets_match<std::uint8_t>({0, 1, 2, 127, 128, 254, 255});
    expect_small_sets_match<std::int16_t>({-32768, -32767, -1, 0, 1, 32766, 32767});
    expect_small_sets_match<std::uint16_t>({0, 1, 32767, 32768, 65534, 65535});
    expect_small_sets_match<std::uint32_t>({0, 1, 2147483647, 2147483648, 4294967294, 4294967295});
    constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
    expect_small_sets_match<std::uint64_t>(
        {0, 1, 4294967296, 9223372036854775807u, 9223372036854775808u, u64_max - 1, u64_max});
    constexpr float f_inf = std::numeric_limits<float>::infinity(),
                    f_big = std::numeric_limits<float>::max(),
                    f_tiny = std::numeric_limits<float>::denorm_min();
    expect_small_sets_match<float>(
        {-f_inf, -f_big, -1.5f, -0.0f, 0.0f, f_tiny, 0.1f, 1, 16777216, 16777218, f_big, f_inf});
    expect_small_sets_match<float>({-1, -0.0f, 0, 0.5f, 1, std::numeric_limits<float>::quiet_NaN()},
                                   nan_policy::empty);
}

TEST(CountEach, RefusesNaNAndOutputsOfTheWrongSize) {
    const std::vector<box<double>> s = {{0, 0, 1, 1}, {0, nan, 1, 1}}, r = {{0, 0, 1, 1}};
    std::vector<std::int64_t> out(2);
    const auto message = [](auto&& count) {
        try {
            count();
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([&] { overlaps::count_each(s, out); }),
              "overlaps: box 1 has a NaN coordinate");
    EXPECT_EQ(message([&] { overlaps::count_each_between(s, r, out); }),
              "overlaps: box 1 of the first set has a NaN coordinate");
    EXPECT_EQ(message([&] { overlaps::count_each_between(r, s, std::span(out).first(1)); }),
              "overlaps: box 1 of the second set has a NaN coordinate");
    EXPECT_EQ(message([&] { overlaps::count_each(r, out); }),
              "overlaps: 1 boxes but 2 counts to write");
    EXPECT_EQ(message([&] { overlaps::count_each_between(s, r, std::span(out).first(1)); }),
              "overlaps: 2 boxes but 1 counts to write");

    // As empty boxes, NaN rows count 0 and overlap nothing.
    const overlaps::options empty = options_of(0, topology::closed, nan_policy::empty);
    EXPECT_EQ(each(s, empty), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(each_between(r, s, empty), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(overlaps::count_pairs_between(s, r, empty), 1);
}

// Large sets, where every stage runs in chunks (on a small grid, in strips
// of small boxes, then on the sweep of boxes too large for them): the counts on 2 and 7 threads are
// those on one; sampled boxes against their pairwise count; the sums against the pair counts;
// half-open boxes against the closed boxes that hold the same values, each high moved to the next
// value below.
TEST(CountEach, LargeSetsOfEveryType) {
    std::mt19937_64 rng(17);
    // The last set's boxes meet about a thousand others each.
    for (const auto& [range, sides] : {std::pair{300u, 3u},
                                       {3000u, 10u},
                                       {0xffffffffu, 10737421u},
                                       {0xffffffffu, 0x20000000u}}) {
        SCOPED_TRACE(testing::Message() << range << " " << sides);
        const std::size_t n = 120000;
        const std::vector<box<std::int32_t>> s = box_reference::spread_boxes(rng, n, range, sides);
        std::vector<box<std::int32_t>> lowered(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& b = s[i];
            // Lowered by one, or empty where no value lies below.
            lowered[i] = b.x_high == i32_min || b.y_high == i32_min
                             ? box<std::int32_t>{1, 1, 0, 0}
                             : box<std::int32_t>{b.x_low, b.y_low, b.x_high - 1, b.y_high - 1};
        }
        std::vector<box<double>> scaled(n), scaled_lowered(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto f = [](std::int32_t v) { return v * 0.37 - 0.25; };
            const auto& b = s[i];
            scaled[i] = {f(b.x_low), f(b.y_low), f(b.x_high), f(b.y_high)};
            scaled_lowered[i] = {scaled[i].x_low, scaled[i].y_low,
                                 std::nextafter(scaled[i].x_high, -inf),
                                 std::nextafter(scaled[i].y_high, -inf)};
        }
        const std::vector<box<std::int32_t>> first(s.begin(), s.begin() + 40000),
            rest(s.begin() + 40000, s.end());
        const overlaps::options one = options_of(1, topology::closed);
        const auto want = each(s, one), want_between = each_between(first, rest, one);
        for (std::size_t k = 0; k < 300; ++k) {
            const std::size_t i = rng() % n, j = rng() % first.size();
            ASSERT_EQ(want[i], count_for(s, i, s, topology::closed)) << "box " << i;
            ASSERT_EQ(want_between[j], count_for(first, j, rest, topology::closed)) << "box " << j;
        }
        const std::int64_t pairs = overlaps::count_pairs(s, 1);
        EXPECT_EQ(sum(want), 2 * pairs);
        EXPECT_EQ(sum(want_between), overlaps::count_pairs_between(first, rest, 1));
        const auto half_open = each(lowered, one);
        for (unsigned threads : {1u, 2u, 7u}) {
            SCOPED_TRACE(threads);
            const overlaps::options closed = options_of(threads, topology::closed),
                                    open = options_of(threads, topology::half_open);
            EXPECT_EQ(each(s, closed), want);
            EXPECT_EQ(each_between(first, rest, closed), want_between);
            EXPECT_EQ(each(scaled, closed), want);
            EXPECT_EQ(each(s, open), half_open);
            EXPECT_EQ(each(scaled, open), each(scaled_lowered, closed));
            EXPECT_EQ(overlaps::count_pairs(s, open) * 2, sum(half_open));
        }
    }
}

}  // namespace
