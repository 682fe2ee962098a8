// The library's pair lists, on box_pairs.hpp: for every element type, the
// same few lines.

#include <algorithm>
#include <cassert>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "library/box_pairs.hpp"
#include "overlaps/overlaps.hpp"

namespace overlaps {

// Turns one or two sets of boxes into lists of pairs, as a vector of pair, as int64 values in rows
// in the caller's memory, or as a stream of blocks. The macro at the end defines the public
// functions, which pass their sets as a span to a template helper; the helpers leave the listing
// itself to pairs_made, pairs_into and pair_blocks. The list_pairs functions run on a stream and
// hand its blocks to a sink. Only a stream keeps state between calls. The size checked here lets
// pairs_of have its vector written as plain int64 values, with no padding between pairs.
static_assert(sizeof(pair) == 2 * sizeof(std::int64_t));

// A stream's listing and its threads.
struct pair_stream::state {
    // T matters only during construction: neither state nor pair_blocks is a template, so one
    // pair_stream type serves every element type.
    template <class T>
    state(std::span<const box_view<T>> sets, const options& opts, std::stop_token stop)
        : blocks(sets, opts, std::move(stop)), threads(opts.threads) {}

    pair_blocks blocks;
    unsigned threads;
    // Set when a block comes back empty or the listing throws, and never cleared; next then
    // returns an empty span without touching blocks.
    bool done = false;
};

pair_stream::pair_stream(std::unique_ptr<state> s) noexcept : state_(std::move(s)) {}
// A moved-from stream has no state, and next does not check for that, so it may only be destroyed
// or assigned to.
pair_stream::pair_stream(pair_stream&&) noexcept = default;
pair_stream& pair_stream::operator=(pair_stream&&) noexcept = default;
// Defaulted here because destroying the state needs its full definition, which only this file has.
pair_stream::~pair_stream() = default;

std::span<const pair> pair_stream::next(std::stop_token stop) {
    state& s = *state_;
    if (s.done) return {};
    try {
        const std::span<const pair> block = s.blocks.next(s.threads, std::move(stop));
        s.done = block.empty();
        return block;
    } catch (...) {
        // A listing that threw is not resumed. The caller sees the exception once and later calls
        // return an empty span, which then does not mean that all pairs were listed.
        s.done = true;
        throw;
    }
}

namespace {

template <class T>
std::vector<pair> pairs_of(std::span<const box_view<T>> sets, const options& opts,
                           std::stop_token stop) {
    std::vector<pair> out;
    // The lambda is given the number of pairs, sizes out to it and returns the same memory as 2 k
    // slots. With k = 3 that is 6 values, pair i at slots 2 i and 2 i + 1. The span points into
    // out, so out must not be resized again while pairs are written.
    pairs_made(
        sets, opts,
        [&out](std::size_t k) {
            out.resize(k);
            // A pair is two int64 values, side by side (the assertion above).
            return std::span<std::int64_t>(reinterpret_cast<std::int64_t*>(out.data()), 2 * k);
        },
        pair_layout::interleaved, std::move(stop));
    return out;
}

// What a call throws when the slots for k pairs are not 2 k.
std::invalid_argument wrong_slots(std::uint64_t k, std::size_t slots) {
    return std::invalid_argument("overlaps: " + std::to_string(k) + " pairs but " +
                                 std::to_string(slots) + " slots to write them into");
}

template <class T>
void rows_of(std::span<const box_view<T>> sets, std::span<std::int64_t> out, const options& opts,
             std::stop_token stop) {
    // The token is copied here, not moved, since the failing path needs it again. Only that path
    // pays for a separate count, made so that the message can name the number of pairs.
    if (pairs_into(sets, opts, out, pair_layout::rows, stop)) return;
    throw wrong_slots(static_cast<std::uint64_t>(count_for_pairs(sets, opts, std::move(stop))),
                      out.size());
}

template <class T>
void rows_made(std::span<const box_view<T>> sets, const pair_slots& slots, const options& opts,
               std::stop_token stop) {
    pairs_made(
        sets, opts,
        [&slots](std::size_t k) {
            const std::span<std::int64_t> out = slots(k);
            // Checked before the span is passed on, so nothing is written through one of the wrong
            // size. The match is exact: 4 pairs need 8 slots, and 9 are refused as 7 are.
            if (out.size() != 2 * k) throw wrong_slots(k, out.size());
            return out;
        },
        pair_layout::rows, std::move(stop));
}

template <class T>
pair_stream stream_of(std::span<const box_view<T>> sets, const options& opts,
                      std::stop_token stop) {
    return pair_stream(std::make_unique<pair_stream::state>(sets, opts, std::move(stop)));
}

bool list_stream(pair_stream stream, const pair_sink& sink, std::size_t block_size) {
    // A size of 0 would leave at unchanged in the loop below, which would then never end.
    block_size = std::max<std::size_t>(block_size, 1);
    for (std::span<const pair> block = stream.next(); !block.empty(); block = stream.next())
        for (std::size_t at = 0; at < block.size(); at += block_size)
            if (!sink(block.subspan(at, std::min(block_size, block.size() - at)))) return false;
    return true;
}

}  // namespace

// A single set is passed as a span of length 1 over the parameter itself, two sets as a local
// array of views. Both are gone or out of reach once the function returns, so a stream must not
// rely on that span later. The helpers are called with T spelled out because it cannot be deduced
// from a braced list or an array.
#define OVERLAPS_DEFINE_PAIRS_OF(T)                                                                \
    std::vector<pair> pairs(const box_view<T>& boxes, const options& opts, std::stop_token stop) { \
        return pairs_of<T>({&boxes, 1}, opts, std::move(stop));                                    \
    }                                                                                              \
    std::vector<pair> pairs_between(const box_view<T>& boxes, const box_view<T>& others,           \
                                    const options& opts, std::stop_token stop) {                   \
        const box_view<T> sets[] = {boxes, others};                                                \
        return pairs_of<T>(sets, opts, std::move(stop));                                           \
    }                                                                                              \
    void pairs_into(const box_view<T>& boxes, std::span<std::int64_t> out, const options& opts,    \
                    std::stop_token stop) {                                                        \
        rows_of<T>({&boxes, 1}, out, opts, std::move(stop));                                       \
    }                                                                                              \
    void pairs_between_into(const box_view<T>& boxes, const box_view<T>& others,                   \
                            std::span<std::int64_t> out, const options& opts,                      \
                            std::stop_token stop) {                                                \
        const box_view<T> sets[] = {boxes, others};                                                \
        rows_of<T>(sets, out, opts, std::move(stop));                                              \
    }                                                                                              \
    void pairs_into(const box_view<T>& boxes, const pair_slots& slots, const options& opts,        \
                    std::stop_token stop) {                                                        \
        rows_made<T>({&boxes, 1}, slots, opts, std::move(stop));                                   \
    }                                                                                              \
    void pairs_between_into(const box_view<T>& boxes, const box_view<T>& others,                   \
                            const pair_slots& slots, const options& opts, std::stop_token stop) {  \
        const box_view<T> sets[] = {boxes, others};                                                \
        rows_made<T>(sets, slots, opts, std::move(stop));                                          \
    }                                                                                              \
    pair_stream stream_pairs(const box_view<T>& boxes, const options& opts,                        \
                             std::stop_token stop) {                                               \
        return stream_of<T>({&boxes, 1}, opts, std::move(stop));                                   \
    }                                                                                              \
    pair_stream stream_pairs_between(const box_view<T>& boxes, const box_view<T>& others,          \
                                     const options& opts, std::stop_token stop) {                  \
        const box_view<T> sets[] = {boxes, others};                                                \
        return stream_of<T>(sets, opts, std::move(stop));                                          \
    }                                                                                              \
    bool list_pairs(const box_view<T>& boxes, const pair_sink& sink, const options& opts,          \
                    std::size_t block_size) {                                                      \
        return list_stream(stream_pairs(boxes, opts), sink, block_size);                           \
    }                                                                                              \
    bool list_pairs_between(const box_view<T>& boxes, const box_view<T>& others,                   \
                            const pair_sink& sink, const options& opts, std::size_t block_size) {  \
        return list_stream(stream_pairs_between(boxes, others, opts), sink, block_size);           \
    }
OVERLAPS_ELEMENT_TYPES(OVERLAPS_DEFINE_PAIRS_OF)
#undef OVERLAPS_DEFINE_PAIRS_OF

}  // namespace overlaps
