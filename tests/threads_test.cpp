// The pool: how many threads it starts for the work it is given.

#include "threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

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

}  // namespace
