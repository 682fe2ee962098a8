#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "count/tables.hpp"
#include "read/byte_source.hpp"
#include "support/threads.hpp"

// Where reading in parts stopped: how many tokens it placed, and, when the
// input goes on to be read one token after another, with rest, then the
// source from where it stands, or, when seek is set, from offset at.
struct read_parts_end {
    std::size_t tokens = 0;
    bool go_on = false;
    std::string rest;
    bool seek = false;
    std::uint64_t at = 0;
};

// Reads the rest of the input, which is carry followed by in, starting
// between tokens, in parts of about part_bytes that w's threads parse at
// once, and puts the tokens into t in input order, four to a rectangle after
// those it holds: up to the k-th rectangle and the first read that fails.
// The tables then hold every rectangle begun; the numbers of the last one
// from the tokens-th on are not written.
//
// Every part starts between tokens, exactly where the part before it ends.
// A seekable source (a regular file) is cut at fixed offsets, each part
// right after a whitespace byte, and each thread reads its own parts; the
// last part, at the size seen at the start, and any part without
// whitespace, go on one token after another, so that a file still being
// written is read to its end. Any other source is read by one more thread,
// a bounded amount ahead, its buffers handed on as soon as they are full or
// nothing more is ready, so that input that pauses is parsed at once: cut
// after any byte that ends a number, not only whitespace, so that a number
// ended by a letter or a sign is not held back; a buffer that is one run of
// digits goes on one token after another. Once the
// tokens needed are in, reading stops; a read still waiting for a pipe is
// left to itself, and its thread keeps what it uses alive. When no thread
// or buffer can be had, everything goes on one token after another.
read_parts_end read_in_parts(byte_source& in, std::string_view carry, tables& t, std::int32_t k,
                             workers& w, std::size_t part_bytes);
