/*
 * Counts meeting pairs by a method chosen from the number of stored rectangles and then the grid's
 * fit; the pairwise path starts from the unread rectangles' pairs, found by formula.
 */
#include "count.hpp"

#include <utility>

#include "overlap.hpp"

std::int64_t count_unread_pairs(const tables& t) {
    const std::int64_t z = t.unread();
    if (z == 0) return 0;
    std::int64_t holding_origin = 0;
    for (std::size_t i = 0; i < t.stored(); ++i)
        holding_origin += t.a[i] <= 0 && 0 <= t.c[i] && t.b[i] <= 0 && 0 <= t.d[i];
    // With z = 3 and two stored rectangles holding the origin, this is 3 + 6 = 9.
    return z * (z - 1) / 2 + z * holding_origin;
}

void drop_empty(tables& t) {
    std::size_t m = 0;
    for (std::size_t i = 0; i < t.stored(); ++i) {
        if (t.a[i] > t.c[i] || t.b[i] > t.d[i]) continue;
        // m never passes i, so no row is overwritten before it is read.
        t.a[m] = t.a[i], t.b[m] = t.b[i], t.c[m] = t.c[i], t.d[m] = t.d[i];
        ++m;
    }
    for (auto* v : {&t.a, &t.b, &t.c, &t.d}) v->resize(m);
}

std::int64_t count_pairs_pairwise(const tables& t) {
    std::int64_t n = count_unread_pairs(t);
    for (std::size_t i = 0; i < t.stored(); ++i)
        for (std::size_t j = i + 1; j < t.stored(); ++j) n += overlap(t, i, j);
    return n;
}

std::int64_t count_pairs(tables t) {
    if (t.stored() < sweep_threshold) return count_pairs_pairwise(t);
    if (fits_grid(t)) return count_pairs_grid(std::move(t));
    return count_pairs_sweep(std::move(t));
}
