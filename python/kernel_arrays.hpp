// What the cluster's kernels share: their arrays, and the search of a few
// sorted cuts for values that come in no order.

#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class V>
using column = pybind11::array_t<V, pybind11::array::c_style>;

// A vector's elements as an array that owns them, without a copy.
template <class V>
pybind11::array_t<V> owning(std::vector<V>&& v) {
    auto* const held = new std::vector<V>(std::move(v));
    const pybind11::capsule owner(held, [](void* p) { delete static_cast<std::vector<V>*>(p); });
    return pybind11::array_t<V>(static_cast<pybind11::ssize_t>(held->size()), held->data(), owner);
}

// How many of count cuts lie before a value, where before(i) says whether
// cut i does and those that do come first: a search without branches, as
// the values come in no order.
template <class Before>
std::int32_t cuts_before(std::size_t count, Before before) {
    if (count <= 64) {
        // Few cuts are counted faster than searched: the compares do not wait
        // on one another.
        std::int32_t n = 0;
        for (std::size_t i = 0; i < count; ++i) n += before(i);
        return n;
    }
    std::size_t at = 0;
    for (std::size_t left = count; left > 1;) {
        const std::size_t half = left / 2;
        at = before(at + half) ? at + half : at;
        left -= half;
    }
    return static_cast<std::int32_t>(at + before(at));
}
