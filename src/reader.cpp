#include "reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unistd.h>

std::size_t fd_source::read(char* buf, std::size_t cap) {
    for (;;) {
        const ssize_t got = ::read(fd_, buf, cap);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;
    }
}

std::size_t string_source::read(char* buf, std::size_t cap) {
    const std::size_t n = std::min({cap, chunk_, text_.size()});
    std::memcpy(buf, text_.data(), n);
    text_.remove_prefix(n);
    return n;
}

namespace {

constexpr std::size_t buffer_size = std::size_t{1} << 18;

bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool is_digit(char ch) { return static_cast<unsigned char>(ch - '0') < 10; }

class token_reader {
public:
    explicit token_reader(byte_source& in)
        : in_(in), buf_(new char[buffer_size + 1]) {
        p_ = end_ = buf_.get();
        *end_ = '\0';
    }

    // Reads the next token into out. Returns false, leaving out unchanged,
    // when the read fails; after that every read fails.
    bool next(std::int32_t& out) {
        if (failed_) return false;
        for (;;) {
            while (is_space(*p_)) ++p_;
            if (p_ != end_) break;
            if (!refill()) return fail();
        }
        const bool negative = *p_ == '-';
        if (negative || *p_ == '+') {
            ++p_;
            if (p_ == end_ && !refill()) return fail();
        }
        if (!is_digit(*p_)) return fail();

        // The buffer ends in a '\0' sentinel, so the digit loop needs no
        // bounds check; a token cut by the buffer's end carries on after a
        // refill. Past the limit the value is pinned just above it, which
        // keeps it from wrapping however many digits follow.
        const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
        std::uint64_t value = 0;
        for (;;) {
            const char* q = p_;
            while (is_digit(*q)) {
                value = std::min(value * 10 + static_cast<unsigned>(*q - '0'),
                                 limit + 1);
                ++q;
            }
            p_ = q;
            if (p_ != end_ || !refill()) break;
        }
        if (value > limit) return fail();
        out = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value)
                                                 : static_cast<std::int64_t>(value));
        return true;
    }

private:
    bool fail() {
        failed_ = true;
        return false;
    }

    // Tokens never need bytes from before the refill: the digit loop keeps
    // its value, and a sign is decided before it asks for more.
    bool refill() {
        std::size_t got = 0;
        if (!ended_) got = in_.read(buf_.get(), buffer_size);
        if (got == 0) ended_ = true;
        p_ = buf_.get();
        end_ = buf_.get() + got;
        *end_ = '\0';
        return got != 0;
    }

    byte_source& in_;
    std::unique_ptr<char[]> buf_;
    const char* p_;
    char* end_;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

tables read_rectangles(byte_source& in) {
    tables t;
    token_reader tokens(in);
    if (!tokens.next(t.k)) return t;
    for (std::int32_t i = 0; i < t.k; ++i) {
        std::int32_t v[4] = {0, 0, 0, 0};
        // A rectangle of which nothing could be read is the point (0, 0) like
        // every unread one after it, so it is left unstored.
        if (!tokens.next(v[0])) break;
        const bool whole = tokens.next(v[1]) && tokens.next(v[2]) && tokens.next(v[3]);
        t.a.push_back(v[0]);
        t.b.push_back(v[1]);
        t.c.push_back(v[2]);
        t.d.push_back(v[3]);
        if (!whole) break;
    }
    return t;
}
