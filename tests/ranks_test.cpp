/*
 * Ranks randomly filled low and high bounds with rank_bounds, then compares each pair of values
 * before and after, across both arrays.
 */
#include "ranks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Both ways of ranking must keep every comparison between any two values.
TEST(RankBounds, KeepsOrderAndTiesBothWays) {
    std::mt19937 rng(5);
    const std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = 1 + rng() % 60;
        std::vector<std::int32_t> lo(n), hi(n);
        // Odd rounds draw from the int32 limits and values near zero; even rounds draw from -4 to
        // 4, so ties are frequent.
        for (auto* v : {&lo, &hi})
            for (std::int32_t& x : *v)
                x = round % 2 ? extremes[rng() % 7] : static_cast<std::int32_t>(rng() % 9) - 4;
        std::vector<std::int64_t> before(lo.begin(), lo.end());
        before.insert(before.end(), hi.begin(), hi.end());
        for (std::uint64_t direct : {std::uint64_t{0}, std::uint64_t{1} << 33}) {
            // Fresh copies, since the ranks are read back from l and h and the next pass needs the
            // original values.
            std::vector<std::int32_t> l = lo, h = hi;
            const std::uint32_t ranks = rank_bounds(l, h, direct);
            std::vector<std::uint32_t> after(l.begin(), l.end());
            after.insert(after.end(), h.begin(), h.end());
            for (std::size_t i = 0; i < after.size(); ++i) {
                // Ranks lie below the returned count; a negative one fails too, as -1 converts to
                // 4294967295.
                ASSERT_LT(after[i], ranks);
                for (std::size_t j = 0; j < after.size(); ++j) {
                    ASSERT_EQ(before[i] < before[j], after[i] < after[j]) << "round " << round;
                    ASSERT_EQ(before[i] == before[j], after[i] == after[j]) << "round " << round;
                }
            }
        }
    }
}

}  // namespace
