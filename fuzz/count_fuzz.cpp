// Bytes as a table of rectangles: both counting paths must agree.
//
// Byte 0 adds unread (0, 0) points; then every 4 bytes make a rectangle, each
// byte a bound: most in -7..7, so that ties and touching abound, the rest at
// the ends of the 32-bit range. At most 300 rectangles.

#include <cstdint>
#include <cstdlib>

#include "count.hpp"

namespace {

std::int32_t bound(std::uint8_t byte) {
    static constexpr std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1000000,
                                                1000000,   INT32_MAX - 1, INT32_MAX};
    return byte >= 240 ? extremes[(byte - 240) % 6] : byte % 15 - 7;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    tables t;
    for (std::size_t i = 1; i + 4 <= size && t.stored() < 300; i += 4) {
        t.a.push_back(bound(data[i]));
        t.b.push_back(bound(data[i + 1]));
        t.c.push_back(bound(data[i + 2]));
        t.d.push_back(bound(data[i + 3]));
    }
    t.k = static_cast<std::int32_t>(t.stored()) + data[0] % 8;
    if (count_pairs_sweep(t) != count_pairs_pairwise(t)) std::abort();
    return 0;
}
