#include "support/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "count/value_sort.hpp"
#include "support/threads.hpp"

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

// A scattered array asks for huge pages when the job that fills it runs on
// more than one thread, whichever other calls run meanwhile; the choice
// goes with the array's memory when it is moved, swapped or grown, and the
// sort's keys take their job's choice whatever memory they are made in.
TEST(ScatteredVector, AsksForHugePagesWhenItsJobHasThreads) {
    const auto on_huge_pages = [](const auto& v) {
        return v.get_allocator().huge_pages &&
               reinterpret_cast<std::uintptr_t>(v.data()) % huge_page_size == 0;
    };
    const std::size_t n = std::size_t{1} << 20;  // 8 MiB of keys
    workers many(4);
    scattered_vector<std::uint64_t> keys = make_scattered<std::uint64_t>(n, many),
                                    single = make_scattered<std::uint64_t>(n, one_thread());
    EXPECT_TRUE(on_huge_pages(keys));
    EXPECT_FALSE(single.get_allocator().huge_pages);
    scattered_vector<std::uint64_t> moved;
    moved = std::move(keys);
    moved.resize(2 * n);
    EXPECT_TRUE(on_huge_pages(moved));
    moved.swap(single);
    EXPECT_TRUE(on_huge_pages(single));
    EXPECT_FALSE(moved.get_allocator().huge_pages);

    const std::vector<std::int32_t> lows(n / 2, 1), highs(n / 2, 2);
    EXPECT_TRUE(on_huge_pages(sort_bounds(lows, highs, {}, many)));
    EXPECT_FALSE(
        sort_bounds(lows, highs, std::move(single), one_thread()).get_allocator().huge_pages);
}

}  // namespace
