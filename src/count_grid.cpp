// The pair count for rectangles whose bounds span a small grid, by prefix
// sums over its cells instead of sorting: O(stored + cells) time, one
// counter per cell.
//
// The same inclusion and exclusion as the sweep (count_sweep.cpp): all pairs,
// minus the pairs apart along x, minus those apart along y, plus those apart
// along both, which are p left of q and below it (c_p < a_q, d_p < b_q) or
// above it (c_p < a_q, b_p > d_q). Each of the last two is a sum, over the
// starts (a_q, b_q) or (a_q, d_q), of a corner count of the ends' points.

#include <algorithm>
#include <cassert>

#include "count.hpp"

namespace {

// The ordered pairs (p, q) with high[p] < low[q], for bounds in [0, span).
std::int64_t count_apart(const std::vector<std::int32_t>& low,
                         const std::vector<std::int32_t>& high, std::int32_t span) {
    std::vector<std::int64_t> below(static_cast<std::size_t>(span) + 1, 0);  // highs < v
    for (std::int32_t h : high) ++below[static_cast<std::size_t>(h) + 1];
    for (std::size_t v = 1; v < below.size(); ++v) below[v] += below[v - 1];
    std::int64_t n = 0;
    for (std::int32_t l : low) n += below[static_cast<std::size_t>(l)];
    return n;
}

}  // namespace

bool fits_grid(const tables& t) {
    std::int64_t x_lo = INT32_MAX, x_hi = INT32_MIN, y_lo = INT32_MAX, y_hi = INT32_MIN;
    for (std::size_t i = 0; i < t.stored(); ++i) {
        if (t.a[i] > t.c[i] || t.b[i] > t.d[i]) continue;
        x_lo = std::min<std::int64_t>(x_lo, t.a[i]), x_hi = std::max<std::int64_t>(x_hi, t.c[i]);
        y_lo = std::min<std::int64_t>(y_lo, t.b[i]), y_hi = std::max<std::int64_t>(y_hi, t.d[i]);
    }
    if (x_lo > x_hi) return false;  // nothing but empty rectangles: nothing to gain
    const std::int64_t columns = x_hi - x_lo + 2, rows = y_hi - y_lo + 2;
    const std::int64_t most =
        std::min(max_grid_cells, grid_cells_per_rectangle * static_cast<std::int64_t>(t.stored()));
    return columns <= most && rows <= most && columns * rows <= most;
}

std::int64_t count_pairs_grid(tables t) {
    assert(fits_grid(t));
    const std::int64_t unread_pairs = count_unread_pairs(t);
    drop_empty(t);
    const std::size_t m = t.stored();
    if (m < 2) return unread_pairs;
    // The rectangles as offsets from the grid's corner, in place: they fit
    // easily in the tables' own type.
    std::vector<std::int32_t>&a = t.a, &b = t.b, &c = t.c, &d = t.d;
    const std::int32_t x_lo = *std::min_element(a.begin(), a.end()),
                       y_lo = *std::min_element(b.begin(), b.end());
    std::int32_t columns = 1, rows = 1;  // one more than the largest offset
    for (std::size_t i = 0; i < m; ++i) {
        a[i] -= x_lo, c[i] -= x_lo, b[i] -= y_lo, d[i] -= y_lo;
        columns = std::max(columns, c[i] + 1), rows = std::max(rows, d[i] + 1);
    }
    const auto pairs = static_cast<std::int64_t>(m) * static_cast<std::int64_t>(m - 1) / 2;
    std::int64_t n = unread_pairs + pairs - count_apart(a, c, columns) - count_apart(b, d, rows);

    // cell(x, y) for x in [0, columns], y in [0, rows]: first the ends'
    // points, then their corner counts.
    const auto stride = static_cast<std::size_t>(rows) + 1;
    std::vector<std::uint32_t> cell((static_cast<std::size_t>(columns) + 1) * stride);
    const auto at = [&](std::int32_t x, std::int32_t y) -> std::uint32_t& {
        return cell[static_cast<std::size_t>(x) * stride + static_cast<std::size_t>(y)];
    };
    // Left and below: the ends (c_p, d_p) with c_p < x and d_p < y.
    for (std::size_t p = 0; p < m; ++p) ++at(c[p] + 1, d[p] + 1);
    for (std::int32_t x = 0; x <= columns; ++x)
        for (std::int32_t y = 0; y <= rows; ++y)
            at(x, y) +=
                (x ? at(x - 1, y) : 0) + (y ? at(x, y - 1) : 0) - (x && y ? at(x - 1, y - 1) : 0);
    for (std::size_t q = 0; q < m; ++q) n += at(a[q], b[q]);
    // Left and above: the ends (c_p, b_p) with c_p < x and b_p > y.
    std::fill(cell.begin(), cell.end(), 0);
    for (std::size_t p = 0; p < m; ++p) ++at(c[p] + 1, b[p]);
    for (std::int32_t x = 0; x <= columns; ++x)
        for (std::int32_t y = rows; y >= 0; --y)
            at(x, y) += (x ? at(x - 1, y) : 0) + (y < rows ? at(x, y + 1) : 0) -
                        (x && y < rows ? at(x - 1, y + 1) : 0);
    for (std::size_t q = 0; q < m; ++q) n += at(a[q], d[q] + 1);
    return n;
}
