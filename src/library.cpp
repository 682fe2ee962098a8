// The library's interface, on the counts of box_count.hpp.

#include "box_count.hpp"
#include "overlaps/overlaps.hpp"

namespace overlaps {

// Each element type has its own overload, which hands the view and the thread count on unchanged:
// nothing is checked or converted here, so whatever count_box_pairs returns or throws reaches the
// caller as it is.
std::int64_t count_pairs(const box_view<std::int32_t>& boxes, unsigned threads) {
    return count_box_pairs(boxes, threads);
}
std::int64_t count_pairs(const box_view<std::int64_t>& boxes, unsigned threads) {
    return count_box_pairs(boxes, threads);
}
std::int64_t count_pairs(const box_view<double>& boxes, unsigned threads) {
    return count_box_pairs(boxes, threads);
}

// Both views have the same element type in each of these overloads, and they are passed on in the
// caller's order.
std::int64_t count_pairs_between(const box_view<std::int32_t>& boxes,
                                 const box_view<std::int32_t>& others, unsigned threads) {
    return count_box_pairs_between(boxes, others, threads);
}
std::int64_t count_pairs_between(const box_view<std::int64_t>& boxes,
                                 const box_view<std::int64_t>& others, unsigned threads) {
    return count_box_pairs_between(boxes, others, threads);
}
std::int64_t count_pairs_between(const box_view<double>& boxes, const box_view<double>& others,
                                 unsigned threads) {
    return count_box_pairs_between(boxes, others, threads);
}

// Nothing is copied: what OVERLAPS_VERSION expands to must convert to const char* and outlive the
// call.
const char* version() { return OVERLAPS_VERSION; }

}  // namespace overlaps
