#pragma once

#include <cstddef>
#include <string_view>

#include "tables.hpp"
#include "threads.hpp"

// Where the reader's bytes come from.
class byte_source {
public:
    virtual ~byte_source() = default;
    // Fills buf with up to cap bytes and returns how many; 0 means the input
    // has ended.
    virtual std::size_t read(char* buf, std::size_t cap) = 0;
    // Whether a read now would return bytes at once rather than wait.
    virtual bool ready() const { return true; }
    // Whether a read may wait indefinitely for bytes (a pipe, a terminal).
    virtual bool may_block() const { return false; }
    // Told before the input is read in bulk.
    virtual void expect_bulk() {}
};

// Reads a file descriptor. A read error ends the input like end of file.
class fd_source final : public byte_source {
public:
    explicit fd_source(int fd);
    std::size_t read(char* buf, std::size_t cap) override;
    bool ready() const override;
    bool may_block() const override { return !regular_; }
    // A pipe is asked to hold more, where the system allows it.
    void expect_bulk() override;

private:
    int fd_;
    bool regular_;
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

// How the reader cuts its work; only tests choose other values, to reach
// every path with small inputs.
struct read_options {
    // Parsed as they come on the calling thread before the rest is read in
    // bulk: the whole of any small input.
    std::size_t first_bytes = std::size_t{1} << 20;
    // The bytes one read-ahead buffer holds, two for every thread.
    std::size_t buffer_bytes = std::size_t{256} << 10;
};

// Reads the count k, then a, b, c, d for each rectangle in turn, by the token
// rules of token_reader.hpp. A failed read leaves its target 0 and every
// later read fails too; the rectangles that were announced but not reached
// stay unstored (see tables). Reading stops once the last token it needs has
// ended, so input that goes on forever afterwards is never drained, and
// input that pauses is answered as soon as that token is complete.
//
// Beyond the first bytes, with more than one thread in w, one thread reads
// ahead (a bounded amount) while the others parse what has arrived, each
// buffer cut after its last whitespace so that every part starts between
// tokens; the tables are the same as on one thread.
//
// Memory grows with the rectangles actually read, never with k or with the
// input's size: 16 bytes per rectangle while reading, 32 at the end as the
// tables are filled, beside a bounded scratch per thread. Running out throws
// std::bad_alloc.
tables read_rectangles(byte_source& in, workers& w = one_thread(), const read_options& o = {});
