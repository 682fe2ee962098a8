#include "count/value_sort.hpp"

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

// Which bucket a key goes to: the leading digit of its sort bits picks an
// entry of the first table, and an entry is a bucket or, for a digit split
// again, a table of its own for the next digit down, of up to
// max_digit_bits bits. Buckets are numbered in the order of their keys.
class bucket_map {
public:
    bucket_map(int shift, int bits) {
        tables_.push_back({shift, bits, std::vector<entry>(std::size_t{1} << bits)});
        number();
    }

    std::size_t buckets() const { return bits_below_.size(); }
    bool is_split() const { return tables_.size() > 1; }
    // The bits below those that choose bucket b: the bits it is sorted on,
    // and 31 (none) for a bucket of one value.
    int bits_below(std::uint32_t b) const { return bits_below_[b]; }

    std::uint32_t bucket(std::uint64_t key) const {
        const table* t = &tables_[0];
        for (;;) {
            const entry e = t->entry_of[key >> t->shift & ((std::uint64_t{1} << t->bits) - 1)];
            if (e.table == 0) return e.bucket;
            t = &tables_[e.table];
        }
    }

    // Splits bucket b on its next digit; false when it has no bits left.
    // number() then numbers the buckets again.
    bool split(std::uint32_t b) {
        const place p = places_[b];
        const int shift = tables_[p.table].shift, bits = std::min(max_digit_bits, shift - 31);
        if (bits <= 0) return false;
        tables_[p.table].entry_of[p.digit].table = static_cast<std::uint32_t>(tables_.size());
        tables_.push_back({shift - bits, bits, std::vector<entry>(std::size_t{1} << bits)});
        return true;
    }

    void number() {
        bits_below_.clear();
        places_.clear();
        number(0);
    }

private:
    struct entry {
        std::uint32_t table = 0;  // the table for the next digit; 0 for none
        std::uint32_t bucket = 0;
    };
    struct table {
        int shift, bits;
        std::vector<entry> entry_of;
    };
    struct place {
        std::uint32_t table, digit;
    };
    void number(std::uint32_t t) {
        for (std::uint32_t d = 0; d < tables_[t].entry_of.size(); ++d) {
            entry& e = tables_[t].entry_of[d];
            if (e.table != 0) {
                number(e.table);
                continue;
            }
            e.bucket = static_cast<std::uint32_t>(bits_below_.size());
            bits_below_.push_back(tables_[t].shift);
            places_.push_back({t, d});
        }
    }

    std::vector<table> tables_;
    std::vector<int> bits_below_;
    std::vector<place> places_;
};

// Gives every value that would hold more than crowd of the 2 m keys a
// bucket of its own before any key is counted, down to its last digit, so
// that the bucket needs no sort. Split only once the counts show it, as any
// crowd is, such a value (a side that many rectangles share) would cost a
// count of every key for each digit. The values are found in a sample of
// the keys, key_at(j) for j in [0, 2 m): low j / 2 for even j, the high for
// odd. Values that are merely common stay in their digit's bucket: once the
// map is split, every key is looked up in it, and that lookup's branch,
// split or not, cannot be predicted.
template <class KeyAt>
void split_off_heavy_values(bucket_map& map, std::size_t m, std::size_t crowd, KeyAt key_at) {
    constexpr std::size_t samples = 2048;
    const std::size_t heavy = samples * crowd / (2 * m) + 1;  // samples of such a value, about
    if (heavy > samples) return;
    std::vector<std::uint64_t> sample(samples);
    for (std::size_t s = 0; s < samples; ++s)
        // A multiplicative hash of s: no fixed stride, which could fall in
        // step with a pattern of the rectangles.
        sample[s] = key_at((s * 0x9e3779b97f4a7c15u >> 20) % (2 * m)) >> 31;
    std::sort(sample.begin(), sample.end());
    for (std::size_t run = 0; run < samples;) {
        const std::size_t next = static_cast<std::size_t>(
            std::upper_bound(sample.begin() + static_cast<std::ptrdiff_t>(run), sample.end(),
                             sample[run]) -
            sample.begin());
        if (next - run >= heavy)
            for (const std::uint64_t k = sample[run] << 31; map.split(map.bucket(k));) map.number();
        run = next;
    }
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
        // Without branches, so that the compiler can take several at a time.
        std::int32_t smallest = lows[begin], largest = lows[begin];
        for (std::size_t i = begin; i < end; ++i) {
            smallest = std::min(smallest, std::min(lows[i], highs[i]));
            largest = std::max(largest, std::max(lows[i], highs[i]));
        }
        ranges[ch] = {smallest, largest};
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
    bucket_map map(shift, digit_bits);
    // A bucket that holds more than a thread's share of the keys would leave its
    // sort to one thread while the others wait: it is a crowd, to be split.
    const std::size_t takers = w.chunks_for(m), crowd = std::max(max_scratch_keys, 2 * m / takers);
    if (takers > 1)
        split_off_heavy_values(map, m, crowd, [&](std::size_t i) {
            return i % 2 == 0 ? key(lows[i / 2], 0, 0) : key(highs[i / 2], 0, high_bound);
        });
    // next[ch * buckets + b]: where chunk ch writes its next key of bucket b.
    std::vector<std::size_t> next;
    const auto count_keys = [&](auto bucket_of) {
        const std::size_t buckets = map.buckets();
        next.assign(chunks * buckets, 0);
        w.run(chunks, [&](std::size_t ch) {
            const auto [begin, end] = chunk_of(m, chunks, ch);
            std::size_t* count = &next[ch * buckets];
            w.for_each(begin, end, [&](std::size_t i) {
                ++count[bucket_of(key(lows[i], i, 0))];
                ++count[bucket_of(key(highs[i], i, high_bound))];
            });
        });
    };
    const auto totals = [&] {
        std::vector<std::size_t> total(map.buckets(), 0);
        for (std::size_t ch = 0; ch < chunks; ++ch)
            for (std::size_t b = 0; b < total.size(); ++b) total[b] += next[ch * total.size() + b];
        return total;
    };
    const auto by_digit = [shift](std::uint64_t k) { return k >> shift; };
    const auto by_map = [&map](std::uint64_t k) { return map.bucket(k); };
    if (map.is_split())
        count_keys(by_map);
    else
        count_keys(by_digit);
    // Every other crowd's keys are split again on their next digit, and
    // counted again, until none holds that many or none has bits left to
    // split on.
    for (bool split_again = takers > 1; split_again;) {
        const std::vector<std::size_t> total = totals();
        split_again = false;
        for (std::size_t b = 0; b < total.size(); ++b)
            if (total[b] > crowd && map.split(static_cast<std::uint32_t>(b))) split_again = true;
        if (split_again) {
            map.number();
            count_keys(by_map);
        }
    }
    const std::size_t buckets = map.buckets();
    std::vector<std::size_t> start(buckets + 1, 0);
    for (std::size_t d = 0, at = 0; d < buckets; ++d) {
        start[d] = at;
        for (std::size_t ch = 0; ch < chunks; ++ch) at += std::exchange(next[ch * buckets + d], at);
    }
    start[buckets] = 2 * m;
    // In room's memory, on the pages w's jobs ask for should it grow.
    scattered_vector<std::uint64_t> keys(std::move(room),
                                         scattered_allocator<std::uint64_t>(w.huge_pages()));
    keys.resize(2 * m);
    const auto scatter = [&](auto bucket_of) {
        w.run(chunks, [&](std::size_t ch) {
            const auto [begin, end] = chunk_of(m, chunks, ch);
            std::size_t* at = &next[ch * buckets];
            std::uint64_t* const to = keys.data();
            w.for_each(begin, end, [&](std::size_t i) {
                const std::uint64_t low = key(lows[i], i, 0);
                to[at[bucket_of(low)]++] = low;
            });
            w.for_each(begin, end, [&](std::size_t i) {
                const std::uint64_t high = key(highs[i], i, high_bound);
                to[at[bucket_of(high)]++] = high;
            });
        });
    };
    if (map.is_split())
        scatter(by_map);
    else
        scatter(by_digit);

    // The buckets in order of size, largest first, to whoever is free, each
    // sorted on the bits below those that chose it.
    run_largest_first<std::vector<std::uint64_t>>(
        start, takers, w, [&](std::size_t d, std::vector<std::uint64_t>& scratch) {
            const int below = map.bits_below(static_cast<std::uint32_t>(d));
            if (below > 31)
                sort_bucket(keys.data() + start[d], start[d + 1] - start[d], 31, below - 31,
                            scratch);
        });
    return keys;
}
