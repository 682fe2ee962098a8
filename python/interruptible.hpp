#pragma once

// A count that Ctrl-C stops. Python runs its signal handlers only in the
// main thread, between bytecodes; a count that held that thread for its
// whole length would raise KeyboardInterrupt only once it had ended.

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "support/threads.hpp"

// Returns count(stop), where count runs workers on stop (nullptr: none).
// A long count runs on a thread of its own, while the calling thread, the
// GIL released, waits for it and runs Python's signal handlers every few
// milliseconds. When one raises (SIGINT's raises KeyboardInterrupt), the
// count is asked to stop, and once it has let go of its input that
// exception is raised here; the count's thread frees its memory after.
// A short count, or one that cannot have a thread, runs in the calling
// thread. Called with the GIL held; the count runs without it.
template <class F>
auto interruptible(bool long_count, F count) -> decltype(count(nullptr)) {
    namespace py = pybind11;
    using result_type = decltype(count(nullptr));
    if (!long_count) {
        const py::gil_scoped_release unlocked;
        return count(nullptr);
    }
    // Shared with the count's thread, which may outlive this call.
    struct state {
        stop_request stop;
        std::optional<result_type> result;
        std::exception_ptr error;
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    const auto s = std::make_shared<state>();
    bool interrupted = false;
    {
        const py::gil_scoped_release unlocked;
        std::thread counter;
        try {
            counter = std::thread([s, count] {
                try {
                    s->result.emplace(count(&s->stop));
                } catch (...) {
                    s->error = std::current_exception();
                }
                const std::lock_guard<std::mutex> lock(s->mutex);
                s->done = true;
                s->changed.notify_one();
            });
        } catch (const std::system_error&) {
            return count(nullptr);
        }
        std::unique_lock<std::mutex> lock(s->mutex);
        const auto ended = [&] { return s->done || s->stop.let_go; };
        // Once stopping, the let-go comes unannounced: looked for more often.
        while (!s->changed.wait_for(lock, std::chrono::milliseconds(interrupted ? 1 : 10), ended)) {
            if (interrupted) continue;
            lock.unlock();
            {
                const py::gil_scoped_acquire locked;
                interrupted = PyErr_CheckSignals() != 0;
            }
            lock.lock();
            if (interrupted) s->stop.asked = true;
        }
        lock.unlock();
        if (s->done)
            counter.join();
        else
            counter.detach();  // it has let go: what it still holds is its own
    }
    if (interrupted) throw py::error_already_set();  // the handler's exception
    if (s->error) std::rethrow_exception(s->error);
    return *std::move(s->result);
}
