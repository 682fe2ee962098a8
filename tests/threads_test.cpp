// The pool: how many threads it starts for the work it is given.

#include "support/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "library/box_count.hpp"

namespace {

std::size_t threads_now() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A pool keeps its threads until it ends, so those it started are counted
// after each job.
TEST(Workers, StartNoMoreThreadsThanChunks) {
    if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no /proc/self/task";
    // A thread first, so that what a runtime starts beside the first thread
    // (ThreadSanitizer's own) is there before counting starts.
    std::thread([] {}).join();
    const std::size_t before = threads_now();
    workers w(1000);
    EXPECT_EQ(w.size(), 1000u);
    std::atomic<std::size_t> ran{0};
    const auto job = [&](std::size_t) { ++ran; };
    struct step {
        std::size_t chunks, threads;  // the job's chunks, the pool's threads after it
    };
    for (const step s : {step{1, 0}, step{3, 2}, step{2, 2}, step{9, 8}, step{5, 8}}) {
        ran = 0;
        w.run(s.chunks, job);
        EXPECT_EQ(ran, s.chunks);
        EXPECT_EQ(threads_now(), before + s.threads) << s.chunks << " chunks";
    }
}

TEST(Workers, AskingPastTheMostGivesTheMost) {
    EXPECT_EQ(workers(0).size(), 1u);
    EXPECT_EQ(workers(workers::max_threads + 1).size(), workers::max_threads);
    EXPECT_EQ(workers(4294967295u).size(), workers::max_threads);
}

// A stop asked for inside a job ends it at the next poll, on every thread,
// and run throws stopped once every chunk has ended.
TEST(Workers, AStopEndsTheJobAtItsNextPoll) {
    for (unsigned threads : {1u, 4u}) {
        stop_request stop;
        workers w(threads, &stop);
        std::atomic<std::size_t> after_stop{0};
        EXPECT_THROW(w.run(8,
                           [&](std::size_t c) {
                               for (std::size_t i = 0; i < 4 * workers::poll_every; ++i) {
                                   if (c == 0 && i == workers::poll_every / 2) stop.asked = true;
                                   const bool asked = stop.asked;
                                   w.poll(i);
                                   if (asked && i % workers::poll_every == 0) ++after_stop;
                               }
                           }),
                     workers::stopped);
        EXPECT_EQ(after_stop, 0u) << threads << " threads";
        EXPECT_THROW(w.run(1, [](std::size_t) {}), workers::stopped);
    }
}

// Every count of boxes in memory looks for a stop: asked for before it
// starts, each ends with stopped instead of an answer.
TEST(Workers, EveryCountOfBoxesStops) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> at(0, 1 << 20), side(0, 64);
    std::vector<overlaps::box<std::int32_t>> boxes(300000);
    for (auto& b : boxes) {
        b.x_low = at(rng), b.y_low = at(rng);
        b.x_high = b.x_low + side(rng), b.y_high = b.y_low + side(rng);
    }
    const overlaps::box_view<std::int32_t> all(boxes);
    std::vector<std::int64_t> out(boxes.size());
    for (unsigned threads : {1u, 3u}) {
        const overlaps::options opts{.threads = threads};
        stop_request stop;
        stop.asked = true;
        EXPECT_THROW(count_box_pairs(all, opts, &stop), workers::stopped);
        EXPECT_THROW(count_box_pairs_between(all, all, opts, &stop), workers::stopped);
        EXPECT_THROW(count_box_each(all, out, opts, &stop), workers::stopped);
        EXPECT_THROW(count_box_each_between(all, all, out, opts, &stop), workers::stopped);
    }
}

}  // namespace
