#pragma once

// Where the reader's bytes come from: standard input or any file
// descriptor, a string for the tests, or bytes already read followed by a
// source.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

    // A source that can also be read at any offset, as a regular file can.
    // Then offset() is where read goes on, size() the size now (which may
    // grow), read_at fills buf from offset on as far as the source goes,
    // and seek moves where read goes on.
    virtual bool seekable() const { return false; }
    virtual std::uint64_t offset() const { return 0; }
    virtual std::uint64_t size() const { return 0; }
    virtual std::size_t read_at(char*, std::size_t, std::uint64_t) { return 0; }
    virtual void seek(std::uint64_t) {}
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
    bool seekable() const override { return regular_; }
    std::uint64_t offset() const override;
    std::uint64_t size() const override;
    std::size_t read_at(char* buf, std::size_t cap, std::uint64_t offset) override;
    void seek(std::uint64_t offset) override;

private:
    int fd_;
    bool regular_;
};

// Serves first, then what the source gives.
class chained_source final : public byte_source {
public:
    chained_source(std::string first, byte_source& then) : first_(std::move(first)), then_(then) {}
    std::size_t read(char* buf, std::size_t cap) override;

private:
    std::string first_;
    std::size_t at_ = 0;
    byte_source& then_;
};
