// Listing pairs: a sweep in x over y ranks marked on bit planes, in slabs
// of ranks per thread, then a sort of the keys found (see pair_list.hpp).
//
// Every y bound has a rank no other bound shares, so an open rectangle r
// meets a new one q in y exactly when r's bottom lies strictly between q's
// bounds, or q's bottom strictly between r's: the first ask is a range of
// bottoms; the second is a stab at q's bottom, which the interval tree
// answers. A rectangle sits at the level L of the highest bit in which its
// two ranks differ, in the node of width 2^(L+1) that holds both, its bottom
// in the node's lower half and its top in the upper. A stab at y meets, on
// each level, only the rectangles of y's node there: below the middle those
// whose bottom is below y, above it those whose top is above y, every one a
// pair. One plane per level holds both halves' marks.
//
// In a slab, a rectangle with both ranks inside is on the tree; one that
// reaches above the slab has its bottom on a plane of its own (a stab meets
// it when the bottom is below y), one that reaches below it its top (when
// the top is above y), and one that spans the slab is on a list, which a
// stab meets whole. A pair belongs to the slab of the higher bottom: the
// range of bottoms is asked within each slab the new rectangle reaches, the
// stab in the slab of its bottom.

#include "count/pair_list.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <memory>
#include <utility>

#include "count/overlap.hpp"
#include "count/value_sort.hpp"

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// Bits at positions [0, size) on several planes, with the set bits of a
// range found in O(log_64 size) each. Above the words, each plane has a
// summary bit for every word that is not zero, 64 to a word, and so on up to
// one word. At every level the planes' words for the same positions lie side
// by side, so that asking every plane near one position reads a few cache
// lines per level.
class plane_bits {
public:
    plane_bits(std::size_t size, unsigned planes) : planes_(planes), count_(planes, 0) {
        std::size_t entries = size / 64 + 1;
        levels_.emplace_back(entries * planes, 0);
        while (entries > 1) {
            entries = (entries + 63) / 64;
            levels_.emplace_back(entries * planes, 0);
        }
    }

    bool empty(unsigned plane) const { return count_[plane] == 0; }
    // The bits of positions [64 i, 64 i + 64).
    std::uint64_t word(unsigned plane, std::size_t i) const { return word(0, i, plane); }

    // Asks for the words of every plane at position p, at the two lowest
    // levels, to be brought into cache.
    void prefetch(std::size_t p) const {
        for (std::size_t d = 0; d < 2 && d < levels_.size(); ++d, p >>= 6) {
            const std::uint64_t* at = &levels_[d][(p >> 6) * planes_];
            for (unsigned b = 0; b < planes_; b += 8) __builtin_prefetch(at + b);
        }
    }

    void set(unsigned plane, std::size_t p) {
        ++count_[plane];
        for (std::size_t d = 0; d < levels_.size(); ++d, p >>= 6) {
            std::uint64_t& w = word(d, p >> 6, plane);
            const bool was_zero = w == 0;
            w |= std::uint64_t{1} << (p & 63);
            if (!was_zero) return;
        }
    }

    void clear(unsigned plane, std::size_t p) {
        --count_[plane];
        for (std::size_t d = 0; d < levels_.size(); ++d, p >>= 6) {
            std::uint64_t& w = word(d, p >> 6, plane);
            w &= ~(std::uint64_t{1} << (p & 63));
            if (w != 0) return;
        }
    }

    // Calls f(p) for every set position p in [begin, end), from the lowest
    // up, or from the highest down: the search starts near begin, or near
    // end, which is where the caller's other asks read.
    template <class F>
    void up(unsigned plane, std::size_t begin, std::size_t end, F&& f) const {
        for (std::size_t p = next(plane, 0, begin, end); p != none; p = next(plane, 0, p + 1, end))
            f(p);
    }
    template <class F>
    void down(unsigned plane, std::size_t begin, std::size_t end, F&& f) const {
        if (begin >= end) return;
        for (std::size_t p = last(plane, 0, end - 1, begin); p != none;
             p = p == begin ? none : last(plane, 0, p - 1, begin))
            f(p);
    }

private:
    std::uint64_t& word(std::size_t d, std::size_t i, unsigned plane) {
        return levels_[d][i * planes_ + plane];
    }
    std::uint64_t word(std::size_t d, std::size_t i, unsigned plane) const {
        return levels_[d][i * planes_ + plane];
    }

    // The first set bit j of level d in [i, end), or none; the bits of level
    // 0 are the positions, those of level d + 1 the words of level d that are
    // not zero.
    std::size_t next(unsigned plane, std::size_t d, std::size_t i, std::size_t end) const {
        if (i >= end) return none;
        std::size_t wi = i >> 6;
        std::uint64_t x = word(d, wi, plane) & (~std::uint64_t{0} << (i & 63));
        if (x == 0) {
            const std::size_t last_word = (end - 1) >> 6;
            if (d + 1 < levels_.size()) {
                wi = next(plane, d + 1, wi + 1, last_word + 1);
                if (wi == none) return none;
            } else {
                do
                    if (++wi > last_word) return none;
                while (word(d, wi, plane) == 0);
            }
            x = word(d, wi, plane);
        }
        const std::size_t j = wi * 64 + static_cast<std::size_t>(std::countr_zero(x));
        return j < end ? j : none;
    }

    // The last set bit j of level d in [begin, i], or none.
    std::size_t last(unsigned plane, std::size_t d, std::size_t i, std::size_t begin) const {
        std::size_t wi = i >> 6;
        std::uint64_t x = word(d, wi, plane) & (~std::uint64_t{0} >> (63 - (i & 63)));
        if (x == 0) {
            const std::size_t first_word = begin >> 6;
            if (wi <= first_word) return none;
            if (d + 1 < levels_.size()) {
                wi = last(plane, d + 1, wi - 1, first_word);
                if (wi == none) return none;
            } else {
                do
                    if (wi-- == first_word) return none;
                while (word(d, wi, plane) == 0);
            }
            x = word(d, wi, plane);
        }
        const std::size_t j = wi * 64 + 63 - static_cast<std::size_t>(std::countl_zero(x));
        return j >= begin ? j : none;
    }

    unsigned planes_;
    std::vector<scattered_vector<std::uint64_t>> levels_;
    std::vector<std::size_t> count_;
};

// The open rectangles of one kind within one slab [s0, s1) of the ranks.
class slab_marks {
public:
    slab_marks(std::size_t s0, std::size_t s1)
        : s0_(s0),
          size_(s1 - s0),
          levels_(static_cast<unsigned>(std::bit_width(size_ - 1))),
          bits_(size_, first_level + levels_) {
        for (unsigned level = word_levels; level < levels_; ++level) {
            held_.emplace_back((size_ >> (level + 1)) + 1, 0);
            occupied_.emplace_back((size_ >> (level + 1)) / 64 + 1, 0);
        }
    }

    // Asks for what an event with ranks lo < hi reads to be brought into
    // cache.
    void prefetch(std::size_t lo, std::size_t hi) const {
        if (lo >= s0_) bits_.prefetch(lo - s0_);
        if (hi < s0_ + size_) bits_.prefetch(hi - s0_);
    }

    void add(std::size_t lo, std::size_t hi, std::uint32_t r, std::uint32_t end) {
        change<true>(lo, hi, r, end);
    }
    void remove(std::size_t lo, std::size_t hi, std::uint32_t r, std::uint32_t e) {
        change<false>(lo, hi, r, e);
    }

    // Calls meet(rank) with a rank of every open rectangle that meets the
    // new one (ranks lo < hi) in y and whose pair this slab keeps, and
    // meet_listed(r) for those on the spanning list; e is the new one's event.
    template <class Meet, class Listed>
    void ask(std::size_t lo, std::size_t hi, std::size_t e, Meet&& meet, Listed&& meet_listed) {
        // Bottoms strictly between lo and hi.
        const std::size_t from = std::max(lo + 1, s0_), to = std::min(hi, s0_ + size_);
        if (from < to && !bits_.empty(bottoms))
            bits_.up(bottoms, from - s0_, to - s0_, [&](std::size_t p) { meet(s0_ + p); });
        if (lo < s0_ || lo >= s0_ + size_) return;
        // Ranges that hold lo.
        const std::size_t y = lo - s0_;
        const auto at = [&](std::size_t p) { meet(s0_ + p); };
        // A node of the lowest levels lies within one word, which every
        // level reads beside the others'.
        const std::size_t base = y & ~std::size_t{63};
        for (unsigned level = 0; level < std::min(levels_, word_levels); ++level) {
            const unsigned plane = first_level + level;
            if (bits_.empty(plane)) continue;
            const unsigned at_y = y & 63, node = at_y >> (level + 1) << (level + 1),
                           middle = node + (1u << level);
            const std::uint64_t below_y = (std::uint64_t{1} << at_y) - 1;
            std::uint64_t hits = bits_.word(plane, y >> 6);
            if (at_y < middle)
                hits &= below_y & ~((std::uint64_t{1} << node) - 1);
            else
                hits &= ~below_y & ~(std::uint64_t{1} << at_y) &
                        (~std::uint64_t{0} >> (63 - (node + (2u << level) - 1)));
            for (; hits != 0; hits &= hits - 1)
                meet(s0_ + base + static_cast<std::size_t>(std::countr_zero(hits)));
        }
        // Above them, most nodes hold no rectangle.
        for (unsigned level = word_levels; level < levels_; ++level) {
            const unsigned plane = first_level + level;
            const std::size_t at_node = y >> (level + 1);
            if ((occupied_[level - word_levels][at_node >> 6] >> (at_node & 63) & 1) == 0) continue;
            const std::size_t node = y >> (level + 1) << (level + 1),
                              middle = node + (std::size_t{1} << level);
            if (y < middle)
                bits_.down(plane, node, y, at);
            else
                bits_.up(plane, y + 1, std::min(size_, node + (std::size_t{2} << level)), at);
        }
        if (!bits_.empty(reaching_up)) bits_.down(reaching_up, 0, y, at);
        if (!bits_.empty(reaching_down)) bits_.up(reaching_down, y + 1, size_, at);
        for (const listed& s : spanning_)
            if (s.end > e) meet_listed(s.r);
    }

private:
    // The planes: the bottoms of the rectangles whose bottom is in the slab;
    // those of the ones that reach above it; the tops of the ones that reach
    // below it; then one per level of the tree.
    static constexpr unsigned bottoms = 0, reaching_up = 1, reaching_down = 2, first_level = 3;
    // The levels whose nodes, of 2^(level + 1) ranks, lie within one word.
    static constexpr unsigned word_levels = 6;

    struct listed {
        std::uint32_t r, end;
    };

    template <bool Add>
    void change(std::size_t lo, std::size_t hi, std::uint32_t r, std::uint32_t event) {
        const auto mark = [&](unsigned plane, std::size_t p) {
            if constexpr (Add)
                bits_.set(plane, p);
            else
                bits_.clear(plane, p);
        };
        const bool lo_in = lo >= s0_, hi_in = hi < s0_ + size_;
        if (lo_in && hi_in) {
            const std::size_t pl = lo - s0_, ph = hi - s0_;
            const auto level = static_cast<unsigned>(std::bit_width(pl ^ ph) - 1);
            mark(bottoms, pl);
            mark(first_level + level, pl);
            mark(first_level + level, ph);
            if (level >= word_levels) {
                const std::size_t at_node = pl >> (level + 1);
                std::uint32_t& held = held_[level - word_levels][at_node];
                if constexpr (Add)
                    ++held;
                else
                    --held;
                if (held == (Add ? 1u : 0u))
                    occupied_[level - word_levels][at_node >> 6] ^= std::uint64_t{1}
                                                                    << (at_node & 63);
            }
        } else if (lo_in) {
            mark(bottoms, lo - s0_);
            mark(reaching_up, lo - s0_);
        } else if (hi_in) {
            mark(reaching_down, hi - s0_);
        } else if constexpr (Add) {
            spanning_.push_back({r, event});
        } else {
            // Ended entries leave the list in bulk, once they are as many
            // as the open ones.
            if (++ended_ * 2 < spanning_.size() + 64) return;
            std::erase_if(spanning_, [event](const listed& s) { return s.end <= event; });
            ended_ = 0;
        }
    }

    std::size_t s0_, size_;
    unsigned levels_;
    plane_bits bits_;
    // From word_levels up, per level, the rectangles of each node, and a bit
    // for each node that holds any: the bits of every level take about a
    // thousandth of the planes' memory and stay in cache.
    std::vector<std::vector<std::uint32_t>> held_;
    std::vector<std::vector<std::uint64_t>> occupied_;
    std::vector<listed> spanning_;
    std::size_t ended_ = 0;
};

}  // namespace

pair_lister::pair_lister(tables t, bool between, std::size_t split, workers& w)
    : between_(between), split_(between ? split : 0), firsts_(between ? split : t.stored()) {
    assert(split_ <= t.stored() && t.stored() < (std::size_t{1} << 31));
    // The non-empty rectangles only, in order, with their indices.
    const std::size_t n = t.stored(), chunks = w.chunks_for(n);
    std::vector<std::size_t> kept(chunks);
    const auto empty = [&t](std::size_t i) { return t.a[i] > t.c[i] || t.b[i] > t.d[i]; };
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(n, chunks, ch);
        std::size_t k = 0;
        for (std::size_t i = begin; i < end; ++i) k += !empty(i);
        kept[ch] = k;
    });
    std::size_t m = 0;
    for (std::size_t& k : kept) m += std::exchange(k, m);
    if (m < n) {
        tables s;
        for (column* c : {&s.a, &s.b, &s.c, &s.d}) c->resize(m);
        origin_.resize(m);
        w.run(chunks, [&](std::size_t ch) {
            const auto [begin, end] = chunk_of(n, chunks, ch);
            std::size_t to = kept[ch];
            for (std::size_t i = begin; i < end; ++i) {
                if (empty(i)) continue;
                s.a[to] = t.a[i], s.b[to] = t.b[i], s.c[to] = t.c[i], s.d[to] = t.d[i];
                origin_[to++] = static_cast<std::uint32_t>(i);
            }
        });
        kept_split_ = static_cast<std::size_t>(
            std::lower_bound(origin_.begin(), origin_.end(), split_) - origin_.begin());
        t = std::move(s);
    } else {
        kept_split_ = split_;
    }
    if (m < 2) return;
    const std::size_t ranks = 2 * m, rank_chunks = w.chunks_for(ranks);

    // The y ranks: each rank's rectangle, and each rectangle's two ranks.
    scattered_vector<std::uint64_t> keys = sort_bounds(t.b, t.d, {}, w);
    column().swap(t.b);
    column().swap(t.d);
    owner_.resize(ranks);
    scattered_vector<std::uint32_t> y(ranks);
    w.run(rank_chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(ranks, rank_chunks, ch);
        for (std::size_t r = begin; r < end; ++r) {
            w.poll(r);
            const auto i = static_cast<std::uint32_t>(keys[r] & index_mask);
            owner_[r] = i;
            y[2 * i + ((keys[r] & high_bound) != 0)] = static_cast<std::uint32_t>(r);
        }
    });
    events_ = sort_bounds(t.a, t.c, std::move(keys), w);
    column().swap(t.a);
    column().swap(t.c);
    end_at_.resize(m);
    w.run(rank_chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(ranks, rank_chunks, ch);
        for (std::size_t e = begin; e < end; ++e) {
            w.poll(e);
            const std::size_t i = events_[e] & index_mask;
            const std::uint64_t bottom = y[2 * i], top = y[2 * i + 1];
            const bool is_end = events_[e] & high_bound;
            events_[e] = is_end ? top << 32 | bottom : bottom << 32 | top;
            if (is_end) end_at_[i] = static_cast<std::uint32_t>(e);
        }
    });
}

std::size_t pair_lister::list(std::size_t lo, std::size_t hi, std::span<std::uint64_t> scratch,
                              const key_room& sorted, workers& w) const {
    assert(lo <= hi && hi <= firsts_);
    if (events_.empty() || lo >= hi) return sort_pair_keys({}, lo, hi, sorted, w);  // none
    // The kinds of rectangle, by kept index: first ones in [lo, hi), kind 0;
    // alone, the ones after (kind 1), between, the second set (kind 1);
    // the rest take no part. Kind 0 meets both kinds alone, kind 1 only
    // kind 0; between, each meets the other.
    const auto kept_below = [&](std::size_t i) {
        return origin_.empty()
                   ? i
                   : static_cast<std::size_t>(std::lower_bound(origin_.begin(), origin_.end(), i) -
                                              origin_.begin());
    };
    const std::size_t first_lo = kept_below(lo), first_hi = kept_below(hi), m = events_.size() / 2;
    const std::size_t second_lo = between_ ? kept_split_ : first_hi;
    const bool two_kinds = second_lo < m;
    const std::uint32_t* const origin = origin_.empty() ? nullptr : origin_.data();
    const std::uint32_t split = static_cast<std::uint32_t>(split_);
    const bool between = between_;

    const std::size_t ranks = events_.size(), slabs = w.chunks_for(ranks);
    key_pool pool(scratch, slabs, sorted.sized() ? 0 : sorted.most());
    std::vector<std::unique_ptr<key_writer>> writers(slabs);
    for (auto& k : writers) k = std::make_unique<key_writer>(pool);
    w.run(slabs, [&](std::size_t sl) {
        // Not a structured binding: the loop's lambdas read the bounds.
        const chunk_range slab = chunk_of(ranks, slabs, sl);
        const std::size_t s0 = slab.begin, s1 = slab.end;
        key_writer& out = *writers[sl];
        slab_marks first(s0, s1);
        std::unique_ptr<slab_marks> second;
        if (two_kinds) second = std::make_unique<slab_marks>(s0, s1);
        const std::uint64_t* const ev = events_.data();
        const std::uint32_t* const owner = owner_.data();
        const std::uint32_t* const end_at = end_at_.data();
        const auto index = [origin](std::uint32_t r) { return origin ? origin[r] : r; };
        // Every event reads its ranks' marks, its rectangle, and at a start
        // that rectangle's end, from anywhere in their tables: asked for
        // early, in two steps, the rectangle once its index is in cache.
        constexpr std::size_t ahead = 24, ahead_end = 8;
        const auto ranks_at = [ev](std::size_t e) {
            const auto u = static_cast<std::uint32_t>(ev[e] >> 32),
                       v = static_cast<std::uint32_t>(ev[e]);
            return std::pair<std::size_t, std::size_t>{std::min(u, v), std::max(u, v)};
        };
        w.for_each(0, ranks, [&](std::size_t e) {
            if (e + ahead < ranks) {
                const auto [l, h] = ranks_at(e + ahead);
                if (h >= s0 && l < s1) {
                    __builtin_prefetch(&owner[l]);
                    first.prefetch(l, h);
                    if (second) second->prefetch(l, h);
                }
            }
            if (e + ahead_end < ranks) {
                const auto [l, h] = ranks_at(e + ahead_end);
                if (h >= s0 && l < s1) __builtin_prefetch(&end_at[owner[l]]);
            }
            const auto u = static_cast<std::uint32_t>(ev[e] >> 32),
                       v = static_cast<std::uint32_t>(ev[e]);
            const bool is_end = u > v;
            const std::size_t low = is_end ? v : u, high = is_end ? u : v;
            if (high < s0 || low >= s1) return;
            const std::uint32_t q = owner[low];
            unsigned kind;
            if (q < first_lo) return;
            if (q < first_hi)
                kind = 0;
            else if (q >= second_lo)
                kind = 1;
            else
                return;
            slab_marks& own = kind == 0 ? first : *second;
            if (is_end) {
                own.remove(low, high, q, static_cast<std::uint32_t>(e));
                return;
            }
            const std::uint32_t qi = index(q);
            // A pair of q and r, r of the other kind between, the lower
            // index first alone.
            const auto found = [&](std::uint32_t r) {
                const std::uint32_t ri = index(r);
                if (between)
                    out.put(kind == 0 ? pair_key(qi, ri - split) : pair_key(ri, qi - split));
                else
                    out.put(qi < ri ? pair_key(qi, ri) : pair_key(ri, qi));
            };
            const auto at_rank = [&](std::size_t rank) { found(owner[rank]); };
            if (between) {
                slab_marks* other = kind == 0 ? second.get() : &first;
                if (other != nullptr) other->ask(low, high, e, at_rank, found);
            } else {
                first.ask(low, high, e, at_rank, found);
                if (kind == 0 && second) second->ask(low, high, e, at_rank, found);
            }
            own.add(low, high, q, end_at[q]);
        });
    });

    const std::size_t n = sort_pair_keys(writers, lo, hi, sorted, w);
    pool.give_back(w);
    return n;
}

std::vector<std::uint64_t> list_pairs_pairwise(const tables& t, bool between, std::size_t split) {
    std::vector<std::uint64_t> keys;
    const std::size_t n = t.stored();
    for (std::size_t i = 0; i < (between ? split : n); ++i)
        for (std::size_t j = between ? split : i + 1; j < n; ++j)
            if (overlap(t, i, j)) keys.push_back(pair_key(i, between ? j - split : j));
    return keys;
}
