#include "read_ahead.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "token_reader.hpp"

namespace {

// A buffer of input on its way: filled by the reader, parsed by a thread,
// its tokens placed in the store in input order, then free again.
struct part {
    enum class state { free, filled, parsed, placed };
    std::unique_ptr<char[]> bytes;  // capacity, then the token reader's padding
    std::size_t size = 0;           // bytes to parse; the last is whitespace unless last
    bool last = false;              // the input ends after these bytes
    bool overlong = false;          // a whole buffer without whitespace: left unparsed
    std::vector<std::int32_t> tokens;
    bool failed = false;           // a read failed before the part's end
    std::size_t at = 0, take = 0;  // where its tokens go in the store, and how many
    state now = state::free;
    std::condition_variable placed;  // its parser waits here for its place
};

// What the reader and the parsing threads share. The reader's thread keeps
// it alive, so that a read still waiting when the rest is done writes to
// memory that is still there.
struct pipeline {
    pipeline(byte_source& source, std::size_t parts, std::size_t bytes, std::size_t wanted,
             token_store& tokens)
        : in(source), capacity(bytes), need(wanted), store(tokens), buffers(parts) {
        for (part& p : buffers) p.bytes.reset(new char[capacity + token_reader::padding]);
        carry.reserve(capacity);
    }

    byte_source& in;
    const std::size_t capacity, need;
    token_store& store;  // only while not done
    const std::size_t base = store.size();

    std::mutex mutex;
    // The parsers wait for parts to parse, the reader for a free buffer
    // (or, at the end, the caller for the reader to be gone).
    std::condition_variable work, space;
    std::vector<part> buffers;  // part n in buffers[n % size]
    std::string carry;          // the reader's: bytes after the last whitespace so far
    std::uint64_t filled = 0, taken = 0, placed = 0;
    std::size_t total = 0;  // tokens placed
    bool done = false;      // no more parts are wanted
    bool go_on = false;     // done at an overlong part, buffers[placed % size]
    bool reader_gone = false;

    part& at(std::uint64_t n) { return buffers[n % buffers.size()]; }

    // The reader's thread: fills the free buffers in turn until the input
    // ends, a buffer has no whitespace, or no more is wanted.
    void read_parts() {
        for (std::uint64_t n = 0;; ++n) {
            part& p = at(n);
            {
                std::unique_lock<std::mutex> lock(mutex);
                space.wait(lock, [&] { return done || p.now == part::state::free; });
                if (done) break;
            }
            if (!fill(p)) break;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                p.now = part::state::filled;
                ++filled;
            }
            work.notify_one();
            if (p.last || p.overlong) break;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            reader_gone = true;
        }
        space.notify_all();
    }

    // Fills p: the carry, then what the source gives, until p is full or,
    // once there is whitespace to cut after, nothing more is ready. False
    // when no more is wanted.
    bool fill(part& p) {
        using tokens_detail::is_space;
        char* buf = p.bytes.get();
        std::size_t n = carry.size(), cut = 0;  // cut: one past the last whitespace
        std::memcpy(buf, carry.data(), n);
        for (std::size_t i = n; i-- > 0;)
            if (is_space(buf[i])) {
                cut = i + 1;
                break;
            }
        bool ended = false;
        while (n < capacity && (cut == 0 || in.ready())) {
            const std::size_t got = in.read(buf + n, capacity - n);
            if (got == 0) {
                ended = true;
                break;
            }
            for (std::size_t i = n + got; i-- > n;)
                if (is_space(buf[i])) {
                    cut = i + 1;
                    break;
                }
            n += got;
            const std::lock_guard<std::mutex> lock(mutex);
            if (done) return false;
        }
        if (ended) {
            p.size = n, p.last = true;
        } else if (cut == 0) {
            p.size = n, p.overlong = true;
        } else {
            p.size = cut;
            carry.assign(buf + cut, n - cut);
        }
        return true;
    }

    // A parsing thread: takes the filled parts in turn, parses each, and
    // copies its tokens to their place once the parts before it are placed.
    void parse_parts() {
        try {
            for (;;) {
                part* p;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    work.wait(lock, [&] { return done || taken < filled; });
                    if (done) return;
                    p = &at(taken++);
                }
                if (!p->overlong) {
                    p->tokens.clear();
                    token_reader r(p->bytes.get(), p->bytes.get() + p->size);
                    for (std::int32_t v; r.next(v);) p->tokens.push_back(v);
                    p->failed = !r.ended_between_tokens();
                }
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    p->now = part::state::parsed;
                    place_parsed();
                    p->placed.wait(lock, [&] { return p->now == part::state::placed || done; });
                    // Past where the input is used: never placed.
                    if (p->now != part::state::placed) return;
                }
                store.write(base + p->at, p->tokens.data(), p->take);
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    p->now = part::state::free;
                }
                space.notify_one();
            }
        } catch (...) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                finish();
            }
            throw;
        }
    }

    // Under the lock: no more parts are wanted; everyone waiting is told.
    void finish() {
        done = true;
        work.notify_all();
        space.notify_all();
        for (part& p : buffers) p.placed.notify_all();
    }

    // Under the lock: gives the parsed parts that follow the placed ones
    // their places in the store, up to need tokens and the first failure.
    void place_parsed() {
        while (!done && placed < filled && at(placed).now == part::state::parsed) {
            part& p = at(placed);
            if (p.overlong) {
                go_on = true;
                finish();
                return;
            }
            p.at = total;
            p.take = std::min(p.tokens.size(), need - total);
            store.resize(base + total + p.take);
            total += p.take;
            p.now = part::state::placed;
            p.placed.notify_one();
            ++placed;
            if (p.failed || p.last || total == need) finish();
        }
    }
};

}  // namespace

read_ahead_end read_ahead(byte_source& in, std::string_view carry, std::size_t need,
                          token_store& store, workers& w, std::size_t buffer_bytes) {
    read_ahead_end end;
    std::shared_ptr<pipeline> line;
    try {
        line = std::make_shared<pipeline>(in, 2 * std::size_t{w.size()}, buffer_bytes, need, store);
    } catch (const std::bad_alloc&) {
        // No room to read ahead: the caller reads on one token at a time.
        end.rest.assign(carry);
        end.go_on = true;
        return end;
    }
    line->carry.assign(carry);
    store.reserve(store.size() + need);
    in.expect_bulk();
    if (!start_detached([line] { line->read_parts(); })) {
        end.rest.assign(carry);
        end.go_on = true;
        return end;
    }
    const auto reader_done = [&](std::unique_lock<std::mutex>& lock) {
        line->space.wait(lock, [&] { return line->reader_gone; });
    };
    try {
        w.run(w.size(), [&](std::size_t) { line->parse_parts(); });
    } catch (...) {
        std::unique_lock<std::mutex> lock(line->mutex);
        if (!in.may_block()) reader_done(lock);
        throw;
    }

    std::unique_lock<std::mutex> lock(line->mutex);
    // A reader that may be waiting for a pipe is left to it; otherwise it
    // sees that it is done at once, and the source is then free again.
    if (line->go_on || !in.may_block()) reader_done(lock);
    if (line->go_on) {
        const part& p = line->at(line->placed);
        end.rest.assign(p.bytes.get(), p.size);
        end.go_on = true;
    }
    return end;
}
