#include "read/read_parts.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "count/tables.hpp"
#include "read/token_reader.hpp"

namespace {

using tokens_detail::is_digit;
using tokens_detail::is_space;

// One past the last whitespace byte of [from, to) in buf, or 0 for none.
std::size_t after_last_space(const char* buf, std::size_t from, std::size_t to) {
    for (std::size_t i = to; i-- > from;)
        if (is_space(buf[i])) return i + 1;
    return 0;
}

// The last place in (from, to] that parts may be cut at, where the bytes
// before it read as they would uncut, or 0 for none; bytes from to on are
// not known yet. A token goes on only from a sign or a digit to a digit, so
// a cut is safe after any other byte, and after a sign or a digit when a
// byte that is not a digit is known to follow: a number ended by a letter,
// a point or a sign is then parsed without waiting for more bytes.
std::size_t last_cut(const char* buf, std::size_t from, std::size_t to) {
    for (std::size_t i = to; i > from; --i) {
        const char before = buf[i - 1];
        if (!is_digit(before) && before != '-' && before != '+') return i;
        if (i < to && !is_digit(buf[i])) return i;
    }
    return 0;
}

// A part of the input on its way: filled, parsed by a thread, its tokens
// placed in the tables in input order, then its buffer free again.
struct part {
    enum class state { free, filled, parsed, placed };
    std::unique_ptr<char[]> bytes;   // room for a part, a look back, the token reader's padding
    std::size_t begin = 0, end = 0;  // the bytes to parse, from a cut to a cut unless last
    bool last = false;               // the input ends after these bytes
    bool resume = false;             // unparsed: the input goes on one token after another
    std::uint64_t end_offset = 0;    // in a seekable source, where the part ends
    std::vector<std::int32_t> tokens;
    bool failed = false;           // a read failed before the part's end
    std::size_t at = 0, take = 0;  // where its tokens go among those read in parts, how many
    state now = state::free;
    std::condition_variable placed;  // its parser waits here for its place
};

// What the threads share. A reader thread keeps it alive, so that a read
// still waiting when the rest is done writes to memory that is still there.
struct pipeline {
    pipeline(byte_source& source, std::size_t parts, std::size_t bytes, tables& into,
             std::int32_t k)
        : in(source),
          capacity(bytes),
          look_back(std::min<std::size_t>(64, bytes)),
          need(4 * static_cast<std::size_t>(k - static_cast<std::int64_t>(into.stored()))),
          t(into),
          first(into.stored()),
          buffers(parts) {
        for (part& p : buffers)
            p.bytes.reset(new char[capacity + look_back + token_reader::padding]);
        carry.reserve(capacity);
    }

    byte_source& in;
    const std::size_t capacity, look_back, need;
    // The tokens go to the rectangles from first on, four to a rectangle.
    tables& t;
    const std::size_t first;

    // A seekable source: parts [0, parts_in_file) of capacity bytes from
    // start; the last of them is read one token after another.
    bool seekable = false;
    std::uint64_t start = 0, parts_in_file = 0;

    std::mutex mutex;
    // The parsers wait for parts to parse, and the reader (or, reading a
    // seekable source, the parsers) for a free buffer.
    std::condition_variable work, space;
    std::vector<part> buffers;  // part n in buffers[n % size]
    std::string carry;          // bytes after the last cut so far
    std::uint64_t filled = 0, taken = 0, placed = 0;
    std::size_t total = 0;  // tokens placed
    // Parts placed whose tokens are still being written: the tables move
    // only when there are none.
    std::size_t writing = 0;
    std::uint64_t last_end = 0;  // where the placed parts end, in a seekable source
    bool done = false;           // no more parts are wanted
    bool go_on = false;          // done at a part to go on from, buffers[placed % size]
    bool reader_gone = true;

    part& at(std::uint64_t n) { return buffers[n % buffers.size()]; }

    // Under the lock: no more parts are wanted; everyone waiting is told.
    void finish() {
        done = true;
        work.notify_all();
        space.notify_all();
        for (part& p : buffers) p.placed.notify_all();
    }

    // The reader's thread, for a source that is not seekable: fills the
    // free buffers in turn until the input ends, a buffer has no place
    // to cut at, or no more is wanted.
    void read_ahead() {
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
            if (p.last || p.resume) break;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            reader_gone = true;
        }
        space.notify_all();
    }

    // Fills p: the carry, then what the source gives, until p is full or,
    // once there is a place to cut at, nothing more is ready. False when no
    // more is wanted.
    bool fill(part& p) {
        char* buf = p.bytes.get();
        std::size_t n = carry.size();
        std::memcpy(buf, carry.data(), n);
        std::size_t cut = last_cut(buf, 0, n);
        bool ended = false;
        while (n < capacity && (cut == 0 || in.ready())) {
            const std::size_t got = in.read(buf + n, capacity - n);
            if (got == 0) {
                ended = true;
                break;
            }
            // The place before the new bytes may be a cut now that the byte
            // after it is known.
            cut = std::max(cut, last_cut(buf, n == 0 ? 0 : n - 1, n + got));
            n += got;
            const std::lock_guard<std::mutex> lock(mutex);
            if (done) return false;
        }
        p.begin = 0;
        if (ended) {
            p.end = n, p.last = true;
        } else if (cut == 0) {
            p.end = n, p.resume = true;  // a whole buffer of one run of digits
        } else {
            p.end = cut;
            carry.assign(buf + cut, n - cut);
        }
        return true;
    }

    // Fills part n of a seekable source from its offset, with a look back
    // at the bytes before it for where the part before it ends. A part that
    // cannot be cut so (the last, one without whitespace, one that the
    // source no longer holds whole) is left to go on from where the part
    // before it ends.
    void fill_at(part& p, std::uint64_t n) {
        char* buf = p.bytes.get();
        p.resume = true;
        if (n + 1 >= parts_in_file) return;
        const std::uint64_t from = start + n * capacity;
        if (n == 0) {
            const std::size_t held = carry.size();
            std::memcpy(buf, carry.data(), held);
            if (in.read_at(buf + held, capacity, from) != capacity) return;
            p.begin = 0;
            p.end = after_last_space(buf, held, held + capacity);
            p.end_offset = from + (p.end - held);
            p.resume = p.end == 0;
            return;
        }
        if (in.read_at(buf, look_back + capacity, from - look_back) != look_back + capacity) return;
        p.begin = after_last_space(buf, 0, look_back);
        p.end = after_last_space(buf, look_back, look_back + capacity);
        p.end_offset = from - look_back + p.end;
        p.resume = p.begin == 0 || p.end == 0;
    }

    // A parsing thread: takes the parts in turn, fills those of a seekable
    // source, parses each, and copies its tokens to their place once the
    // parts before it are placed.
    void parse() {
        try {
            for (;;) {
                part* p;
                std::uint64_t n;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    work.wait(lock, [&] { return done || taken < filled; });
                    if (done) return;
                    n = taken++;
                    p = &at(n);
                    if (seekable) {
                        space.wait(lock, [&] { return done || p->now == part::state::free; });
                        if (done) return;
                        p->now = part::state::filled;
                    }
                }
                if (seekable) fill_at(*p, n);
                p->tokens.clear();
                if (!p->resume) {
                    token_reader r(p->bytes.get() + p->begin, p->bytes.get() + p->end);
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
                write(p->at, p->tokens.data(), p->take);
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    p->now = part::state::free;
                    --writing;
                    // A part may be waiting for the tables to grow.
                    place_parsed();
                }
                space.notify_all();
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex);
            finish();
            throw;
        }
    }

    // Under the lock: gives the parsed parts that follow the placed ones
    // their places in the tables, up to need tokens and the first failure.
    // The tables grow for them only when no part is being written, as they
    // may then move; until then a part that needs more room waits, and the
    // last part written places it.
    void place_parsed() {
        while (!done && placed < filled && at(placed).now == part::state::parsed) {
            part& p = at(placed);
            if (p.resume) {
                go_on = true;
                finish();
                return;
            }
            const std::size_t take = std::min(p.tokens.size(), need - total);
            const std::size_t rectangles = first + (total + take + 3) / 4;
            if (writing > 0 && rectangles > std::min({t.a.capacity(), t.b.capacity(),
                                                      t.c.capacity(), t.d.capacity()}))
                return;
            for (column* v : {&t.a, &t.b, &t.c, &t.d}) v->resize(rectangles);
            p.at = total;
            p.take = take;
            total += take;
            ++writing;
            last_end = p.end_offset;
            p.now = part::state::placed;
            p.placed.notify_one();
            ++placed;
            if (p.failed || p.last || total == need) finish();
        }
    }

    // Writes n tokens to their places, from the at-th token read in parts on.
    void write(std::size_t at, const std::int32_t* v, std::size_t n) {
        std::int32_t* const columns[4] = {t.a.data() + first, t.b.data() + first,
                                          t.c.data() + first, t.d.data() + first};
        std::size_t j = at;
        const std::size_t end = at + n;
        for (; j < end && j % 4 != 0; ++j) columns[j % 4][j / 4] = *v++;
        std::int32_t *a = columns[0], *b = columns[1], *c = columns[2], *d = columns[3];
        for (; j + 4 <= end; j += 4, v += 4) {
            const std::size_t r = j / 4;
            a[r] = v[0], b[r] = v[1], c[r] = v[2], d[r] = v[3];
        }
        for (; j < end; ++j) columns[j % 4][j / 4] = *v++;
    }
};

}  // namespace

read_parts_end read_in_parts(byte_source& in, std::string_view carry, tables& t, std::int32_t k,
                             workers& w, std::size_t part_bytes) {
    read_parts_end end;
    // Whatever cannot be read in parts goes on from the start.
    end.go_on = true;
    end.rest.assign(carry);
    std::shared_ptr<pipeline> line;
    try {
        line = std::make_shared<pipeline>(in, 2 * std::size_t{w.size()}, part_bytes, t, k);
    } catch (const std::bad_alloc&) {
        return end;
    }
    line->carry.assign(carry);
    if (in.seekable()) {
        line->seekable = true;
        line->start = line->last_end = in.offset();
        const std::uint64_t size = in.size();
        line->parts_in_file =
            size > line->start ? (size - line->start + part_bytes - 1) / part_bytes : 0;
        if (line->parts_in_file < 2) return end;
        line->filled = line->parts_in_file;
    } else {
        in.expect_bulk();
        line->reader_gone = false;
        if (!start_detached([line] { line->read_ahead(); })) return end;
    }

    const auto reader_gone = [&](std::unique_lock<std::mutex>& lock) {
        line->space.wait(lock, [&] { return line->reader_gone; });
    };
    try {
        w.run(w.size(), [&](std::size_t) { line->parse(); });
    } catch (...) {
        std::unique_lock<std::mutex> lock(line->mutex);
        if (!in.may_block()) reader_gone(lock);
        throw;
    }
    std::unique_lock<std::mutex> lock(line->mutex);
    // A reader that may be waiting for a pipe is left to it; otherwise it
    // sees that it is done at once, and the source is then free again.
    if (line->go_on || !in.may_block()) reader_gone(lock);
    end.go_on = line->go_on;
    end.tokens = line->total;
    end.rest.clear();
    if (!line->go_on) return end;
    if (line->seekable) {
        if (line->placed == 0) end.rest.assign(carry);
        end.seek = true;
        end.at = line->last_end;
    } else {
        const part& p = line->at(line->placed);
        end.rest.assign(p.bytes.get() + p.begin, p.end - p.begin);
    }
    return end;
}
