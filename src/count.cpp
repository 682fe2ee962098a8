#include "count.hpp"

#include <utility>

#include "overlap.hpp"

std::int64_t count_unread_pairs(const tables& t) {
    const std::int64_t z = t.unread();
    if (z == 0) return 0;
    std::int64_t holding_origin = 0;
    for (std::size_t i = 0; i < t.stored(); ++i)
        holding_origin += t.a[i] <= 0 && 0 <= t.c[i] && t.b[i] <= 0 && 0 <= t.d[i];
    return z * (z - 1) / 2 + z * holding_origin;
}

std::int64_t count_pairs_pairwise(const tables& t) {
    std::int64_t n = count_unread_pairs(t);
    for (std::size_t i = 0; i < t.stored(); ++i)
        for (std::size_t j = i + 1; j < t.stored(); ++j) n += overlap(t, i, j);
    return n;
}

std::int64_t count_pairs(tables t) {
    return t.stored() < sweep_threshold ? count_pairs_pairwise(t) : count_pairs_sweep(std::move(t));
}
