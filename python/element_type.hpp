// The C++ type of a NumPy array's elements, for the module's readers of
// boxes.

#pragma once

#include <pybind11/numpy.h>

#include <cstdint>

// Calls f(T{}) for the C++ type T of arr's elements, one of the integer and
// floating-point types the module reads boxes of, and returns what f returns.
template <class F>
auto with_type(const pybind11::array& arr, F f) -> decltype(f(std::int8_t{})) {
    const char kind = arr.dtype().kind();
    switch (arr.itemsize()) {
        case 1:
            return kind == 'i' ? f(std::int8_t{}) : f(std::uint8_t{});
        case 2:
            return kind == 'i' ? f(std::int16_t{}) : f(std::uint16_t{});
        case 4:
            return kind == 'f' ? f(float{}) : kind == 'i' ? f(std::int32_t{}) : f(std::uint32_t{});
        default:
            return kind == 'f' ? f(double{}) : kind == 'i' ? f(std::int64_t{}) : f(std::uint64_t{});
    }
}
