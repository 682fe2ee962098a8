// The pool: how many threads it starts for the work it is given, and how
// it stops.

#include "support/threads.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "overlaps/overlaps.hpp"

namespace {

std::size_t threads_listed() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A joined thread may stay listed for a moment while the kernel finishes
// ending it, so a count is read again while it is above the one expected,
// for up to ten seconds. A listing is never below the threads running.
std::size_t threads_now(std::size_t expected) {
    std::size_t n = threads_listed();
    for (int tries = 0; tries < 1000 && n > expected; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = threads_listed();
    }
    return n;
}

// The threads before a test starts its own: one thread is started and waited
// for until it is gone from the listing, so that what a runtime starts beside
// the first thread (ThreadSanitizer's own) is there before counting starts.
std::size_t threads_before() {
    pid_t tid = 0;
    std::thread([&] { tid = gettid(); }).join();
    const auto listed = std::filesystem::path("/proc/self/task") / std::to_string(tid);
    for (int tries = 0; tries < 1000 && std::filesystem::exists(listed); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return threads_listed();
}

// A pool keeps its threads until it ends, so those it started are counted
// after each job.
TEST(Workers, StartNoMoreThreadsThanChunks) {
    if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no /proc/self/task";
    const std::size_t before = threads_before();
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
        EXPECT_EQ(threads_now(before + s.threads), before + s.threads) << s.chunks << " chunks";
    }
}

// A kept set starts its threads once for a run of jobs, and again only for
// another number of threads; a call's stop stops that call's jobs alone.
TEST(KeptWorkers, StartTheirThreadsOnceAndWatchEachCallsStop) {
    if (!std::filesystem::exists("/proc/self/task")) GTEST_SKIP() << "no /proc/self/task";
    const std::size_t before = threads_before();
    kept_workers kept;
    std::atomic<std::size_t> ran{0};
    const auto job = [&](std::size_t) { ++ran; };
    workers& w = kept.get(4, nullptr);
    w.run(4, job);
    EXPECT_EQ(&kept.get(4, nullptr), &w);
    w.run(4, job);
    EXPECT_EQ(threads_now(before + 3), before + 3);
    EXPECT_EQ(kept.get(2, nullptr).size(), 2u);
    EXPECT_EQ(threads_now(before), before);  // the set of four ended
    stop_request stop;
    stop.asked = true;
    EXPECT_THROW(kept.get(2, &stop).run(2, job), workers::stopped);
    ran = 0;
    kept.get(2, nullptr).run(2, job);
    EXPECT_EQ(ran, 2u);
}

// In a child of fork the parent's threads do not run: the kept set neither
// waits for them when it ends nor hands them a job. Each child must end
// within seconds.
TEST(KeptWorkers, AChildOfForkNeitherJoinsNorUsesTheParentsThreads) {
    std::optional<kept_workers> kept(std::in_place);
    std::atomic<std::size_t> ran{0};
    workers* const parents = &kept->get(4, nullptr);
    parents->run(4, [&](std::size_t) { ++ran; });
    const std::function<int()> in_child[] = {
        [&] {
            kept.reset();
            return 0;
        },
        [&] {
            ran = 0;
            // A set of its own (the parent's is never freed there, so its
            // address is not reused), given one chunk, which runs on the
            // child's thread: a sanitizer's runtime may refuse threads
            // started in a child of a process with many.
            workers& w = kept->get(4, nullptr);
            w.run(1, [&](std::size_t) { ++ran; });
            return &w != parents && ran == 1 ? 0 : 1;
        },
    };
    for (const auto& f : in_child) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(f());
        int status = 0;
        pid_t ended = 0;
        for (int waited = 0; waited < 1000 && ended == 0; ++waited) {
            ended = waitpid(pid, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_NE(ended, 0) << "the child did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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

// A stop asked through a token returns once the job has let go: no chunk is
// still running when request_stop() returns, on one thread or on several.
// A token asked before the request is made asks it at once, without
// waiting on the job's own thread.
TEST(Workers, AskingATokenReturnsOnceEveryChunkHasEnded) {
    for (unsigned threads : {1u, 4u}) {
        std::stop_source source;
        std::atomic<int> running{0};
        std::atomic<bool> started{false};
        std::thread job([&] {
            stop_request stop(source.get_token());
            workers w(threads, &stop);
            struct in_chunk {
                std::atomic<int>& n;
                explicit in_chunk(std::atomic<int>& count) : n(count) { ++n; }
                ~in_chunk() { --n; }
            };
            EXPECT_THROW(w.run(8,
                               [&](std::size_t) {
                                   const in_chunk here(running);
                                   started = true;
                                   for (std::size_t i = 0;; ++i) w.poll(i);
                               }),
                         workers::stopped);
        });
        while (!started) std::this_thread::yield();
        source.request_stop();
        EXPECT_EQ(running, 0) << threads << " threads";
        job.join();
    }
    std::stop_source asked;
    asked.request_stop();
    const stop_request stop(asked.get_token());
    EXPECT_TRUE(stop.asked);
}

// Every count of boxes in memory takes a stop token. Asked before it
// starts, each throws overlaps::stopped; asked while it runs, each throws it
// or gives its answer, and once request_stop() has returned the boxes may
// be written (ThreadSanitizer would see a count still reading them).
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
    const overlaps::options opts{.threads = 3};
    const std::function<std::int64_t(std::stop_token)> counts[] = {
        [&](std::stop_token s) { return overlaps::count_pairs(all, opts, std::move(s)); },
        [&](std::stop_token s) {
            return overlaps::count_pairs_between(all, all, opts, std::move(s));
        },
        [&](std::stop_token s) {
            overlaps::count_each(all, out, opts, std::move(s));
            return out[0];
        },
        [&](std::stop_token s) {
            overlaps::count_each_between(all, all, out, opts, std::move(s));
            return out[0];
        },
    };
    const std::vector<overlaps::box<std::int32_t>> original = boxes;
    for (std::size_t c = 0; c < std::size(counts); ++c) {
        SCOPED_TRACE(c);
        std::stop_source before;
        before.request_stop();
        EXPECT_THROW(counts[c](before.get_token()), overlaps::stopped);
        const std::int64_t want = counts[c](std::stop_token{});
        for (const int pause_ms : {0, 1, 4}) {
            std::stop_source source;
            std::int64_t got = -1;
            bool stopped = false;
            std::thread counting([&] {
                try {
                    got = counts[c](source.get_token());
                } catch (const overlaps::stopped&) {
                    stopped = true;
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            source.request_stop();
            std::fill(boxes.begin(), boxes.end(), overlaps::box<std::int32_t>{0, 0, 9, 9});
            counting.join();
            EXPECT_TRUE(stopped || got == want) << pause_ms << " ms: " << got;
            boxes = original;
        }
    }
}

}  // namespace
