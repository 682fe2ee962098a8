#pragma once

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "support/memory.hpp"

// The CPUs this process may run on: its affinity mask where the system keeps
// one (what nproc prints, so `taskset -c 0` gives 1), else the CPUs online.
unsigned available_cpus();

// Keeps every thread's allocations in one arena. The C library would give
// each new thread an arena of its own, and set aside 64 MiB of address space
// for each: under a memory limit that can cost the answer that one thread
// would have given. The program's threads allocate little and seldom. It
// changes the whole process's allocator, so it is the program's to call,
// before its first thread starts; the library leaves its host's alone.
void share_one_malloc_arena();

// Makes the calling thread's first use of the C++ runtime's thread-local
// data, its exception state, unless memory is too short for it; returns
// whether it was made, and with it whether the thread may throw. In a
// program that loads the runtime with dlopen, as Python loads it with the
// module, each thread's share of that data is allocated at its first use,
// and the C library ends the process when that fails ("cannot allocate
// memory for thread-local data"): a thread whose first exception is
// std::bad_alloc, memory being short, would end the process instead of
// throwing it. Made here, after a probe that memory can be had, a failure
// is one the caller can still refuse. The runtime's share is a few dozen
// bytes; a probe of a page, freed just before, leaves it room however full
// the heap. Every count of the library makes it on its calling thread
// before anything else, and every thread started here before it takes
// work, unless it has all its thread-local data from its start (as every
// thread has in a program linked with the runtime). A malloc and a free
// after the first time. The price, where it is needed: with glibc, a
// thread's first malloc sets aside address space for a heap of its own
// (64 MiB, not touched), which a new thread then sets aside at its start
// rather than at its first allocation, when under a tight limit on address
// space there may no longer be room for it.
bool claim_thread_data() noexcept;

// Starts fn on a thread of its own with a small stack (the program's code
// needs little, and under a memory limit the address space counts), once
// the thread has claimed its runtime data. Returns false, and runs nothing,
// when no thread can be had or it could not claim that. The thread is
// detached: it must keep alive whatever it uses.
bool start_detached(std::function<void()> fn);

// A request from another thread that a job stop (see workers). That thread
// sets asked, or asks the token the request was made with
// (std::stop_source::request_stop), which then returns only once the job
// has let go (see let_go) or the request has ended. Made with a token, the
// request is made on the thread that runs the job's calls, before the job
// reads anything its caller lent it.
class stop_request {
public:
    stop_request() = default;
    explicit stop_request(std::stop_token token);
    // Lets go first: the job has ended.
    ~stop_request();
    stop_request(const stop_request&) = delete;
    stop_request& operator=(const stop_request&) = delete;

    std::atomic<bool> asked{false};

    // Called by workers once a job asked to stop has ended on every thread:
    // from then on the work only unwinds, freeing its own memory, and reads
    // nothing that its caller lent it.
    void let_go();

private:
    // Asked through the token, on the asking thread: sets asked, then
    // waits for the let-go, but not on the job's own thread, where the
    // token was asked before the request was made.
    struct asker {
        stop_request* request;
        void operator()() const;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    bool let_go_ = false;
    std::thread::id owner_;
    std::optional<std::stop_callback<asker>> callback_;
};

// A set of threads that runs the chunks of one job at a time: the calling
// thread and up to size() - 1 others, started as jobs come that have chunks
// for them, so that no more threads run than the largest job has chunks
// (however many were asked for). A thread that cannot be started (a limit,
// a full process table) leaves its share to the others, so a job cut into
// the same chunks gives the same result on any number of threads.
//
// This is the one place that decides how many threads run: the rest of the
// program asks chunks_for how to cut its work and hands the chunks to run.
//
// A job can be stopped from outside: once stop->asked is set, run and poll
// throw workers::stopped, run before every chunk and poll wherever a long
// loop calls it, so that the job ends within a few milliseconds; run lets
// go of the request (stop_request::let_go) once every chunk has ended.
class workers {
public:
    // The most threads a set runs; more asked for are this many.
    static constexpr unsigned max_threads = 1024;

    struct stopped {};

    explicit workers(unsigned threads, stop_request* stop = nullptr);
    ~workers();
    workers(const workers&) = delete;
    workers& operator=(const workers&) = delete;

    unsigned size() const { return threads_; }

    // The request the jobs from now on are stopped by (none: nullptr).
    // Only between jobs: no thread of the set reads it then.
    void watch(stop_request* stop) { stop_ = stop; }

    // Whether the scattered arrays of its jobs ask for huge pages (see
    // memory.hpp): measured with ten million rectangles, they save time when
    // many threads fill the arrays and cost time when one does, the kernel
    // then clearing every 2 MiB page on that one thread.
    bool huge_pages() const { return threads_ > 1; }

    // How many chunks to cut items into: one per thread, but only as many
    // as have at least min_items each, so that small work starts no thread.
    std::size_t chunks_for(std::size_t items, std::size_t min_items = min_items_per_chunk) const;
    static constexpr std::size_t min_items_per_chunk = std::size_t{1} << 15;

    // Runs job(c) once for every c in [0, chunks), spread over the threads,
    // and returns when all have ended. Chunks may run in any order and at
    // once: each must write only what is its own. When chunks throw, the
    // first exception caught is rethrown here once every chunk has ended.
    void run(std::size_t chunks, const std::function<void(std::size_t)>& job);

    // Throws stopped once a stop was asked for. poll(i), for item i of a
    // long loop, looks only at every poll_every-th item.
    void poll() const {
        if (stop_ != nullptr && stop_->asked.load(std::memory_order_relaxed)) throw stopped{};
    }
    void poll(std::size_t i) const {
        if (i % poll_every == 0) poll();
    }
    static constexpr std::size_t poll_every = std::size_t{1} << 16;

    // Calls f(i) for every i in [begin, end), in order, polling between runs
    // of poll_every items, so that the loop within a run has no check.
    template <class F>
    void for_each(std::size_t begin, std::size_t end, F&& f) const {
        for (std::size_t i = begin; i < end;) {
            poll();
            for (const std::size_t to = std::min(end, i + poll_every); i < to; ++i) f(i);
        }
    }

private:
    void start_threads(std::size_t chunks);
    void serve(std::uint64_t seen);
    void take_chunks();

    unsigned threads_;
    bool refused_ = false;  // a thread could not be started: none is tried again
    stop_request* stop_;
    std::vector<pthread_t> pool_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t chunks_ = 0, next_chunk_ = 0;
    std::uint64_t generation_ = 0;
    unsigned finished_ = 0;  // threads done with this generation
    bool stopping_ = false;
    std::exception_ptr error_;
};

// One thread, for callers that do not say: runs every job in the caller.
workers& one_thread();

// A set of workers kept from one call to the next, for a caller that runs
// many short jobs in turn, so that its threads start once, not for every
// job: made on first use and again when the threads asked change. In a child
// of fork the set's threads do not run: its copy of the set is left as it is,
// never joined, and a new one made.
class kept_workers {
public:
    kept_workers() = default;
    kept_workers(kept_workers&&) noexcept = default;
    kept_workers& operator=(kept_workers&&) = delete;
    ~kept_workers();

    // The set of threads (as workers clamps them), stopped by stop.
    workers& get(unsigned threads, stop_request* stop);

private:
    std::unique_ptr<workers> set_;
    long owner_ = 0;  // the process that made the set
};

// A scattered array of n elements, not yet written, on the pages that w's
// jobs ask for.
template <class T>
scattered_vector<T> make_scattered(std::size_t n, const workers& w) {
    return scattered_vector<T>(n, scattered_allocator<T>(w.huge_pages()));
}

// The half-open range [begin, end) of chunk c when n items are cut into
// chunks nearly equal parts.
struct chunk_range {
    std::size_t begin, end;
};
inline chunk_range chunk_of(std::size_t n, std::size_t chunks, std::size_t c) {
    // n * c stays far from overflow: n < 2^40 and chunks are few.
    return {n * c / chunks, n * (c + 1) / chunks};
}

// The sum, in chunk order, of per_chunk(begin, end) over the chunks that
// chunks_for cuts n items into.
template <class F>
std::int64_t sum_over(std::size_t n, workers& w, F per_chunk) {
    const std::size_t chunks = w.chunks_for(n);
    std::vector<std::int64_t> part(chunks);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(n, chunks, ch);
        part[ch] = per_chunk(begin, end);
    });
    std::int64_t sum = 0;
    for (std::int64_t p : part) sum += p;
    return sum;
}

// Runs job(b, state) once for every bucket b, whose items are those from
// start[b] to start[b + 1]: the buckets in order of size, largest first, each
// to whichever of takers threads is free, so that buckets of unequal sizes
// even out. Each taker keeps a State of its own (a scratch buffer) from one
// bucket to the next.
template <class State, class F>
void run_largest_first(std::span<const std::size_t> start, std::size_t takers, workers& w, F job) {
    const std::size_t buckets = start.size() - 1;
    std::vector<std::uint32_t> order(buckets);
    for (std::uint32_t b = 0; b < buckets; ++b) order[b] = b;
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return start[x + 1] - start[x] > start[y + 1] - start[y];
    });
    std::mutex taking;
    std::size_t taken = 0;
    w.run(takers, [&](std::size_t) {
        State state{};
        for (;;) {
            std::size_t b;
            {
                const std::lock_guard<std::mutex> lock(taking);
                if (taken == buckets) return;
                b = order[taken++];
            }
            w.poll();
            job(b, state);
        }
    });
}
