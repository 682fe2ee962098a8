// Prints the library's counts of a few boxes and its version, the way a
// user's program calls it, and whether a count asked to stop before it
// starts throws overlaps::stopped, caught here by its type.

#include <cstdio>
#include <cstring>
#include <overlaps/overlaps.hpp>
#include <stop_token>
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
    const std::vector<overlaps::box<float>> halves = {{0, 0, 0.5f, 0.5f}, {0.5f, 0.5f, 1, 1}};
    std::stop_source stop;
    stop.request_stop();
    try {
        std::printf("%lld ",
                    static_cast<long long>(overlaps::count_pairs(halves, {}, stop.get_token())));
    } catch (const overlaps::stopped& e) {
        std::printf("%s ", e.what());
    }
    std::printf("%lld\n", static_cast<long long>(overlaps::count_pairs(halves, {})));
    return 0;
}
