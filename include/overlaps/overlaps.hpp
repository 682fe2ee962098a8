#pragma once

// Counting the overlapping pairs of axis-parallel boxes held in memory.
//
// A box is the closed set of points (x, y) with x_low <= x <= x_high and
// y_low <= y <= y_high, so boxes that touch along an edge or at a corner
// overlap. A box whose low exceeds its high on either axis is empty and
// overlaps nothing. For 32-bit integer corners this is exactly the count the
// overlaps program prints for the same rectangles.
//
// Every count is exact, takes O(n log n) time for n boxes and runs on as many
// threads as the caller asks (every CPU the process may run on by default),
// but never more than max_threads, nor more than the count has parts of
// work for (a thread for every 8192 boxes at most); the result is the same
// integer for any number of threads. Coordinates are
// only ever compared, never subtracted, so every value of each type is
// allowed: the whole 64-bit range, infinities, and -0.0, which equals 0.0.
//
// Errors are exceptions: std::invalid_argument for a NaN coordinate (unless
// options say it makes an empty box), columns of different lengths or an
// output of the wrong size, std::length_error for more boxes than can be
// counted (max_boxes), std::bad_alloc when memory runs out, stopped for a
// count asked to stop. The boxes are only read, and the caller's threads
// may count at once.

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <ranges>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

// The library is built with every other symbol hidden.
#define OVERLAPS_API __attribute__((visibility("default")))

namespace overlaps {

// One box, its corners in the order the overlaps program reads them.
template <class T>
struct box {
    T x_low, y_low, x_high, y_high;
};

// One coordinate of every box: box i's is data[i * stride] (stride in
// elements, not bytes; it may be negative or zero).
template <class T>
struct column {
    const T* data = nullptr;
    std::ptrdiff_t stride = 1;
};

// size boxes laid out in any way that four strided columns describe: an
// array of box<T>, four separate arrays, or a row- or column-major matrix of
// four columns. The view only refers to the caller's memory, which must
// stay valid and unchanged while it is counted.
template <class T>
struct box_view {
    std::size_t size = 0;
    column<T> x_low, y_low, x_high, y_high;

    box_view() = default;
    box_view(std::size_t n, column<T> xl, column<T> yl, column<T> xh, column<T> yh)
        : size(n), x_low(xl), y_low(yl), x_high(xh), y_high(yh) {}

    // An array of boxes: a std::vector, std::array or std::span of box<T>.
    template <std::ranges::contiguous_range R>
    requires std::same_as<std::ranges::range_value_t<R>, box<T>> box_view(const R& boxes)
        : size(std::ranges::size(boxes)) {
        static_assert(sizeof(box<T>) == 4 * sizeof(T));
        if (size == 0) return;
        const box<T>* first = std::ranges::data(boxes);
        x_low = {&first->x_low, 4};
        y_low = {&first->y_low, 4};
        x_high = {&first->x_high, 4};
        y_high = {&first->y_high, 4};
    }

    // Four separate columns; std::invalid_argument unless all four have the
    // same length.
    box_view(std::span<const T> xl, std::span<const T> yl, std::span<const T> xh,
             std::span<const T> yh)
        : size(xl.size()),
          x_low{xl.data(), 1},
          y_low{yl.data(), 1},
          x_high{xh.data(), 1},
          y_high{yh.data(), 1} {
        if (yl.size() != size || xh.size() != size || yh.size() != size)
            throw std::invalid_argument(
                "overlaps: columns of different lengths: x_low " + std::to_string(xl.size()) +
                ", y_low " + std::to_string(yl.size()) + ", x_high " + std::to_string(xh.size()) +
                ", y_high " + std::to_string(yh.size()));
    }
};

// How boxes are read: closed, [low, high] on each axis (the default), or
// half-open, [low, high), so that boxes that only touch do not overlap and a
// box with low == high on an axis is empty.
enum class topology : unsigned char { closed, half_open };

// What a NaN coordinate means: an error (std::invalid_argument, the
// default), or an empty box, which overlaps nothing and is counted 0.
enum class nan_policy : unsigned char { raise, empty };

// How to count. threads: how many to count on; 0 means every CPU the process
// may run on.
struct options {
    unsigned threads = 0;
    overlaps::topology topology = topology::closed;
    nan_policy nan = nan_policy::raise;
};

// The most boxes one count takes: the self count's, or the two sets' together.
inline constexpr std::size_t max_boxes = 2147483647;

// The most threads one count runs on; a larger threads argument means this.
inline constexpr unsigned max_threads = 1024;

// The number of unordered pairs of distinct boxes in the set that overlap.
// threads: how many to count on, at most max_threads; 0 means every CPU the
// process may run on.
OVERLAPS_API std::int64_t count_pairs(const box_view<std::int32_t>& boxes, unsigned threads = 0);
OVERLAPS_API std::int64_t count_pairs(const box_view<std::int64_t>& boxes, unsigned threads = 0);
OVERLAPS_API std::int64_t count_pairs(const box_view<double>& boxes, unsigned threads = 0);

// The number of pairs of one box from each set that overlap (a box that is in
// both sets counts as two boxes).
OVERLAPS_API std::int64_t count_pairs_between(const box_view<std::int32_t>& boxes,
                                              const box_view<std::int32_t>& others,
                                              unsigned threads = 0);
OVERLAPS_API std::int64_t count_pairs_between(const box_view<std::int64_t>& boxes,
                                              const box_view<std::int64_t>& others,
                                              unsigned threads = 0);
OVERLAPS_API std::int64_t count_pairs_between(const box_view<double>& boxes,
                                              const box_view<double>& others, unsigned threads = 0);

// A count for every box: out[i] becomes the number of other boxes of the set
// that overlap box i (0 for an empty box), so that the counts add up to twice
// count_pairs. out must have boxes.size elements, else std::invalid_argument;
// on any error its contents are unspecified. O(n log n) time; memory beside
// out as for count_pairs.
OVERLAPS_API void count_each(const box_view<std::int32_t>& boxes, std::span<std::int64_t> out,
                             unsigned threads = 0);
OVERLAPS_API void count_each(const box_view<std::int64_t>& boxes, std::span<std::int64_t> out,
                             unsigned threads = 0);
OVERLAPS_API void count_each(const box_view<double>& boxes, std::span<std::int64_t> out,
                             unsigned threads = 0);

// out[i] becomes the number of boxes of others that overlap boxes[i], so that
// the counts add up to count_pairs_between(boxes, others). out must have
// boxes.size elements, else std::invalid_argument.
OVERLAPS_API void count_each_between(const box_view<std::int32_t>& boxes,
                                     const box_view<std::int32_t>& others,
                                     std::span<std::int64_t> out, unsigned threads = 0);
OVERLAPS_API void count_each_between(const box_view<std::int64_t>& boxes,
                                     const box_view<std::int64_t>& others,
                                     std::span<std::int64_t> out, unsigned threads = 0);
OVERLAPS_API void count_each_between(const box_view<double>& boxes, const box_view<double>& others,
                                     std::span<std::int64_t> out, unsigned threads = 0);

// Thrown by a count whose stop token is asked to stop (see below).
class OVERLAPS_API stopped : public std::exception {
public:
    const char* what() const noexcept override;
};

// The element types of boxes that every count takes: the integers of 8 to
// 64 bits and float and double, each with overloads of its own below.
// clang-format off
#define OVERLAPS_ELEMENT_TYPES(X) \
    X(std::int8_t) X(std::uint8_t) X(std::int16_t) X(std::uint16_t) X(std::int32_t) \
    X(std::uint32_t) X(std::int64_t) X(std::uint64_t) X(float) X(double)
// clang-format on

// Every count above, for boxes of each element type, with topology and NaN
// as opts says (and opts.threads as threads above); and each again with a
// stop token, for a count that another thread may end early. (The token is
// an argument of its own, not a member of options, so that options keeps
// the layout that programs built against the first calls pass.)
//
// Once the token is asked to stop (std::stop_source::request_stop), a count
// under way ends within a few milliseconds by throwing stopped (or an error
// it met first); one whose token was asked before the call throws stopped
// before it reads anything. request_stop() returns only once every such
// count has let go of its input: from then on it reads no box and writes no
// element of out, so that the caller may free or change them, while the
// count's own thread frees the count's memory and then throws. A count that
// ended before the request has returned as usual, and one asked as it ends
// may still return its answer. out's contents are unspecified after
// stopped. However it ends, a count that has returned or thrown reads and
// writes nothing of its caller's.
#define OVERLAPS_COUNTS_OF(T)                                                                      \
    OVERLAPS_API std::int64_t count_pairs(const box_view<T>& boxes, const options& opts);          \
    OVERLAPS_API std::int64_t count_pairs(const box_view<T>& boxes, const options& opts,           \
                                          std::stop_token stop);                                   \
    OVERLAPS_API std::int64_t count_pairs_between(const box_view<T>& boxes,                        \
                                                  const box_view<T>& others, const options& opts); \
    OVERLAPS_API std::int64_t count_pairs_between(const box_view<T>& boxes,                        \
                                                  const box_view<T>& others, const options& opts,  \
                                                  std::stop_token stop);                           \
    OVERLAPS_API void count_each(const box_view<T>& boxes, std::span<std::int64_t> out,            \
                                 const options& opts);                                             \
    OVERLAPS_API void count_each(const box_view<T>& boxes, std::span<std::int64_t> out,            \
                                 const options& opts, std::stop_token stop);                       \
    OVERLAPS_API void count_each_between(const box_view<T>& boxes, const box_view<T>& others,      \
                                         std::span<std::int64_t> out, const options& opts);        \
    OVERLAPS_API void count_each_between(const box_view<T>& boxes, const box_view<T>& others,      \
                                         std::span<std::int64_t> out, const options& opts,         \
                                         std::stop_token stop);
OVERLAPS_ELEMENT_TYPES(OVERLAPS_COUNTS_OF)
#undef OVERLAPS_COUNTS_OF

// The library's version, as "major.minor.patch".
OVERLAPS_API const char* version();

// The overlapping pairs themselves.
//
// One pair of the list: first and second index a box of the set (first <
// second), or first a box of boxes and second one of others. A pair made
// without values holds none, as an int does, so that a vector of them can
// be sized without writing every pair twice.
struct pair {
    std::int64_t first, second;

    constexpr pair() noexcept {}
    constexpr pair(std::int64_t i, std::int64_t j) noexcept : first(i), second(j) {}
    friend constexpr bool operator==(const pair&, const pair&) = default;
    friend constexpr auto operator<=>(const pair&, const pair&) = default;
};

// Receives the pairs of a listing in consecutive blocks, each non-empty;
// returns false to stop the listing there.
using pair_sink = std::function<bool(std::span<const pair>)>;

// Where the rows of k pairs go: given k, 2 k slots.
using pair_slots = std::function<std::span<std::int64_t>(std::size_t pairs)>;

// The pairs of a listing a block at a time, as stream_pairs or
// stream_pairs_between make it: each call to next returns the next block of
// pairs (those of a run of consecutive first indices) in the order pairs()
// lists them, and an empty span once every pair was returned. A block stays
// valid until the next call or the stream's end. The boxes must stay valid
// and unchanged while the stream lasts. Memory: about 40 to 60 bytes per box,
// however many pairs there are; of it, the largest block takes 16 bytes for
// each pair it may hold, up to about as many as there are boxes (or one
// first index's, when that has more). One thread at a time may call next.
// The threads a stream starts are kept from one call to the next, until the
// stream ends.
class OVERLAPS_API pair_stream {
public:
    struct state;
    explicit pair_stream(std::unique_ptr<state> s) noexcept;
    pair_stream(pair_stream&&) noexcept;
    pair_stream& operator=(pair_stream&&) noexcept;
    ~pair_stream();

    // Throws overlaps::stopped once stop is asked, as the counts do, and
    // std::bad_alloc when memory runs out; after either the stream returns
    // nothing more.
    std::span<const pair> next(std::stop_token stop = {});

private:
    std::unique_ptr<state> state_;
};

// For boxes of every element type:
//
// pairs: every unordered pair of distinct boxes of the set that overlap,
// once, as (i, j) with i < j, in lexicographic order (by i, then j):
// count_pairs pairs, the same list on any number of threads. The list is
// counted first and then made in its own memory, which holds the pairs as
// they are found before it holds them in order; beside it the listing takes
// about 30 bytes per box. O(n log n + k) time for n boxes and k pairs.
// Throws as the counts do (overlaps::stopped once stop is asked);
// std::bad_alloc, before any pair is listed, when the list does not fit.
//
// pairs_between: every pair of one box of boxes (first) and one of others
// (second) that overlap, in lexicographic order: count_pairs_between pairs.
//
// pairs_into, pairs_between_into: the same k pairs written into out, which
// must have 2 k slots (std::invalid_argument otherwise, out's contents then
// unspecified), as two rows: every first index, then every second, as a
// (2, k) array of rows lays them out. The pairs are not counted again: the
// listing checks their number as it finds them, and stops once they are
// more than out holds.
//
// pairs_into, pairs_between_into with slots: the same rows, written into
// slots(k), which the listing calls once, on the calling thread, once it
// knows the number of pairs k and before it writes any there (where the
// boxes suit it, the listing finds the pairs first, and k with them, faster
// than a count first). It must
// return 2 k slots (std::invalid_argument otherwise); what it throws ends
// the listing and propagates.
//
// list_pairs, list_pairs_between: the same pairs, in the same order, handed
// to sink in consecutive blocks of at most block_size pairs (1 or more), on
// the calling thread, between the steps of the listing; true once every
// pair was handed over, false if sink stopped the listing. The steps are
// those of pair_stream, whose memory bound this keeps, and each sweeps the
// boxes again: O(n log n + k) in all for boxes with few partners each, more
// for many. An exception from sink ends the listing and propagates.
//
// stream_pairs, stream_pairs_between: the same steps as a pair_stream.
// clang-format off
#define OVERLAPS_PAIRS_OF(T)                                                                       \
    OVERLAPS_API std::vector<pair> pairs(const box_view<T>& boxes, const options& opts = {},      \
                                         std::stop_token stop = {});                              \
    OVERLAPS_API std::vector<pair> pairs_between(const box_view<T>& boxes,                        \
                                                 const box_view<T>& others,                       \
                                                 const options& opts = {},                        \
                                                 std::stop_token stop = {});                      \
    OVERLAPS_API void pairs_into(const box_view<T>& boxes, std::span<std::int64_t> out,           \
                                 const options& opts = {}, std::stop_token stop = {});            \
    OVERLAPS_API void pairs_between_into(const box_view<T>& boxes, const box_view<T>& others,     \
                                         std::span<std::int64_t> out, const options& opts = {},   \
                                         std::stop_token stop = {});                              \
    OVERLAPS_API void pairs_into(const box_view<T>& boxes, const pair_slots& slots,               \
                                 const options& opts = {}, std::stop_token stop = {});            \
    OVERLAPS_API void pairs_between_into(const box_view<T>& boxes, const box_view<T>& others,     \
                                         const pair_slots& slots, const options& opts = {},       \
                                         std::stop_token stop = {});                              \
    OVERLAPS_API bool list_pairs(const box_view<T>& boxes, const pair_sink& sink,                 \
                                 const options& opts = {}, std::size_t block_size = 65536);       \
    OVERLAPS_API bool list_pairs_between(const box_view<T>& boxes, const box_view<T>& others,     \
                                         const pair_sink& sink, const options& opts = {},         \
                                         std::size_t block_size = 65536);                         \
    OVERLAPS_API pair_stream stream_pairs(const box_view<T>& boxes, const options& opts = {},     \
                                          std::stop_token stop = {});                             \
    OVERLAPS_API pair_stream stream_pairs_between(const box_view<T>& boxes,                       \
                                                  const box_view<T>& others,                      \
                                                  const options& opts = {},                       \
                                                  std::stop_token stop = {});
// clang-format on
OVERLAPS_ELEMENT_TYPES(OVERLAPS_PAIRS_OF)
#undef OVERLAPS_PAIRS_OF

}  // namespace overlaps
