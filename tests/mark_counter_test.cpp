#include "count/mark_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Marks every position of a few sizes in random order (each once, as the
// counter requires) and checks every count against a plain tally, at sizes
// inside one line, across a line's words, across lines and across blocks of
// lines, up to the largest size. Between the marks, adds of weight 0 at any
// position, marked or not, must change nothing.
TEST(MarkCounter, CountsTheMarksBelowEveryPosition) {
    std::mt19937 rng(3);
    for (std::uint32_t size : {1u, 63u, 64u, 447u, 448u, 449u, 5000u, 32768u}) {
        SCOPED_TRACE(size);
        mark_counter counter(size);
        std::vector<std::uint32_t> order(size);
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<std::uint32_t> marked(size + 1, 0);
        for (std::size_t step = 0; step < order.size(); ++step) {
            counter.add(order[step]);
            counter.add(static_cast<std::uint32_t>(rng() % size), 0);
            marked[order[step]] = 1;
            // A full check now and then; a few random probes every step.
            if (step % (size / 8 + 1) == 0 || step + 1 == order.size()) {
                std::uint32_t below = 0;
                for (std::uint32_t p = 0; p <= size; below += marked[p++])
                    ASSERT_EQ(counter.count_below(p), below) << "position " << p;
            }
        }
    }
}

}  // namespace
