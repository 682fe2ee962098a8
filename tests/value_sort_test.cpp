#include "count/value_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Whether got holds the keys of want, ordered by value and then kind; keys
// of equal value and kind may come in any order.
testing::AssertionResult same_keys_in_order(const scattered_vector<std::uint64_t>& got,
                                            std::vector<std::uint64_t> want) {
    if (!std::is_sorted(got.begin(), got.end(),
                        [](std::uint64_t p, std::uint64_t q) { return p >> 31 < q >> 31; }))
        return testing::AssertionFailure() << "not in order";
    std::vector<std::uint64_t> sorted_got(got.begin(), got.end());
    std::sort(sorted_got.begin(), sorted_got.end());
    std::sort(want.begin(), want.end());
    if (sorted_got != want) return testing::AssertionFailure() << "not the same keys";
    return testing::AssertionSuccess();
}

// Sizes on both sides of the buckets' comparison-sort cut-off; spans that
// take one, two and three radix passes, down to a single repeated value; the
// whole 32-bit range with its ends; a crowd in one bucket beside a few far
// outliers. The result must hold every bound's key once, ordered by value
// and, at equal values, lows first.
TEST(SortBounds, OrdersByValueThenLowsFirst) {
    std::mt19937 rng(11);
    const std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, INT32_MAX - 1, INT32_MAX};
    for (std::size_t n : {1u, 2u, 31u, 32u, 1000u, 100000u})
        for (std::uint64_t span :
             {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{1024}, std::uint64_t{3000},
              std::uint64_t{1} << 22, std::uint64_t{1} << 32, std::uint64_t{0}}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " span " << span);
            std::vector<std::int32_t> lows(n), highs(n);
            for (auto* v : {&lows, &highs})
                for (std::int32_t& x : *v) {
                    if (span == 0)  // crowded: all but a few within 100
                        x = rng() % 500 == 0 ? extremes[rng() % 6]
                                             : static_cast<std::int32_t>(rng() % 100);
                    else if (span == std::uint64_t{1} << 32 && rng() % 8 == 0)
                        x = extremes[rng() % 6];
                    else
                        x = static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % span) -
                                                      static_cast<std::int64_t>(span / 2));
                }
            const std::int64_t base = std::min(*std::min_element(lows.begin(), lows.end()),
                                               *std::min_element(highs.begin(), highs.end()));
            std::vector<std::uint64_t> want;
            for (std::size_t i = 0; i < n; ++i) {
                want.push_back(static_cast<std::uint64_t>(lows[i] - base) << 32 | i);
                want.push_back(static_cast<std::uint64_t>(highs[i] - base) << 32 | high_bound | i);
            }
            ASSERT_TRUE(same_keys_in_order(sort_bounds(lows, highs), want));
        }
}

// Room left over from an earlier sort, of the same size or larger and full
// of old keys, holds the new keys and nothing of what it held.
TEST(SortBounds, MakesTheKeysInTheRoomItIsGiven) {
    std::mt19937 rng(12);
    std::vector<std::int32_t> lows(5000), highs(5000);
    for (auto* v : {&lows, &highs})
        for (std::int32_t& x : *v) x = static_cast<std::int32_t>(rng());
    const scattered_vector<std::uint64_t> want = sort_bounds(lows, highs);
    for (std::size_t size : {want.size(), 3 * want.size()}) {
        scattered_vector<std::uint64_t> room(size, ~std::uint64_t{0});
        const std::uint64_t* memory = room.data();
        const scattered_vector<std::uint64_t> got = sort_bounds(lows, highs, std::move(room));
        EXPECT_EQ(got.data(), memory);
        EXPECT_EQ(got, want);
    }
}

// Cut into chunks, spread and crowded values give the keys one thread gives,
// in the same order but where keys of equal value and kind may trade places:
// among them crowds beside far outliers, whose bucket is split again, down
// to a crowd of a few values that only the last digit tells apart, and bars
// across the whole span, half the rectangles sharing a low and a high among
// spread values, which get buckets of their own before any key is counted.
TEST(SortBounds, SortsTheSameOnAnyNumberOfThreads) {
    std::mt19937 rng(13);
    struct values {
        const char* name;
        std::uint32_t span;  // of all but the outliers; 0 for the whole range
        std::int32_t outlier;
        bool bars = false;  // every second rectangle from 0 to span - 1
    };
    const values cases[] = {{"narrow", 100, 0},
                            {"spread", 1u << 20, 0},
                            {"whole", 0, 0},
                            {"crowd_and_outlier", 1u << 20, INT32_MAX},
                            {"tight_crowd_and_outliers", 1000, INT32_MIN},
                            {"one_value_and_outlier", 1, INT32_MAX},
                            {"bars", 100000000, 0, true},
                            {"bars_and_outlier", 1000, INT32_MIN, true}};
    for (const values& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> lows(300000), highs(300000);
        for (auto* v : {&lows, &highs})
            for (std::int32_t& x : *v)
                x = static_cast<std::int32_t>(c.span == 0 ? rng() : rng() % c.span);
        if (c.bars)
            for (std::size_t i = 0; i < lows.size(); i += 2)
                lows[i] = 0, highs[i] = static_cast<std::int32_t>(c.span - 1);
        if (c.outlier != 0) lows[rng() % lows.size()] = highs[rng() % highs.size()] = c.outlier;
        if (c.outlier == INT32_MIN) highs[7] = INT32_MAX;
        const scattered_vector<std::uint64_t> one = sort_bounds(lows, highs);
        const std::vector<std::uint64_t> want(one.begin(), one.end());
        ASSERT_TRUE(same_keys_in_order(one, want));
        for (unsigned threads : {2u, 3u, 7u, 16u}) {
            workers w(threads);
            EXPECT_TRUE(same_keys_in_order(sort_bounds(lows, highs, {}, w), want))
                << threads << " threads";
        }
    }
}

TEST(SortBounds, MakesNoKeysForNoBounds) { EXPECT_TRUE(sort_bounds({}, {}).empty()); }

}  // namespace
