// overlaps: reads rectangles from standard input and prints how many pairs of
// them share a lattice point.

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "read/byte_source.hpp"
#include "read/input.hpp"
#include "read/reader.hpp"
#include "support/threads.hpp"

namespace {

// Writes all of text to fd; returns 0 or the errno of the failure.
int write_all(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, text, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text += put;
        size -= static_cast<std::size_t>(put);
    }
    return 0;
}

int fail(const char* what) {
    std::fprintf(stderr, "overlaps: %s\n", what);
    return 1;
}

// With memory that short, not even the exception that says so can be made,
// and the runtime ends the program instead: this says so all the same. Any
// other end of that kind is a fault, and aborts as it would have.
[[noreturn]] void on_terminate() {
    if (!std::current_exception()) {
        static const char message[] = "overlaps: out of memory\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        std::_Exit(1);
    }
    std::abort();
}

}  // namespace

int main() {
    std::set_terminate(on_terminate);
    std::int64_t n = 0;
    share_one_malloc_arena();
    try {
        // Every CPU the process may run on; the reader and the count start
        // threads only for input large enough to gain from them.
        workers w(available_cpus());
        fd_source in(STDIN_FILENO);
        n = count_input_pairs(read_rectangles(in, w), w);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    char line[24];
    char* end = std::to_chars(line, line + sizeof line - 1, n).ptr;
    *end++ = '\n';
    // The answer goes straight to the descriptor, so a failed write is seen
    // here rather than lost in a stream buffer at exit.
    if (const int err = write_all(STDOUT_FILENO, line, static_cast<std::size_t>(end - line)))
        return fail((std::string("write error: ") + std::strerror(err)).c_str());
    return 0;
}
