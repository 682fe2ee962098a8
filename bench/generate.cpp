// Writes a benchmark input of K rectangles in one of several shapes, the
// same bytes for the same shape, K and seed:
//
//   generate SHAPE K [SEED] > file
//
//   dense      lower corners uniform in [0, 10^6], sides uniform in [0, 10^5]
//   sparse     the same with sides in [0, 10^3]
//   negative   dense, moved to lie near -10^9 (tokens of eleven characters)
//   wide       lower corners over the whole 32-bit range, sides up to 2^22
//   clustered  map-like: a thousand clusters around +-10^8, heavy-tailed sizes
//   points     single points on a 1000 x 1000 grid: duplicates abound
//   bars       thin horizontal and vertical bars, each crossing all of the
//              other kind: about K^2/4 overlapping pairs
//   nested     rectangles around one centre: every pair overlaps
//   outlier    sparse, but for one rectangle at the top of the 32-bit range:
//              a crowd beside one far outlier, all in one leading digit

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct rect {
    std::int64_t a, b, c, d;
};

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

class shape {
public:
    shape(const std::string& name, std::uint64_t seed) : name_(name), rng_(seed) {
        std::uniform_real_distribution<double> centre(-1.2e8, 1.2e8);
        if (name_ == "clustered")
            for (int i = 0; i < 1000; ++i) {
                // Two bands, around -10^8 and +10^8, like two continents.
                const double shift = i % 2 ? 1e8 : -1e8;
                centres_.push_back({shift + centre(rng_) / 6, shift + centre(rng_) / 6});
            }
    }

    bool known() const {
        for (const char* n : {"dense", "sparse", "negative", "wide", "clustered", "points", "bars",
                              "nested", "outlier"})
            if (name_ == n) return true;
        return false;
    }

    rect next(std::int64_t i) {
        if (name_ == "outlier" && i == 0)
            return {INT32_MAX - 1000, INT32_MAX - 1000, INT32_MAX, INT32_MAX};
        if (name_ == "dense" || name_ == "sparse" || name_ == "negative" || name_ == "outlier") {
            const std::int64_t side = name_ == "dense" || name_ == "negative" ? 100000 : 1000;
            const std::int64_t shift = name_ == "negative" ? -1000000000 : 0;
            const std::int64_t x = shift + uniform(0, 1000000), y = shift + uniform(0, 1000000);
            return {x, y, x + uniform(0, side), y + uniform(0, side)};
        }
        if (name_ == "wide") {
            const std::int64_t x = uniform(INT32_MIN, INT32_MAX), y = uniform(INT32_MIN, INT32_MAX);
            return {x, y, x + uniform(0, 1 << 22), y + uniform(0, 1 << 22)};
        }
        if (name_ == "clustered") {
            const auto [cx, cy] = centres_[static_cast<std::size_t>(uniform(0, 999))];
            std::normal_distribution<double> spread(0, 2e5);
            // Pareto sizes: mostly a few metres, now and then a whole region.
            const double u = std::uniform_real_distribution<double>(1e-9, 1)(rng_);
            const auto w = static_cast<std::int64_t>(std::min(1e7, 200 * std::pow(u, -1 / 1.2)));
            const auto h = static_cast<std::int64_t>(
                static_cast<double>(w) * std::uniform_real_distribution<double>(0.3, 3)(rng_));
            const auto x = static_cast<std::int64_t>(cx + spread(rng_)),
                       y = static_cast<std::int64_t>(cy + spread(rng_));
            return {x, y, x + w, y + h};
        }
        if (name_ == "points") {
            const std::int64_t x = uniform(0, 999), y = uniform(0, 999);
            return {x, y, x, y};
        }
        if (name_ == "bars") {
            const std::int64_t at = uniform(0, 100000000), len = 100000000;
            return i % 2 ? rect{at, 0, at + uniform(0, 2), len}
                         : rect{0, at, len, at + uniform(0, 2)};
        }
        // nested
        const std::int64_t r = uniform(0, 100000000);
        return {-r, -r, r, r};
    }

private:
    std::int64_t uniform(std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
    }

    std::string name_;
    std::mt19937_64 rng_;
    std::vector<std::pair<double, double>> centres_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: generate SHAPE K [SEED]\n");
        return 2;
    }
    shape s(argv[1], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    if (!s.known()) {
        std::fprintf(stderr, "generate: unknown shape '%s'\n", argv[1]);
        return 2;
    }
    const std::int64_t k = std::strtoll(argv[2], nullptr, 10);

    std::string out = std::to_string(k) + "\n";
    char number[16];
    const auto put = [&](std::int64_t v, char after) {
        out.append(number, std::to_chars(number, number + sizeof number, clamp32(v)).ptr);
        out += after;
    };
    for (std::int64_t i = 0; i < k; ++i) {
        const rect r = s.next(i);
        put(r.a, ' ');
        put(r.b, ' ');
        put(r.c, ' ');
        put(r.d, '\n');
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
