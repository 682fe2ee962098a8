/*
 * Checks overlap, which decides whether two rectangles stored as rows of a tables share a point,
 * against reference::walk, which finds the answer by walking. Each case packs two rectangles into
 * a fresh tables through two and asks about rows 0 and 1. Small grids are compared exhaustively,
 * and bounds at the ends of the 32-bit range are first replaced by small ranks for the walk.
 */
#include "count/overlap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "reference.hpp"

namespace {

using rect = std::array<std::int32_t, 4>;

// Puts p in row 0 and q in row 1, one column per bound, so callers pass 0 and 1 as the indices.
tables two(const rect& p, const rect& q) {
    tables t;
    for (const rect& r : {p, q}) {
        t.a.push_back(r[0]);
        t.b.push_back(r[1]);
        t.c.push_back(r[2]);
        t.d.push_back(r[3]);
    }
    return t;
}

// Every rectangle with corners on a small grid, empty ones included.
std::vector<rect> grid_rects(const std::vector<std::int32_t>& values) {
    std::vector<rect> out;
    for (std::int32_t a : values)
        for (std::int32_t b : values)
            for (std::int32_t c : values)
                for (std::int32_t d : values) out.push_back({a, b, c, d});
    return out;
}

TEST(Overlap, MatchesTheWalkOnEveryPairOfASmallGrid) {
    // Four values give 256 rectangles and 65536 ordered pairs, so each pair is tried both ways
    // round and each rectangle against itself.
    const std::vector<rect> all = grid_rects({-1, 0, 1, 2});
    for (const rect& p : all)
        for (const rect& q : all) {
            const tables t = two(p, q);
            ASSERT_EQ(overlap(t, 0, 1), reference::walk(t, 0, 1))
                << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << p[3] << "  " << q[0] << ' ' << q[1]
                << ' ' << q[2] << ' ' << q[3];
        }
}

// Overlap depends only on how the bounds compare, so the walk over each
// bound's rank among the values decides pairs too wide to walk themselves.
TEST(Overlap, MatchesTheWalkAtTheExtremesOfTheRange) {
    const std::vector<std::int32_t> values = {INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX};
    // Ranks keep the order of the bounds only because values is ascending: INT_MIN becomes 0 and
    // INT_MAX becomes 5.
    const auto rank = [&](std::int32_t v) {
        return static_cast<std::int32_t>(std::find(values.begin(), values.end(), v) -
                                         values.begin());
    };
    const std::vector<rect> all = grid_rects(values);
    for (const rect& p : all)
        for (const rect& q : all) {
            const tables ranks = two({rank(p[0]), rank(p[1]), rank(p[2]), rank(p[3])},
                                     {rank(q[0]), rank(q[1]), rank(q[2]), rank(q[3])});
            ASSERT_EQ(overlap(two(p, q), 0, 1), reference::walk(ranks, 0, 1))
                << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << p[3] << "  " << q[0] << ' ' << q[1]
                << ' ' << q[2] << ' ' << q[3];
        }
}

TEST(Overlap, WalksSmallRectanglesAtTheTopOfTheRangeToTheEnd) {
    // The walk itself must stop at INT32_MAX for the reference to be trusted.
    const tables t =
        two({INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX});
    // Bounds are inclusive, so the single shared point (INT_MAX, INT_MAX) counts.
    EXPECT_TRUE(reference::walk(t, 0, 1));
    EXPECT_TRUE(overlap(t, 0, 1));
    const tables apart = two({INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX}, {0, 0, 0, 0});
    EXPECT_FALSE(reference::walk(apart, 0, 1));
    EXPECT_FALSE(overlap(apart, 0, 1));
}

TEST(Overlap, HalfPlaneAndOriginShareNothing) {
    // The first rectangle ends at -1 in its second coordinate, one short of the origin; ending at
    // 0 makes them meet.
    EXPECT_FALSE(overlap(two({INT_MIN, INT_MIN, INT_MAX, -1}, {0, 0, 0, 0}), 0, 1));
    EXPECT_TRUE(overlap(two({INT_MIN, INT_MIN, INT_MAX, 0}, {0, 0, 0, 0}), 0, 1));
}

}  // namespace
