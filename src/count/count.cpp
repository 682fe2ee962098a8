/*
 * Sends small tables to the pairwise loop without touching the workers, and measures the extent
 * only for larger ones.
 */
#include "count/count.hpp"

#include <utility>

#include "count/count_common.hpp"
#include "count/count_grid.hpp"
#include "count/count_sweep.hpp"
#include "count/overlap.hpp"

std::int64_t count_pairs_pairwise(const tables& t) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < t.stored(); ++i)
        for (std::size_t j = i + 1; j < t.stored(); ++j) n += overlap(t, i, j);
    return n;
}

std::int64_t count_pairs(tables t, workers& w) {
    if (t.stored() < sweep_threshold) return count_pairs_pairwise(t);
    // The extent is measured while t is still whole, since either call below moves from it.
    if (const grid_extent e = grid_extent_of(t, w); e.fits(t.stored()))
        return count_pairs_grid(std::move(t), e, w);
    return count_pairs_sweep(std::move(t), w);
}
