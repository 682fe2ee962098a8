#pragma once

#include <cstddef>
#include <string_view>

#include "tables.hpp"

// Where the reader's bytes come from.
class byte_source {
public:
    virtual ~byte_source() = default;
    // Fills buf with up to cap bytes and returns how many; 0 means the input
    // has ended.
    virtual std::size_t read(char* buf, std::size_t cap) = 0;
    // An upper bound on the bytes still to come, or 0 when unknown.
    virtual std::size_t size_hint() const { return 0; }
};

// Reads a file descriptor. A read error ends the input like end of file.
class fd_source final : public byte_source {
public:
    explicit fd_source(int fd) : fd_(fd) {}
    std::size_t read(char* buf, std::size_t cap) override;
    // What is left of a regular file; 0 for pipes, terminals and the like.
    std::size_t size_hint() const override;

private:
    int fd_;
};

// Serves a string, at most chunk bytes per read, so that tests can split
// tokens across refills.
class string_source final : public byte_source {
public:
    explicit string_source(std::string_view text, std::size_t chunk = 1 << 20)
        : text_(text), chunk_(chunk) {}
    std::size_t read(char* buf, std::size_t cap) override;

private:
    std::string_view text_;
    std::size_t chunk_;
};

// Reads the count k, then a, b, c, d for each rectangle in turn.
//
// A token is optional whitespace (space, \t, \n, \v, \f, \r), an optional sign
// directly followed by decimal digits, and ends at the first non-digit, which
// is left for the next token. A read fails at end of input, at a character
// that cannot start a token, or when the value leaves the signed 32-bit
// range. A failed read leaves its target 0 and every later read fails too;
// the rectangles that were announced but not reached stay unstored (see
// tables). Reading stops after the last token it needs, so input that goes on
// forever afterwards is never drained.
//
// Memory grows with the rectangles actually read, never with k: a regular
// file's size bounds the rectangles it can hold, and space is set aside for
// no more than that. Running out throws std::bad_alloc.
tables read_rectangles(byte_source& in);
