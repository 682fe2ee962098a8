// Times one count of boxes already in memory: the library's, in each of its
// coordinate types, and where they are built, the peers' (CGAL's box
// intersection, a Boost.Geometry R-tree) on the same boxes.
//
//   library_bench MODE FILE [THREADS]
//
// FILE is an input of bench/generate; its boxes are read and laid out for
// MODE first, and only the count is timed. Prints SECONDS<TAB>COUNT.
// THREADS is the library's thread count, else OVERLAPS_THREADS from the
// environment, else 0: every CPU the process may run on. The peers run on
// one thread whatever it says.
//
//   int32, int64, double   the library's self count, the integer values
//   fractions              the same in double as v * 0.37 + 0.1: the same
//                          order, so the same count, on values that are not
//                          integers
//   between                int32, the first half of the boxes against the
//                          second half
//   between_fractions      the same on the fractions
//   cgal, cgal_between     box_self_intersection_d / box_intersection_d on
//                          closed Box_d<double, 2>, counting the reported
//                          pairs; the call alone is timed
//   rtree, rtree_between   a packed R-tree, queried once per box; the tree's
//                          construction and the queries are timed
//   half_open              int32, the boxes read half-open
//   each, each_fractions,  the count for every box (int32, fractions,
//   each_half_open         half-open int32); half the counts' sum is printed
//   each_between           int32, the count for every box of the first half
//                          against the second half; their sum is printed
//   cgal_each, rtree_each  the peers' count for every box: a tally per box
//                          in CGAL's callback, one R-tree query per box
//   pairs, pairs_between   int32, every pair listed into a vector (whole, or
//                          the first half against the second); the pairs'
//                          number is printed
//   list_pairs             int32, the pairs handed to a sink in blocks of
//                          2^16, which only counts them
//   cgal_pairs             box_self_intersection_d calling back into a
//                          std::vector of index pairs, as they come
//
// A peer that is not built here exits with status 2.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "overlaps/overlaps.hpp"
#include "peer_input.hpp"

#ifdef OVERLAPS_BENCH_CGAL
#include <CGAL/Box_intersection_d/Box_d.h>
#include <CGAL/box_intersection_d.h>
#endif
#ifdef OVERLAPS_BENCH_RTREE
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#endif

namespace {

using input = std::vector<std::array<std::int32_t, 4>>;

struct result {
    double seconds;
    std::int64_t count;
};

// The process's resident memory now (VmRSS) or at its peak (VmHWM), in
// kibibytes, from /proc/self/status; 0 where there is none.
long memory_kib(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long kib = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0) kib = std::atol(line + length + 1);
    std::fclose(status);
    return kib;
}

// Runs count once and times it alone. With OVERLAPS_BENCH_PEAK set, also
// writes to standard error how far the count took the process's resident
// memory above what it held before (Linux: the peak is reset first).
result timed(const std::function<std::int64_t()>& count) {
    const bool peak = std::getenv("OVERLAPS_BENCH_PEAK") != nullptr;
    long before = 0;
    if (peak) {
        if (std::FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", reset);
            std::fclose(reset);
        }
        before = memory_kib("VmRSS");
    }
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t n = count();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (peak) std::fprintf(stderr, "peak above the boxes: %ld KiB\n", memory_kib("VmHWM") - before);
    return {took.count(), n};
}

// The boxes in type T, each value v as make(v).
template <class T, class Make>
std::vector<overlaps::box<T>> convert(const input& in, std::size_t first, std::size_t last,
                                      Make make) {
    std::vector<overlaps::box<T>> out;
    out.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        const auto& r = in[i];
        out.push_back({make(r[0]), make(r[1]), make(r[2]), make(r[3])});
    }
    return out;
}

template <class T>
T exact(std::int32_t v) {
    return static_cast<T>(v);
}

// Strictly increasing in v, and never an integer, so the order and the
// ties, and so the count, stay those of the integers.
double fraction(std::int32_t v) { return static_cast<double>(v) * 0.37 + 0.1; }

template <class T, class Make>
result library_self(const input& in, unsigned threads, Make make) {
    const auto boxes = convert<T>(in, 0, in.size(), make);
    return timed([&] { return overlaps::count_pairs(boxes, threads); });
}

template <class T, class Make>
result library_between(const input& in, unsigned threads, Make make) {
    const std::size_t half = in.size() / 2;
    const auto a = convert<T>(in, 0, half, make), b = convert<T>(in, half, in.size(), make);
    return timed([&] { return overlaps::count_pairs_between(a, b, threads); });
}

// The options of a count on threads, of closed or half-open boxes.
overlaps::options options_for(unsigned threads, overlaps::topology topology) {
    overlaps::options opts;
    opts.threads = threads;
    opts.topology = topology;
    return opts;
}

std::int64_t sum(const std::vector<std::int64_t>& counts) {
    std::int64_t n = 0;
    for (const std::int64_t c : counts) n += c;
    return n;
}

template <class T, class Make>
result library_half_open(const input& in, unsigned threads, Make make) {
    const auto boxes = convert<T>(in, 0, in.size(), make);
    return timed([&] {
        return overlaps::count_pairs(boxes, options_for(threads, overlaps::topology::half_open));
    });
}

// The counts for every box; half their sum, the pairs, is printed.
template <class T, class Make>
result library_each(const input& in, unsigned threads, Make make, overlaps::topology topology) {
    const auto boxes = convert<T>(in, 0, in.size(), make);
    std::vector<std::int64_t> counts(boxes.size());
    const result r = timed([&] {
        overlaps::count_each(boxes, counts, options_for(threads, topology));
        return std::int64_t{0};
    });
    return {r.seconds, sum(counts) / 2};
}

// The counts for every box of the first half against the second half;
// their sum is printed.
template <class T, class Make>
result library_each_between(const input& in, unsigned threads, Make make) {
    const std::size_t half = in.size() / 2;
    const auto a = convert<T>(in, 0, half, make), b = convert<T>(in, half, in.size(), make);
    std::vector<std::int64_t> counts(a.size());
    const result r = timed([&] {
        overlaps::count_each_between(a, b, counts, threads);
        return std::int64_t{0};
    });
    return {r.seconds, sum(counts)};
}

// Every pair listed; their number is printed.
template <class T, class Make>
result library_pairs(const input& in, unsigned threads, Make make) {
    const auto boxes = convert<T>(in, 0, in.size(), make);
    return timed([&] {
        return static_cast<std::int64_t>(
            overlaps::pairs(boxes, options_for(threads, overlaps::topology::closed)).size());
    });
}

template <class T, class Make>
result library_pairs_between(const input& in, unsigned threads, Make make) {
    const std::size_t half = in.size() / 2;
    const auto a = convert<T>(in, 0, half, make), b = convert<T>(in, half, in.size(), make);
    return timed([&] {
        return static_cast<std::int64_t>(
            overlaps::pairs_between(a, b, options_for(threads, overlaps::topology::closed)).size());
    });
}

// The pairs in blocks, each only counted.
template <class T, class Make>
result library_list_pairs(const input& in, unsigned threads, Make make) {
    const auto boxes = convert<T>(in, 0, in.size(), make);
    return timed([&] {
        std::int64_t n = 0;
        overlaps::list_pairs(
            boxes,
            [&n](std::span<const overlaps::pair> block) {
                n += static_cast<std::int64_t>(block.size());
                return true;
            },
            options_for(threads, overlaps::topology::closed));
        return n;
    });
}

#ifdef OVERLAPS_BENCH_CGAL
using cgal_box = CGAL::Box_intersection_d::Box_d<double, 2>;

// double holds every 32-bit bound exactly; CGAL keeps its own sentinels
// outside them.
std::vector<cgal_box> cgal_boxes(const input& in, std::size_t first, std::size_t last) {
    std::vector<cgal_box> out;
    out.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        const auto& r = in[i];
        double lo[2] = {double(r[0]), double(r[1])}, hi[2] = {double(r[2]), double(r[3])};
        out.emplace_back(lo, hi);
    }
    return out;
}

result cgal_self(const input& in) {
    auto boxes = cgal_boxes(in, 0, in.size());
    return timed([&] {
        std::int64_t n = 0;
        CGAL::box_self_intersection_d(
            boxes.begin(), boxes.end(), [&n](const cgal_box&, const cgal_box&) { ++n; },
            std::ptrdiff_t{10}, CGAL::Box_intersection_d::CLOSED);
        return n;
    });
}

result cgal_between(const input& in) {
    const std::size_t half = in.size() / 2;
    auto a = cgal_boxes(in, 0, half), b = cgal_boxes(in, half, in.size());
    return timed([&] {
        std::int64_t n = 0;
        CGAL::box_intersection_d(
            a.begin(), a.end(), b.begin(), b.end(), [&n](const cgal_box&, const cgal_box&) { ++n; },
            std::ptrdiff_t{10}, CGAL::Box_intersection_d::CLOSED,
            CGAL::Box_intersection_d::BIPARTITE);
        return n;
    });
}

// Every pair reported, as the indices of its two boxes, the lower first,
// into a vector in the order they come.
result cgal_pairs(const input& in) {
    auto boxes = cgal_boxes(in, 0, in.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    return timed([&] {
        const std::size_t first = boxes.empty() ? 0 : boxes.front().id();
        CGAL::box_self_intersection_d(
            boxes.begin(), boxes.end(),
            [&](const cgal_box& p, const cgal_box& q) {
                const auto i = static_cast<std::int64_t>(p.id() - first),
                           j = static_cast<std::int64_t>(q.id() - first);
                out.emplace_back(std::min(i, j), std::max(i, j));
            },
            std::ptrdiff_t{10}, CGAL::Box_intersection_d::CLOSED);
        return static_cast<std::int64_t>(out.size());
    });
}

// A tally per box from the pairs reported; the boxes' ids are consecutive.
result cgal_each(const input& in) {
    auto boxes = cgal_boxes(in, 0, in.size());
    std::vector<std::int64_t> counts(boxes.size());
    const result r = timed([&] {
        const std::size_t first = boxes.empty() ? 0 : boxes.front().id();
        CGAL::box_self_intersection_d(
            boxes.begin(), boxes.end(),
            [&](const cgal_box& p, const cgal_box& q) {
                ++counts[p.id() - first];
                ++counts[q.id() - first];
            },
            std::ptrdiff_t{10}, CGAL::Box_intersection_d::CLOSED);
        return std::int64_t{0};
    });
    return {r.seconds, sum(counts) / 2};
}
#endif

#ifdef OVERLAPS_BENCH_RTREE
namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using rtree_point = bg::model::point<std::int64_t, 2, bg::cs::cartesian>;
using rtree_box = bg::model::box<rtree_point>;
using rtree = bgi::rtree<rtree_box, bgi::rstar<16>>;

std::vector<rtree_box> rtree_boxes(const input& in, std::size_t first, std::size_t last) {
    std::vector<rtree_box> out;
    out.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        const auto& r = in[i];
        out.emplace_back(rtree_point(r[0], r[1]), rtree_point(r[2], r[3]));
    }
    return out;
}

// An output iterator that only counts what the query gives it.
struct counter {
    std::int64_t* n;
    counter& operator*() { return *this; }
    counter& operator++() { return *this; }
    counter& operator++(int) { return *this; }
    counter& operator=(const rtree_box&) {
        ++*n;
        return *this;
    }
};

// How many boxes of the tree each of queries meets (closed: touching
// counts), summed.
std::int64_t rtree_hits(const std::vector<rtree_box>& indexed,
                        const std::vector<rtree_box>& queries) {
    const rtree tree(indexed.begin(), indexed.end());
    std::int64_t hits = 0;
    for (const rtree_box& q : queries) tree.query(bgi::intersects(q), counter{&hits});
    return hits;
}

result rtree_self(const input& in) {
    const auto boxes = rtree_boxes(in, 0, in.size());
    // Every box meets itself, and each pair is met from both ends.
    return timed(
        [&] { return (rtree_hits(boxes, boxes) - static_cast<std::int64_t>(boxes.size())) / 2; });
}

result rtree_between(const input& in) {
    const std::size_t half = in.size() / 2;
    const auto a = rtree_boxes(in, 0, half), b = rtree_boxes(in, half, in.size());
    return timed([&] { return rtree_hits(b, a); });
}

// Each box's count from its own query, itself aside.
result rtree_each(const input& in) {
    const auto boxes = rtree_boxes(in, 0, in.size());
    std::vector<std::int64_t> counts(boxes.size());
    const result r = timed([&] {
        const rtree tree(boxes.begin(), boxes.end());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            std::int64_t hits = -1;
            tree.query(bgi::intersects(boxes[i]), counter{&hits});
            counts[i] = hits;
        }
        return std::int64_t{0};
    });
    return {r.seconds, sum(counts) / 2};
}
#endif

[[noreturn, maybe_unused]] void not_built(const char* mode, const char* peer) {
    std::fprintf(stderr, "library_bench: %s: %s was not found when this was built\n", mode, peer);
    std::exit(2);
}

int usage() {
    std::fprintf(stderr,
                 "usage: library_bench MODE FILE [THREADS]\n"
                 "  MODE: int32 int64 double fractions between between_fractions half_open\n"
                 "        each each_fractions each_between each_half_open\n"
                 "        cgal cgal_between cgal_each rtree rtree_between rtree_each\n"
                 "        pairs pairs_between list_pairs cgal_pairs\n");
    return 2;
}

// A thread count as the library takes it, or false if text is not one.
bool parse_threads(const char* text, unsigned& threads) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || *text == '-' || errno != 0 || v > 1u << 16) return false;
    threads = static_cast<unsigned>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) return usage();
    const std::string mode = argv[1];
    unsigned threads = 0;
    const char* thread_text = argc > 3 ? argv[3] : std::getenv("OVERLAPS_THREADS");
    if (thread_text && *thread_text && !parse_threads(thread_text, threads)) {
        std::fprintf(stderr, "library_bench: not a thread count: '%s'\n", thread_text);
        return 2;
    }

    std::function<result(const input&)> run;
    if (mode == "int32")
        run = [&](const input& in) {
            return library_self<std::int32_t>(in, threads, exact<std::int32_t>);
        };
    else if (mode == "int64")
        run = [&](const input& in) {
            return library_self<std::int64_t>(in, threads, exact<std::int64_t>);
        };
    else if (mode == "double")
        run = [&](const input& in) { return library_self<double>(in, threads, exact<double>); };
    else if (mode == "fractions")
        run = [&](const input& in) { return library_self<double>(in, threads, fraction); };
    else if (mode == "between")
        run = [&](const input& in) {
            return library_between<std::int32_t>(in, threads, exact<std::int32_t>);
        };
    else if (mode == "between_fractions")
        run = [&](const input& in) { return library_between<double>(in, threads, fraction); };
    else if (mode == "half_open")
        run = [&](const input& in) {
            return library_half_open<std::int32_t>(in, threads, exact<std::int32_t>);
        };
    else if (mode == "each" || mode == "each_half_open")
        run = [&](const input& in) {
            return library_each<std::int32_t>(
                in, threads, exact<std::int32_t>,
                mode == "each" ? overlaps::topology::closed : overlaps::topology::half_open);
        };
    else if (mode == "each_fractions")
        run = [&](const input& in) {
            return library_each<double>(in, threads, fraction, overlaps::topology::closed);
        };
    else if (mode == "each_between")
        run = [&](const input& in) {
            return library_each_between<std::int32_t>(in, threads, exact<std::int32_t>);
        };
    else if (mode == "pairs")
        run = [&](const input& in) {
            return library_pairs<std::int32_t>(in, threads, exact<std::int32_t>);
        };
    else if (mode == "pairs_between")
        run = [&](const input& in) {
            return library_pairs_between<std::int32_t>(in, threads, exact<std::int32_t>);
        };
    else if (mode == "list_pairs")
        run = [&](const input& in) {
            return library_list_pairs<std::int32_t>(in, threads, exact<std::int32_t>);
        };
    else if (mode == "cgal" || mode == "cgal_between" || mode == "cgal_each" ||
             mode == "cgal_pairs") {
#ifdef OVERLAPS_BENCH_CGAL
        run = mode == "cgal"           ? cgal_self
              : mode == "cgal_between" ? cgal_between
              : mode == "cgal_each"    ? cgal_each
                                       : cgal_pairs;
#else
        not_built(argv[1], "CGAL");
#endif
    } else if (mode == "rtree" || mode == "rtree_between" || mode == "rtree_each") {
#ifdef OVERLAPS_BENCH_RTREE
        run = mode == "rtree" ? rtree_self : mode == "rtree_between" ? rtree_between : rtree_each;
#else
        not_built(argv[1], "Boost.Geometry");
#endif
    } else
        return usage();

    // The file becomes standard input, where the peers' reader takes it from.
    const int fd = ::open(argv[2], O_RDONLY);
    if (fd < 0 || (fd != STDIN_FILENO && ::dup2(fd, STDIN_FILENO) < 0)) {
        std::fprintf(stderr, "library_bench: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    if (fd != STDIN_FILENO) ::close(fd);

    try {
        const result r = run(read_boxes());
        std::printf("%.6f\t%lld\n", r.seconds, static_cast<long long>(r.count));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "library_bench: %s: %s\n", mode.c_str(), e.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
