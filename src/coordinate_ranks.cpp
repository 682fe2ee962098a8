#include "coordinate_ranks.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <mutex>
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
    // The bucket of keys[r], for lanes keys from r at once, so that the
    // searches wait on their loads together rather than one after another.
    const auto bucket_of = [&split, splitters](std::uint64_t key) {
        std::size_t s = 0;  // the splitters at or below key
        for (std::size_t step = (splitters + 1) / 2; step > 0; step /= 2)
            s += split[s + step - 1] <= key ? step : 0;
        return s > 0 && split[s - 1] == key ? 2 * s - 1 : 2 * s;
    };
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
        std::size_t r = begin;
        for (; r + lanes <= end; r += lanes) {
            std::size_t b[lanes];
            buckets_of(&keys[r], b);
            for (std::size_t l = 0; l < lanes; ++l) {
                bucket[r + l] = static_cast<std::uint16_t>(b[l]);
                ++count[b[l]];
            }
        }
        for (; r < end; ++r) {
            const std::size_t b = bucket_of(keys[r]);
            bucket[r] = static_cast<std::uint16_t>(b);
            ++count[b];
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
        for (std::size_t r = begin; r < end; ++r)
            entries[at[buckets == 1 ? 0 : bucket[r]]++] = {keys[r], r};
    });

    // Each bucket sorted, then its distinct keys counted, largest first.
    std::vector<std::uint32_t> order(buckets);
    for (std::uint32_t b = 0; b < buckets; ++b) order[b] = b;
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return start[x + 1] - start[x] > start[y + 1] - start[y];
    });
    std::vector<std::uint64_t> distinct(buckets + 1, 0);
    const auto share = [&](const auto& job) {
        std::mutex taking;
        std::size_t taken = 0;
        w.run(chunks, [&](std::size_t) {
            std::vector<entry> scratch;
            for (;;) {
                std::size_t b;
                {
                    const std::lock_guard<std::mutex> lock(taking);
                    if (taken == buckets) return;
                    b = order[taken++];
                }
                job(b, entries.data() + start[b], entries.data() + start[b + 1], scratch);
            }
        });
    };
    share([&](std::size_t b, entry* first, entry* last, std::vector<entry>& scratch) {
        if (first == last) return;
        if (b % 2 == 0) sort_entries(first, last, scratch);  // an equal bucket needs none
        std::uint64_t d = 1;
        for (const entry* e = first + 1; e < last; ++e) d += e->key != e[-1].key;
        distinct[b] = d;
    });
    // distinct[b] becomes the distinct keys before bucket b.
    for (std::size_t b = 0, before = 0; b <= buckets; ++b)
        before += std::exchange(distinct[b], before);
    share([&](std::size_t b, entry* first, entry* last, std::vector<entry>&) {
        std::uint64_t rank = distinct[b];
        for (const entry* e = first; e < last; ++e) {
            rank += e > first && e->key != e[-1].key;
            put(e->place, rank);
        }
    });
}
