// Writes a benchmark input: k random rectangles with lower corners uniform in
// [0, 1000000] and sides uniform in [0, max_side].
//
//   generate K MAX_SIDE [SEED] > file

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: generate K MAX_SIDE [SEED]\n");
        return 2;
    }
    const std::int64_t k = std::strtoll(argv[1], nullptr, 10);
    const std::uint32_t max_side = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    std::mt19937_64 rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    std::uniform_int_distribution<std::int32_t> corner(0, 1000000),
        side(0, static_cast<std::int32_t>(max_side));

    std::string out = std::to_string(k) + "\n";
    char number[16];
    const auto put = [&](std::int32_t v, char after) {
        out.append(number, std::to_chars(number, number + sizeof number, v).ptr);
        out += after;
    };
    for (std::int64_t i = 0; i < k; ++i) {
        const std::int32_t x = corner(rng), y = corner(rng);
        put(x, ' ');
        put(y, ' ');
        put(x + side(rng), ' ');
        put(y + side(rng), '\n');
        if (out.size() > (1 << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
