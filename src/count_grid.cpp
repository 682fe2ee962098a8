// The pair count for rectangles whose bounds span a small grid, by prefix
// sums over its cells instead of sorting: O(stored + cells) time, one
// counter per cell.
//
// The same inclusion and exclusion as the sweep (count_sweep.cpp): all pairs,
// minus the pairs apart along x, minus those apart along y, plus those apart
// along both, which are p left of q and below it (c_p < a_q, d_p < b_q) or
// above it (c_p < a_q, b_p > d_q). Each of the last two is a sum, over the
// starts (a_q, b_q) or (a_q, d_q), of a corner count of the ends' points.
//
// The rectangles are cut into chunks, one per thread, each tallying into
// counters of its own, which are then added up: shared counters would have
// to add atomically, and an atomic add waits for its cache line where plain
// ones overlap their misses.

#include "count_grid.hpp"

#include <algorithm>
#include <cassert>
#include <span>
#include <vector>

#include "count_common.hpp"

namespace {

// Adds one to counts[cell(i)] for every i in [0, m); counts starts at zero.
// Each chunk of the items counts into counters of its own, the first chunk
// into counts itself, and the others' are then added to it by ranges of
// counters. A chunk has at least as many items as there are counters, so
// that clearing and adding them up costs no more than the counting, and the
// chunks' counters take at most 4 bytes per item.
template <class Cell>
void tally(std::span<std::uint32_t> counts, std::size_t m, Cell cell, workers& w) {
    const std::size_t cells = counts.size();
    const std::size_t chunks = w.chunks_for(m, std::max(workers::min_items_per_chunk, cells));
    std::vector<big_vector<std::uint32_t>> own(chunks - 1);
    w.run(chunks, [&](std::size_t ch) {
        std::uint32_t* to = counts.data();
        if (ch > 0) {
            own[ch - 1].assign(cells, 0);  // first touched by the thread that counts
            to = own[ch - 1].data();
        }
        const auto [begin, end] = chunk_of(m, chunks, ch);
        for (std::size_t i = begin; i < end; ++i) ++to[cell(i)];
    });
    if (chunks == 1) return;
    const std::size_t ranges = w.chunks_for(cells * chunks, std::size_t{1} << 16);
    w.run(ranges, [&](std::size_t r) {
        const auto [begin, end] = chunk_of(cells, ranges, r);
        for (const big_vector<std::uint32_t>& o : own)
            for (std::size_t c = begin; c < end; ++c) counts[c] += o[c];
    });
}

// The ordered pairs (p, q) with high[p] < low[q], for bounds in [0, span).
std::int64_t count_apart(const column& low, const column& high, std::int32_t span, workers& w) {
    std::vector<std::uint32_t> below(static_cast<std::size_t>(span) + 1, 0);  // highs < v
    const std::size_t m = low.size();
    tally(below, m, [&](std::size_t i) { return static_cast<std::size_t>(high[i]) + 1; }, w);
    for (std::size_t v = 1; v < below.size(); ++v) below[v] += below[v - 1];
    return sum_over(m, w, [&](std::size_t begin, std::size_t end) {
        std::int64_t n = 0;
        for (std::size_t i = begin; i < end; ++i) n += below[static_cast<std::size_t>(low[i])];
        return n;
    });
}

struct extent {
    std::int64_t x_lo = INT32_MAX, x_hi = INT32_MIN, y_lo = INT32_MAX, y_hi = INT32_MIN;
};

// The smallest and largest bounds of the non-empty rectangles.
extent extent_of(const tables& t, workers& w) {
    const std::size_t chunks = w.chunks_for(t.stored());
    std::vector<extent> part(chunks);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(t.stored(), chunks, ch);
        extent e;
        for (std::size_t i = begin; i < end; ++i) {
            if (t.a[i] > t.c[i] || t.b[i] > t.d[i]) continue;
            e.x_lo = std::min<std::int64_t>(e.x_lo, t.a[i]);
            e.x_hi = std::max<std::int64_t>(e.x_hi, t.c[i]);
            e.y_lo = std::min<std::int64_t>(e.y_lo, t.b[i]);
            e.y_hi = std::max<std::int64_t>(e.y_hi, t.d[i]);
        }
        part[ch] = e;
    });
    extent all;
    for (const extent& e : part) {
        all.x_lo = std::min(all.x_lo, e.x_lo), all.x_hi = std::max(all.x_hi, e.x_hi);
        all.y_lo = std::min(all.y_lo, e.y_lo), all.y_hi = std::max(all.y_hi, e.y_hi);
    }
    return all;
}

// cell(x, y) for x in [0, columns], y in [0, rows], one column of rows + 1
// cells after another.
class grid {
public:
    grid(std::int32_t columns, std::int32_t rows)
        : columns_(columns),
          rows_(rows),
          cell_((static_cast<std::size_t>(columns) + 1) * (static_cast<std::size_t>(rows) + 1)) {}

    std::size_t index(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(x) * stride() + static_cast<std::size_t>(y);
    }
    std::uint32_t& at(std::int32_t x, std::int32_t y) { return cell_[index(x, y)]; }
    std::span<std::uint32_t> cells() { return cell_; }
    void clear() { std::fill(cell_.begin(), cell_.end(), 0); }

    // Replaces every cell by the sum of the cells at or before it in x and,
    // when up, at or below it in y, otherwise at or above it. The sums are
    // taken along y within each column, then along x within each row, each
    // pass cut into chunks of columns or rows.
    void accumulate(bool up, workers& w) {
        const std::size_t columns = static_cast<std::size_t>(columns_) + 1, rows = stride();
        const std::size_t by_column = w.chunks_for(columns * rows, std::size_t{1} << 16);
        w.run(by_column, [&](std::size_t ch) {
            const auto [begin, end] = chunk_of(columns, by_column, ch);
            for (std::size_t x = begin; x < end; ++x) {
                std::uint32_t* col = &cell_[x * rows];
                if (up)
                    for (std::size_t y = 1; y < rows; ++y) col[y] += col[y - 1];
                else
                    for (std::size_t y = rows - 1; y-- > 0;) col[y] += col[y + 1];
            }
        });
        w.run(by_column, [&](std::size_t ch) {
            const auto [begin, end] = chunk_of(rows, by_column, ch);
            for (std::size_t x = 1; x < columns; ++x)
                for (std::size_t y = begin; y < end; ++y)
                    cell_[x * rows + y] += cell_[(x - 1) * rows + y];
        });
    }

private:
    std::size_t stride() const { return static_cast<std::size_t>(rows_) + 1; }
    std::int32_t columns_, rows_;
    std::vector<std::uint32_t> cell_;
};

}  // namespace

bool fits_grid(const tables& t, workers& w) {
    const extent e = extent_of(t, w);
    if (e.x_lo > e.x_hi) return false;  // nothing but empty rectangles: nothing to gain
    const std::int64_t columns = e.x_hi - e.x_lo + 2, rows = e.y_hi - e.y_lo + 2;
    const std::int64_t most =
        std::min(max_grid_cells, grid_cells_per_rectangle * static_cast<std::int64_t>(t.stored()));
    return columns <= most && rows <= most && columns * rows <= most;
}

std::int64_t count_pairs_grid(tables t, workers& w) {
    assert(fits_grid(t, w));
    const std::int64_t unread_pairs = count_unread_pairs(t, w);
    drop_empty(t, w);
    const std::size_t m = t.stored();
    if (m < 2) return unread_pairs;
    // The rectangles as offsets from the grid's corner, in place: they fit
    // easily in the tables' own type.
    column &a = t.a, &b = t.b, &c = t.c, &d = t.d;
    const extent e = extent_of(t, w);
    const auto x_lo = static_cast<std::int32_t>(e.x_lo), y_lo = static_cast<std::int32_t>(e.y_lo);
    // One more than the largest offsets.
    const auto columns = static_cast<std::int32_t>(e.x_hi - e.x_lo + 1),
               rows = static_cast<std::int32_t>(e.y_hi - e.y_lo + 1);
    const std::size_t chunks = w.chunks_for(m);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(m, chunks, ch);
        for (std::size_t i = begin; i < end; ++i)
            a[i] -= x_lo, c[i] -= x_lo, b[i] -= y_lo, d[i] -= y_lo;
    });
    std::int64_t n =
        unread_pairs + all_pairs(m) - count_apart(a, c, columns, w) - count_apart(b, d, rows, w);

    // First the ends' points, then their corner counts.
    grid cells(columns, rows);
    const auto place = [&](auto corner) {
        tally(
            cells.cells(), m,
            [&](std::size_t p) {
                const auto [x, y] = corner(p);
                return cells.index(x, y);
            },
            w);
    };
    // Left and below: the ends (c_p, d_p) with c_p < x and d_p < y.
    place([&](std::size_t p) { return std::pair{c[p] + 1, d[p] + 1}; });
    cells.accumulate(true, w);
    n += sum_over(m, w, [&](std::size_t begin, std::size_t end) {
        std::int64_t s = 0;
        for (std::size_t q = begin; q < end; ++q) s += cells.at(a[q], b[q]);
        return s;
    });
    // Left and above: the ends (c_p, b_p) with c_p < x and b_p > y.
    cells.clear();
    place([&](std::size_t p) { return std::pair{c[p] + 1, b[p]}; });
    cells.accumulate(false, w);
    n += sum_over(m, w, [&](std::size_t begin, std::size_t end) {
        std::int64_t s = 0;
        for (std::size_t q = begin; q < end; ++q) s += cells.at(a[q], d[q] + 1);
        return s;
    });
    return n;
}
