// The library's interface, on the counts of box_count.hpp.

#include "library/box_count.hpp"
#include "overlaps/overlaps.hpp"

namespace overlaps {

std::int64_t count_pairs(const box_view<std::int32_t>& boxes, unsigned threads) {
    return count_box_pairs(boxes, on_threads(threads));
}
std::int64_t count_pairs(const box_view<std::int32_t>& boxes, const options& opts) {
    return count_box_pairs(boxes, opts);
}
std::int64_t count_pairs_between(const box_view<std::int32_t>& boxes,
                                 const box_view<std::int32_t>& others, unsigned threads) {
    return count_box_pairs_between(boxes, others, on_threads(threads));
}
std::int64_t count_pairs_between(const box_view<std::int32_t>& boxes,
                                 const box_view<std::int32_t>& others, const options& opts) {
    return count_box_pairs_between(boxes, others, opts);
}
void count_each(const box_view<std::int32_t>& boxes, std::span<std::int64_t> out,
                unsigned threads) {
    count_box_each(boxes, out, on_threads(threads));
}
void count_each(const box_view<std::int32_t>& boxes, std::span<std::int64_t> out,
                const options& opts) {
    count_box_each(boxes, out, opts);
}
void count_each_between(const box_view<std::int32_t>& boxes, const box_view<std::int32_t>& others,
                        std::span<std::int64_t> out, unsigned threads) {
    count_box_each_between(boxes, others, out, on_threads(threads));
}
void count_each_between(const box_view<std::int32_t>& boxes, const box_view<std::int32_t>& others,
                        std::span<std::int64_t> out, const options& opts) {
    count_box_each_between(boxes, others, out, opts);
}

std::int64_t count_pairs(const box_view<std::int64_t>& boxes, unsigned threads) {
    return count_box_pairs(boxes, on_threads(threads));
}
std::int64_t count_pairs(const box_view<std::int64_t>& boxes, const options& opts) {
    return count_box_pairs(boxes, opts);
}
std::int64_t count_pairs_between(const box_view<std::int64_t>& boxes,
                                 const box_view<std::int64_t>& others, unsigned threads) {
    return count_box_pairs_between(boxes, others, on_threads(threads));
}
std::int64_t count_pairs_between(const box_view<std::int64_t>& boxes,
                                 const box_view<std::int64_t>& others, const options& opts) {
    return count_box_pairs_between(boxes, others, opts);
}
void count_each(const box_view<std::int64_t>& boxes, std::span<std::int64_t> out,
                unsigned threads) {
    count_box_each(boxes, out, on_threads(threads));
}
void count_each(const box_view<std::int64_t>& boxes, std::span<std::int64_t> out,
                const options& opts) {
    count_box_each(boxes, out, opts);
}
void count_each_between(const box_view<std::int64_t>& boxes, const box_view<std::int64_t>& others,
                        std::span<std::int64_t> out, unsigned threads) {
    count_box_each_between(boxes, others, out, on_threads(threads));
}
void count_each_between(const box_view<std::int64_t>& boxes, const box_view<std::int64_t>& others,
                        std::span<std::int64_t> out, const options& opts) {
    count_box_each_between(boxes, others, out, opts);
}

std::int64_t count_pairs(const box_view<double>& boxes, unsigned threads) {
    return count_box_pairs(boxes, on_threads(threads));
}
std::int64_t count_pairs(const box_view<double>& boxes, const options& opts) {
    return count_box_pairs(boxes, opts);
}
std::int64_t count_pairs_between(const box_view<double>& boxes, const box_view<double>& others,
                                 unsigned threads) {
    return count_box_pairs_between(boxes, others, on_threads(threads));
}
std::int64_t count_pairs_between(const box_view<double>& boxes, const box_view<double>& others,
                                 const options& opts) {
    return count_box_pairs_between(boxes, others, opts);
}
void count_each(const box_view<double>& boxes, std::span<std::int64_t> out, unsigned threads) {
    count_box_each(boxes, out, on_threads(threads));
}
void count_each(const box_view<double>& boxes, std::span<std::int64_t> out, const options& opts) {
    count_box_each(boxes, out, opts);
}
void count_each_between(const box_view<double>& boxes, const box_view<double>& others,
                        std::span<std::int64_t> out, unsigned threads) {
    count_box_each_between(boxes, others, out, on_threads(threads));
}
void count_each_between(const box_view<double>& boxes, const box_view<double>& others,
                        std::span<std::int64_t> out, const options& opts) {
    count_box_each_between(boxes, others, out, opts);
}

const char* version() { return OVERLAPS_VERSION; }

}  // namespace overlaps
