// The pair count for large tables, by inclusion and exclusion over the pairs
// that are apart along an axis. Two non-empty rectangles fail to overlap
// exactly when they are apart along x or along y, so
//
//   overlapping = all pairs - apart along x - apart along y + apart along both.
//
// Apart along x means c_p < a_q for one order of the pair (never both), and
// likewise along y, so each "apart" figure is a count of ordered pairs. The
// pairs apart along both are those with p to the left of q and either below
// it (d_p < b_q) or above it (d_q < b_p): two dominance counts, made by
// sweeping the rectangles in x order.
//
// Every y bound gets a rank that no other bound shares: the bounds in value
// order, and at equal values the low bounds before the high ones, so that a
// top ranked below a bottom means "strictly less" and touching bounds still
// meet. The x bounds are sorted the same way, which gives the sweep its
// events in order. The ranks fall into bands
// of 2^band_bits; the sweep counts the pairs whose two ranks lie in different
// bands on counters per band, and leaves each band a list of its events in x
// order, from which the pairs within a band are counted on marks that fit
// in the first-level cache. Every memory access of the count is thus either
// sequential or into a structure of a few kilobytes, however many distinct
// values there are, but for two: the ranks are written at their rectangles'
// places, and the sweep reads each rectangle's y ranks in x order, from
// anywhere in a table of 8 bytes per rectangle.
//
// Every stage runs in chunks, one per thread. The sweep's chunks are runs of
// the x order: a census of each chunk's ends and of its band list entries
// per band gives every later chunk the band counts and list places it starts
// from, so that each chunk sweeps as the whole sweep would over its run.

#include "count/count_sweep.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <utility>
#include <vector>

#include "count/count_common.hpp"
#include "count/fenwick_tree.hpp"
#include "count/mark_counter.hpp"
#include "count/value_sort.hpp"

namespace {

// Every loop is made twice: for the pairs of one set of rectangles, and
// Between, for the pairs across two sets, the rectangles from split on being
// the second. The set of rectangle i (0 for the first), and the set its pairs
// are counted with: the other one, or of one set its own.
template <bool Between>
unsigned set_of(std::size_t i, std::size_t split) {
    return Between && i >= split;
}
template <bool Between>
unsigned other_set(unsigned set) {
    return Between ? set ^ 1 : set;
}

// Each bound's rank: its place in the sorted keys. rank[2 i] is rectangle
// i's low bound and rank[2 i + 1] its high one. Returns the ordered pairs
// apart along the axis (high_p < low_q): for each low, the highs before it
// (of the other set only, with a split).
template <bool Between>
std::int64_t rank_bounds(const scattered_vector<std::uint64_t>& keys,
                         scattered_vector<std::uint32_t>& rank, workers& w, std::size_t split) {
    rank.resize(keys.size());
    const std::size_t n = keys.size(), chunks = w.chunks_for(n);
    // Each set's highs in each chunk but the last, then those before each.
    std::vector<std::array<std::int64_t, 2>> highs(chunks);
    std::vector<std::int64_t> apart(chunks);
    w.run(chunks - 1, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(n, chunks, ch);
        std::array<std::int64_t, 2> h = {};
        for (std::size_t r = begin; r < end; ++r)
            h[set_of<Between>(keys[r] & index_mask, split)] += (keys[r] & high_bound) != 0;
        highs[ch] = h;
    });
    for (std::size_t ch = 0, before[2] = {}; ch < chunks; ++ch)
        for (const unsigned set : {0u, 1u})
            before[set] += static_cast<std::size_t>(
                std::exchange(highs[ch][set], static_cast<std::int64_t>(before[set])));
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(n, chunks, ch);
        std::int64_t a = 0;
        std::array<std::int64_t, 2> h = highs[ch];
        w.for_each(begin, end, [&](std::size_t r) {
            const bool is_high = keys[r] & high_bound;
            const unsigned set = set_of<Between>(keys[r] & index_mask, split);
            rank[2 * (keys[r] & index_mask) + is_high] = static_cast<std::uint32_t>(r);
            a += is_high ? 0 : h[other_set<Between>(set)];
            h[set] += is_high;
        });
        apart[ch] = a;
    });
    std::int64_t total = 0;
    for (std::int64_t a : apart) total += a;
    return total;
}

// An entry of a band list: the event's position in its band, and this bit
// for a start; with a split, bands of at most 2^14 ranks and this bit for the
// second set.
constexpr std::uint16_t start_bit = 1u << 15;
constexpr std::uint16_t second_set_bit = 1u << 14;

// One band list: an entry for each rank, the ranks of each band together,
// each band's entries in x order.
//
// The list is kept in the memory of a table the sweep no longer needs, as
// the bytes of its 32-bit values, two entries to a value: the pages are the
// tables', already there, and the count's peak stays at the tables' size
// twice over.
class band_list {
public:
    // A list of 2 n entries in the memory of table, which holds n values.
    band_list(column& table, int band_bits)
        : bytes_(reinterpret_cast<unsigned char*>(table.data())),
          entries_(2 * table.size()),
          bits_(band_bits) {}

    std::size_t size() const { return entries_; }
    std::size_t bands() const { return (entries_ >> bits_) + 1; }
    int band_bits() const { return bits_; }
    std::uint16_t operator[](std::size_t e) const {
        std::uint16_t entry;
        std::memcpy(&entry, bytes_ + 2 * e, 2);
        return entry;
    }
    // Writes n entries from e on.
    void write(std::size_t e, const std::uint16_t* entries, std::size_t n) {
        std::memcpy(bytes_ + 2 * e, entries, 2 * n);
    }

private:
    unsigned char* bytes_;
    std::size_t entries_;
    int bits_;
};

// What one chunk of the sweep writes to a band list: its entries of each
// band, from the place given for that band on. Entries gather in a cache
// line per band before they are written out whole, so that the sweep's
// writes to hundreds of bands do not each miss the cache and the address
// translations.
class band_writer {
public:
    // at[b] is where the chunk's first entry of band b goes.
    band_writer(band_list& list, std::vector<std::uint32_t> at)
        : list_(list),
          next_(std::move(at)),
          staged_(next_.size()),
          fill_(next_.size()),
          bits_(list.band_bits()),
          line_(std::min(per_line, 1u << bits_)) {}

    void put(std::uint32_t rank, std::uint16_t kind) {
        const std::uint32_t b = rank >> bits_;
        staged_[b].entry[fill_[b]++] =
            static_cast<std::uint16_t>(kind | (rank & ((1u << bits_) - 1)));
        if (fill_[b] == line_) flush(b);
    }

    // Writes out what is still staged; the chunk's entries are all in the
    // list after this.
    void finish() {
        for (std::uint32_t b = 0; b < staged_.size(); ++b) flush(b);
    }

private:
    static constexpr std::uint32_t per_line = 32;
    struct alignas(64) staging {
        std::uint16_t entry[per_line];
    };
    void flush(std::uint32_t b) {
        list_.write(next_[b], staged_[b].entry, fill_[b]);
        next_[b] += fill_[b];
        fill_[b] = 0;
    }

    band_list& list_;
    std::vector<std::uint32_t> next_;
    std::vector<staging> staged_;
    std::vector<std::uint8_t> fill_;
    int bits_;
    std::uint32_t line_;  // entries staged before a band's line is written out
};

// For lists of band_width entries (the last may be shorter), each an event in
// x order: the pairs of an end and a later start with the end at the lower
// position of the same band, in below less those in above (with a split, of
// an end and a start of different sets). The bands of both lists are cut
// into chunks together.
template <bool Between>
std::int64_t pairs_within_bands(const band_list& below, const band_list& above,
                                std::uint32_t band_width, workers& w) {
    const std::size_t bands = (below.size() + band_width - 1) / band_width;
    // As many chunks as there are bands, but none for lists too short to
    // pay for starting a thread.
    const std::size_t chunks = std::min(w.chunks_for(2 * below.size()), 2 * bands);
    std::vector<std::int64_t> part(chunks);
    w.run(chunks, [&](std::size_t ch) {
        const auto [first, last] = chunk_of(2 * bands, chunks, ch);
        std::int64_t n = 0;
        for (std::size_t band = first; band < last; ++band) {
            w.poll();
            // A copy, whose fields stay in registers: the marks' byte writes
            // could alias the list's own.
            const band_list list = band < bands ? below : above;
            const std::uint32_t width = band_width;
            // Each set's ends.
            mark_counter ended[2] = {mark_counter(width), mark_counter(Between ? width : 0)};
            const std::size_t from = band % bands * width;
            const std::size_t to = std::min(list.size(), from + std::size_t{width});
            std::int64_t pairs = 0;
            // Starts and ends come in no order a branch could predict: every
            // event counts and adds, a start adding nothing, an end counting 0.
            for (std::size_t e = from; e < to; ++e) {
                const std::uint16_t entry = list[e];
                const std::uint32_t at = entry & (width - 1), start = entry / start_bit;
                const unsigned set = Between && (entry & second_set_bit) != 0;
                pairs += ended[other_set<Between>(set)].count_below(at) * start;
                ended[set].add(at, start ^ 1);
            }
            n += band < bands ? pairs : -pairs;
        }
        part[ch] = n;
    });
    std::int64_t n = 0;
    for (std::int64_t p : part) n += p;
    return n;
}

// A chunk's events counted by band: its ends by the band of their top and of
// their bottom, and its entries of each band list.
// Ends are counted by set.
struct census {
    std::vector<std::uint32_t> end_tops[2], end_bottoms[2], below, above;
    std::int64_t ends[2] = {};
    explicit census(std::size_t bands)
        : end_tops{std::vector<std::uint32_t>(bands, 0), std::vector<std::uint32_t>(bands, 0)},
          end_bottoms{std::vector<std::uint32_t>(bands, 0), std::vector<std::uint32_t>(bands, 0)},
          below(bands, 0),
          above(bands, 0) {}
};

// A sweep event: its rectangle's y ranks, whether it is the end, and its set.
struct event {
    std::uint32_t bottom, top;
    bool is_end;
    unsigned set;
};

// Event e of the x order: its key in events, its ranks from y; or InPlace,
// both from events, where the x-order pass put them.
template <bool Between, bool InPlace>
event event_at(const std::uint64_t* events, const std::uint32_t* y, std::size_t split,
               std::size_t e) {
    if constexpr (!InPlace) {
        const std::size_t r = events[e] & index_mask;
        return {y[2 * r], y[2 * r + 1], (events[e] & high_bound) != 0, set_of<Between>(r, split)};
    }
    // Between, the top bit of an event's first rank says its set.
    constexpr std::uint32_t rank_bits = Between ? 0x7fffffffu : 0xffffffffu;
    const auto first = static_cast<std::uint32_t>(events[e] >> 32) & rank_bits,
               second = static_cast<std::uint32_t>(events[e]);
    const auto set = static_cast<unsigned>(events[e] >> 63) & Between;
    return first < second ? event{first, second, false, set} : event{second, first, true, set};
}

// The count of t's stored rectangles, of which none is empty and at least
// two are stored; with Between, the pairs across [0, split) and
// [split, stored), each set holding some.
template <bool Between>
std::int64_t sweep(tables& t, workers& w, int band_bits, std::size_t split) {
    const std::size_t m = t.stored();
    const auto ranks = static_cast<std::uint32_t>(2 * m);

    // The keys of one axis at a time: the peak is 32 bytes per rectangle,
    // and every page that can be is used twice. The y tables are freed once
    // their keys are made, before the ranks take their place; the x keys
    // take the y keys' memory; the x tables, once sorted, hold the band
    // lists.
    scattered_vector<std::uint64_t> keys = sort_bounds(t.b, t.d, {}, w);
    release(t.b, w);
    release(t.d, w);
    scattered_vector<std::uint32_t> y = make_scattered<std::uint32_t>(0, w);
    const std::int64_t apart_y = rank_bounds<Between>(keys, y, w, split);
    scattered_vector<std::uint64_t> events = sort_bounds(t.a, t.c, std::move(keys), w);

    // In x order, with a start before an end at the same x (they touch).
    // Cut into chunks, each event's key is first replaced by its rectangle's
    // y ranks, the bottom first for a start and the top first for an end: a
    // bottom ranks below its top, so the halves' order tells which. That pass
    // reads the ranks in x order, from anywhere in their table, once, and
    // counts every chunk but the last on the way, for the chunks after it;
    // the sweep then reads the events in order. With one chunk there is
    // nothing to count ahead, and the sweep reads the ranks itself.
    const std::size_t bands = (ranks >> band_bits) + 1, chunks = w.chunks_for(events.size());
    const bool in_place = chunks > 1;
    constexpr std::size_t lookahead = 16;
    std::vector<census> counted(chunks - 1, census(bands));
    if (in_place) {
        w.run(chunks, [&](std::size_t ch) {
            // Not a structured binding: the loop's lambda reads end.
            const chunk_range run = chunk_of(events.size(), chunks, ch);
            const std::size_t begin = run.begin, end = run.end;
            census* c = ch + 1 < chunks ? &counted[ch] : nullptr;
            w.for_each(begin, end, [&](std::size_t e) {
                if (e + lookahead < end)
                    __builtin_prefetch(&y[2 * (events[e + lookahead] & index_mask)]);
                const std::size_t r = events[e] & index_mask;
                const std::uint32_t bottom = y[2 * r], top = y[2 * r + 1];
                const bool is_end = events[e] & high_bound;
                const unsigned set = set_of<Between>(r, split);
                events[e] = (is_end ? std::uint64_t{top} << 32 | bottom
                                    : std::uint64_t{bottom} << 32 | top) |
                            std::uint64_t{set} << 63;
                if (c == nullptr) return;
                if (is_end) {
                    ++c->end_tops[set][top >> band_bits],
                        ++c->end_bottoms[set][bottom >> band_bits];
                    ++c->below[top >> band_bits], ++c->above[bottom >> band_bits], ++c->ends[set];
                } else {
                    ++c->below[bottom >> band_bits], ++c->above[top >> band_bits];
                }
            });
        });
        release(y, w);
    }

    band_list below(t.a, band_bits), above(t.c, band_bits);
    std::vector<std::int64_t> apart_x(chunks), apart_both(chunks);
    const auto sweep_chunk = [&]<bool InPlace>(std::size_t ch) {
        // What the chunks before this one leave: the ends by band, and where
        // each band's entries go on.
        census before(bands);
        for (std::size_t b = 0; b < bands; ++b) {
            before.below[b] = before.above[b] = static_cast<std::uint32_t>(b << band_bits);
            for (std::size_t earlier = 0; earlier < ch; ++earlier) {
                const census& c = counted[earlier];
                for (const unsigned set : {0u, 1u})
                    before.end_tops[set][b] += c.end_tops[set][b],
                        before.end_bottoms[set][b] += c.end_bottoms[set][b];
                before.below[b] += c.below[b], before.above[b] += c.above[b];
            }
        }
        for (std::size_t earlier = 0; earlier < ch; ++earlier)
            for (const unsigned set : {0u, 1u}) before.ends[set] += counted[earlier].ends[set];

        // Each set's ends.
        fenwick_tree band_tops[2] = {fenwick_tree(before.end_tops[0]),
                                     fenwick_tree(before.end_tops[1])},
                     band_bottoms[2] = {fenwick_tree(before.end_bottoms[0]),
                                        fenwick_tree(before.end_bottoms[1])};
        band_writer to_below(below, std::move(before.below)),
            to_above(above, std::move(before.above));
        std::int64_t ended[2] = {before.ends[0], before.ends[1]}, apart = 0, both = 0;
        const chunk_range run = chunk_of(events.size(), chunks, ch);
        const std::size_t begin = run.begin, end = run.end;
        // The loop's inputs as locals, which stay in registers: the band
        // lists' byte writes could alias whatever the captures reach.
        const std::uint64_t* const ev = events.data();
        const std::uint32_t* const ranks_of = y.data();
        const int bits = band_bits;
        const std::size_t second = split;
        w.for_each(begin, end, [&](std::size_t e) {
            if (!InPlace && e + lookahead < end)
                __builtin_prefetch(&ranks_of[2 * (ev[e + lookahead] & index_mask)]);
            const auto [bottom, top, is_end, set] =
                event_at<Between, InPlace>(ev, ranks_of, second, e);
            const auto set_bit = static_cast<std::uint16_t>(set != 0 ? second_set_bit : 0);
            if (is_end) {
                band_tops[set].add(top >> bits);
                band_bottoms[set].add(bottom >> bits);
                to_below.put(top, set_bit);
                to_above.put(bottom, set_bit);
                ++ended[set];
            } else {
                const unsigned other = other_set<Between>(set);
                apart += ended[other];
                both += band_tops[other].count_below(bottom >> bits);
                both += ended[other] - band_bottoms[other].count_below(top >> bits);
                to_below.put(bottom, start_bit | set_bit);
                to_above.put(top, start_bit | set_bit);
            }
        });
        to_below.finish();
        to_above.finish();
        apart_x[ch] = apart, apart_both[ch] = both;
    };
    w.run(chunks, [&](std::size_t ch) {
        if (in_place)
            sweep_chunk.template operator()<true>(ch);
        else
            sweep_chunk.template operator()<false>(ch);
    });
    const std::int64_t all =
        Between ? static_cast<std::int64_t>(split) * static_cast<std::int64_t>(m - split)
                : all_pairs(m);
    std::int64_t n = all - apart_y;
    for (std::size_t ch = 0; ch < chunks; ++ch) n += apart_both[ch] - apart_x[ch];
    n += pairs_within_bands<Between>(below, above, 1u << band_bits, w);
    for (column* table : {&t.a, &t.c}) release(*table, w);
    release(events, w);
    return n;
}

}  // namespace

std::int64_t count_pairs_sweep(tables t, workers& w, int band_bits, std::size_t split) {
    assert(1 <= band_bits && band_bits <= 15);
    assert(split <= t.stored());
    // The first set's rectangles that are not empty, which stay in front;
    // with none, no pair is across the sets.
    const bool between = split != 0;
    if (between)
        split =
            static_cast<std::size_t>(sum_over(split, w, [&t](std::size_t begin, std::size_t end) {
                std::int64_t n = 0;
                for (std::size_t i = begin; i < end; ++i) n += t.a[i] <= t.c[i] && t.b[i] <= t.d[i];
                return n;
            }));
    drop_empty(t, w);
    const std::size_t m = t.stored();
    if (m < 2 || (between && (split == 0 || split == m))) return 0;
    if (!between) {
        assert(m < (std::size_t{1} << 31));
        return sweep<false>(t, w, band_bits, 0);
    }
    assert(m < (std::size_t{1} << 30));
    return sweep<true>(t, w, std::min(band_bits, 14), split);
}
