// Bytes as a table of rectangles: the sweep must agree with a simple count,
// and so must the count of an input that announces more than it holds.
//
// Byte 0 adds unread (0, 0) points to the input (its low three bits). Without its top
// bit, every 4 further bytes make a rectangle, each byte a bound: most in
// -7..7, so that ties and touching abound, the rest at the ends of the 32-bit
// range; at most 300 rectangles, checked against the pairwise loop. With its
// top bit, byte 1 sets a size from 512 to 2552 rectangles, past the radix
// sort's threshold, whose bounds a generator seeded by the remaining bytes
// draws from a range byte 2 picks (small, dense or the whole 32-bit range);
// byte 3 sets the sweep's bands as narrow as 2 ranks, so that many bands are
// reached; those are checked against the textbook sweep.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>

#include "count/count.hpp"
#include "count/count_sweep.hpp"
#include "read/input.hpp"
#include "reference.hpp"

namespace {

std::int32_t bound(std::uint8_t byte) {
    static constexpr std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1000000,
                                                1000000,   INT32_MAX - 1, INT32_MAX};
    return byte >= 240 ? extremes[(byte - 240) % 6] : byte % 15 - 7;
}

tables generated(const std::uint8_t* data, std::size_t size) {
    std::uint64_t seed = 1469598103934665603u;
    for (std::size_t i = 4; i < size; ++i) seed = (seed ^ data[i]) * 1099511628211u;
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    const std::uint32_t ranges[] = {16, 2000, 2000000, 0};  // 0: the whole range
    const std::uint32_t range = ranges[size > 2 ? data[2] % 4 : 0];
    tables t;
    const std::size_t n = 512 + (size > 1 ? data[1] : 0) * std::size_t{8};
    for (std::size_t i = 0; i < n; ++i) {
        const auto at = [&] {
            return static_cast<std::int32_t>(
                static_cast<std::uint32_t>(range == 0 ? rng() : rng() % range));
        };
        const std::int32_t x = at(), y = at();
        // Mostly well-formed, sometimes empty or spanning to the far end.
        const auto grow = [&](std::int32_t v) {
            const auto r = static_cast<std::uint32_t>(rng());
            if (r % 16 == 0) return r % 2 ? INT32_MAX : std::max(v, INT32_MIN + 1) - 1;
            const std::int64_t side = range == 0 ? rng() >> 8 : rng() % (range / 4 + 1);
            return static_cast<std::int32_t>(std::min<std::int64_t>(v + side, INT32_MAX));
        };
        t.a.push_back(x);
        t.b.push_back(y);
        t.c.push_back(grow(x));
        t.d.push_back(grow(y));
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The input's count against the points stored beside the rectangles.
    const auto announcing_more = [&data](const tables& t) {
        const input_rectangles in{.k = static_cast<std::int32_t>(t.stored()) + data[0] % 8, .t = t};
        return std::pair{count_input_pairs(in), reference::with_unread_points(in)};
    };
    if (data[0] & 0x80) {
        const tables t = generated(data, size);
        const int band_bits = 1 + (size > 3 ? data[3] : 14) % 15;
        if (count_pairs_sweep(t, one_thread(), band_bits) != reference::count_by_sweep(t))
            std::abort();
        const auto [n, with_points] = announcing_more(t);
        if (n != reference::count_by_sweep(with_points)) std::abort();
        return 0;
    }
    tables t;
    for (std::size_t i = 1; i + 4 <= size && t.stored() < 300; i += 4) {
        t.a.push_back(bound(data[i]));
        t.b.push_back(bound(data[i + 1]));
        t.c.push_back(bound(data[i + 2]));
        t.d.push_back(bound(data[i + 3]));
    }
    if (count_pairs_sweep(t) != count_pairs_pairwise(t)) std::abort();
    const auto [n, with_points] = announcing_more(t);
    if (n != count_pairs_pairwise(with_points)) std::abort();
    return 0;
}
