#pragma once

// A count that Ctrl-C stops. Python runs its signal handlers only in the
// main thread, between bytecodes; a count that held that thread for its
// whole length would raise KeyboardInterrupt only once it had ended.

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

// Whether the calling thread may throw: its first use of the C++ runtime's
// thread-local data made, after a probe that memory can be had for it.
// Python loads the runtime with the module, and a thread's share of that
// data is allocated at its first use, which ends the process when memory
// is short; the library's counts make it first thing too, and say more.
inline bool thread_may_throw() noexcept {
    void* probe = std::malloc(4096);
    if (probe == nullptr) return false;
    std::free(probe);
    return std::uncaught_exceptions() >= 0;
}

// Returns count(stop), where stop is a token that the count's stop source
// asks, or one that no one asks. A long count runs on a thread of its own,
// while the calling thread, the GIL released, waits for it and runs
// Python's signal handlers every few milliseconds. When one raises
// (SIGINT's raises KeyboardInterrupt), the count is asked to stop, which
// returns once it has let go of its input (see overlaps.hpp), and that
// exception is raised here; the count's thread frees its memory after. A
// short count, or one that cannot have a thread, runs in the calling
// thread. Called with the GIL held; the count runs without it, and must
// hold its own copies of what it reads beside the boxes.
template <class F>
auto interruptible(bool long_count, F count) -> decltype(count(std::stop_token{})) {
    namespace py = pybind11;
    using result_type = decltype(count(std::stop_token{}));
    if (!long_count) {
        const py::gil_scoped_release unlocked;
        return count(std::stop_token{});
    }
    // Shared with the count's thread, which may outlive this call.
    struct state {
        std::stop_source stop;
        std::optional<result_type> result;
        std::exception_ptr error;
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool refused = false;  // the thread could not have its runtime data
    };
    const auto s = std::make_shared<state>();
    bool interrupted = false;
    {
        const py::gil_scoped_release unlocked;
        std::thread counter;
        try {
            counter = std::thread([s, count] {
                const bool ready = thread_may_throw();
                try {
                    if (ready) s->result.emplace(count(s->stop.get_token()));
                } catch (...) {
                    s->error = std::current_exception();
                }
                const std::lock_guard<std::mutex> lock(s->mutex);
                s->refused = !ready;
                s->done = true;
                s->changed.notify_one();
            });
        } catch (const std::system_error&) {
            return count(std::stop_token{});
        }
        std::unique_lock<std::mutex> lock(s->mutex);
        while (!s->changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return s->done; })) {
            lock.unlock();
            {
                const py::gil_scoped_acquire locked;
                interrupted = PyErr_CheckSignals() != 0;
            }
            if (interrupted) s->stop.request_stop();  // returns once the count has let go
            lock.lock();
            if (interrupted) break;
        }
        const bool done = s->done, refused = s->refused;
        lock.unlock();
        if (done)
            counter.join();
        else
            counter.detach();  // it has let go: what it still holds is its own
        if (refused) return count(std::stop_token{});
    }
    if (interrupted) throw py::error_already_set();  // the handler's exception
    if (s->error) std::rethrow_exception(s->error);
    return *std::move(s->result);
}
