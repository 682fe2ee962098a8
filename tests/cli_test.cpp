// Runs the built binary as a process: bytes in, bytes and exit status out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "reference.hpp"

namespace {

struct run_result {
    std::string out, err;
    int status = -1;  // exit status, or 128 + signal
    // What standard output held when the later bytes were sent (or when the
    // child ended, if it ended before that).
    std::string out_before_later = {};
};

enum class stream_setup { pipe, closed, dev_full, file };

struct run_options {
    std::string input = {};
    bool endless = false;  // after input, keep feeding filler until the child exits
    std::string filler = "7 ";
    // Sent once the input is in the pipe and a quiet spell has passed with
    // the pipe open; what the child printed meanwhile is kept.
    std::optional<std::string> later = std::nullopt;
    bool hold_open = false;  // once everything is sent, keep the pipe open and send no more
    stream_setup in = stream_setup::pipe, out = stream_setup::pipe;
    std::optional<rlim_t> address_space = std::nullopt;
    std::vector<std::string> args = {};
    off_t file_size = 0;         // a file input is extended with a hole to this size
    int file = -1;               // a file input is this open file rather than one made of input
    off_t file_offset = 0;       // and read from here on, as after `head -c N >/dev/null`
    std::vector<int> cpus = {};  // the only CPUs the child may run on; empty: as this process
};

// How long the child is given to answer too early before the later bytes go.
// Nothing is timed: a slow machine can only make the check weaker.
constexpr std::chrono::milliseconds quiet_spell{300};

// What the child says when the program cannot be started at all.
constexpr std::string_view exec_failed = "cli_test: cannot execute the program\n";

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

run_result run(const run_options& o) {
    assert(!o.endless || !o.filler.empty());
    std::signal(SIGPIPE, SIG_IGN);  // the child may stop reading at any time
    // The endless tail: whole copies of the filler, so that sending it over
    // and over keeps the pattern.
    std::string tail;
    while (o.endless && tail.size() < std::size_t{1} << 16) tail += o.filler;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        if (o.in == stream_setup::pipe) {
            dup2(in[0], 0);
        } else if (o.in == stream_setup::file) {
            int fd = o.file;
            if (fd < 0) {
                FILE* f = tmpfile();
                fwrite(o.input.data(), 1, o.input.size(), f);
                fflush(f);
                fd = fileno(f);
            }
            if (o.file_size > 0 && ftruncate(fd, o.file_size) != 0) _exit(126);
            lseek(fd, o.file_offset, SEEK_SET);
            dup2(fd, 0);
            if (fd != 0) close(fd);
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
        if (!o.cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : o.cpus) CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
        }
        if (o.address_space) {
            const rlimit lim{*o.address_space, *o.address_space};
            setrlimit(RLIMIT_AS, &lim);
        }
        std::vector<char*> argv{const_cast<char*>(OVERLAPS_BINARY)};
        for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(OVERLAPS_BINARY, argv.data());
        (void)!write(2, exec_failed.data(), exec_failed.size());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    set_nonblocking(in[1]);
    set_nonblocking(out[0]);
    set_nonblocking(err[0]);

    run_result r;
    std::string_view pending = o.in == stream_setup::pipe ? o.input : std::string_view();
    bool later_sent = !o.later;
    std::optional<std::chrono::steady_clock::time_point> quiet_since;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool in_open = true, out_open = true, err_open = true;
    const auto close_in = [&] {
        close(in[1]);
        in_open = false;
    };
    if (o.in != stream_setup::pipe) close_in();
    while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
        if (in_open && pending.empty()) {
            // All sent so far: wait out the quiet spell before the later
            // bytes, then the endless tail, then hold the pipe or close it.
            const auto now = std::chrono::steady_clock::now();
            if (!later_sent) {
                if (!quiet_since) quiet_since = now;
                if (now - *quiet_since >= quiet_spell) {
                    r.out_before_later = r.out;
                    pending = *o.later;
                    later_sent = true;
                }
            }
            if (later_sent && pending.empty()) {
                if (o.endless)
                    pending = tail;
                else if (!o.hold_open)
                    close_in();
            }
        }
        const bool sending = in_open && !pending.empty();
        pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                         {err_open ? err[0] : -1, POLLIN, 0},
                         {sending ? in[1] : -1, POLLOUT, 0}};
        poll(fds, 3, 50);
        char buf[1 << 16];
        for (auto [fd, open, text] :
             {std::tuple{out[0], &out_open, &r.out}, std::tuple{err[0], &err_open, &r.err}}) {
            if (!*open) continue;
            const ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0)
                text->append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EAGAIN)
                *open = false;
        }
        if (sending) {
            const ssize_t put = write(in[1], pending.data(), pending.size());
            if (put > 0)
                pending.remove_prefix(static_cast<std::size_t>(put));
            else if (put < 0 && errno != EAGAIN)
                close_in();
        }
    }
    if (!later_sent) r.out_before_later = r.out;
    if (in_open) close(in[1]);
    close(out[0]);
    close(err[0]);
    if (out_open || err_open) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// An input written once to a temporary file, for many runs to read.
class input_file {
public:
    explicit input_file(std::string_view text) : f_(tmpfile()) {
        if (f_ == nullptr || fwrite(text.data(), 1, text.size(), f_) != text.size() || fflush(f_))
            throw std::runtime_error("cannot write the input file");
    }
    ~input_file() { fclose(f_); }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    int fd() const { return fileno(f_); }

private:
    FILE* f_;
};

// The answer on standard output, nothing on standard error, status 0.
void expect_answer(const run_result& r, const std::string& out) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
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
        expect_answer(r, c.out);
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
    // The reason in the C library's own words, which this process, in the
    // same "C" locale as the program, reads the same: "No space left on
    // device" and "Bad file descriptor" with glibc.
    const auto message = [](int err) {
        return std::string("overlaps: write error: ") + std::strerror(err) + "\n";
    };
    const run_result full = run({.input = "1 0 0 1 1", .out = stream_setup::dev_full});
    EXPECT_EQ(full.err, message(ENOSPC));
    EXPECT_EQ(full.status, 1);
    const run_result closed = run({.input = "1 0 0 1 1", .out = stream_setup::closed});
    EXPECT_EQ(closed.err, message(EBADF));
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
    // A 1 GiB file could hold more rectangles than 256 MiB can store, so
    // the room the reader takes must follow what it reads, not the file's
    // size. The hole after the count reads as NUL bytes, which end the input.
    const run_result r = run({.input = "2147483647 ",
                              .in = stream_setup::file,
                              .address_space = rlim_t{256} << 20,
                              .file_size = off_t{1} << 30});
    EXPECT_EQ(r.out, "2305843005992468481\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Inputs made in the test, with the answers they must give.

void append_number(std::string& s, std::int64_t v) {
    char buf[24];
    s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void add(tables& t, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    t.a.push_back(a);
    t.b.push_back(b);
    t.c.push_back(c);
    t.d.push_back(d);
}

// k rectangles whose lower corners are uniform over a square, [corner_lo,
// corner_hi] on both axes, and whose sides are uniform in [side_lo, side_hi]:
// a negative side makes the rectangle empty.
input_rectangles random_rectangles(std::uint64_t seed, std::size_t k, std::int32_t corner_lo,
                                   std::int32_t corner_hi, std::int32_t side_lo,
                                   std::int32_t side_hi) {
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<std::int32_t> corner(corner_lo, corner_hi),
        side(side_lo, side_hi);
    input_rectangles in;
    in.k = static_cast<std::int32_t>(k);
    for (std::size_t i = 0; i < k; ++i) {
        const std::int32_t a = corner(gen), b = corner(gen);
        add(in.t, a, b, a + side(gen), b + side(gen));
    }
    return in;
}

// k rectangles of sides -100 to 2000, their lower corners scattered over a
// square from -spread to spread: nearly one in ten is empty, and by default
// each meets a few others and the bounds are too far apart for the grid
// count.
input_rectangles scattered(std::uint64_t seed, std::size_t k, std::int32_t spread = 1000000) {
    return random_rectangles(seed, k, -spread, spread, -100, 2000);
}

// k rectangles on a board of 160 by 160: they touch, nest and repeat, and one
// in eight is empty.
input_rectangles crowded(std::uint64_t seed, std::size_t k) {
    return random_rectangles(seed, k, -60, 60, -3, 40);
}

// The input's text: the count, then one rectangle a line.
std::string text_of(const input_rectangles& in) {
    const tables& t = in.t;
    std::string s;
    append_number(s, in.k);
    s += '\n';
    for (std::size_t i = 0; i < t.stored(); ++i) {
        for (std::int32_t v : {t.a[i], t.b[i], t.c[i], t.d[i]}) {
            append_number(s, v);
            s += ' ';
        }
        s.back() = '\n';
    }
    return s;
}

// The same input with every number padded: up to a kilobyte of mixed
// whitespace after it, and now and then a plus sign or a run of leading
// zeros before it. A couple of thousand rectangles then pass the first
// megabyte, which is read before the threads start, and numbers fall across
// buffer boundaries of every kind.
std::string padded_text_of(const input_rectangles& in, std::uint64_t seed) {
    const tables& t = in.t;
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<int> one_in_eight(0, 7), zeros(1, 40), spaces(1, 1000);
    const std::string_view space = " \t\n\v\f\r";
    std::string s;
    const auto put = [&](std::int64_t v) {
        if (v < 0) s += '-';
        if (v >= 0 && one_in_eight(gen) == 0) s += '+';
        if (one_in_eight(gen) == 0) s.append(static_cast<std::size_t>(zeros(gen)), '0');
        append_number(s, v < 0 ? -v : v);
        for (int n = spaces(gen); n > 0; --n) s += space[gen() % space.size()];
    };
    put(in.k);
    for (std::size_t i = 0; i < t.stored(); ++i)
        for (std::int32_t v : {t.a[i], t.b[i], t.c[i], t.d[i]}) put(v);
    return s;
}

// The pair count by the definition, every pair tested: closed rectangles
// overlap when they share a point on both axes. Every rectangle is stored.
std::int64_t pairs_by_definition(const tables& t) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < t.stored(); ++i)
        for (std::size_t j = i + 1; j < t.stored(); ++j)
            n += std::max(t.a[i], t.a[j]) <= std::min(t.c[i], t.c[j]) &&
                 std::max(t.b[i], t.b[j]) <= std::min(t.d[i], t.d[j]);
    return n;
}

// The pair count of t's stored rectangles by the definition, as in
// pairs_by_definition, but testing only the pairs that can meet. Two
// rectangles at most 2000 on a side meet only when their lower corners are
// within 2000 of each other on both axes, so in the same or neighbouring
// cells of a grid of side 4096: each cell's are tested against each other
// and against those of four of its eight neighbours (the one above and the
// three to the right), so that every pair of cells is taken once. Every
// larger rectangle is tested against all the others. Quick for many small
// rectangles spread out and a few large ones.
std::int64_t pairs_nearby(const tables& t) {
    const auto meet = [&](std::size_t i, std::size_t j) {
        return std::max(t.a[i], t.a[j]) <= std::min(t.c[i], t.c[j]) &&
               std::max(t.b[i], t.b[j]) <= std::min(t.d[i], t.d[j]);
    };
    // A small rectangle is placed by its cell's column and row, 20 bits
    // each in fields of 21 (so that the next row or column stays clear of
    // the others), then its index in 22 bits: sorted, a cell's rectangles
    // are together.
    constexpr int index_bits = 22;
    assert(t.stored() < std::size_t{1} << index_bits);
    const auto key = [](std::int64_t x, std::int64_t y) {
        return static_cast<std::uint64_t>((x << 21) + y) << index_bits;
    };
    const auto index = [](std::uint64_t placed) {
        return static_cast<std::size_t>(placed & ((std::uint64_t{1} << index_bits) - 1));
    };
    std::vector<std::uint64_t> small;
    std::vector<std::size_t> large;
    for (std::size_t i = 0; i < t.stored(); ++i) {
        if (std::int64_t{t.c[i]} - t.a[i] <= 2000 && std::int64_t{t.d[i]} - t.b[i] <= 2000)
            small.push_back(key((t.a[i] >> 12) + (1 << 19), (t.b[i] >> 12) + (1 << 19)) | i);
        else
            large.push_back(i);
    }
    std::sort(small.begin(), small.end());
    const auto cell_start = [&](std::int64_t x, std::int64_t y) {
        return std::lower_bound(small.begin(), small.end(), key(x, y));
    };
    std::int64_t n = 0;
    for (auto here = small.begin(); here != small.end();) {
        const auto x = static_cast<std::int64_t>(*here >> (index_bits + 21));
        const auto y = static_cast<std::int64_t>(*here >> index_bits & ((1 << 21) - 1));
        const auto end = cell_start(x, y + 1);
        for (auto p = here; p != end; ++p)
            for (auto q = p + 1; q != end; ++q) n += meet(index(*p), index(*q));
        for (const auto& [dx, dy] : {std::pair{0, 1}, {1, -1}, {1, 0}, {1, 1}}) {
            const auto from = cell_start(x + dx, y + dy), to = cell_start(x + dx, y + dy + 1);
            for (auto p = here; p != end; ++p)
                for (auto q = from; q != to; ++q) n += meet(index(*p), index(*q));
        }
        here = end;
    }
    for (std::size_t l = 0; l < large.size(); ++l) {
        for (std::uint64_t placed : small) n += meet(large[l], index(placed));
        for (std::size_t m = l + 1; m < large.size(); ++m) n += meet(large[l], large[m]);
    }
    return n;
}

// The answer line for the input. The rectangles announced but not read,
// each the point (0, 0), are counted apart, so that a count of 2147483647
// costs nothing: every pair of them, and each with every stored rectangle
// that holds the origin.
std::string answer_for(const input_rectangles& in) {
    const tables& t = in.t;
    const std::int64_t unread = in.unread();
    std::int64_t holding_origin = 0;
    for (std::size_t i = 0; i < t.stored(); ++i)
        holding_origin += t.a[i] <= 0 && 0 <= t.c[i] && t.b[i] <= 0 && 0 <= t.d[i];
    const std::int64_t n = pairs_nearby(t) + unread * holding_origin + unread * (unread - 1) / 2;
    return std::to_string(n) + "\n";
}

// The CPUs this process may run on.
std::vector<int> usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// A run under a memory limit ends in one of two ways: the answer, or the
// message and status 1 with nothing on standard output.
void expect_answer_or_out_of_memory(const run_result& r, const std::string& answer) {
    if (r.status == 0) {
        EXPECT_EQ(r.out, answer);
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "overlaps: out of memory\n");
    }
}

// text with its last character, a newline, replaced by end.
std::string ended_by(std::string text, char end) {
    text.back() = end;
    return text;
}

TEST(Cli, AnswersOnceTheLastNumberEndsThoughThePipeStaysOpen) {
    // Many enough that the threads read past the first megabyte, one of
    // them reading ahead.
    const input_rectangles many = scattered(11, 300000);
    const struct {
        const char* name;
        std::string input;
        std::string out;
    } cases[] = {
        {"few", "2 0 0 1 30 0 20 1 20\n", "1\n"},
        {"few_ended_by_a_tab", "2 0 0 1 30 0 20 1 20\t", "1\n"},
        {"many", text_of(many), answer_for(many)},
        // Any character that cannot go on a number ends it, whitespace or not.
        {"many_ended_by_a_letter", ended_by(text_of(many), 'x'), answer_for(many)},
        {"many_ended_by_a_point", ended_by(text_of(many), '.'), answer_for(many)},
        {"many_ended_by_a_minus", ended_by(text_of(many), '-'), answer_for(many)},
        {"many_ended_by_a_plus", ended_by(text_of(many), '+'), answer_for(many)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run({.input = c.input, .hold_open = true});
        expect_answer(r, c.out);
    }
}

TEST(Cli, WaitsForTheLastNumberToEnd) {
    // In both inputs the last rectangle reaches up from 20 to its last
    // number: empty while that is 2, it meets others once later digits make
    // it 20 or 2000000.
    const std::string few = "2 0 0 1 30 0 20 1 2";
    input_rectangles band = scattered(12, 300000);
    band.t.a.back() = -2000000, band.t.b.back() = 20, band.t.c.back() = 2000000;
    band.t.d.back() = 2;
    std::string many = text_of(band);
    many.pop_back();  // nothing after the last number
    const std::string many_empty = answer_for(band);
    band.t.d.back() = 2000000;
    const std::string many_band = answer_for(band);
    const struct {
        const char* name;
        const std::string& input;
        std::string later, out;
        bool hold_open;
    } cases[] = {
        {"few_then_a_space", few, " ", "0\n", true},
        {"few_then_more_digits", few, "0\n", "1\n", true},
        {"few_then_the_end", few, "", "0\n", false},
        {"many_then_a_space", many, " ", many_empty, true},
        {"many_then_more_digits", many, "000000\n", many_band, true},
        {"many_then_the_end", many, "", many_empty, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run({.input = c.input, .later = c.later, .hold_open = c.hold_open});
        EXPECT_EQ(r.out_before_later, "");
        expect_answer(r, c.out);
    }
}

TEST(Cli, ReadsAFileFromWhereItsOffsetStands) {
    // As in `{ head -c 3 >/dev/null; overlaps; } < file`. Read, the three
    // bytes before the offset would end the input at once.
    const input_rectangles many = scattered(21, 300000);
    const struct {
        const char* name;
        std::string body, out;
    } cases[] = {
        {"few", "2 0 0 1 1 1 1 2 2", "1\n"},
        {"many", text_of(many), answer_for(many)},
        {"nothing_after_the_offset", "", "0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result piped = run({.input = c.body});
        EXPECT_EQ(piped.out, c.out);
        const run_result r =
            run({.input = "xx " + c.body, .in = stream_setup::file, .file_offset = 3});
        expect_answer(r, piped.out);
    }
}

TEST(Cli, UnderAMemoryLimitAFileAnswersWheneverAPipeDoes) {
#ifdef OVERLAPS_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
    // A million rectangles, and as many more announced as a count can say.
    input_rectangles in = scattered(31, 1000000);
    in.k = 2147483647;
    const std::string input = text_of(in), want = answer_for(in);
    const input_file file(input);
    // Up from below the smallest footprint to well past it. Each thread's
    // stack and buffers add to it, so the span ends 160 MiB past where a
    // pipe first answers, wherever that is on this machine.
    std::optional<rlim_t> first_answer;
    for (rlim_t mib = 40; !first_answer || mib <= *first_answer + 160; mib += 8) {
        ASSERT_LT(mib, rlim_t{4096}) << "a pipe never answered";
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const run_result piped = run({.input = input, .address_space = mib << 20});
        const run_result from_file =
            run({.in = stream_setup::file, .address_space = mib << 20, .file = file.fd()});
        {
            SCOPED_TRACE("pipe");
            expect_answer_or_out_of_memory(piped, want);
        }
        {
            SCOPED_TRACE("file");
            expect_answer_or_out_of_memory(from_file, want);
        }
        if (piped.status == 0) {
            if (!first_answer) first_answer = mib;
            EXPECT_EQ(from_file.out, want) << "a pipe answered under this limit";
        }
    }
}

TEST(Cli, StartsOrSaysWhyNotUnderTheSmallestMemoryLimits) {
#ifdef OVERLAPS_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
    // Up from where not even the shared libraries fit to where it answers:
    // on the way, the message or the loader's own refusal, never an abort.
    for (rlim_t limit = rlim_t{4} << 20;; limit += rlim_t{64} << 10) {
        ASSERT_LT(limit, rlim_t{64} << 20) << "never answered";
        SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
        int answered = 0;
        for (stream_setup in : {stream_setup::pipe, stream_setup::file}) {
            SCOPED_TRACE(in == stream_setup::pipe ? "pipe" : "file");
            const run_result r =
                run({.input = "2 0 0 1 1 1 1 2 2", .in = in, .address_space = limit});
            if (r.status == 127) {
                // The program never exits 127: this is the loader, or exec,
                // refusing before main, in words that vary by machine.
                EXPECT_EQ(r.out, "");
                EXPECT_FALSE(r.err.starts_with("overlaps: ")) << r.err;
            } else {
                expect_answer_or_out_of_memory(r, "1\n");
            }
            answered += r.status == 0;
        }
        if (answered == 2) break;
    }
}

TEST(Cli, AnswersBeforeAnEndlessTailEnds) {
    // Past the first megabyte, where the read-ahead threads take over.
    input_rectangles digits_last = scattered(41, 200000);
    ++digits_last.k;  // the endless run is the next rectangle's first number
    const input_rectangles complete = scattered(42, 200000);
    const struct {
        const char* name;
        std::string input, filler, out;
    } cases[] = {
        // A run of digits that never ends is out of range from its eleventh
        // significant digit, which ends the input; what is not read is 0.
        {"digits_as_the_count", "", "1", "0\n"},
        {"digits_as_a_first_number", "2 0 0 1 1 ", "1", "1\n"},      // the point (0, 0)
        {"digits_as_a_third_number", "2 0 0 5 5 1 1 ", "1", "0\n"},  // (1, 1, 0, 0): empty
        {"digits_after_a_sign", "2 0 0 1 1 -", "1", "1\n"},
        {"digits_after_leading_zeros", "2 0 0 1 1 000", "1", "1\n"},
        {"digits_after_many_numbers", text_of(digits_last), "1", answer_for(digits_last)},
        // Numbers that never end, after the last one needed.
        {"sevens_after_many_numbers", text_of(complete), "7 ", answer_for(complete)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run({.input = c.input, .endless = true, .filler = c.filler});
        expect_answer(r, c.out);
    }
}

TEST(Cli, ALongRunOfLeadingZerosIsOneNumber) {
    // (5, 0, 9, 9) meets (5, 0, 6, 1) and (7, 7, 8, 8), which are apart: 2
    // pairs only when the zeros and the 5 make one number.
    const std::string three = "5 0 9 9  5 0 6 1  7 7 8 8";
    input_rectangles before = scattered(43, 200000);
    before.k += 3;
    const std::string many = text_of(before);
    add(before.t, 5, 0, 9, 9);
    add(before.t, 5, 0, 6, 1);
    add(before.t, 7, 7, 8, 8);
    const std::string many_answer = answer_for(before);
    const struct {
        const char* name;
        std::string input, out;
    } cases[] = {
        {"first", "3 " + std::string(5 << 20, '0') + three, "2\n"},
        {"after_many_numbers", many + std::string(5 << 20, '0') + three, many_answer},
        // shorter than the part a thread parses: within one or across two
        {"shorter_after_many_numbers", many + std::string(200000, '0') + three, many_answer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (stream_setup in : {stream_setup::pipe, stream_setup::file}) {
            SCOPED_TRACE(in == stream_setup::pipe ? "pipe" : "file");
            const run_result r = run({.input = c.input, .in = in});
            expect_answer(r, c.out);
        }
    }
}

TEST(Cli, ReportsRunningOutOfMemoryWhileReadingOnEveryThread) {
#ifdef OVERLAPS_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#endif
    // Two million rectangles take 64 MB at the peak of the count: the
    // smaller limits let the program start its threads but not finish.
    const input_rectangles in = scattered(51, 2000000);
    const input_file file(text_of(in));
    const std::string want = answer_for(in);
    int out_of_memory = 0;
    for (rlim_t mib = 16; mib <= 128; mib += 16) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const run_result r =
            run({.in = stream_setup::file, .address_space = mib << 20, .file = file.fd()});
        expect_answer_or_out_of_memory(r, want);
        out_of_memory += r.status == 1;
    }
    EXPECT_GT(out_of_memory, 0);
}

TEST(Cli, GivesTheSameAnswerOnAnyCpus) {
    const std::vector<int> all = usable_cpus();
    ASSERT_FALSE(all.empty());
    std::vector<std::vector<int>> cpu_sets = {{all[0]}};
    if (all.size() > 1) cpu_sets.push_back({all[0], all[1]});
    cpu_sets.push_back({});  // every CPU this test may use
    const input_rectangles crowd = crowded(61, 2000), scatter = scattered(62, 300000),
                           packed = crowded(63, 300000);
    // The large inputs' answers come from the count of nearby pairs: here
    // it meets the definition where rectangles crowd across many cells.
    const tables close = scattered(65, 3000, 10000).t;
    ASSERT_EQ(pairs_nearby(close), pairs_by_definition(close));
    const struct {
        const char* name;
        std::string input, out;
    } cases[] = {
        {"padded_crowd", padded_text_of(crowd, 64),
         std::to_string(pairs_by_definition(crowd.t)) + "\n"},
        {"scattered", text_of(scatter), answer_for(scatter)},
        {"packed", text_of(packed), std::to_string(reference::count_by_sweep(packed.t)) + "\n"},
    };
    ASSERT_GT(cases[0].input.size(), std::size_t{2} << 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<int>& cpus : cpu_sets) {
            SCOPED_TRACE(std::to_string(cpus.empty() ? all.size() : cpus.size()) + " CPUs");
            for (stream_setup in : {stream_setup::pipe, stream_setup::file}) {
                SCOPED_TRACE(in == stream_setup::pipe ? "pipe" : "file");
                const run_result r = run({.input = c.input, .in = in, .cpus = cpus});
                expect_answer(r, c.out);
            }
        }
    }
}

}  // namespace
