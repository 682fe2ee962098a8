#include "reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

std::size_t fd_source::read(char* buf, std::size_t cap) {
    for (;;) {
        const ssize_t got = ::read(fd_, buf, cap);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;
    }
}

std::size_t fd_source::size_hint() const {
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    return at >= 0 && at < st.st_size ? static_cast<std::size_t>(st.st_size - at) : 0;
}

std::size_t string_source::read(char* buf, std::size_t cap) {
    const std::size_t n = std::min({cap, chunk_, text_.size()});
    std::memcpy(buf, text_.data(), n);
    text_.remove_prefix(n);
    return n;
}

namespace {

constexpr std::size_t buffer_size = std::size_t{1} << 18;
// After the bytes read: a '\0' sentinel, then room for a 16-byte load that
// starts at the last byte.
constexpr std::size_t padding = 1 + 16;

bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool is_digit(char ch) { return static_cast<unsigned char>(ch - '0') < 10; }

// Flags, in the top bit of each byte, the bytes of x that are not digits.
std::uint64_t non_digits(std::uint64_t x) {
    // A byte is a digit when it is '0' + v with v < 10.
    const std::uint64_t v = x ^ 0x3030303030303030u;
    return (v | ((v & 0x7f7f7f7f7f7f7f7fu) + 0x7676767676767676u)) & 0x8080808080808080u;
}

// The value of the first digits bytes of x (1 to 8 of them, all digits).
std::uint64_t digits_value(std::uint64_t x, int digits) {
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
fast_token parse_fast(const char* p, const char* end) {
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

class token_reader {
public:
    // The buffer is left uninitialised but for its padding: clearing 256 KiB
    // for every small input would cost more than reading it.
    explicit token_reader(byte_source& in) : in_(in), buf_(new char[buffer_size + padding]) {
        p_ = end_ = buf_.get();
        std::memset(end_, 0, padding);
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
        std::uint64_t value;
        if (const fast_token f = parse_fast(p_, end_); f.digits != 0) {
            p_ += f.digits;
            value = f.value;
        } else if (!read_long_run(value)) {
            return fail();
        }
        if (value > (negative ? 2147483648u : 2147483647u)) return fail();
        out = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value)
                                                 : static_cast<std::int64_t>(value));
        return true;
    }

private:
    bool fail() {
        failed_ = true;
        return false;
    }

    // The run of digits at p_ that the fast path leaves: one cut by the
    // buffer's end, or of more than ten digits. The buffer ends in a '\0'
    // sentinel, so the loops need no bounds check; a run cut by the buffer's
    // end carries on after a refill. Leading zeros are skipped first; then
    // any eleventh significant digit already puts the value out of range
    // (false), so ten digits at most are accumulated and the rest only
    // counted.
    bool read_long_run(std::uint64_t& value) {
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
            while (is_digit(*q)) ++q, digits = 11;
            p_ = q;
            if (p_ != end_ || !refill()) break;
        }
        return digits <= 10;
    }

    // Tokens never need bytes from before the refill: read_long_run keeps
    // its value, and a sign is decided before it asks for more.
    bool refill() {
        std::size_t got = 0;
        if (!ended_) got = in_.read(buf_.get(), buffer_size);
        if (got == 0) ended_ = true;
        p_ = buf_.get();
        end_ = buf_.get() + got;
        std::memset(end_, 0, padding);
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
    // A rectangle takes at least 8 bytes ("0 0 0 0 "). Space set aside but
    // never filled costs address space only. It is a guess, never a reason
    // to fail: when it cannot be had, the tables grow as from a pipe.
    const std::size_t fits = in.size_hint() / 8 + 1;
    const std::size_t expected = std::min(fits, static_cast<std::size_t>(std::max(t.k, 0)));
    try {
        for (auto* v : {&t.a, &t.b, &t.c, &t.d}) v->reserve(expected);
    } catch (const std::bad_alloc&) {
        for (auto* v : {&t.a, &t.b, &t.c, &t.d}) std::vector<std::int32_t>().swap(*v);
    }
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
