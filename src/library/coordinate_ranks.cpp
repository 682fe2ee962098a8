#include "library/coordinate_ranks.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <utility>
#include <vector>

namespace {

using entry = rank_entry;

// A well-mixed sequence for the sample's places: any fixed stride could
// line up with a pattern in the keys.
std::uint64_t mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

// Buckets small enough to be sorted in the second-level cache, and enough
// of them that the largest-first sharing evens out the threads' work.
constexpr std::size_t bucket_entries = std::size_t{1} << 14;
constexpr std::size_t buckets_per_chunk = 64;
constexpr std::size_t sample_per_splitter = 32;

// Sorts a bucket's entries by key: an LSD radix sort on the bits in which
// its keys differ, in digits of up to 11 bits, through scratch.
void sort_entries(entry* first, entry* last, std::vector<entry>& scratch) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n < 256) {
        std::sort(first, last, [](const entry& x, const entry& y) { return x.key < y.key; });
        return;
    }
    std::uint64_t lo = first->key, hi = first->key;
    for (const entry* e = first; e < last; ++e)
        lo = std::min(lo, e->key), hi = std::max(hi, e->key);
    const int bits = static_cast<int>(std::bit_width(hi - lo));
    if (bits == 0) return;
    const int passes = (bits + 10) / 11, digit_bits = (bits + passes - 1) / passes;
    const std::uint64_t mask = (std::uint64_t{1} << digit_bits) - 1;
    scratch.resize(n);
    entry* from = first;
    entry* to = scratch.data();
    std::size_t count[std::size_t{1} << 11];
    for (int p = 0; p < passes; ++p) {
        const int shift = p * digit_bits;
        std::fill(count, count + mask + 1, 0);
        for (std::size_t i = 0; i < n; ++i) ++count[(from[i].key - lo) >> shift & mask];
        for (std::size_t d = 0, at = 0; d <= mask; ++d) at += std::exchange(count[d], at);
        for (std::size_t i = 0; i < n; ++i)
            to[count[(from[i].key - lo) >> shift & mask]++] = from[i];
        std::swap(from, to);
    }
    if (from != first) std::copy(from, from + n, first);
}

}  // namespace

void rank_keys(std::span<const std::uint64_t> keys, column& lows, column& highs, rank_room& room,
               workers& w) {
    assert(keys.size() % 2 == 0 && keys.size() <= std::uint64_t{1} << 32);
    const std::size_t m = keys.size(), n = m / 2;
    lows.resize(n);
    highs.resize(n);
    const auto put = [&](std::uint64_t place, std::uint64_t rank) {
        const auto r =
            static_cast<std::int32_t>(static_cast<std::int64_t>(rank) - (std::int64_t{1} << 31));
        (place < n ? lows[place] : highs[place - n]) = r;
    };
    if (m == 0) return;

    // Splitters from a sample; bucket 2 s holds the keys strictly between
    // splitters s - 1 and s, bucket 2 s + 1 those equal to splitter s.
    const std::size_t chunks = w.chunks_for(m);
    // Buckets of about bucket_entries, and buckets_per_chunk for each chunk
    // at least; 2^p - 1 splitters, so that a branch-free search finds a
    // key's bucket, and at most 2^12, so that every chunk's slots for every
    // bucket stay few.
    const std::size_t wanted =
        std::max(chunks > 1 ? chunks * buckets_per_chunk : 0, m / bucket_entries);
    const std::size_t splitters =
        wanted < 2 ? 0 : std::bit_ceil(std::min<std::size_t>(wanted, 1 << 12)) - 1;
    std::vector<std::uint64_t> split;
    if (splitters > 0) {
        std::vector<std::uint64_t> sample(splitters * sample_per_splitter);
        for (std::size_t s = 0; s < sample.size(); ++s) sample[s] = keys[mix(s) % m];
        std::sort(sample.begin(), sample.end());
        for (std::size_t s = 1; s <= splitters; ++s)
            split.push_back(sample[s * sample_per_splitter - 1]);
    }
    const std::size_t buckets = 2 * splitters + 1;
    // The buckets of lanes keys at once, so that the searches wait on their
    // loads together rather than one after another.
    constexpr std::size_t lanes = 8;
    const auto buckets_of = [&split, splitters](const std::uint64_t* key, std::size_t* b) {
        std::size_t s[lanes] = {};
        for (std::size_t step = (splitters + 1) / 2; step > 0; step /= 2)
#pragma GCC unroll 8
            for (std::size_t l = 0; l < lanes; ++l)
                s[l] += split[s[l] + step - 1] <= key[l] ? step : 0;
#pragma GCC unroll 8
        for (std::size_t l = 0; l < lanes; ++l)
            b[l] = s[l] > 0 && split[s[l] - 1] == key[l] ? 2 * s[l] - 1 : 2 * s[l];
    };

    // next[ch * buckets + b]: where chunk ch puts its next entry of bucket b.
    std::vector<std::size_t> next(chunks * buckets, 0);
    big_vector<std::uint16_t>& bucket = room.bucket;
    bucket.resize(buckets > 1 ? m : 0);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(m, chunks, ch);
        std::size_t* count = &next[ch * buckets];
        if (buckets == 1) {
            count[0] = end - begin;
            return;
        }
        for (std::size_t r = begin; r < end; r += lanes) {
            w.poll(r - begin);
            // The last few keys padded out with the first of them.
            const std::size_t here = std::min(lanes, end - r);
            std::uint64_t key[lanes];
            for (std::size_t l = 0; l < lanes; ++l) key[l] = keys[r + (l < here ? l : 0)];
            std::size_t b[lanes];
            buckets_of(key, b);
            for (std::size_t l = 0; l < here; ++l) {
                bucket[r + l] = static_cast<std::uint16_t>(b[l]);
                ++count[b[l]];
            }
        }
    });
    std::vector<std::size_t> start(buckets + 1, 0);
    for (std::size_t b = 0, at = 0; b < buckets; ++b) {
        start[b] = at;
        for (std::size_t ch = 0; ch < chunks; ++ch) at += std::exchange(next[ch * buckets + b], at);
    }
    start[buckets] = m;
    scattered_vector<entry>& entries = room.entries;
    entries.resize(m);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(m, chunks, ch);
        std::size_t* at = &next[ch * buckets];
        for (std::size_t r = begin; r < end; ++r) {
            w.poll(r);
            entries[at[buckets == 1 ? 0 : bucket[r]]++] = {keys[r], r};
        }
    });

    // Each bucket sorted, then its distinct keys counted, largest first.
    std::vector<std::uint64_t> distinct(buckets + 1, 0);
    run_largest_first<std::vector<entry>>(
        start, chunks, w, [&](std::size_t b, std::vector<entry>& scratch) {
            entry* const first = entries.data() + start[b];
            entry* const last = entries.data() + start[b + 1];
            if (first == last) return;
            if (b % 2 == 0) sort_entries(first, last, scratch);  // an equal bucket needs none
            std::uint64_t d = 1;
            for (const entry* e = first + 1; e < last; ++e) d += e->key != e[-1].key;
            distinct[b] = d;
        });
    // distinct[b] becomes the distinct keys before bucket b.
    for (std::size_t b = 0, before = 0; b <= buckets; ++b)
        before += std::exchange(distinct[b], before);
    run_largest_first<char>(start, chunks, w, [&](std::size_t b, char&) {
        std::uint64_t rank = distinct[b];
        for (std::size_t e = start[b]; e < start[b + 1]; ++e) {
            rank += e > start[b] && entries[e].key != entries[e - 1].key;
            put(entries[e].place, rank);
        }
    });
}
