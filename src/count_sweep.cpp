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
// sweeping the rectangles in x order over Fenwick trees on the y ranks.

#include <algorithm>
#include <cassert>
#include <utility>

#include "count.hpp"
#include "fenwick_tree.hpp"
#include "ranks.hpp"

namespace {

// Keeps the non-empty rectangles, in place.
void drop_empty(tables& t) {
    std::size_t m = 0;
    for (std::size_t i = 0; i < t.stored(); ++i) {
        if (t.a[i] > t.c[i] || t.b[i] > t.d[i]) continue;
        t.a[m] = t.a[i], t.b[m] = t.b[i], t.c[m] = t.c[i], t.d[m] = t.d[i];
        ++m;
    }
    for (auto* v : {&t.a, &t.b, &t.c, &t.d}) v->resize(m);
}

// The ordered pairs (p, q) with high[p] < low[q], for ranks in [0, ranks).
std::int64_t count_apart(const std::vector<std::int32_t>& low,
                         const std::vector<std::int32_t>& high, std::uint32_t ranks) {
    std::vector<std::uint32_t> below(std::size_t{ranks} + 1, 0);  // below[r]: highs < r
    for (std::int32_t h : high) ++below[static_cast<std::uint32_t>(h) + std::size_t{1}];
    for (std::size_t r = 1; r < below.size(); ++r) below[r] += below[r - 1];
    std::int64_t n = 0;
    for (std::int32_t l : low) n += below[static_cast<std::uint32_t>(l)];
    return n;
}

// Each rectangle's x-start (id << 1) and x-end (id << 1 | 1), in x order; at
// equal x the starts come first, so that an end only precedes the starts it
// lies strictly left of.
std::vector<std::uint32_t> x_events(const std::vector<std::int32_t>& a,
                                    const std::vector<std::int32_t>& c, std::uint32_t ranks) {
    std::vector<std::uint32_t> slot(std::size_t{ranks} + 1, 0);
    for (const auto* v : {&a, &c})
        for (std::int32_t x : *v) ++slot[static_cast<std::uint32_t>(x) + std::size_t{1}];
    for (std::size_t r = 1; r < slot.size(); ++r) slot[r] += slot[r - 1];
    std::vector<std::uint32_t> events(2 * a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        events[slot[static_cast<std::uint32_t>(a[i])]++] = static_cast<std::uint32_t>(i << 1);
    for (std::size_t i = 0; i < c.size(); ++i)
        events[slot[static_cast<std::uint32_t>(c[i])]++] = static_cast<std::uint32_t>(i << 1 | 1);
    return events;
}

template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

}  // namespace

std::int64_t count_pairs_sweep(tables t) {
    const std::int64_t unread_pairs = count_unread_pairs(t);
    drop_empty(t);
    const std::size_t m = t.stored();
    if (m < 2) return unread_pairs;
    assert(m < (std::size_t{1} << 31));
    // Direct offsets while their tables stay within two entries per
    // rectangle; sorting beyond that.
    const std::uint64_t direct_span = 2 * m;

    const std::uint32_t y_ranks = rank_bounds(t.b, t.d, direct_span);
    const std::int64_t apart_y = count_apart(t.b, t.d, y_ranks);
    std::vector<std::uint64_t> y(m);  // b rank << 32 | d rank
    for (std::size_t i = 0; i < m; ++i)
        y[i] = std::uint64_t{static_cast<std::uint32_t>(t.b[i])} << 32 |
               static_cast<std::uint32_t>(t.d[i]);
    release(t.b);
    release(t.d);

    const std::uint32_t x_ranks = rank_bounds(t.a, t.c, direct_span);
    const std::vector<std::uint32_t> events = x_events(t.a, t.c, x_ranks);
    release(t.a);
    release(t.c);

    // Every end seen so far lies strictly left of the current start.
    fenwick_tree tops(y_ranks), bottoms(y_ranks);
    std::int64_t apart_x = 0, apart_both = 0, ended = 0;
    constexpr std::size_t lookahead = 16;
    for (std::size_t e = 0; e < events.size(); ++e) {
        if (e + lookahead < events.size()) __builtin_prefetch(&y[events[e + lookahead] >> 1]);
        const std::uint64_t yy = y[events[e] >> 1];
        const auto bottom = static_cast<std::uint32_t>(yy >> 32),
                   top = static_cast<std::uint32_t>(yy);
        if (events[e] & 1) {
            tops.add(top);
            bottoms.add(bottom);
            ++ended;
        } else {
            apart_x += ended;
            apart_both += tops.count_below(bottom);              // left and below
            apart_both += ended - bottoms.count_below(top + 1);  // left and above
        }
    }
    const auto pairs = static_cast<std::int64_t>(m) * static_cast<std::int64_t>(m - 1) / 2;
    return unread_pairs + pairs - apart_x - apart_y + apart_both;
}
