#pragma once

// Boxes in memory for the library's tests: the overlap test written straight
// from the definitions, and seeded sets of boxes.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "overlaps/overlaps.hpp"

namespace box_reference {

// Whether p and q overlap, closed or half-open. A NaN fails every
// comparison, which makes its box empty.
template <class T>
bool meets(const overlaps::box<T>& p, const overlaps::box<T>& q, bool half_open = false) {
    if (half_open)
        return p.x_low < p.x_high && p.y_low < p.y_high && q.x_low < q.x_high &&
               q.y_low < q.y_high && p.x_low < q.x_high && q.x_low < p.x_high &&
               p.y_low < q.y_high && q.y_low < p.y_high;
    return p.x_low <= p.x_high && p.y_low <= p.y_high && q.x_low <= q.x_high &&
           q.y_low <= q.y_high && p.x_low <= q.x_high && q.x_low <= p.x_high &&
           p.y_low <= q.y_high && q.y_low <= p.y_high;
}

// Seeded sets from a small pool of values, so that ties, touching and empty
// boxes are common, and the pool's ends are the type's own: most boxes the
// right way round, the rest empty; with duplicates, one in 16 a copy of the
// box before it.
template <class T>
std::vector<overlaps::box<T>> random_boxes(std::mt19937_64& rng, const std::vector<T>& pool,
                                           std::size_t n, bool duplicates = false) {
    std::vector<overlaps::box<T>> s(n);
    for (auto& b : s) {
        const auto pick = [&] { return pool[rng() % pool.size()]; };
        b = {pick(), pick(), pick(), pick()};
        if (rng() % 8 != 0) {
            if (b.x_high < b.x_low) std::swap(b.x_low, b.x_high);
            if (b.y_high < b.y_low) std::swap(b.y_low, b.y_high);
        }
        if (duplicates && rng() % 16 == 0 && &b != &s.front()) b = (&b)[-1];
    }
    return s;
}

// n boxes with lower corners among range values around 0 and sides of -1
// (empty) to sides - 2, clamped to the 32-bit range.
inline std::vector<overlaps::box<std::int32_t>> spread_boxes(std::mt19937_64& rng, std::size_t n,
                                                             std::uint32_t range,
                                                             std::uint32_t sides) {
    std::vector<overlaps::box<std::int32_t>> s(n);
    for (auto& b : s) {
        const auto at = [&] {
            return static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % range) - range / 2);
        };
        const auto grow = [&](std::int32_t v) {
            const std::int64_t side = static_cast<std::int64_t>(rng() % sides) - 1;
            return static_cast<std::int32_t>(
                std::clamp<std::int64_t>(v + side, INT32_MIN, INT32_MAX));
        };
        b.x_low = at(), b.y_low = at(), b.x_high = grow(b.x_low), b.y_high = grow(b.y_low);
    }
    return s;
}

// Options of threads, topology and NaN policy.
inline overlaps::options options_of(unsigned threads, overlaps::topology top,
                                    overlaps::nan_policy nan = overlaps::nan_policy::raise) {
    overlaps::options opts;
    opts.threads = threads;
    opts.topology = top;
    opts.nan = nan;
    return opts;
}

}  // namespace box_reference
