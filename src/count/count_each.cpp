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

#include "count/count_each.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "count/count.hpp"
#include "count/count_grid.hpp"
#include "count/count_sweep.hpp"
#include "count/fenwick_tree.hpp"
#include "count/mark_counter.hpp"
#include "count/overlap.hpp"
#include "count/strip_list.hpp"
#include "count/value_sort.hpp"

namespace {

// Below this many stored boxes the pairwise loop is faster.
constexpr std::size_t each_threshold = 32;

// From this many stored boxes, the strips may count them, where they make
// no more than strip_pairs pairs a box.
constexpr std::size_t strip_threshold = std::size_t{1} << 15;
constexpr std::size_t strip_pairs = 6;

// The most slabs the sweep cuts the y ranks into: their numbers fit 7 bits.
constexpr std::size_t max_slabs = 127;

// No slot of out: a box of the other set, whose events only mark.
constexpr std::uint32_t no_slot = std::numeric_limits<std::uint32_t>::max();

// Two sets of marks at distinct positions of [0, size), with the number of
// marks of either set below any position. The sweep adds to one set and asks
// the other at the same position, so the sets' bits lie side by side: 512
// positions of each in two lines, beside a tree of each set's marks per 512.
class paired_marks {
public:
    explicit paired_marks(std::uint32_t size)
        : lines_(size / per_line + 1), per_line_{fenwick_tree(lines()), fenwick_tree(lines())} {}

    void add(unsigned set, std::uint32_t position) {
        const std::uint32_t l = position / per_line, at = position % per_line;
        lines_[l].bits[set][at / 64] |= std::uint64_t{1} << (at % 64);
        per_line_[set].add(l);
    }
    std::uint32_t count_below(unsigned set, std::uint32_t end) const {
        const std::uint32_t l = end / per_line, at = end % per_line;
        const std::uint64_t* bits = lines_[l].bits[set];
        std::uint32_t n = per_line_[set].count_below(l);
        for (std::uint32_t w = 0; w < at / 64; ++w) n += mark_counter::ones(bits[w]);
        return n + mark_counter::ones(bits[at / 64] & ((std::uint64_t{1} << (at % 64)) - 1));
    }
    void prefetch(std::uint32_t position) const {
        __builtin_prefetch(&lines_[position / per_line]);
        __builtin_prefetch(&lines_[position / per_line].bits[1]);
    }

private:
    static constexpr std::uint32_t per_line = 512;
    std::uint32_t lines() const { return static_cast<std::uint32_t>(lines_.size()); }
    struct alignas(64) line {
        std::uint64_t bits[2][8] = {};
    };
    std::vector<line> lines_;
    fenwick_tree per_line_[2];
};

// count_each for tables whose non-empty boxes span a small grid, e: each of
// the four terms is a corner count of points on the grid's cells, a running
// sum over them looked up once per box. The four terms of a cell lie side by
// side, so that a small box's four points, and its four lookups, fall on a
// line or two of the grid; as those lines lie anywhere in it, the grid is on
// huge pages where it is large, on one thread too. Its rows are cut into
// bands, one per thread: each thread reads every box's two rows, places the
// points that fall in its band and sums its rows; the columns are then
// summed down in ranges of columns, and the boxes looked up in chunks.
void count_each_grid(const tables& t, const grid_extent& e, std::span<std::int64_t> out,
                     bool between, workers& w) {
    // A column and a row below the extent, for the corners at a_i - 1 and
    // b_i - 1 of the lowest boxes.
    const auto width = static_cast<std::size_t>(e.x_hi - e.x_lo + 2),
               height = static_cast<std::size_t>(e.y_hi - e.y_lo + 2);
    const auto column_of = [&](std::int64_t x) { return static_cast<std::size_t>(x - e.x_lo + 1); };
    const auto row_of = [&](std::int64_t y) { return static_cast<std::size_t>(y - e.y_lo + 1); };
    const auto empty = [&t](std::size_t i) { return t.a[i] > t.c[i] || t.b[i] > t.d[i]; };
    // Per cell, the terms' points (a_j, b_j), (c_j, b_j), (a_j, d_j), (c_j, d_j).
    using terms = std::array<std::uint32_t, 4>;
    scattered_vector<terms> grid(width * height, scattered_allocator<terms>(true));
    const std::size_t first = between ? out.size() : 0, boxes = t.stored() - first;
    const std::size_t bands = std::min(height, w.chunks_for(boxes));
    w.run(bands, [&](std::size_t band) {
        const auto [r0, r1] = chunk_of(height, bands, band);
        terms* const rows = grid.data() + r0 * width;
        std::fill(rows, rows + (r1 - r0) * width, terms{});
        const auto in_band = [r0 = r0, r1 = r1](std::size_t r) { return r >= r0 && r < r1; };
        for (std::size_t j = first; j < t.stored(); ++j) {
            w.poll(j);
            // An empty box's rows may lie outside the grid: their indices
            // then lie in no band.
            const std::size_t rb = row_of(t.b[j]), rd = row_of(t.d[j]);
            if ((!in_band(rb) && !in_band(rd)) || empty(j)) continue;
            if (in_band(rb)) {
                ++grid[rb * width + column_of(t.a[j])][0];
                ++grid[rb * width + column_of(t.c[j])][1];
            }
            if (in_band(rd)) {
                ++grid[rd * width + column_of(t.a[j])][2];
                ++grid[rd * width + column_of(t.c[j])][3];
            }
        }
        for (std::size_t r = r0; r < r1; ++r) {
            terms* const row = grid.data() + r * width;
            for (std::size_t x = 1; x < width; ++x)
                for (std::size_t k = 0; k < 4; ++k) row[x][k] += row[x - 1][k];
        }
    });
    const std::size_t ranges = std::min(width, bands);
    w.run(ranges, [&](std::size_t range) {
        const auto [x0, x1] = chunk_of(width, ranges, range);
        for (std::size_t y = 1; y < height; ++y) {
            w.poll(y);
            terms* const row = grid.data() + y * width;
            const terms* const below = row - width;
            for (std::size_t x = x0; x < x1; ++x)
                for (std::size_t k = 0; k < 4; ++k) row[x][k] += below[x][k];
        }
    });
    const auto cell = [&](std::int64_t x, std::int64_t y) {
        return &grid[row_of(y) * width + column_of(x)];
    };
    const auto at = [&](std::int64_t x, std::int64_t y, std::size_t term) {
        return std::int64_t{(*cell(x, y))[term]};
    };
    const std::size_t chunks = w.chunks_for(out.size());
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(out.size(), chunks, ch);
        // A box's cells lie anywhere in the grid: asked for early.
        constexpr std::size_t ahead = 16;
        for (std::size_t i = begin; i < end; ++i) {
            w.poll(i);
            if (const std::size_t k = i + ahead; k < end && !empty(k)) {
                const std::int64_t a = t.a[k], b = t.b[k], c = t.c[k], d = t.d[k];
                for (const auto* at_k :
                     {cell(c, d), cell(a - 1, d), cell(c, b - 1), cell(a - 1, b - 1)})
                    __builtin_prefetch(at_k);
            }
            if (empty(i)) {
                out[i] = 0;
                continue;
            }
            const std::int64_t a = t.a[i], b = t.b[i], c = t.c[i], d = t.d[i];
            out[i] =
                at(c, d, 0) - at(a - 1, d, 1) - at(c, b - 1, 2) + at(a - 1, b - 1, 3) - !between;
        }
    });
}

// Whether the boxes make more than strip_pairs pairs a box, about: from the
// pairs among a random sample of 4 sqrt(n) of them, which holds about 16
// pairs for each pair a box.
bool many_pairs(const tables& t) {
    const std::size_t n = t.stored();
    std::vector<std::size_t> at(static_cast<std::size_t>(4 * std::sqrt(static_cast<double>(n))));
    std::mt19937_64 rng(n);
    for (std::size_t& i : at) i = rng() % n;
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    // The sample's values ranked among themselves, as the count of so few
    // boxes works in the range of their values.
    std::vector<std::int32_t> values;
    for (const column* c : {&t.a, &t.b, &t.c, &t.d})
        for (const std::size_t i : at) values.push_back((*c)[i]);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    tables sample;
    for (auto [to, from] :
         {std::pair{&sample.a, &t.a}, {&sample.b, &t.b}, {&sample.c, &t.c}, {&sample.d, &t.d}})
        for (const std::size_t i : at)
            to->push_back(static_cast<std::int32_t>(
                std::lower_bound(values.begin(), values.end(), (*from)[i]) - values.begin()));
    const auto m = static_cast<double>(at.size());
    const auto found = static_cast<double>(count_pairs(std::move(sample)));
    // Of n (n - 1) / 2 pairs of boxes, m (m - 1) / 2 are in the sample.
    return found * static_cast<double>(n - 1) > static_cast<double>(strip_pairs) * m * (m - 1);
}

}  // namespace

void count_each_pairwise(const tables& t, std::span<std::int64_t> out, bool between) {
    assert(out.size() <= t.stored());
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int64_t n = 0;
        for (std::size_t j = between ? out.size() : 0; j < t.stored(); ++j)
            n += j != i && overlap(t, i, j);
        out[i] = n;
    }
}

void count_each(tables t, std::span<std::int64_t> out, bool between, workers& w) {
    assert(out.size() <= t.stored() && (between || out.size() == t.stored()));
    if (t.stored() < each_threshold) {
        count_each_pairwise(t, out, between);
        return;
    }
    if (const grid_extent e = grid_extent_of(t, w); e.fits(t.stored())) {
        count_each_grid(t, e, out, between, w);
        return;
    }
    // Where the boxes are small beside the plane and meet few others, the
    // strips find every pair in less time than the sweep takes to rank
    // them, as long as they compare no more than 32 pairs of copies a box;
    // below strip_threshold boxes, the sweep's fewer passes take less.
    if (t.stored() >= strip_threshold && !many_pairs(t)) {
        const auto no_pairs = [] { return std::size_t{0}; };
        if (auto strips = strip_lister::make(t, between, out.size(), no_pairs, w)) {
            t = {};
            strips->count_each(out, w);
            return;
        }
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
    scattered_vector<std::uint32_t> y = make_scattered<std::uint32_t>(ranks, w);
    const std::size_t rank_chunks = w.chunks_for(ranks);
    w.run(rank_chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(ranks, rank_chunks, ch);
        for (std::size_t r = begin; r < end; ++r) {
            w.poll(r);
            y[2 * (keys[r] & index_mask) + ((keys[r] & high_bound) != 0)] =
                static_cast<std::uint32_t>(r);
        }
    });
    scattered_vector<std::uint64_t> events = sort_bounds(t.a, t.c, std::move(keys), w);
    column().swap(t.a);
    column().swap(t.c);

    // Each event in x order becomes its box's y ranks, the bottom first for
    // a start and the top first for an end (a bottom ranks below its top),
    // beside the slot of out it counts for and a code of what the sweep's
    // threads look at first: the slabs of its bottom and its top, whether it
    // ends and whether it marks.
    const std::size_t slabs = std::min(w.chunks_for(ranks), max_slabs);
    const auto slab_of = [&](std::uint32_t r) {
        // The slab whose chunk_of range holds rank r.
        return static_cast<unsigned>((slabs * (std::uint64_t{r} + 1) - 1) / ranks);
    };
    big_vector<std::uint32_t> slot(ranks);
    w.run(rank_chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(ranks, rank_chunks, ch);
        for (std::size_t e = begin; e < end; ++e) {
            w.poll(e);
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
    // The codes take the ranks' place, so that the peak stays 32 bytes a box.
    scattered_vector<std::uint32_t>().swap(y);
    big_vector<std::uint16_t> code(ranks);
    w.run(rank_chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(ranks, rank_chunks, ch);
        for (std::size_t e = begin; e < end; ++e) {
            w.poll(e);
            const auto one = static_cast<std::uint32_t>(events[e] >> 32),
                       other = static_cast<std::uint32_t>(events[e]);
            const bool is_end = one > other;
            code[e] = static_cast<std::uint16_t>(
                slab_of(is_end ? other : one) | slab_of(is_end ? one : other) << 7 |
                unsigned{is_end} << 14 | unsigned{!between || slot[e] == no_slot} << 15);
        }
    });

    // Every event marks its bottom and its top on the trees of its kind
    // (starts or ends) and asks at each the trees of the other kind for the
    // marks below: at a bottom those of tops, at a top those of bottoms. The
    // terms' signs: a start asking at its bottom adds (c_j < a_i, d_j < b_i),
    // an end there takes away (a_j <= c_i, d_j < b_i); at its top a start
    // takes away (c_j < a_i, b_j <= d_i) and an end adds (a_j <= c_i,
    // b_j <= d_i), less the box itself when the set counts against itself.
    // The answers at bottoms go to out, those at tops to at_tops, each
    // written by the thread whose slab holds the rank.
    // Both cleared in chunks on every thread, a stop looked for as they go:
    // out's pages may be touched here for the first time.
    scattered_vector<std::int32_t> at_tops = make_scattered<std::int32_t>(out.size(), w);
    w.run(rank_chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(out.size(), rank_chunks, ch);
        for (std::size_t i = begin; i < end; ++i) {
            w.poll(i);
            out[i] = 0, at_tops[i] = 0;
        }
    });
    w.run(slabs, [&](std::size_t sl) {
        const auto [first, last] = chunk_of(ranks, slabs, sl);
        const auto lo = static_cast<std::uint32_t>(first),
                   size = static_cast<std::uint32_t>(last - first);
        // The marks in the slab, and [top][end] those below it. A mark of
        // a bottom (top 0) or top (top 1) at a start or an end (end 0 or 1)
        // is in set top of pair top ^ end, and the ask at the same position
        // is of the other set of the same pair: the other bound's marks of
        // the other kind.
        paired_marks marks[2] = {paired_marks(size), paired_marks(size)};
        std::uint32_t below[2][2] = {};
        const auto in_slab = [sl](std::uint16_t c) {
            return (c & 127) == sl || (c >> 7 & 127) == sl;
        };
        constexpr std::size_t lookahead = 64;
        for (std::size_t e = 0; e < events.size(); ++e) {
            w.poll(e);
            // What this slab marks and answers for is anywhere in its marks
            // and in out: ask for it early.
            if (e + lookahead < events.size() && in_slab(code[e + lookahead])) {
                const std::uint64_t ahead = events[e + lookahead];
                const auto one = static_cast<std::uint32_t>(ahead >> 32) - lo,
                           other = static_cast<std::uint32_t>(ahead) - lo;
                // The first half is a start's bottom or an end's top: pair 0
                // either way; the second half is of pair 1.
                if (one < size) marks[0].prefetch(one);
                if (other < size) marks[1].prefetch(other);
                if (const std::uint32_t s = slot[e + lookahead]; s != no_slot) {
                    __builtin_prefetch(&out[s], 1);
                    __builtin_prefetch(&at_tops[s], 1);
                }
            }
            const std::uint16_t c = code[e];
            const unsigned is_end = c >> 14 & 1, marking = c >> 15;
            below[0][is_end] += marking & ((c & 127) < sl);
            below[1][is_end] += marking & ((c >> 7 & 127) < sl);
            if (!in_slab(c)) continue;
            const auto one = static_cast<std::uint32_t>(events[e] >> 32),
                       other = static_cast<std::uint32_t>(events[e]);
            const std::uint32_t rank[2] = {is_end ? other : one, is_end ? one : other};
            if (marking)
                for (const unsigned top : {0u, 1u})
                    // Unsigned: a rank below the slab wraps above its size.
                    if (const std::uint32_t at = rank[top] - lo; at < size)
                        marks[top ^ is_end].add(top, at);
            const std::uint32_t s = slot[e];
            if (s == no_slot) continue;
            for (const unsigned top : {0u, 1u}) {
                const std::uint32_t at = rank[top] - lo;
                if (at >= size) continue;
                const auto marked = static_cast<std::int32_t>(
                    below[top ^ 1][is_end ^ 1] + marks[top ^ is_end].count_below(top ^ 1, at));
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
