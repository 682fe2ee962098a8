#pragma once

// The token rules, over a buffered byte source or over bytes in memory.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "read/byte_source.hpp"

namespace tokens_detail {

inline bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
inline bool is_digit(char ch) { return static_cast<unsigned char>(ch - '0') < 10; }

// Flags, in the top bit of each byte, the bytes of x that are not digits.
inline std::uint64_t non_digits(std::uint64_t x) {
    // A byte is a digit when it is '0' + v with v < 10.
    const std::uint64_t v = x ^ 0x3030303030303030u;
    return (v | ((v & 0x7f7f7f7f7f7f7f7fu) + 0x7676767676767676u)) & 0x8080808080808080u;
}

// The value of the first digits bytes of x (1 to 8 of them, all digits).
inline std::uint64_t digits_value(std::uint64_t x, int digits) {
    // Shift the digits to the top, as if zero-padded on the left, then
    // combine pairs, quads and octets of them.
    x <<= 64 - 8 * digits;
    x = (x & 0x0f0f0f0f0f0f0f0fu) * 2561 >> 8;
    x = (x & 0x00ff00ff00ff00ffu) * 6553601 >> 16;
    return (x & 0x0000ffff0000ffffu) * 42949672960001u >> 32;
}

// The run of digits at p as a number, when it has one to ten digits and ends
// before end; otherwise 0 digits. Reads up to 16 bytes from p, which the
// buffer's padding allows. Ten digits cover every value in range, leading
// zeros aside; longer runs take read_long_run.
struct fast_token {
    std::uint64_t value;
    int digits;
};
inline fast_token parse_fast(const char* p, const char* end) {
    if constexpr (std::endian::native != std::endian::little) return {0, 0};
    std::uint64_t first;
    std::memcpy(&first, p, 8);
    // Most tokens end within the first word; the second is loaded only for
    // those that do not.
    if (const std::uint64_t other = non_digits(first); other != 0) {
        const int digits = std::countr_zero(other) / 8;
        if (digits == 0 || p + digits == end) return {0, 0};
        return {digits_value(first, digits), digits};
    }
    std::uint64_t second;
    std::memcpy(&second, p + 8, 8);
    const std::uint64_t other = non_digits(second);
    const int tail = other != 0 ? std::countr_zero(other) / 8 : 8;
    if (tail > 2 || p + 8 + tail == end) return {0, 0};
    const std::uint64_t head = digits_value(first, 8);
    if (tail == 0) return {head, 8};
    return {head * (tail == 1 ? 10 : 100) + digits_value(second, tail), 8 + tail};
}

}  // namespace tokens_detail

// Reads tokens one after another. A token is optional whitespace (space, \t,
// \n, \v, \f, \r), an optional sign directly followed by decimal digits, and
// ends at the first non-digit, which is left for the next token. A read fails
// at end of input, at a character that cannot start a token, or when the
// value leaves the signed 32-bit range; after that every read fails.
class token_reader {
public:
    // After the bytes to parse: a '\0' sentinel, then room for a 16-byte
    // load that starts at the last byte.
    static constexpr std::size_t padding = 1 + 16;
    static constexpr std::size_t buffer_size = std::size_t{1} << 18;

    // Reads in through a buffer of its own. The buffer is left
    // uninitialised but for its padding: clearing 256 KiB for every small
    // input would cost more than reading it.
    explicit token_reader(byte_source& in)
        : in_(&in), buf_(new char[buffer_size + padding]), p_(buf_.get()), end_(buf_.get()) {
        std::memset(end_, 0, padding);
    }

    // Reads the bytes [begin, end) in place; padding bytes after end must be
    // writable, and are overwritten.
    token_reader(char* begin, char* end) : in_(nullptr), p_(begin), end_(end), ended_(true) {
        std::memset(end_, 0, padding);
    }

    // Reads the next token into out. Returns false, leaving out unchanged,
    // when the read fails; after that every read fails.
    bool next(std::int32_t& out) {
        using namespace tokens_detail;
        if (failed_) return false;
        for (;;) {
            while (is_space(*p_)) ++p_;
            if (p_ != end_) break;
            if (!refill()) return fail(true);
        }
        const bool negative = *p_ == '-';
        if (negative || *p_ == '+') {
            ++p_;
            if (p_ == end_ && !refill()) return fail(false);
        }
        if (!is_digit(*p_)) return fail(false);
        std::uint64_t value;
        if (const fast_token f = parse_fast(p_, end_); f.digits != 0) {
            p_ += f.digits;
            value = f.value;
        } else if (!read_long_run(value)) {
            return fail(false);
        }
        if (value > (negative ? 2147483648u : 2147483647u)) return fail(false);
        out = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value)
                                                 : static_cast<std::int64_t>(value));
        return true;
    }

    // Whether reading failed only because the input ended between tokens.
    bool ended_between_tokens() const { return failed_ && at_end_; }
    // Whether the source has said that it has no more bytes.
    bool source_ended() const { return ended_; }
    // The bytes read from the source and not yet parsed.
    std::string_view buffered() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }
    // How many bytes have been parsed.
    std::size_t consumed() const { return read_ - static_cast<std::size_t>(end_ - p_); }

private:
    bool fail(bool at_end) {
        failed_ = true;
        at_end_ = at_end;
        return false;
    }

    // The run of digits at p_ that the fast path leaves: one cut by the
    // buffer's end, or of more than ten digits. The buffer ends in a '\0'
    // sentinel, so the loops need no bounds check; a run cut by the buffer's
    // end carries on after a refill. Leading zeros are skipped first; then
    // an eleventh significant digit already puts the value out of range, so
    // reading stops there (false): a run of digits that never ends is not
    // waited for.
    bool read_long_run(std::uint64_t& value) {
        using tokens_detail::is_digit;
        value = 0;
        int digits = 0;
        for (;;) {
            const char* q = p_;
            if (digits == 0)
                while (*q == '0') ++q;
            while (is_digit(*q) && digits < 10) {
                value = value * 10 + static_cast<unsigned>(*q - '0');
                ++q, ++digits;
            }
            p_ = q;
            if (is_digit(*q)) return false;
            if (p_ != end_ || !refill()) return true;
        }
    }

    // Tokens never need bytes from before the refill: read_long_run keeps
    // its value, and a sign is decided before it asks for more.
    bool refill() {
        if (ended_) return false;
        const std::size_t got = in_->read(buf_.get(), buffer_size);
        if (got == 0) ended_ = true;
        read_ += got;
        p_ = buf_.get();
        end_ = buf_.get() + got;
        std::memset(end_, 0, padding);
        return got != 0;
    }

    byte_source* in_;
    std::unique_ptr<char[]> buf_;
    const char* p_;
    char* end_;
    std::size_t read_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool at_end_ = false;
};
