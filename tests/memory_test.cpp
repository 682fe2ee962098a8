#include "support/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Random pushes, resizes, shrinks, copies and swaps, across the size from
// which the storage is mapped and moved rather than copied, against a
// std::vector doing the same.
TEST(GrowingVector, KeepsItsElementsAsAVectorDoes) {
    std::mt19937 rng(20261225);
    growing_vector<std::int32_t> got, other;
    std::vector<std::int32_t> want, other_want;
    for (int step = 0; step < 400; ++step) {
        switch (rng() % 6) {
            case 0:
            case 1: {
                // Up to 1.5 million elements: 6 MiB, past the mapped size.
                const std::size_t n = rng() % 40000;
                for (std::size_t i = 0; i < n && want.size() < 1500000; ++i) {
                    const auto v = static_cast<std::int32_t>(rng());
                    got.push_back(v);
                    want.push_back(v);
                }
                break;
            }
            case 2: {
                // New elements hold nothing until written: write them.
                const std::size_t n = rng() % (want.size() + 300000) / 2, from = want.size();
                got.resize(n);
                want.resize(n);
                for (std::size_t i = from; i < n; ++i)
                    got[i] = want[i] = static_cast<std::int32_t>(i);
                break;
            }
            case 3:
                // All is given back but what fills the last page.
                got.shrink_to_fit();
                EXPECT_LT((got.capacity() - got.size()) * sizeof(std::int32_t), 4096u);
                break;
            case 4:
                other = got;
                other_want = want;
                break;
            case 5:
                got.swap(other);
                want.swap(other_want);
                break;
        }
        ASSERT_EQ(std::vector<std::int32_t>(got.begin(), got.end()), want) << "step " << step;
    }
    ASSERT_EQ(std::vector<std::int32_t>(other.begin(), other.end()), other_want);
    growing_vector<std::int32_t> moved = std::move(got);
    EXPECT_EQ(std::vector<std::int32_t>(moved.begin(), moved.end()), want);
    EXPECT_EQ(got.size(), 0u);
}

}  // namespace
