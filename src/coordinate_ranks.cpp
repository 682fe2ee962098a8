#include "coordinate_ranks.hpp"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct entry {
    std::uint64_t key;
    std::uint64_t place;  // in keys
};

bool key_less(const entry& x, const entry& y) { return x.key < y.key; }

// A well-mixed sequence for the sample's places: any fixed stride could
// line up with a pattern in the keys.
std::uint64_t mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

constexpr std::size_t buckets_per_chunk = 8;
constexpr std::size_t sample_per_splitter = 32;

}  // namespace

void rank_keys(std::span<const std::uint64_t> keys, column& lows, column& highs, workers& w) {
    assert(keys.size() % 2 == 0);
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
    const std::size_t splitters = chunks == 1 ? 0 : chunks * buckets_per_chunk - 1;
    std::vector<std::uint64_t> split;
    if (splitters > 0) {
        std::vector<std::uint64_t> sample(splitters * sample_per_splitter);
        for (std::size_t s = 0; s < sample.size(); ++s) sample[s] = keys[mix(s) % m];
        std::sort(sample.begin(), sample.end());
        for (std::size_t s = 1; s <= splitters; ++s)
            split.push_back(sample[s * sample_per_splitter - 1]);
    }
    const std::size_t buckets = 2 * splitters + 1;
    const auto bucket_of = [&](std::uint64_t key) {
        const std::size_t s = static_cast<std::size_t>(
            std::upper_bound(split.begin(), split.end(), key) - split.begin());
        return s > 0 && split[s - 1] == key ? 2 * s - 1 : 2 * s;
    };

    // next[ch * buckets + b]: where chunk ch puts its next entry of bucket b.
    std::vector<std::size_t> next(chunks * buckets, 0);
    big_vector<std::uint16_t> bucket(buckets > 1 ? m : 0);
    static_assert(2 * (64 * buckets_per_chunk) < 65536,
                  "buckets fit 16 bits up to 64 threads' chunks");
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(m, chunks, ch);
        std::size_t* count = &next[ch * buckets];
        if (buckets == 1) {
            count[0] = end - begin;
            return;
        }
        for (std::size_t r = begin; r < end; ++r) {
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
    scattered_vector<entry> entries(m);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(m, chunks, ch);
        std::size_t* at = &next[ch * buckets];
        for (std::size_t r = begin; r < end; ++r)
            entries[at[buckets == 1 ? 0 : bucket[r]]++] = {keys[r], r};
    });
    bucket = {};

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
            for (;;) {
                std::size_t b;
                {
                    const std::lock_guard<std::mutex> lock(taking);
                    if (taken == buckets) return;
                    b = order[taken++];
                }
                job(b, entries.data() + start[b], entries.data() + start[b + 1]);
            }
        });
    };
    share([&](std::size_t b, entry* first, entry* last) {
        if (first == last) return;
        if (b % 2 == 0) std::sort(first, last, key_less);  // an equal bucket needs none
        std::uint64_t d = 1;
        for (const entry* e = first + 1; e < last; ++e) d += e->key != e[-1].key;
        distinct[b] = d;
    });
    // distinct[b] becomes the distinct keys before bucket b.
    for (std::size_t b = 0, before = 0; b <= buckets; ++b)
        before += std::exchange(distinct[b], before);
    share([&](std::size_t b, entry* first, entry* last) {
        std::uint64_t rank = distinct[b];
        for (const entry* e = first; e < last; ++e) {
            rank += e > first && e->key != e[-1].key;
            put(e->place, rank);
        }
    });
}
