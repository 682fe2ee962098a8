// The library's pair lists, on box_pairs.hpp.

#include <algorithm>
#include <vector>

#include "library/box_pairs.hpp"
#include "overlaps/overlaps.hpp"

namespace overlaps {

namespace {

static_assert(sizeof(pair) == 2 * sizeof(std::int64_t));

template <class T>
std::vector<pair> pairs_of(std::span<const box_view<T>> sets, const options& opts) {
    const std::int64_t k = count_for_pairs(sets, opts);
    std::vector<pair> out(static_cast<std::size_t>(k));
    pairs_into(sets, opts, {&out.data()->first, 2 * out.size()}, pair_layout::interleaved);
    return out;
}

template <class T>
bool list_pairs_of(std::span<const box_view<T>> sets, const pair_sink& sink, const options& opts,
                   std::size_t block_size) {
    block_size = std::max<std::size_t>(block_size, 1);
    pair_blocks blocks(sets, opts);
    workers w(threads_for(opts.threads));
    std::vector<pair> block;
    for (std::span<const std::uint64_t> keys = blocks.next(w); !keys.empty(); keys = blocks.next(w))
        for (std::size_t at = 0; at < keys.size(); at += block_size) {
            const std::size_t m = std::min(block_size, keys.size() - at);
            block.resize(m);
            for (std::size_t t = 0; t < m; ++t)
                block[t] = {key_first(keys[at + t]), key_second(keys[at + t])};
            if (!sink(block)) return false;
        }
    return true;
}

}  // namespace

std::vector<pair> pairs(const box_view<std::int32_t>& boxes, const options& opts) {
    return pairs_of<std::int32_t>({&boxes, 1}, opts);
}
std::vector<pair> pairs(const box_view<std::int64_t>& boxes, const options& opts) {
    return pairs_of<std::int64_t>({&boxes, 1}, opts);
}
std::vector<pair> pairs(const box_view<double>& boxes, const options& opts) {
    return pairs_of<double>({&boxes, 1}, opts);
}
std::vector<pair> pairs_between(const box_view<std::int32_t>& boxes,
                                const box_view<std::int32_t>& others, const options& opts) {
    const box_view<std::int32_t> sets[] = {boxes, others};
    return pairs_of<std::int32_t>(sets, opts);
}
std::vector<pair> pairs_between(const box_view<std::int64_t>& boxes,
                                const box_view<std::int64_t>& others, const options& opts) {
    const box_view<std::int64_t> sets[] = {boxes, others};
    return pairs_of<std::int64_t>(sets, opts);
}
std::vector<pair> pairs_between(const box_view<double>& boxes, const box_view<double>& others,
                                const options& opts) {
    const box_view<double> sets[] = {boxes, others};
    return pairs_of<double>(sets, opts);
}

bool list_pairs(const box_view<std::int32_t>& boxes, const pair_sink& sink, const options& opts,
                std::size_t block_size) {
    return list_pairs_of<std::int32_t>({&boxes, 1}, sink, opts, block_size);
}
bool list_pairs(const box_view<std::int64_t>& boxes, const pair_sink& sink, const options& opts,
                std::size_t block_size) {
    return list_pairs_of<std::int64_t>({&boxes, 1}, sink, opts, block_size);
}
bool list_pairs(const box_view<double>& boxes, const pair_sink& sink, const options& opts,
                std::size_t block_size) {
    return list_pairs_of<double>({&boxes, 1}, sink, opts, block_size);
}
bool list_pairs_between(const box_view<std::int32_t>& boxes, const box_view<std::int32_t>& others,
                        const pair_sink& sink, const options& opts, std::size_t block_size) {
    const box_view<std::int32_t> sets[] = {boxes, others};
    return list_pairs_of<std::int32_t>(sets, sink, opts, block_size);
}
bool list_pairs_between(const box_view<std::int64_t>& boxes, const box_view<std::int64_t>& others,
                        const pair_sink& sink, const options& opts, std::size_t block_size) {
    const box_view<std::int64_t> sets[] = {boxes, others};
    return list_pairs_of<std::int64_t>(sets, sink, opts, block_size);
}
bool list_pairs_between(const box_view<double>& boxes, const box_view<double>& others,
                        const pair_sink& sink, const options& opts, std::size_t block_size) {
    const box_view<double> sets[] = {boxes, others};
    return list_pairs_of<double>(sets, sink, opts, block_size);
}

}  // namespace overlaps
