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

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "count.hpp"
#include "fenwick_tree.hpp"
#include "mark_counter.hpp"
#include "value_sort.hpp"

namespace {

// Each bound's rank: its place in the sorted keys. rank[2 i] is rectangle
// i's low bound and rank[2 i + 1] its high one. Returns the ordered pairs
// apart along the axis (high_p < low_q): for each low, the highs before it.
std::int64_t rank_bounds(const std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& rank) {
    rank.resize(keys.size());
    std::int64_t apart = 0, highs = 0;
    for (std::size_t r = 0; r < keys.size(); ++r) {
        const bool is_high = keys[r] & high_bound;
        rank[2 * (keys[r] & index_mask) + is_high] = static_cast<std::uint32_t>(r);
        apart += is_high ? 0 : highs;
        highs += is_high;
    }
    return apart;
}

// An entry of a band list: the event's position in its band, and this bit
// for a start.
constexpr std::uint16_t start_bit = 1u << 15;

// One band list: an entry for each rank, the ranks of each band together,
// each band's entries in x order. Entries gather in a cache line per band
// before they are written out whole, so that the sweep's writes to hundreds
// of bands do not each miss the cache and the address translations.
//
// The list is kept in the memory of a table the sweep no longer needs, as
// the bytes of its 32-bit values, two entries to a value: the pages are the
// tables', already there, and the count's peak stays at the tables' size
// twice over.
class band_list {
public:
    // A list of 2 n entries in the memory of table, which holds n values.
    band_list(std::vector<std::int32_t>& table, int band_bits)
        : bytes_(reinterpret_cast<unsigned char*>(table.data())),
          entries_(2 * table.size()),
          next_((entries_ >> band_bits) + 1),
          staged_(next_.size()),
          fill_(next_.size()),
          bits_(band_bits),
          line_(std::min(per_line, 1u << band_bits)) {
        for (std::size_t b = 0; b < next_.size(); ++b)
            next_[b] = static_cast<std::uint32_t>(b << band_bits);
    }

    void put(std::uint32_t rank, std::uint16_t kind) {
        const std::uint32_t b = rank >> bits_;
        staged_[b].entry[fill_[b]++] =
            static_cast<std::uint16_t>(kind | (rank & ((1u << bits_) - 1)));
        if (fill_[b] == line_) flush(b);
    }

    // Writes out what is still staged; the list is complete after this.
    void finish() {
        for (std::uint32_t b = 0; b < staged_.size(); ++b) flush(b);
    }

    std::size_t size() const { return entries_; }
    std::uint16_t operator[](std::size_t e) const {
        std::uint16_t entry;
        std::memcpy(&entry, bytes_ + 2 * e, 2);
        return entry;
    }

private:
    static constexpr std::uint32_t per_line = 32;
    struct alignas(64) staging {
        std::uint16_t entry[per_line];
    };
    void flush(std::uint32_t b) {
        std::memcpy(bytes_ + 2 * std::size_t{next_[b]}, staged_[b].entry,
                    2 * std::size_t{fill_[b]});
        next_[b] += fill_[b];
        fill_[b] = 0;
    }

    unsigned char* bytes_;
    std::size_t entries_;
    std::vector<std::uint32_t> next_;
    std::vector<staging> staged_;
    std::vector<std::uint8_t> fill_;
    int bits_;
    std::uint32_t line_;  // entries staged before a band's line is written out
};

// For lists of band_width entries (the last may be shorter), each an event in
// x order: the pairs of an end and a later start with the end at the lower
// position of the same band.
std::int64_t pairs_within_bands(const band_list& list, std::uint32_t band_width) {
    std::int64_t n = 0;
    for (std::size_t from = 0; from < list.size(); from += band_width) {
        mark_counter ended(band_width);
        const std::size_t to = std::min(list.size(), from + std::size_t{band_width});
        // Starts and ends come in no order a branch could predict: every
        // event counts and adds, a start adding nothing, an end counting 0.
        for (std::size_t e = from; e < to; ++e) {
            const std::uint16_t entry = list[e];
            const std::uint32_t at = entry & (band_width - 1), start = entry / start_bit;
            n += ended.count_below(at) * start;
            ended.add(at, start ^ 1);
        }
    }
    return n;
}

}  // namespace

std::int64_t count_pairs_sweep(tables t, int band_bits) {
    assert(1 <= band_bits && band_bits <= 15);
    const std::int64_t unread_pairs = count_unread_pairs(t);
    drop_empty(t);
    const std::size_t m = t.stored();
    if (m < 2) return unread_pairs;
    assert(m < (std::size_t{1} << 31));
    const auto ranks = static_cast<std::uint32_t>(2 * m);

    // The keys of one axis at a time: the peak is 32 bytes per rectangle,
    // and every page that can be is used twice. The y tables are freed once
    // their keys are made, before the ranks take their place; the x keys
    // take the y keys' memory; the x tables, once sorted, hold the band
    // lists.
    std::vector<std::uint64_t> keys = sort_bounds(t.b, t.d);
    std::vector<std::int32_t>().swap(t.b);
    std::vector<std::int32_t>().swap(t.d);
    std::vector<std::uint32_t> y;
    const std::int64_t apart_y = rank_bounds(keys, y);
    const std::vector<std::uint64_t> x = sort_bounds(t.a, t.c, std::move(keys));

    // In x order, with a start before an end at the same x (they touch).
    // Every end seen so far lies strictly left of the current start. Left
    // and below pairs meet an end's top and a start's bottom, left and above
    // pairs an end's bottom and a start's top.
    const auto bands = (ranks >> band_bits) + 1;
    fenwick_tree band_tops(bands), band_bottoms(bands);
    band_list below(t.a, band_bits), above(t.c, band_bits);
    std::int64_t apart_x = 0, apart_both = 0, ended = 0;
    constexpr std::size_t lookahead = 16;
    for (std::size_t e = 0; e < x.size(); ++e) {
        if (e + lookahead < x.size()) __builtin_prefetch(&y[2 * (x[e + lookahead] & index_mask)]);
        const std::size_t r = x[e] & index_mask;
        const std::uint32_t bottom = y[2 * r], top = y[2 * r + 1];
        if (x[e] & high_bound) {
            band_tops.add(top >> band_bits);
            band_bottoms.add(bottom >> band_bits);
            below.put(top, 0);
            above.put(bottom, 0);
            ++ended;
        } else {
            apart_x += ended;
            apart_both += band_tops.count_below(bottom >> band_bits);
            apart_both += ended - band_bottoms.count_below(top >> band_bits);
            below.put(bottom, start_bit);
            above.put(top, start_bit);
        }
    }
    below.finish();
    above.finish();
    apart_both += pairs_within_bands(below, 1u << band_bits);
    apart_both -= pairs_within_bands(above, 1u << band_bits);

    const auto pairs = static_cast<std::int64_t>(m) * static_cast<std::int64_t>(m - 1) / 2;
    return unread_pairs + pairs - apart_x - apart_y + apart_both;
}
