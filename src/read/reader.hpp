#pragma once

#include <cstddef>

#include "read/byte_source.hpp"
#include "read/input.hpp"
#include "support/threads.hpp"

// How the reader cuts its work; only tests choose other values, to reach
// every path with small inputs.
struct read_options {
    // Parsed as they come on the calling thread before the rest is read in
    // bulk: the whole of any small input.
    std::size_t first_bytes = std::size_t{1} << 20;
    // The bytes of a part that one thread parses; two buffers of that size
    // for every thread.
    std::size_t part_bytes = std::size_t{256} << 10;
};

// Reads the count k, then a, b, c, d for each rectangle in turn, by the token
// rules of token_reader.hpp. A failed read leaves its target 0 and every
// later read fails too; the rectangles that were announced but not reached
// stay unstored (see input_rectangles). Reading stops once the last token it needs has
// ended, so input that goes on forever afterwards is never drained, and
// input that pauses is answered as soon as that token is complete.
//
// Beyond the first bytes, with more than one thread in w, the input is read
// in parts that the threads parse at once (read_parts.hpp); the tables are
// the same as on one thread.
//
// Memory grows with the rectangles actually read, never with k or with the
// input's size: the tables' 16 bytes per rectangle, which the numbers are
// parsed straight into, beside a bounded scratch per thread. While the
// tables grow, up to as much again is set aside (address space, not pages
// touched), and given back at the end. Running out throws std::bad_alloc.
input_rectangles read_rectangles(byte_source& in, workers& w = one_thread(),
                                 const read_options& o = {});
