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
// The rectangles are cut into chunks, one per thread (fewer for a large
// grid), each tallying into counters of its own, which are then added up:
// shared counters would have to add atomically, and an atomic add waits for
// its cache line where plain ones overlap their misses.

#include "count/count_grid.hpp"

#include <algorithm>
#include <cassert>
#include <span>
#include <vector>

#include "count/count_common.hpp"

namespace {

// What the chunks' tables of a tally may take together: they are counted
// into at random places, and once they outgrow the cache that the CPUs
// share, every count waits for memory, so that many chunks would take longer
// than one.
constexpr std::size_t tally_tables_bytes = std::size_t{16} << 20;

// Tallies items into counts, which start at zero: place(i, to) adds item i
// to the counters at to, a table laid out as counts is. Each chunk of the
// items counts into a table of its own, the first chunk into counts itself,
// and the others' are then added to it by ranges of counters. A chunk has at
// least as many items as there are counters, so that clearing and adding
// them up costs no more than the counting, and the chunks' tables take at
// most 4 bytes per item and tally_tables_bytes in all.
template <class Place>
void tally(std::span<std::uint32_t> counts, std::size_t m, Place place, workers& w) {
    const std::size_t cells = counts.size();
    const std::size_t chunks =
        std::min(w.chunks_for(m, std::max(workers::min_items_per_chunk, cells)),
                 std::max<std::size_t>(1, tally_tables_bytes / (cells * sizeof counts[0])));
    std::vector<big_vector<std::uint32_t>> own(chunks - 1);
    w.run(chunks, [&](std::size_t ch) {
        std::uint32_t* to = counts.data();
        if (ch > 0) {
            own[ch - 1].assign(cells, 0);  // first touched by the thread that counts
            to = own[ch - 1].data();
        }
        const auto [begin, end] = chunk_of(m, chunks, ch);
        for (std::size_t i = begin; i < end; ++i) place(i, to);
    });
    if (chunks == 1) return;
    const std::size_t ranges = w.chunks_for(cells * chunks, std::size_t{1} << 16);
    w.run(ranges, [&](std::size_t r) {
        const auto [begin, end] = chunk_of(cells, ranges, r);
        for (const big_vector<std::uint32_t>& o : own)
            for (std::size_t c = begin; c < end; ++c) counts[c] += o[c];
    });
}

// Replaces every counter by the sum of the counters up to it.
void running_sums(std::span<std::uint32_t> counts) {
    for (std::size_t v = 1; v < counts.size(); ++v) counts[v] += counts[v - 1];
}

// cell(x, y) for x in [0, columns], y in [0, rows], one column of rows + 1
// cells after another, and after them, what the count of pairs apart along
// an axis tallies: a counter for each x in [0, columns] and each y in
// [0, rows].
class grid {
public:
    grid(std::int32_t columns, std::int32_t rows)
        : columns_(static_cast<std::size_t>(columns) + 1),
          rows_(static_cast<std::size_t>(rows) + 1),
          count_(columns_ * rows_ + columns_ + rows_, 0) {}

    std::size_t cell(std::size_t x, std::size_t y) const { return x * rows_ + y; }
    std::size_t along_x(std::size_t x) const { return columns_ * rows_ + x; }
    std::size_t along_y(std::size_t y) const { return columns_ * rows_ + columns_ + y; }
    std::uint32_t operator[](std::size_t at) const { return count_[at]; }
    // Every counter, or those of the cells alone.
    std::span<std::uint32_t> all() { return count_; }
    std::span<std::uint32_t> cells() { return std::span(count_).first(columns_ * rows_); }

    // Replaces every cell by the sum of the cells at or before it in x and,
    // when up, at or below it in y, otherwise at or above it. The sums are
    // taken along y within each column, then along x within each row, each
    // pass cut into chunks of columns or rows.
    void accumulate(bool up, workers& w) {
        const std::size_t columns = columns_, rows = rows_;
        std::uint32_t* const cell = count_.data();
        const std::size_t by_column = w.chunks_for(columns * rows, std::size_t{1} << 16);
        w.run(by_column, [&](std::size_t ch) {
            const auto [begin, end] = chunk_of(columns, by_column, ch);
            for (std::size_t x = begin; x < end; ++x) {
                std::uint32_t* col = &cell[x * rows];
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
                    cell[x * rows + y] += cell[(x - 1) * rows + y];
        });
    }

    // The running sums of the counters along each axis.
    void accumulate_axes() {
        running_sums(std::span(count_).subspan(columns_ * rows_, columns_));
        running_sums(std::span(count_).subspan(columns_ * rows_ + columns_, rows_));
    }

private:
    std::size_t columns_, rows_;
    std::vector<std::uint32_t> count_;
};

}  // namespace

grid_extent grid_extent_of(const tables& t, workers& w) {
    const std::size_t chunks = w.chunks_for(t.stored());
    std::vector<grid_extent> part(chunks);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(t.stored(), chunks, ch);
        grid_extent e;
        for (std::size_t i = begin; i < end; ++i) {
            if (t.a[i] > t.c[i] || t.b[i] > t.d[i]) {
                ++e.empty;
                continue;
            }
            e.x_lo = std::min<std::int64_t>(e.x_lo, t.a[i]);
            e.x_hi = std::max<std::int64_t>(e.x_hi, t.c[i]);
            e.y_lo = std::min<std::int64_t>(e.y_lo, t.b[i]);
            e.y_hi = std::max<std::int64_t>(e.y_hi, t.d[i]);
        }
        part[ch] = e;
    });
    grid_extent all;
    for (const grid_extent& e : part) {
        all.x_lo = std::min(all.x_lo, e.x_lo), all.x_hi = std::max(all.x_hi, e.x_hi);
        all.y_lo = std::min(all.y_lo, e.y_lo), all.y_hi = std::max(all.y_hi, e.y_hi);
        all.empty += e.empty;
    }
    return all;
}

bool grid_extent::fits(std::size_t stored) const {
    if (x_lo > x_hi) return false;  // nothing but empty rectangles: nothing to gain
    const std::int64_t columns = x_hi - x_lo + 2, rows = y_hi - y_lo + 2;
    const std::int64_t most =
        std::min(max_grid_cells, grid_cells_per_rectangle * static_cast<std::int64_t>(stored));
    return columns <= most && rows <= most && columns * rows <= most;
}

bool fits_grid(const tables& t, workers& w) { return grid_extent_of(t, w).fits(t.stored()); }

std::int64_t count_pairs_grid(tables t, workers& w) {
    const grid_extent e = grid_extent_of(t, w);
    return count_pairs_grid(std::move(t), e, w);
}

std::int64_t count_pairs_grid(tables t, const grid_extent& e, workers& w) {
    assert(e.fits(t.stored()));
    if (e.empty > 0) drop_empty(t, w);
    const std::size_t m = t.stored();
    if (m < 2) return 0;
    const column &a = t.a, &b = t.b, &c = t.c, &d = t.d;
    // Bounds as offsets from the grid's corner.
    const auto x = [x_lo = e.x_lo](std::int32_t v) { return static_cast<std::size_t>(v - x_lo); };
    const auto y = [y_lo = e.y_lo](std::int32_t v) { return static_cast<std::size_t>(v - y_lo); };
    // One more than the largest offsets.
    grid g(static_cast<std::int32_t>(e.x_hi - e.x_lo + 1),
           static_cast<std::int32_t>(e.y_hi - e.y_lo + 1));

    // The ordered pairs apart along x are the (p, q) with c_p < a_q, and
    // along y those with d_p < b_q: each axis' highs are tallied one up, so
    // that after the running sums a low's counter holds the highs below it.
    // Left and below: the ends (c_p, d_p) with c_p < a_q and d_p < b_q, the
    // same pass.
    tally(
        g.all(), m,
        [&](std::size_t p, std::uint32_t* to) {
            ++to[g.cell(x(c[p]) + 1, y(d[p]) + 1)];
            ++to[g.along_x(x(c[p]) + 1)];
            ++to[g.along_y(y(d[p]) + 1)];
        },
        w);
    g.accumulate(true, w);
    g.accumulate_axes();
    std::int64_t n = all_pairs(m);
    n += sum_over(m, w, [&](std::size_t begin, std::size_t end) {
        std::int64_t s = 0;
        for (std::size_t q = begin; q < end; ++q) {
            const std::size_t xq = x(a[q]), yq = y(b[q]);
            s += std::int64_t{g[g.cell(xq, yq)]} - g[g.along_x(xq)] - g[g.along_y(yq)];
        }
        return s;
    });
    // Left and above: the ends (c_p, b_p) with c_p < a_q and b_p > d_q.
    std::ranges::fill(g.cells(), 0);
    tally(
        g.cells(), m, [&](std::size_t p, std::uint32_t* to) { ++to[g.cell(x(c[p]) + 1, y(b[p]))]; },
        w);
    g.accumulate(false, w);
    n += sum_over(m, w, [&](std::size_t begin, std::size_t end) {
        std::int64_t s = 0;
        for (std::size_t q = begin; q < end; ++q) s += g[g.cell(x(a[q]), y(d[q]) + 1)];
        return s;
    });
    for (column* table : {&t.a, &t.b, &t.c, &t.d}) release(*table, w);
    return n;
}
