// What a user might reach for instead: a Boost.Geometry R-tree, packed from
// all boxes, queried once per box for the boxes it intersects (closed, so
// touching counts); each pair is reported twice and each box meets itself.

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cstdio>

#include "peer_input.hpp"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

int main() {
    using point = bg::model::point<std::int64_t, 2, bg::cs::cartesian>;
    using box = bg::model::box<point>;
    std::vector<box> boxes;
    for (const auto& r : read_boxes()) boxes.emplace_back(point(r[0], r[1]), point(r[2], r[3]));
    const bgi::rtree<box, bgi::rstar<16>> tree(boxes.begin(), boxes.end());
    long long hits = 0;
    struct counter {
        long long* n;
        counter& operator*() { return *this; }
        counter& operator++() { return *this; }
        counter& operator++(int) { return *this; }
        counter& operator=(const box&) {
            ++*n;
            return *this;
        }
    };
    for (const box& b : boxes) tree.query(bgi::intersects(b), counter{&hits});
    std::printf("%lld\n", (hits - static_cast<long long>(boxes.size())) / 2);
    return 0;
}
