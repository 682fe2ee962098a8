// The library's interface, on the counts of box_count.hpp: for every element
// type, the same few lines.

#include <utility>

#include "library/box_count.hpp"
#include "overlaps/overlaps.hpp"

namespace overlaps {

// Forwards the public counting calls to the count_box_ functions of box_count.hpp; no counting is
// done here and no state is kept between calls. Two macros write the overloads: the first takes
// options, with or without a stop token, and the second takes a bare thread count and passes
// on_threads(threads) where the first passes opts. The count_pairs functions return one total,
// while the count_each functions hand the caller's span on to be filled. The text of stopped is a
// string literal, so what() allocates nothing and its pointer stays valid after the exception is
// gone.
const char* stopped::what() const noexcept { return "overlaps: the count was stopped"; }

// Defines eight functions for one T: four operations, each with and without a stop token. They are
// ordinary overloads, not templates, so a type can be linked against only if the macro is expanded
// for it. The versions without a token leave that argument out instead of passing an empty one.
// The token is taken by value and moved on, so nothing may use it after the forwarding call. The
// backslashes join the body into one line, so a // comment inside it would swallow everything
// after it.
#define OVERLAPS_DEFINE_COUNTS_OF(T)                                                              \
    std::int64_t count_pairs(const box_view<T>& boxes, const options& opts) {                     \
        return count_box_pairs(boxes, opts);                                                      \
    }                                                                                             \
    std::int64_t count_pairs(const box_view<T>& boxes, const options& opts,                       \
                             std::stop_token stop) {                                              \
        return count_box_pairs(boxes, opts, std::move(stop));                                     \
    }                                                                                             \
    std::int64_t count_pairs_between(const box_view<T>& boxes, const box_view<T>& others,         \
                                     const options& opts) {                                       \
        return count_box_pairs_between(boxes, others, opts);                                      \
    }                                                                                             \
    std::int64_t count_pairs_between(const box_view<T>& boxes, const box_view<T>& others,         \
                                     const options& opts, std::stop_token stop) {                 \
        return count_box_pairs_between(boxes, others, opts, std::move(stop));                     \
    }                                                                                             \
    void count_each(const box_view<T>& boxes, std::span<std::int64_t> out, const options& opts) { \
        count_box_each(boxes, out, opts);                                                         \
    }                                                                                             \
    void count_each(const box_view<T>& boxes, std::span<std::int64_t> out, const options& opts,   \
                    std::stop_token stop) {                                                       \
        count_box_each(boxes, out, opts, std::move(stop));                                        \
    }                                                                                             \
    void count_each_between(const box_view<T>& boxes, const box_view<T>& others,                  \
                            std::span<std::int64_t> out, const options& opts) {                   \
        count_box_each_between(boxes, others, out, opts);                                         \
    }                                                                                             \
    void count_each_between(const box_view<T>& boxes, const box_view<T>& others,                  \
                            std::span<std::int64_t> out, const options& opts,                     \
                            std::stop_token stop) {                                               \
        count_box_each_between(boxes, others, out, opts, std::move(stop));                        \
    }
// The list of types is kept outside this file, and pairs.cpp expands its own macro over the same
// list, so a type added there gets counts and pair lists together. The expansion has to stand
// inside namespace overlaps, where the definitions find box_view and options, and before the
// #undef, which removes the name it needs.
OVERLAPS_ELEMENT_TYPES(OVERLAPS_DEFINE_COUNTS_OF)
#undef OVERLAPS_DEFINE_COUNTS_OF

// The first calls, on threads alone, for the types they were made for.
#define OVERLAPS_DEFINE_COUNTS_ON_THREADS(T)                                                   \
    std::int64_t count_pairs(const box_view<T>& boxes, unsigned threads) {                     \
        return count_box_pairs(boxes, on_threads(threads));                                    \
    }                                                                                          \
    std::int64_t count_pairs_between(const box_view<T>& boxes, const box_view<T>& others,      \
                                     unsigned threads) {                                       \
        return count_box_pairs_between(boxes, others, on_threads(threads));                    \
    }                                                                                          \
    void count_each(const box_view<T>& boxes, std::span<std::int64_t> out, unsigned threads) { \
        count_box_each(boxes, out, on_threads(threads));                                       \
    }                                                                                          \
    void count_each_between(const box_view<T>& boxes, const box_view<T>& others,               \
                            std::span<std::int64_t> out, unsigned threads) {                   \
        count_box_each_between(boxes, others, out, on_threads(threads));                       \
    }
OVERLAPS_DEFINE_COUNTS_ON_THREADS(std::int32_t)
OVERLAPS_DEFINE_COUNTS_ON_THREADS(std::int64_t)
OVERLAPS_DEFINE_COUNTS_ON_THREADS(double)
#undef OVERLAPS_DEFINE_COUNTS_ON_THREADS

const char* version() { return OVERLAPS_VERSION; }

}  // namespace overlaps
