#pragma once

// What every way of counting shares.

#include <cstddef>
#include <cstdint>

#include "count/tables.hpp"
#include "support/memory.hpp"
#include "support/threads.hpp"

// Keeps the non-empty rectangles, in place and in order. For the counts
// that only need those. O(stored).
void drop_empty(tables& t, workers& w = one_thread());

// Frees v, a large array's pages given back by every thread first.
template <class V>
void release(V& v, workers& w) {
    const std::size_t bytes = v.size() * sizeof(typename V::value_type);
    const std::size_t parts = w.chunks_for(bytes, std::size_t{4} << 20);
    if (parts > 1)
        w.run(parts, [&](std::size_t part) {
            const auto [begin, end] = chunk_of(bytes, parts, part);
            give_back_pages(reinterpret_cast<unsigned char*>(v.data()) + begin, end - begin);
        });
    V().swap(v);
}

// The number of unordered pairs among m rectangles.
inline std::int64_t all_pairs(std::size_t m) {
    return static_cast<std::int64_t>(m) * (static_cast<std::int64_t>(m) - 1) / 2;
}
