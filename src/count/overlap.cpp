#include "count/overlap.hpp"

#include <algorithm>
#include <cassert>

bool overlap(const tables& t, std::size_t i, std::size_t j) {
    assert(i < t.stored() && j < t.stored());
    // Both intervals' intersections must be non-empty. An empty rectangle has
    // low > high on some axis, which makes that intersection empty too.
    return std::max(t.a[i], t.a[j]) <= std::min(t.c[i], t.c[j]) &&
           std::max(t.b[i], t.b[j]) <= std::min(t.d[i], t.d[j]);
}
