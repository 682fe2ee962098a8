#include "support/threads.hpp"

#include <sched.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <link.h>
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <utility>

unsigned available_cpus() {
#ifdef CPU_COUNT
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

void share_one_malloc_arena() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    mallopt(M_ARENA_MAX, 1);
#endif
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t stack_size = std::size_t{4} << 20;  // the sanitizers' frames are larger
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t stack_size = std::size_t{4} << 20;
#else
constexpr std::size_t stack_size = std::size_t{512} << 10;
#endif
#else
constexpr std::size_t stack_size = std::size_t{512} << 10;
#endif

// Whether the calling thread has every module's thread-local data already,
// as a new thread has for the modules loaded with the program; then there
// is nothing to claim, and no probe to make. Looked up without allocating.
bool thread_data_there() {
#if defined(__GLIBC__)
    bool there = true;
    dl_iterate_phdr(
        [](dl_phdr_info* module, std::size_t, void* all) {
            if (module->dlpi_tls_modid == 0 || module->dlpi_tls_data != nullptr) return 0;
            *static_cast<bool*>(all) = false;
            return 1;
        },
        &there);
    return there;
#else
    return false;
#endif
}

// What a new thread tells the one that started it: whether it claimed its
// runtime data (1) or could not and has ended (-1).
struct start_report {
    std::mutex mutex;
    std::condition_variable told;
    int state = 0;
};

struct thread_start {
    std::function<void()> fn;
    start_report* report;  // the starter's, gone once it has read the state
};

void* trampoline(void* arg) {
    const std::unique_ptr<thread_start> start(static_cast<thread_start*>(arg));
    const bool claimed = thread_data_there() || claim_thread_data();
    {
        const std::lock_guard<std::mutex> lock(start->report->mutex);
        start->report->state = claimed ? 1 : -1;
        start->report->told.notify_one();
    }
    if (claimed) start->fn();
    return nullptr;
}

// Starts fn on a new thread; false when the system has none to give, or
// the thread could not claim its runtime data and has ended.
bool spawn(std::function<void()> fn, pthread_t& thread, bool detached) {
    start_report report;
    std::unique_ptr<thread_start> arg;
    try {
        arg = std::make_unique<thread_start>(thread_start{std::move(fn), &report});
    } catch (const std::bad_alloc&) {
        return false;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr,
                              std::max(stack_size, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const bool started = pthread_create(&thread, &attr, trampoline, arg.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    arg.release();
    std::unique_lock<std::mutex> lock(report.mutex);
    report.told.wait(lock, [&report] { return report.state != 0; });
    if (report.state > 0) return true;
    if (!detached) pthread_join(thread, nullptr);
    return false;
}

}  // namespace

bool claim_thread_data() noexcept {
    void* probe = std::malloc(4096);
    if (probe == nullptr) return false;
    std::free(probe);
    return std::uncaught_exceptions() >= 0;  // the first use, if it is one
}

stop_request::stop_request(std::stop_token token) : owner_(std::this_thread::get_id()) {
    callback_.emplace(std::move(token), asker{this});
}

stop_request::~stop_request() {
    let_go();
    callback_.reset();  // waits for an asker under way, whose wait has ended
}

void stop_request::let_go() {
    const std::lock_guard<std::mutex> lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
}

void stop_request::asker::operator()() const {
    request->asked = true;
    if (std::this_thread::get_id() == request->owner_) return;
    std::unique_lock<std::mutex> lock(request->mutex_);
    request->changed_.wait(lock, [this] { return request->let_go_; });
}

bool start_detached(std::function<void()> fn) {
    pthread_t thread;
    return spawn(std::move(fn), thread, true);
}

workers::workers(unsigned threads, stop_request* stop)
    : threads_(std::clamp(threads, 1u, max_threads)), stop_(stop) {}

workers::~workers() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (pthread_t t : pool_) pthread_join(t, nullptr);
}

std::size_t workers::chunks_for(std::size_t items, std::size_t min_items) const {
    return std::clamp<std::size_t>(items / std::max<std::size_t>(min_items, 1), 1, threads_);
}

workers& one_thread() {
    static workers single(1);
    return single;
}

kept_workers::~kept_workers() {
    if (set_ && owner_ != getpid()) static_cast<void>(set_.release());
}

workers& kept_workers::get(unsigned threads, stop_request* stop) {
    const long self = getpid();
    if (set_ && owner_ != self) static_cast<void>(set_.release());
    if (!set_ || set_->size() != std::clamp(threads, 1u, workers::max_threads)) {
        set_.reset();
        set_ = std::make_unique<workers>(threads);
        owner_ = self;
    }
    set_->watch(stop);
    return *set_;
}

// Grows the pool to one thread fewer than the job's chunks (the caller's
// thread takes chunks too), up to size() - 1. Runs between jobs, when no
// thread of the pool looks at it.
void workers::start_threads(std::size_t chunks) {
    const std::size_t wanted = std::min<std::size_t>(chunks, threads_) - 1;
    if (refused_ || pool_.size() >= wanted) return;
    try {
        pool_.reserve(wanted);
    } catch (const std::bad_alloc&) {
        refused_ = true;  // no room to keep them: the threads there are do the work
        return;
    }
    while (pool_.size() < wanted) {
        pthread_t t;
        // Each starts having seen the generation before the next job.
        if (!spawn([this, seen = generation_] { serve(seen); }, t, false)) {
            refused_ = true;
            return;
        }
        pool_.push_back(t);
    }
}

void workers::serve(std::uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        lock.unlock();
        take_chunks();
        lock.lock();
        ++finished_;
        done_.notify_all();
    }
}

void workers::take_chunks() {
    for (;;) {
        std::size_t c;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (next_chunk_ >= chunks_) return;
            c = next_chunk_++;
        }
        try {
            poll();
            (*job_)(c);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
    }
}

void workers::run(std::size_t chunks, const std::function<void(std::size_t)>& job) {
    if (chunks == 0) return;
    if (chunks == 1 || threads_ == 1) {
        try {
            for (std::size_t c = 0; c < chunks; ++c) {
                poll();
                job(c);
            }
        } catch (const stopped&) {
            stop_->let_go();
            throw;
        }
        return;
    }
    start_threads(chunks);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        chunks_ = chunks;
        next_chunk_ = 0;
        finished_ = 0;
        error_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    take_chunks();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_ == pool_.size(); });
    job_ = nullptr;
    if (!error_) return;
    if (stop_ != nullptr && stop_->asked) stop_->let_go();  // every chunk has ended
    std::rethrow_exception(std::exchange(error_, nullptr));
}
