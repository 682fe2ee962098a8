#include "ranks.hpp"

#include <algorithm>
#include <array>
#include <cassert>

namespace {

// Sorts items by their upper 32 bits, using scratch as the second buffer of
// the radix passes.
void radix_sort_by_key(std::vector<std::uint64_t>& items, std::vector<std::uint64_t>& scratch) {
    // Below this the radix passes' tables cost more than comparing.
    if (items.size() < 512) return std::sort(items.begin(), items.end());
    constexpr int digit_bits = 11;
    for (int shift = 32; shift < 64; shift += digit_bits) {
        std::array<std::size_t, (1u << digit_bits) + 1> start{};
        for (std::uint64_t v : items) ++start[((v >> shift) & ((1u << digit_bits) - 1)) + 1];
        // A digit that every item shares would only copy the array.
        if (std::find(start.begin(), start.end(), items.size()) != start.end()) continue;
        for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        for (std::uint64_t v : items) scratch[start[(v >> shift) & ((1u << digit_bits) - 1)]++] = v;
        items.swap(scratch);
    }
}

// The value in the upper half, flipped so that unsigned order is signed
// order; the index in the lower half.
std::vector<std::uint64_t> keyed(const std::vector<std::int32_t>& values) {
    std::vector<std::uint64_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = std::uint64_t{static_cast<std::uint32_t>(values[i]) ^ 0x80000000u} << 32 | i;
    return out;
}

}  // namespace

std::uint32_t rank_bounds(std::vector<std::int32_t>& lo, std::vector<std::int32_t>& hi,
                          std::uint64_t max_direct_span) {
    assert(lo.size() == hi.size() && lo.size() < (std::size_t{1} << 31));
    if (lo.empty()) return 0;
    const auto [lo_min, lo_max] = std::minmax_element(lo.begin(), lo.end());
    const auto [hi_min, hi_max] = std::minmax_element(hi.begin(), hi.end());
    const std::int64_t low = std::min(*lo_min, *hi_min);
    const std::uint64_t span = static_cast<std::uint64_t>(std::max(*lo_max, *hi_max) - low) + 1;

    if (span <= max_direct_span && span <= UINT32_MAX) {
        for (auto* values : {&lo, &hi})
            for (std::int32_t& v : *values) v = static_cast<std::int32_t>(v - low);
        return static_cast<std::uint32_t>(span);
    }

    std::vector<std::uint64_t> scratch(lo.size());
    std::vector<std::uint64_t> los = keyed(lo);
    radix_sort_by_key(los, scratch);
    std::vector<std::uint64_t> his = keyed(hi);
    radix_sort_by_key(his, scratch);
    scratch = {};

    // Merge the two sorted lists; equal values share a rank.
    std::uint32_t rank = 0;
    std::uint64_t last = std::min(los[0], his[0]) >> 32;  // the smallest value: rank 0
    std::size_t i = 0, j = 0;
    while (i < los.size() || j < his.size()) {
        const bool from_lo = j == his.size() || (i < los.size() && los[i] >> 32 <= his[j] >> 32);
        const std::uint64_t item = from_lo ? los[i++] : his[j++];
        if (item >> 32 != last) ++rank, last = item >> 32;
        (from_lo ? lo : hi)[item & 0xffffffffu] = static_cast<std::int32_t>(rank);
    }
    return rank + 1;
}
