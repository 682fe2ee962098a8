// The benchmark's fixed yardstick: reads standard input with read(2) and a
// byte-at-a-time loop under the program's token rules (the count, then four
// numbers per rectangle, stopping at the first that cannot be read) and
// prints the sum of the numbers. Kept deliberately plain, so that making the
// program's reader faster does not move the bar it is measured against.

#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

char buf[1 << 16];
ssize_t len = 0, at = 0;

// The next byte, or -1 at the end of the input.
int peek() {
    if (at == len) {
        len = read(STDIN_FILENO, buf, sizeof buf);
        at = 0;
        if (len <= 0) return len = 0, -1;
    }
    return static_cast<unsigned char>(buf[at]);
}

bool next(std::int64_t& out) {
    int ch = peek();
    while (ch == ' ' || (ch >= '\t' && ch <= '\r')) ++at, ch = peek();
    const bool negative = ch == '-';
    if (ch == '-' || ch == '+') ++at, ch = peek();
    if (ch < '0' || ch > '9') return false;
    std::int64_t v = 0;
    while (ch >= '0' && ch <= '9') {
        v = v * 10 + (ch - '0');
        if (v > 2147483648) v = 2147483649;  // out of range either way
        ++at, ch = peek();
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = v;
    return true;
}

}  // namespace

int main() {
    std::int64_t k = 0, sum = 0, v = 0;
    if (next(k))
        for (std::int64_t i = 0; i < 4 * k && next(v); ++i) sum += v;
    std::printf("%lld\n", static_cast<long long>(sum));
    return 0;
}
