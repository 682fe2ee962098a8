/*
 * Adds the pairs involving unread points, found with one scan of the stored rectangles, to what
 * count_pairs returns.
 */
#include "read/input.hpp"

#include <utility>

#include "count/count.hpp"

std::int64_t count_input_pairs(input_rectangles in, workers& w) {
    const std::int64_t u = in.unread();
    std::int64_t n = 0;
    if (u > 0) {
        const tables& t = in.t;
        const std::int64_t holding_origin =
            sum_over(t.stored(), w, [&t](std::size_t begin, std::size_t end) {
                std::int64_t held = 0;
                for (std::size_t i = begin; i < end; ++i)
                    held += t.a[i] <= 0 && 0 <= t.c[i] && t.b[i] <= 0 && 0 <= t.d[i];
                return held;
            });
        // With u = 3 and holding_origin = 2 this is 3 + 6 = 9.
        n = u * (u - 1) / 2 + u * holding_origin;
    }
    // The move comes last because the scan reads in.t by reference.
    return n + count_pairs(std::move(in.t), w);
}
