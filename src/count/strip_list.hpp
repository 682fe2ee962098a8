#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "count/pair_keys.hpp"
#include "count/tables.hpp"
#include "support/memory.hpp"
#include "support/threads.hpp"

// The overlapping pairs of the stored rectangles, listed as pair_lister
// lists them (alone, the pairs i < j; between, i in [0, split) and j in
// [split, stored) as (i, j - split)), by a plane cut into strips: fast
// where the rectangles are small beside the plane, whatever their number,
// and declined where they are not.
//
// The y axis is cut into strips that each hold about three times as many
// bottoms as the median rectangle's y range does. A rectangle sits at the
// lowest level L at which it lies within two neighbouring cells of 2^L
// strips, and is kept in both (its own cells); where a coarser level has
// rectangles of its own in a cell the rectangle reaches, and one of them
// may meet it in x (they share one of 1,024 spans of x), it is kept there
// too, as a finer one.
// Each cell's rectangles of either kind are sorted by a, and a cell lists
// the pairs of two of its own and of one of its own and one finer, as a
// sweep in x finds them: each rectangle against those that start within its
// x range after it. A pair belongs to the cell, at the level of the coarser
// of the two, that holds the higher of their bottoms, so it is found once:
// that is the cell where one of the two is in its lower cell. Cells are
// independent and shared out among the threads; the keys are then sorted as
// sort_pair_keys sorts them.
//
// Built in O(n log n) time: 20 bytes per copy of a rectangle, about 1.0 to
// 1.7 copies each where it is taken. make declines, building nothing, where
// the copies would pass 4 per rectangle (or pass 5 in a sample of 4,096
// rectangles, before most of them are counted) or the sweep would compare more
// than 32 n + 8 k pairs for k pairs (asked of pairs only where they pass
// 32 n, or where pairs is empty, estimated by the strips themselves from
// the pairs of every eighth copy); count and each call to list then
// compare those pairs again, list writing the keys found.
// Checked against list_pairs_pairwise in tests/pairs_test.cpp.
class strip_lister {
public:
    // The lister for t, or none where the strips would do too much work.
    // With any_work, the strips are taken whatever they cost (for tests).
    static std::optional<strip_lister> make(const tables& t, bool between, std::size_t split,
                                            const std::function<std::size_t()>& pairs,
                                            workers& w = one_thread(), bool any_work = false);

    // The first indices: stored alone, split between.
    std::size_t firsts() const { return firsts_; }

    // The number of pairs list finds over every first index, and about how
    // many pairs of copies it compares to find them (from a sample).
    std::size_t count(workers& w = one_thread()) const;
    std::size_t compared() const { return cost_.empty() ? 0 : cost_.back() - copies_.size(); }
    // out[i]: the number of pairs list finds with first index i, for every
    // i < firsts() (out has a slot for each).
    void count_each_first(std::span<std::int64_t> out, workers& w = one_thread()) const;
    // out[i]: the number of pairs list finds with i as either index, for a
    // slot of every stored rectangle alone; between, as count_each_first.
    void count_each(std::span<std::int64_t> out, workers& w = one_thread()) const;

    // Writes the keys of every pair whose first index lies in [lo, hi) to
    // sorted, in order, and returns how many there are; scratch and sorted
    // must each have room for them all (as for pair_lister::list), unless
    // sorted is made once the keys are found. A range short of every first
    // index compares only the pairs of copies that hold one of its
    // rectangles: a pass over the copies beside the range's own pairs.
    std::size_t list(std::size_t lo, std::size_t hi, std::span<std::uint64_t> scratch,
                     const key_room& sorted, workers& w = one_thread()) const;

    // A rectangle's copy in a cell: its bounds, and its index with lower set
    // where the cell is its lower one at that level.
    struct copy {
        std::int32_t a, c, b, d;
        std::uint32_t id;
    };
    static constexpr std::uint32_t lower = std::uint32_t{1} << 31;

private:
    strip_lister() = default;

    // Calls found_in(part)(i, j, copy of i, copy of j, hit) for every pair
    // of copies that a cell's sweep compares, hit where (i, j) is one of the
    // pairs with i in [lo, hi) and the cell its own (i and j otherwise
    // meaningless), in parts of the cells of about equal work, each part on
    // one thread, which makes its callable once. With a stride (for every
    // first index only), the pairs of every stride-th copy of a cell, where
    // it sweeps.
    template <std::ptrdiff_t Stride = 1, class Found>
    void each_pair(std::size_t lo, std::size_t hi, std::size_t parts, workers& w,
                   Found&& found_in) const;
    // count, or where Stride is more than 1 about it: the pairs found by
    // every Stride-th copy's sweep, times Stride.
    template <std::ptrdiff_t Stride>
    std::size_t count_every(workers& w) const;
    // out[i]: the pairs found with first index i, and with second index i
    // too where seconds.
    void add_each(std::span<std::int64_t> out, bool seconds, workers& w) const;
    // The parts a listing of about work items cuts the cells into.
    std::size_t parts(const workers& w, std::size_t work) const;

    bool between_ = false;
    std::size_t split_ = 0, firsts_ = 0;
    // Cell k's own copies, by a, from start_[k] to middle_[k], then its finer
    // ones, by a, up to start_[k + 1].
    big_vector<copy> copies_;
    std::vector<std::size_t> start_, middle_;
    // The work of the cells before each cell: its copies and the pairs
    // its sweep compares, so that a listing cuts the cells into parts of
    // about equal work.
    std::vector<std::size_t> cost_;
};
