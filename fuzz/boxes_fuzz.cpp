// Bytes as boxes in memory, of doubles or of 64-bit integers: the library's
// counts, of pairs and for every box, must agree with a pairwise count, and a
// NaN must be refused unless it makes an empty box.
//
// Byte 0 picks the type (bit 0), whether to count between two sets (bit 1;
// byte 1 then says where the first set ends), whether the boxes are read as
// four columns rather than rows (bit 2), half-open boxes (bit 3), NaN as an
// empty box (bit 4) and the counts for every box (bit 5). Every further byte is one
// coordinate, from a table that holds each type's extremes, infinities,
// both zeros, tiny and huge magnitudes and small values that tie and touch,
// so that both ways onto the count's tables are taken: the shift of narrow
// integers and the ranks of everything else. At most 300 boxes.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

#include "box_reference.hpp"
#include "library/box_count.hpp"

namespace {

template <class T>
T coordinate(std::uint8_t byte) {
    if constexpr (std::is_same_v<T, double>) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        static constexpr double special[] = {-inf,
                                             -std::numeric_limits<double>::max(),
                                             -1e300,
                                             -0x1p53,
                                             -1.5,
                                             -0.0,
                                             0.0,
                                             std::numeric_limits<double>::denorm_min(),
                                             0.1,
                                             0.30000000000000004,
                                             4294967296.0,
                                             1e300,
                                             std::numeric_limits<double>::max(),
                                             inf,
                                             std::numeric_limits<double>::quiet_NaN()};
        return byte >= 241 ? special[byte - 241] : (byte % 15 - 7) * (byte % 2 ? 1.0 : 0.5);
    } else {
        constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                               hi = std::numeric_limits<std::int64_t>::max();
        static constexpr std::int64_t special[] = {lo,         lo + 1,     -4294967296, -2147483649,
                                                   2147483648, 4294967295, hi - 1,      hi};
        return byte >= 248 ? special[byte - 248] : byte % 15 - 7;
    }
}

template <class T>
void check(const std::uint8_t* data, std::size_t size) {
    const bool between = data[0] & 2, as_columns = data[0] & 4, half_open = data[0] & 8,
               nan_empty = data[0] & 16, each = data[0] & 32;
    overlaps::options opts;
    opts.threads = 2;
    if (half_open) opts.topology = overlaps::topology::half_open;
    if (nan_empty) opts.nan = overlaps::nan_policy::empty;
    const std::size_t skip = between ? 2 : 1;
    if (size < skip) return;
    const std::size_t n = std::min<std::size_t>((size - skip) / 4, 300);
    std::vector<overlaps::box<T>> boxes(n);
    std::vector<T> columns(4 * n);
    bool nan = false;
    for (std::size_t i = 0; i < n; ++i) {
        T* b = &boxes[i].x_low;
        for (std::size_t f = 0; f < 4; ++f) {
            b[f] = coordinate<T>(data[skip + 4 * i + f]);
            columns[f * n + i] = b[f];
            if constexpr (std::is_same_v<T, double>) nan = nan || std::isnan(b[f]);
        }
    }
    const std::size_t cut = between ? std::min<std::size_t>(data[1], n) : n;
    const auto view = [&](std::size_t begin, std::size_t end) {
        if (!as_columns) return overlaps::box_view<T>(std::span(boxes).subspan(begin, end - begin));
        const auto col = [&](std::size_t f) {
            return overlaps::column<T>{columns.data() + f * n + begin, 1};
        };
        return overlaps::box_view<T>(end - begin, col(0), col(1), col(2), col(3));
    };
    // Each box's count, and the pairs.
    const std::size_t counted = between ? cut : n;
    std::vector<std::int64_t> want(counted), got(counted, -1);
    std::int64_t pairs = 0;
    for (std::size_t i = 0; i < counted; ++i)
        for (std::size_t j = between ? cut : 0; j < n; ++j)
            if (j != i && box_reference::meets(boxes[i], boxes[j], half_open))
                ++want[i], pairs += between || j > i;
    const bool refused = nan && !nan_empty;
    try {
        if (each) {
            if (between)
                count_box_each_between(view(0, cut), view(cut, n), got, opts);
            else
                count_box_each(view(0, n), got, opts);
            if (refused || got != want) std::abort();
        } else {
            const std::int64_t p = between
                                       ? count_box_pairs_between(view(0, cut), view(cut, n), opts)
                                       : count_box_pairs(view(0, n), opts);
            if (refused || p != pairs) std::abort();
        }
    } catch (const std::invalid_argument&) {
        if (!refused) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        check<double>(data, size);
    else
        check<std::int64_t>(data, size);
    return 0;
}
