#pragma once

#include <cstdint>
#include <vector>

// Replaces every value in lo and hi by a rank: a number in [0, returned count)
// that orders and ties exactly as the values did, across both vectors. The
// ranks are stored as the bit patterns of std::uint32_t; read them back with
// static_cast<std::uint32_t>.
//
// Values that span at most max_direct_span numbers become their distance from
// the smallest one, in O(n). Wider ones are sorted (LSD radix, O(n)) and
// become their index among the distinct values; that needs 24 bytes per
// element of scratch memory. Checked in tests/ranks_test.cpp.
std::uint32_t rank_bounds(std::vector<std::int32_t>& lo, std::vector<std::int32_t>& hi,
                          std::uint64_t max_direct_span);
