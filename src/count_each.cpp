// The count for every box, by inclusion and exclusion over four dominance
// counts. Two non-empty boxes i and j overlap when a_j <= c_i, b_j <= d_i,
// and neither c_j < a_i nor d_j < b_i. The boxes with c_j < a_i already have
// a_j <= c_i, and those with d_j < b_i have b_j <= d_i, so
//
//   overlapping i = #{a_j <= c_i, b_j <= d_i} - #{c_j < a_i, b_j <= d_i}
//                 - #{a_j <= c_i, d_j < b_i} + #{c_j < a_i, d_j < b_i},
//
// box i itself counted once, in the first. With every bound ranked apart
// from all others (by value, and at equal values the low bounds first),
// "<=" between a low and a high and "<" between a high and a low are both
// "ranked below", so each term is a count of the boxes j whose x event comes
// before one of box i's in x order and whose y rank lies below one of box
// i's: one sweep in x order, each start marking its rectangle's y ranks on
// the trees of starts and each end on those of ends, each event asking the
// trees of the other kind.
//
// The sweep cuts the y ranks into slabs, one per thread: every thread reads
// all the events in x order, keeps the marks that fall in its slab and counts
// those below it, and answers the queries that fall in its slab. A box's two
// queries at its bottom fall in one slab, and its two at its top in one slab,
// so that the answers at bottoms and those at tops, kept apart, are each
// written by one thread.

#include "count_each.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>
#include <vector>

#include "count_sweep.hpp"
#include "fenwick_tree.hpp"
#include "mark_counter.hpp"
#include "overlap.hpp"
#include "value_sort.hpp"

namespace {

// Below this many stored boxes the pairwise loop is faster.
constexpr std::size_t each_threshold = 32;

// No slot of out: a box of the other set, whose events only mark.
constexpr std::uint32_t no_slot = std::numeric_limits<std::uint32_t>::max();

// Marks at distinct positions of [0, size), with the number of marks below
// any position: a mark counter per band of 2^15 positions, and a tree of the
// marks in each band.
class slab_marks {
public:
    explicit slab_marks(std::uint32_t size)
        : bands_((size >> band_bits) + 1, mark_counter(band_width)),
          in_band_(static_cast<std::uint32_t>(bands_.size())) {}

    void add(std::uint32_t position) {
        bands_[position >> band_bits].add(position & (band_width - 1));
        in_band_.add(position >> band_bits);
    }
    std::uint32_t count_below(std::uint32_t end) const {
        return in_band_.count_below(end >> band_bits) +
               bands_[end >> band_bits].count_below(end & (band_width - 1));
    }

private:
    static constexpr int band_bits = default_band_bits;
    static constexpr std::uint32_t band_width = 1u << band_bits;
    std::vector<mark_counter> bands_;
    fenwick_tree in_band_;
};

}  // namespace

void count_each_pairwise(const tables& t, std::span<std::int64_t> out, bool between) {
    assert(t.unread() == 0 && out.size() <= t.stored());
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int64_t n = 0;
        for (std::size_t j = between ? out.size() : 0; j < t.stored(); ++j)
            n += j != i && overlap(t, i, j);
        out[i] = n;
    }
}

void count_each(tables t, std::span<std::int64_t> out, bool between, workers& w) {
    assert(t.unread() == 0 && out.size() <= t.stored() && (between || out.size() == t.stored()));
    if (t.stored() < each_threshold) {
        count_each_pairwise(t, out, between);
        return;
    }

    // The non-empty boxes only, in order. While they are moved, out holds
    // each kept box's slot, so that the counts go where its box came from.
    const std::size_t n = t.stored(), chunks = w.chunks_for(n);
    std::vector<std::size_t> kept(chunks);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(n, chunks, ch);
        std::size_t k = 0;
        for (std::size_t i = begin; i < end; ++i) k += t.a[i] <= t.c[i] && t.b[i] <= t.d[i];
        kept[ch] = k;
    });
    std::size_t m = 0;  // kept[ch] becomes where chunk ch's kept boxes go
    for (std::size_t& k : kept) m += std::exchange(k, m);
    const bool moved = m < n;
    std::size_t slots = out.size();  // the kept boxes that count
    if (moved) {
        tables s;
        for (column* c : {&s.a, &s.b, &s.c, &s.d}) c->resize(m);
        std::vector<std::size_t> kept_slots(chunks);
        w.run(chunks, [&](std::size_t ch) {
            const auto [begin, end] = chunk_of(n, chunks, ch);
            std::size_t to = kept[ch], k = 0;
            for (std::size_t i = begin; i < end; ++i) {
                if (t.a[i] > t.c[i] || t.b[i] > t.d[i]) continue;
                s.a[to] = t.a[i], s.b[to] = t.b[i], s.c[to] = t.c[i], s.d[to] = t.d[i];
                if (i < out.size()) out[to] = static_cast<std::int64_t>(i), ++k;
                ++to;
            }
            kept_slots[ch] = k;
        });
        slots = 0;
        for (std::size_t k : kept_slots) slots += k;
        s.k = static_cast<std::int32_t>(m);
        t = std::move(s);
    }
    if (m == 0 || (between && (slots == 0 || slots == m))) {
        std::fill(out.begin(), out.end(), 0);
        return;
    }
    assert(m < (std::size_t{1} << 31));
    const auto ranks = static_cast<std::uint32_t>(2 * m);

    // Each y bound's rank: its place among all y bounds in order. The y
    // tables are freed once their keys are made, the x tables once theirs
    // are, and the x keys take the y keys' memory.
    scattered_vector<std::uint64_t> keys = sort_bounds(t.b, t.d, {}, w);
    column().swap(t.b);
    column().swap(t.d);
    scattered_vector<std::uint32_t> y(ranks);
    const std::size_t rank_chunks = w.chunks_for(ranks);
    w.run(rank_chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(ranks, rank_chunks, ch);
        for (std::size_t r = begin; r < end; ++r)
            y[2 * (keys[r] & index_mask) + ((keys[r] & high_bound) != 0)] =
                static_cast<std::uint32_t>(r);
    });
    scattered_vector<std::uint64_t> events = sort_bounds(t.a, t.c, std::move(keys), w);
    column().swap(t.a);
    column().swap(t.c);

    // Each event in x order becomes its box's y ranks, the bottom first for
    // a start and the top first for an end (a bottom ranks below its top),
    // beside the slot of out it counts for.
    big_vector<std::uint32_t> slot(ranks);
    w.run(rank_chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(ranks, rank_chunks, ch);
        for (std::size_t e = begin; e < end; ++e) {
            const std::size_t i = events[e] & index_mask;
            const std::uint32_t bottom = y[2 * i], top = y[2 * i + 1];
            const bool is_end = events[e] & high_bound;
            events[e] =
                is_end ? std::uint64_t{top} << 32 | bottom : std::uint64_t{bottom} << 32 | top;
            slot[e] = i >= slots ? no_slot
                      : moved    ? static_cast<std::uint32_t>(out[i])
                                 : static_cast<std::uint32_t>(i);
        }
    });
    scattered_vector<std::uint32_t>().swap(y);
    std::fill(out.begin(), out.end(), 0);

    // Every event marks its bottom and its top on the trees of its kind
    // (starts or ends) and asks at each the trees of the other kind for the
    // marks below: at a bottom those of tops, at a top those of bottoms. The
    // terms' signs: a start asking at its bottom adds (c_j < a_i, d_j < b_i),
    // an end there takes away (a_j <= c_i, d_j < b_i); at its top a start
    // takes away (c_j < a_i, b_j <= d_i) and an end adds (a_j <= c_i,
    // b_j <= d_i), less the box itself when the set counts against itself.
    // The answers at bottoms go to out, those at tops to at_tops, each
    // written by the thread whose slab holds the rank.
    big_vector<std::int32_t> at_tops(out.size());
    w.run(rank_chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(out.size(), rank_chunks, ch);
        std::fill(at_tops.begin() + static_cast<std::ptrdiff_t>(begin),
                  at_tops.begin() + static_cast<std::ptrdiff_t>(end), 0);
    });
    const std::size_t slabs = w.chunks_for(ranks);
    w.run(slabs, [&](std::size_t sl) {
        const auto [first, last] = chunk_of(ranks, slabs, sl);
        const auto lo = static_cast<std::uint32_t>(first),
                   size = static_cast<std::uint32_t>(last - first);
        // [top of a mark][end]: the marks in the slab, and those below it.
        slab_marks marks[2][2] = {{slab_marks(size), slab_marks(size)},
                                  {slab_marks(size), slab_marks(size)}};
        std::uint32_t below[2][2] = {};
        constexpr std::size_t lookahead = 16;
        for (std::size_t e = 0; e < events.size(); ++e) {
            // The slots this slab answers for are anywhere in out: ask for
            // them early.
            if (e + lookahead < events.size() && slot[e + lookahead] != no_slot) {
                const std::uint64_t ahead = events[e + lookahead];
                const std::uint32_t s = slot[e + lookahead];
                if (static_cast<std::uint32_t>(ahead >> 32) - lo < size ||
                    static_cast<std::uint32_t>(ahead) - lo < size) {
                    __builtin_prefetch(&out[s], 1);
                    __builtin_prefetch(&at_tops[s], 1);
                }
            }
            const auto one = static_cast<std::uint32_t>(events[e] >> 32),
                       other = static_cast<std::uint32_t>(events[e]);
            const unsigned is_end = one > other;
            const std::uint32_t rank[2] = {is_end ? other : one, is_end ? one : other};
            const std::uint32_t s = slot[e];
            if (!between || s == no_slot)
                for (const unsigned top : {0u, 1u}) {
                    // Unsigned: a rank below the slab wraps above its size.
                    const std::uint32_t at = rank[top] - lo;
                    below[top][is_end] += rank[top] < lo;
                    if (at < size) marks[top][is_end].add(at);
                }
            if (s == no_slot) continue;
            for (const unsigned top : {0u, 1u}) {
                const std::uint32_t at = rank[top] - lo;
                if (at >= size) continue;
                // The other kind's marks of the other bound.
                const auto marked = static_cast<std::int32_t>(
                    below[top ^ 1][is_end ^ 1] + marks[top ^ 1][is_end ^ 1].count_below(at));
                // At a bottom a start adds and an end takes away; at a top
                // the other way round.
                const std::int32_t v = (is_end ^ top) ? -marked : marked;
                if (top)
                    at_tops[s] += v - static_cast<std::int32_t>(is_end && !between);
                else
                    out[s] += v;
            }
        }
    });
    w.run(rank_chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(out.size(), rank_chunks, ch);
        for (std::size_t i = begin; i < end; ++i) out[i] += at_tops[i];
    });
}
