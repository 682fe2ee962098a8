// What a user might reach for instead: CGAL's box intersection with closed
// boxes, counting the pairs it reports one by one.

#include <CGAL/Box_intersection_d/Box_d.h>
#include <CGAL/box_intersection_d.h>

#include <cstdio>

#include "peer_input.hpp"

int main() {
    // double holds every 32-bit bound exactly; CGAL keeps its own sentinels
    // outside them.
    using box = CGAL::Box_intersection_d::Box_d<double, 2>;
    std::vector<box> boxes;
    for (const auto& r : read_boxes()) {
        double lo[2] = {double(r[0]), double(r[1])}, hi[2] = {double(r[2]), double(r[3])};
        boxes.emplace_back(lo, hi);
    }
    long long n = 0;
    CGAL::box_self_intersection_d(
        boxes.begin(), boxes.end(), [&n](const box&, const box&) { ++n; }, std::ptrdiff_t{10},
        CGAL::Box_intersection_d::CLOSED);
    std::printf("%lld\n", n);
    return 0;
}
