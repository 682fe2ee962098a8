// Prints the library's counts of a few boxes and its version, the way a
// user's program calls it.

#include <cstdio>
#include <cstring>
#include <overlaps/overlaps.hpp>
#include <vector>

int main() {
    const std::vector<overlaps::box<double>> road = {{0, 0, 2, 2}, {2, 2, 3, 3}, {5.5, 5, 6, 6}};
    const std::vector<std::int64_t> x_low = {0, 1}, y_low = {0, 1}, x_high = {4, 9},
                                    y_high = {4, 9};
    const std::vector<overlaps::box<std::int32_t>> others = {{3, 3, 3, 3}, {10, 10, 11, 11}};
    std::printf(
        "%lld %lld %lld %s\n", static_cast<long long>(overlaps::count_pairs(road)),
        static_cast<long long>(overlaps::count_pairs({x_low, y_low, x_high, y_high}, 1)),
        static_cast<long long>(overlaps::count_pairs_between(
            others, std::vector<overlaps::box<std::int32_t>>{{0, 0, 3, 3}})),
        std::strcmp(overlaps::version(), WANT_VERSION) == 0 ? "same version" : "other version");
    return 0;
}
