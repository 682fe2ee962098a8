#pragma once

// The overlapping pairs of boxes in memory, listed, for the library and the
// Python module: whole, into an output the caller sizes from the pair count,
// or block by block.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "count/count_each.hpp"
#include "count/pair_list.hpp"
#include "count/strip_list.hpp"
#include "library/box_count.hpp"
#include "library/box_tables.hpp"
#include "support/memory.hpp"
#include "support/threads.hpp"

// How k pairs lie in 2 k int64 slots: as two rows, every first index and
// then every second (NumPy's (2, k)), or pair by pair (overlaps::pair).
enum class pair_layout { rows, interleaved };

// The sorted keys in the first half of out's 2 k slots, spread out as layout
// says, each chunk of keys by one thread. Pair by pair, pair t takes the
// slots of keys 2 t and 2 t + 1, so the keys are spread from the last down,
// in rounds that each write only slots whose keys an earlier round read.
inline void spread_keys(std::span<std::int64_t> out, pair_layout layout, workers& w) {
    const std::size_t k = out.size() / 2;
    auto* const keys = reinterpret_cast<std::uint64_t*>(out.data());
    const auto in_chunks = [&w](std::size_t begin, std::size_t end, auto&& f) {
        const std::size_t chunks = w.chunks_for(end - begin);
        w.run(chunks, [&](std::size_t ch) {
            const auto [from, to] = chunk_of(end - begin, chunks, ch);
            for (std::size_t t = begin + from; t < begin + to; ++t) {
                w.poll(t);
                f(t);
            }
        });
    };
    if (layout == pair_layout::rows) {
        in_chunks(0, k, [&](std::size_t t) {
            const std::uint64_t key = keys[t];
            out[k + t] = key_second(key);
            out[t] = key_first(key);
        });
        return;
    }
    std::size_t end = k;
    while (end > 1) {
        const std::size_t begin = (end + 1) / 2;  // 2 begin >= end: slots already read
        in_chunks(begin, end, [&](std::size_t t) {
            const std::uint64_t key = keys[t];
            out[2 * t] = key_first(key);
            out[2 * t + 1] = key_second(key);
        });
        end = begin;
    }
    if (k > 0) {
        const std::uint64_t key = keys[0];
        out[0] = key_first(key);
        out[1] = key_second(key);
    }
}

// The strips where they suit the rectangles, else the sweep, which suits
// any (see strip_lister and pair_lister): the same keys either way. pairs
// gives the number of pairs the lister will find, which the strips weigh
// their work against where they must, and pairs(w) gives it again: from
// the strips' cells if pairs was not asked. With strips_count, the strips
// estimate those pairs themselves, and pairs is asked only for the sweep:
// so that what pairs takes to count is never held beside the strips' copies.
// Takes t, which pairs may read while the lister is made, and frees it or
// keeps it in the sweep.
class chosen_lister {
public:
    chosen_lister(tables&& t, bool between, std::size_t split,
                  const std::function<std::size_t()>& pairs, workers& w, bool strips_count = false)
        : strips_(strip_lister::make(
              t, between, split,
              strips_count ? std::function<std::size_t()>() : [&] { return *(pairs_ = pairs()); },
              w)) {
        if (strips_) {
            [[maybe_unused]] const tables freed = std::move(t);  // the strips keep their own
            return;
        }
        if (!pairs_) pairs_ = pairs();
        sweep_.emplace(std::move(t), between, split, w);
    }

    std::size_t firsts() const { return strips_ ? strips_->firsts() : sweep_->firsts(); }
    std::size_t list(std::size_t lo, std::size_t hi, std::span<std::uint64_t> scratch,
                     const key_room& sorted, workers& w) const {
        return strips_ ? strips_->list(lo, hi, scratch, sorted, w)
                       : sweep_->list(lo, hi, scratch, sorted, w);
    }
    // Every pair's, of the first indices [0, firsts()); whether it is known
    // without comparing the strips' pairs again, and about how many they
    // compare.
    std::size_t pairs(workers& w) const { return pairs_ ? *pairs_ : strips_->count(w); }
    bool knows_pairs() const { return pairs_.has_value(); }
    std::size_t compared() const { return strips_ ? strips_->compared() : 0; }
    // out[i]: the pairs of first index i, where the strips list (else false).
    bool count_each_first(std::span<std::int64_t> out, workers& w) const {
        if (strips_) strips_->count_each_first(out, w);
        return strips_.has_value();
    }

private:
    std::optional<std::size_t> pairs_;
    std::optional<strip_lister> strips_;
    std::optional<pair_lister> sweep_;
};

// The number of pairs pairs_into lists for the same sets: count_box_pairs
// of one set, count_box_pairs_between of two.
template <coordinate T>
std::int64_t count_for_pairs(std::span<const overlaps::box_view<T>> sets,
                             const overlaps::options& opts, std::stop_token stop = {}) {
    return sets.size() == 1 ? count_box_pairs(sets[0], opts, std::move(stop))
                            : count_box_pairs_between(sets[0], sets[1], opts, std::move(stop));
}

// Lists the sorted keys of lister's pairs into the first half of out and
// spreads them as layout says; true, unless out has not 2 k slots for the k
// pairs, as the listing finds once they are more than out holds or once it
// has found fewer, out's contents then unspecified. The pairs as they are
// found take the output's second half.
inline bool list_into(const chosen_lister& lister, std::span<std::int64_t> out, pair_layout layout,
                      workers& w) {
    if (out.size() % 2 != 0) return false;
    const std::size_t k = out.size() / 2;
    auto* const keys = reinterpret_cast<std::uint64_t*>(out.data());
    try {
        if (lister.list(0, lister.firsts(), {keys + k, k}, std::span(keys, k), w) != k)
            return false;
    } catch (const too_many_keys&) {
        return false;
    }
    spread_keys(out, layout, w);
    return true;
}

// Lists the k overlapping pairs of one set (i < j) or two (i of the first, j
// of the second) into out, as layout says, in lexicographic order, and
// returns true, where out has 2 k slots; else returns false (see list_into).
// Beside out the listing takes the lister's memory alone.
template <coordinate T>
bool pairs_into(std::span<const overlaps::box_view<T>> sets, const overlaps::options& opts,
                std::span<std::int64_t> out, pair_layout layout, std::stop_token stop = {}) {
    if (out.size() % 2 != 0) return false;
    return on_workers(opts, std::move(stop), [&](workers& w) {
        const bool between = sets.size() == 2;
        const chosen_lister lister(
            tables_from<T>(sets, w, opts), between, between ? sets[0].size : 0,
            [k = out.size() / 2] { return k; }, w);
        return list_into(lister, out, layout, w);
    });
}

// The same pairs, into the 2 k slots of make_out(k). Where the strips list
// and have not counted the pairs, a count would take a pass over their cells
// as long as the listing's: the pairs are then found first, into blocks of
// their own, and make_out is called once their number is known. The blocks
// are given back once the keys are sorted into the output's first half (see
// list_into), so that their pages and the output's are never more than the
// output's alone. That is where the pairs are at most twice the pairs of
// copies the strips estimate they compare, and their blocks take at most
// half the machine's memory; past that, and where the count is known, the
// pairs are counted first, so that an output too large to make is refused
// before any is listed.
template <coordinate T, class MakeOut>
void pairs_made(std::span<const overlaps::box_view<T>> sets, const overlaps::options& opts,
                MakeOut&& make_out, pair_layout layout, std::stop_token stop = {}) {
    on_workers(opts, std::move(stop), [&](workers& w) {
        const bool between = sets.size() == 2;
        const auto count = [&]() -> std::size_t {
            return static_cast<std::size_t>(between
                                                ? pairs_between_on(sets[0], sets[1], opts, w)
                                                : count_pairs(tables_from<T>(sets, w, opts), w));
        };
        const chosen_lister lister(tables_from<T>(sets, w, opts), between,
                                   between ? sets[0].size : 0, count, w);
        std::span<std::int64_t> out;
        if (!lister.knows_pairs()) {
            const std::size_t most =
                std::min(2 * lister.compared() + (std::size_t{1} << 16), physical_memory() / 16);
            const key_room room(
                [&](std::size_t k) {
                    out = make_out(k);
                    return std::span<std::uint64_t>(reinterpret_cast<std::uint64_t*>(out.data()),
                                                    k);
                },
                most);
            try {
                [[maybe_unused]] const std::size_t k = lister.list(0, lister.firsts(), {}, room, w);
                assert(out.size() == 2 * k);
                spread_keys(out, layout, w);
                return;
            } catch (const too_many_keys&) {
            }
        }
        out = make_out(lister.pairs(w));
        [[maybe_unused]] const bool fit = list_into(lister, out, layout, w);
        assert(fit);
    });
}

// The pairs of one set or two, as pairs_into lists them, a block at a time.
// Made once: the boxes' tables, the lister, which keeps what it needs of
// them, the pairs of each first index (found by the strips, or bounded by
// the counts for every box), and from them the blocks of first indices
// whose pairs add up to at most budget (or one index whose pairs alone are
// more), so that each block's pairs fit in a room of twice that many keys.
// Each call to next lists the next block, sorted: where the strips list, in
// a pass over their copies beside the block's own pairs; where the sweep
// lists, in a sweep of every rectangle from the block's first index on.
// The keys are gathered in the room's second half, sorted into its first,
// and spread into pairs there, as spread_keys spreads them. Memory: the
// lister's, and the room, 16 bytes for each pair of the largest block's
// bound.
class pair_blocks {
public:
    template <coordinate T>
    pair_blocks(std::span<const overlaps::box_view<T>> sets, const overlaps::options& opts,
                std::stop_token stop = {}) {
        on_workers(opts, std::move(stop), [&](workers& w) { make(sets, opts, w); });
    }

    // The next block's pairs, in order, valid until the next call; none
    // once every block has been listed. Runs on threads (0: every CPU),
    // stopped as stop asks, which are kept from one call to the next: a
    // block may take a few milliseconds, and starting them for each would
    // take about as long.
    std::span<const overlaps::pair> next(unsigned threads, std::stop_token stop = {}) {
        overlaps::options opts;
        opts.threads = threads;
        return on_workers(
            opts, std::move(stop), [&](workers& w) { return next(w); }, &workers_);
    }

private:
    template <coordinate T>
    void make(std::span<const overlaps::box_view<T>> sets, const overlaps::options& opts,
              workers& w) {
        const bool between = sets.size() == 2;
        tables t = tables_from<T>(sets, w, opts);
        const std::size_t firsts = sets[0].size, stored = t.stored();
        const bool any = stored > 0 && (!between || sets[1].size > 0);
        // Each first index's pairs: those the strips find, exactly, where
        // they list (they estimate their pairs themselves, where they must
        // know about how many there are to choose); where the sweep lists,
        // at most each box's count. So is it where the strips compare so
        // many pairs (boxes of hundreds of partners) that counting every
        // box anew takes less time than their pass, though it takes its
        // memory beside their copies.
        std::vector<std::int64_t> counts;
        const auto count_every_box = [&](tables boxes) -> std::size_t {
            counts.resize(firsts);
            count_each(std::move(boxes), counts, between, w);
            std::size_t sum = 0;
            for (const std::int64_t c : counts) sum += static_cast<std::size_t>(c);
            return between ? sum : sum / 2;
        };
        const auto count = [&]() -> std::size_t { return any ? count_every_box(t) : 0; };
        lister_.emplace(std::move(t), between, between ? firsts : 0, count, w, true);
        if (any && counts.empty() &&
            lister_->compared() > 8 * stored * static_cast<std::size_t>(std::bit_width(stored)))
            count_every_box(tables_from<T>(sets, w, opts));
        // A block's pairs, or alone the counts that bound them, which are
        // about twice as many: blocks of the same size whichever is known.
        std::size_t budget = std::max<std::size_t>(std::size_t{1} << 16, stored);
        if (any && counts.empty()) {
            counts.resize(firsts);
            [[maybe_unused]] const bool found = lister_->count_each_first(counts, w);
            assert(found);
            if (!between) budget /= 2;
        }
        std::size_t largest = 0, sum = 0;
        bounds_.push_back(0);
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const auto c = static_cast<std::size_t>(counts[i]);
            if (sum + c > budget && i > bounds_.back()) {
                bounds_.push_back(i);
                largest = std::max(largest, sum);
                sum = 0;
            }
            sum += c;
        }
        largest = std::max(largest, sum);
        bounds_.push_back(firsts);
        room_.resize(largest);
    }

public:
    // The same, on w.
    std::span<const overlaps::pair> next(workers& w) {
        // A pair is two int64 values, side by side, as two keys are.
        static_assert(sizeof(overlaps::pair) == 2 * sizeof(std::uint64_t));
        const std::size_t half = room_.size();
        auto* const slots = reinterpret_cast<std::int64_t*>(room_.data());
        auto* const keys = reinterpret_cast<std::uint64_t*>(slots);
        while (block_ + 1 < bounds_.size()) {
            const std::size_t lo = bounds_[block_], hi = bounds_[block_ + 1];
            const std::size_t n =
                lister_->list(lo, hi, {keys + half, half}, std::span(keys, half), w);
            ++block_;
            if (n == 0) continue;
            spread_keys({slots, 2 * n}, pair_layout::interleaved, w);
            return {room_.data(), n};
        }
        return {};
    }

private:
    std::vector<std::size_t> bounds_;
    std::size_t block_ = 0;
    big_vector<overlaps::pair> room_;
    std::optional<chosen_lister> lister_;
    kept_workers workers_;
};
