#include <random>
#include <string>

#include <gtest/gtest.h>

#include "count.hpp"
#include "reader.hpp"
#include "reference.hpp"

namespace {

tables read_text(const std::string& text) {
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
        EXPECT_EQ(count_pairs(read_text(c.input)), c.pairs);
    }
}

TEST(CountPairs, UnreadPointsMeetEachOtherAndWhatHoldsTheOrigin) {
    tables t = read_text("2000000000  -1 -1 1 1  0 0 0 0  3 3 4 4");
    const std::int64_t z = 2000000000 - 3;
    EXPECT_EQ(count_unread_pairs(t), z * (z - 1) / 2 + 2 * z);
    EXPECT_EQ(count_pairs(std::move(t)), z * (z - 1) / 2 + 2 * z + 1);
}

// Random small tables, some cut short so that unread points join in.
TEST(CountPairs, PairwiseMatchesTheWalk) {
    std::mt19937 rng(1);
    for (int round = 0; round < 2000; ++round) {
        std::string text = std::to_string(rng() % 9);
        const std::size_t numbers = rng() % 4 == 0 ? rng() % 36 : 36;
        for (std::size_t i = 0; i < numbers; ++i) text += ' ' + std::to_string(static_cast<int>(rng() % 7) - 3);
        const tables t = read_text(text);
        ASSERT_EQ(count_pairs_pairwise(t), reference::count(t)) << "seed 1 round " << round << ": " << text;
    }
}

}  // namespace
