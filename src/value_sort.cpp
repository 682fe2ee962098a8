#include "value_sort.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <utility>
#include <vector>

namespace {

constexpr int max_digit_bits = 11;
// The most keys a bucket sorts through scratch, which stays this small (1 MiB)
// however the values crowd; larger buckets are split again in place.
constexpr std::size_t max_scratch_keys = std::size_t{1} << 17;

void sort_bucket(std::uint64_t* keys, std::size_t n, int low, int bits,
                 std::vector<std::uint64_t>& scratch);

// Splits keys[0, n) in place on their leading digit of the sort bits
// [low, low + bits), cycling each key to its digit's bucket, then sorts each
// bucket on the bits below.
void split_in_place(std::uint64_t* keys, std::size_t n, int low, int bits,
                    std::vector<std::uint64_t>& scratch) {
    const int digit_bits = std::min(bits, max_digit_bits);
    const int shift = low + bits - digit_bits;
    const std::uint64_t mask = (std::uint64_t{1} << digit_bits) - 1;
    std::vector<std::size_t> start((std::size_t{1} << digit_bits) + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[(keys[i] >> shift & mask) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t d = 0; d <= mask; ++d)
        while (next[d] < start[d + 1]) {
            std::uint64_t v = keys[next[d]];
            for (std::uint64_t t = v >> shift & mask; t != d; t = v >> shift & mask)
                std::swap(v, keys[next[t]++]);
            keys[next[d]++] = v;
        }
    if (shift > low)
        for (std::size_t d = 0; d <= mask; ++d)
            sort_bucket(keys + start[d], start[d + 1] - start[d], low, shift - low, scratch);
}

// Sorts keys[0, n) on the sort bits [low, low + bits) of the keys, the bits
// above being equal among them: LSD passes of at most 11 bits, with scratch,
// or for a bucket too large for the scratch, a split in place first.
void sort_bucket(std::uint64_t* keys, std::size_t n, int low, int bits,
                 std::vector<std::uint64_t>& scratch) {
    if (n < 64) {
        std::sort(keys, keys + n);
        return;
    }
    if (n > max_scratch_keys) {
        split_in_place(keys, n, low, bits, scratch);
        return;
    }
    if (scratch.size() < n) scratch.resize(n);
    std::uint64_t* from = keys;
    std::uint64_t* to = scratch.data();
    const int passes = (bits + max_digit_bits - 1) / max_digit_bits;
    const int digit_bits = (bits + passes - 1) / passes;
    const std::uint64_t mask = (std::uint64_t{1} << digit_bits) - 1;
    for (int p = 0; p < passes; ++p) {
        const int shift = low + p * digit_bits;
        std::size_t start[1u << max_digit_bits] = {};
        for (std::size_t i = 0; i < n; ++i) ++start[from[i] >> shift & mask];
        std::size_t sum = 0;
        for (std::size_t d = 0; d <= mask; ++d) sum += std::exchange(start[d], sum);
        for (std::size_t i = 0; i < n; ++i) to[start[from[i] >> shift & mask]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys) std::copy(from, from + n, keys);
}

}  // namespace

scattered_vector<std::uint64_t> sort_bounds(std::span<const std::int32_t> lows,
                                            std::span<const std::int32_t> highs,
                                            scattered_vector<std::uint64_t> room, workers& w) {
    assert(lows.size() == highs.size() && lows.size() <= index_mask);
    const std::size_t m = lows.size();
    if (m == 0) return {};
    const std::size_t chunks = w.chunks_for(m);
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges(chunks);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(m, chunks, ch);
        const auto [lo_min, lo_max] = std::ranges::minmax_element(lows.subspan(begin, end - begin));
        const auto [hi_min, hi_max] =
            std::ranges::minmax_element(highs.subspan(begin, end - begin));
        ranges[ch] = {std::min(*lo_min, *hi_min), std::max(*lo_max, *hi_max)};
    });
    std::int32_t smallest = ranges[0].first, largest = ranges[0].second;
    for (const auto& [lo, hi] : ranges)
        smallest = std::min(smallest, lo), largest = std::max(largest, hi);
    const auto base = static_cast<std::uint32_t>(smallest);
    const std::uint32_t top = static_cast<std::uint32_t>(largest) - base;
    const auto key = [base](std::int32_t v, std::size_t i, std::uint64_t kind) {
        return std::uint64_t{static_cast<std::uint32_t>(v) - base} << 32 | kind | i;
    };

    // The sort bits are the offset's bits and the kind bit below them, key
    // bits [31, 31 + sort_bits); the split takes the leading digit_bits.
    const int sort_bits = static_cast<int>(std::bit_width(top)) + 1;
    const int digit_bits = std::min(sort_bits, max_digit_bits);
    const int shift = 31 + sort_bits - digit_bits;
    const std::size_t buckets = std::size_t{1} << digit_bits;
    // next[ch * buckets + d]: where chunk ch writes its next key of bucket d.
    std::vector<std::size_t> next(chunks * buckets, 0);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(m, chunks, ch);
        std::size_t* count = &next[ch * buckets];
        for (std::size_t i = begin; i < end; ++i) {
            ++count[key(lows[i], i, 0) >> shift];
            ++count[key(highs[i], i, high_bound) >> shift];
        }
    });
    std::vector<std::size_t> start(buckets + 1, 0);
    for (std::size_t d = 0, at = 0; d < buckets; ++d) {
        start[d] = at;
        for (std::size_t ch = 0; ch < chunks; ++ch) at += std::exchange(next[ch * buckets + d], at);
    }
    start[buckets] = 2 * m;
    room.resize(2 * m);
    scattered_vector<std::uint64_t> keys = std::move(room);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(m, chunks, ch);
        std::size_t* at = &next[ch * buckets];
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint64_t low = key(lows[i], i, 0);
            keys[at[low >> shift]++] = low;
        }
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint64_t high = key(highs[i], i, high_bound);
            keys[at[high >> shift]++] = high;
        }
    });
    if (shift == 31) return keys;

    // The buckets in order of size, largest first, to whoever is free.
    run_largest_first<std::vector<std::uint64_t>>(
        start, w.chunks_for(m), w, [&](std::size_t d, std::vector<std::uint64_t>& scratch) {
            sort_bucket(keys.data() + start[d], start[d + 1] - start[d], 31, shift - 31, scratch);
        });
    return keys;
}
