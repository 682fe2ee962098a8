// Runs the built binary as a process: bytes in, bytes and exit status out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

struct run_result {
    std::string out, err;
    int status = -1;  // exit status, or 128 + signal
};

enum class stream_setup { pipe, closed, dev_full, file };

struct run_options {
    std::string input = {};
    bool endless = false;  // after input, keep feeding "7 " until the child exits
    stream_setup in = stream_setup::pipe, out = stream_setup::pipe;
    std::optional<rlim_t> address_space = std::nullopt;
    std::vector<std::string> args = {};
    off_t file_size = 0;  // a file input is extended with a hole to this size
};

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

run_result run(const run_options& o) {
    std::signal(SIGPIPE, SIG_IGN);  // the child may stop reading at any time
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        if (o.in == stream_setup::pipe) {
            dup2(in[0], 0);
        } else if (o.in == stream_setup::file) {
            FILE* f = tmpfile();
            fwrite(o.input.data(), 1, o.input.size(), f);
            fflush(f);
            if (o.file_size > 0 && ftruncate(fileno(f), o.file_size) != 0) _exit(126);
            lseek(fileno(f), 0, SEEK_SET);
            dup2(fileno(f), 0);
        } else {
            close(0);
        }
        if (o.out == stream_setup::pipe)
            dup2(out[1], 1);
        else if (o.out == stream_setup::dev_full)
            dup2(open("/dev/full", O_WRONLY), 1);
        else
            close(1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (o.address_space) {
            const rlimit lim{*o.address_space, *o.address_space};
            setrlimit(RLIMIT_AS, &lim);
        }
        std::vector<char*> argv{const_cast<char*>(OVERLAPS_BINARY)};
        for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(OVERLAPS_BINARY, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    set_nonblocking(in[1]);
    set_nonblocking(out[0]);
    set_nonblocking(err[0]);

    run_result r;
    std::size_t sent = 0;
    std::string filler;
    for (int i = 0; i < 1 << 15; ++i) filler += "7 ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool in_open = true, out_open = true, err_open = true;
    if ((o.input.empty() || o.in != stream_setup::pipe) && !o.endless)
        close(in[1]), in_open = false;
    while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[3] = {
            {out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_open ? in[1] : -1, POLLOUT, 0}};
        poll(fds, 3, 100);
        char buf[4096];
        for (auto [fd, open, text] :
             {std::tuple{out[0], &out_open, &r.out}, std::tuple{err[0], &err_open, &r.err}}) {
            if (!*open) continue;
            const ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0)
                text->append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EAGAIN)
                *open = false;
        }
        if (in_open) {
            // Once the input is sent, an endless run sends spaced 7s forever.
            const bool tail = sent >= o.input.size();
            const char* data = tail ? filler.data() : o.input.data() + sent;
            std::size_t size = tail ? filler.size() : o.input.size() - sent;
            if (tail && !o.endless) {
                close(in[1]);
                in_open = false;
                continue;
            }
            const ssize_t put = write(in[1], data, size);
            if (put > 0 && !tail)
                sent += static_cast<std::size_t>(put);
            else if (put < 0 && errno != EAGAIN)
                close(in[1]), in_open = false;
        }
    }
    if (in_open) close(in[1]);
    close(out[0]);
    close(err[0]);
    if (out_open || err_open) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

struct cli_case {
    const char* name;
    std::string input = {};
    const char* out;
};

const cli_case cli_cases[] = {
    {"empty_input", "", "0\n"},
    {"road_of_one_input", "3\n0 0 2 2\n1 1 3 3\n5 5 6 6\n", "1\n"},
    {"count_one", "1 0 0 9 9", "0\n"},
    {"negative_count", "-1 0 0 1 1 0 0 1 1", "0\n"},
    {"corners_touch", "2 0 0 1 1 1 1 2 2", "1\n"},
    {"swapped_corners", "2 2 2 0 0 0 0 5 5", "0\n"},
    {"input_cut_short", "3 1 1 2 2", "1\n"},
    {"letter_stops", "2 0 0 5 5 x 1 1 1 1", "1\n"},
    {"out_of_range", "2 0 0 5 5 2147483648 0 0 0", "1\n"},
    {"spacing_is_free", "\r\n 3\t\t0 0\r\n2 2 1 1 3 3\n\n5 5 6 6 99 x", "1\n"},
    {"half_plane_and_origin", "2 -2147483648 -2147483648 2147483647 -1 0 0 0 0", "0\n"},
    {"largest_count_alone", "2147483647", "2305843005992468481\n"},
    {"huge_count_few_numbers", "2000000000 5 5 6 6", "1999999997000000001\n"},
};

TEST(Cli, PrintsTheCountAndExitsZero) {
    for (const cli_case& c : cli_cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run({.input = c.input});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Cli, ReadsARegularFileAsStandardInput) {
    // A file's size bounds how many rectangles it can hold.
    for (const cli_case& c : cli_cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run({.input = c.input, .in = stream_setup::file});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Cli, IgnoresArguments) {
    const run_result r = run({.input = "2 0 0 1 1 1 1 2 2", .args = {"--help", "-x", "file"}});
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Cli, MatchesEveryShippedExample) {
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(OVERLAPS_EXAMPLES)) {
        if (entry.path().extension() != ".in") continue;
        SCOPED_TRACE(entry.path().string());
        const auto slurp = [](const std::filesystem::path& p) {
            std::ifstream f(p, std::ios::binary);
            std::ostringstream s;
            s << f.rdbuf();
            return s.str();
        };
        std::filesystem::path want = entry.path();
        want.replace_extension(".out");
        const run_result r = run({.input = slurp(entry.path())});
        EXPECT_EQ(r.out, slurp(want));
        EXPECT_EQ(r.status, 0);
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

TEST(Cli, StopsReadingAfterTheLastNeededNumber) {
    const run_result r = run({.input = "2 0 0 1 1 1 1 2 2 ", .endless = true});
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Cli, ClosedStandardInputReadsAsEmpty) {
    const run_result r = run({.in = stream_setup::closed});
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Cli, ReportsAnAnswerThatCannotBeWritten) {
    const run_result full = run({.input = "1 0 0 1 1", .out = stream_setup::dev_full});
    EXPECT_EQ(full.err, "overlaps: write error: No space left on device\n");
    EXPECT_EQ(full.status, 1);
    const run_result closed = run({.input = "1 0 0 1 1", .out = stream_setup::closed});
    EXPECT_EQ(closed.err, "overlaps: write error: Bad file descriptor\n");
    EXPECT_EQ(closed.status, 1);
}

TEST(Cli, ReportsRunningOutOfMemory) {
#ifdef OVERLAPS_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
    // Announces more rectangles than 256 MiB can hold, then delivers them.
    const run_result r =
        run({.input = "2000000000 ", .endless = true, .address_space = rlim_t{256} << 20});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "overlaps: out of memory\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Cli, ALargeFileNeverMakesItRunOutOfMemory) {
#ifdef OVERLAPS_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
    // The reader sets space aside for as many rectangles as a regular file
    // can hold; a 1 GiB file could hold more than 256 MiB can store. The
    // hole after the count reads as NUL bytes, which end the input.
    const run_result r = run({.input = "2147483647 ",
                              .in = stream_setup::file,
                              .address_space = rlim_t{256} << 20,
                              .file_size = off_t{1} << 30});
    EXPECT_EQ(r.out, "2305843005992468481\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
