#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "reader.hpp"
#include "threads.hpp"
#include "token_store.hpp"

// Where reading ahead stopped.
struct read_ahead_end {
    // Set when a run of more than a buffer's bytes without whitespace came:
    // the input goes on with these bytes, then the source, to be read one
    // token after another. Empty when the input needs no more reading.
    std::string rest;
    bool go_on = false;
};

// Reads the rest of the input, which is carry followed by in, starting
// between tokens: one new thread reads into buffer_bytes buffers, two for
// each of w's threads, and those threads parse them; each buffer is cut
// after its last whitespace, so that every part starts between tokens, and
// handed on as soon as it is full or nothing more is ready to be read, so
// that input that pauses is parsed at once. The tokens go to store in input
// order: at most need of them, up to the first read that fails. Once they
// are in, reading stops; a read that is still waiting is left to itself, and
// its thread keeps what it uses alive. When no thread can be started,
// returns with go_on set and rest holding carry.
read_ahead_end read_ahead(byte_source& in, std::string_view carry, std::size_t need,
                          token_store& store, workers& w, std::size_t buffer_bytes);
