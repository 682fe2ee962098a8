#include "read/byte_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

fd_source::fd_source(int fd) : fd_(fd) {
    struct stat st;
    regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

std::size_t fd_source::read(char* buf, std::size_t cap) {
    // Nothing of this object is touched once the call is made: a read that
    // waits may outlive the reader that asked for it.
    const int fd = fd_;
    for (;;) {
        const ssize_t got = ::read(fd, buf, cap);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;
    }
}

bool fd_source::ready() const {
    if (regular_) return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

void fd_source::expect_bulk() {
#ifdef F_SETPIPE_SZ
    struct stat st;
    // The most an unprivileged process may ask for by default; a refusal
    // leaves the pipe as it was.
    if (fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
#endif
}

std::uint64_t fd_source::offset() const {
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

std::uint64_t fd_source::size() const {
    struct stat st;
    return fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::size_t fd_source::read_at(char* buf, std::size_t cap, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < cap) {
        const ssize_t n = ::pread(fd_, buf + got, cap - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void fd_source::seek(std::uint64_t offset) { lseek(fd_, static_cast<off_t>(offset), SEEK_SET); }

std::size_t chained_source::read(char* buf, std::size_t cap) {
    if (at_ == first_.size()) return then_.read(buf, cap);
    const std::size_t n = std::min(cap, first_.size() - at_);
    std::memcpy(buf, first_.data() + at_, n);
    at_ += n;
    return n;
}
