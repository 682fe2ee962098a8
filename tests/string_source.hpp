#pragma once

// A byte source over a string, for the tests and the fuzz targets.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "read/byte_source.hpp"

// Serves a string, at most chunk bytes per read, so that tests can split
// tokens across refills; seekable, it is read as a regular file would be.
// A source that pauses is a pipe whose writer stops after every read: no
// more is ready until the next read.
class string_source final : public byte_source {
public:
    explicit string_source(std::string_view text, std::size_t chunk = 1 << 20,
                           bool seekable = false, bool pauses = false)
        : text_(text), chunk_(chunk), seekable_(seekable), pauses_(pauses) {}
    std::size_t read(char* buf, std::size_t cap) override;
    bool ready() const override { return !pauses_; }
    bool seekable() const override { return seekable_; }
    std::uint64_t offset() const override { return at_; }
    std::uint64_t size() const override { return text_.size(); }
    std::size_t read_at(char* buf, std::size_t cap, std::uint64_t offset) override;
    void seek(std::uint64_t offset) override {
        at_ = std::min<std::uint64_t>(offset, text_.size());
    }

private:
    std::string_view text_;
    std::size_t chunk_;
    bool seekable_, pauses_;
    std::size_t at_ = 0;
};

inline std::size_t string_source::read(char* buf, std::size_t cap) {
    const std::size_t n = std::min({cap, chunk_, text_.size() - at_});
    std::memcpy(buf, text_.data() + at_, n);
    at_ += n;
    return n;
}

inline std::size_t string_source::read_at(char* buf, std::size_t cap, std::uint64_t offset) {
    if (offset >= text_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(cap, text_.size() - offset);
    std::memcpy(buf, text_.data() + offset, n);
    return n;
}
