#include "read/reader.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "read/read_parts.hpp"
#include "read/token_reader.hpp"

namespace {

// Reads the numbers of t's last rectangle from the filled-th on, one token
// after another from tokens, if any; those that cannot be read are 0.
// False when a read failed.
bool finish_rectangle(tables& t, std::size_t filled, token_reader* tokens) {
    column* const columns[4] = {&t.a, &t.b, &t.c, &t.d};
    const std::size_t r = t.stored() - 1;
    bool whole = tokens != nullptr;
    for (std::size_t i = filled; i < 4; ++i) {
        std::int32_t v = 0;
        whole = whole && tokens->next(v);
        (*columns[i])[r] = v;
    }
    return whole;
}

// Reads rectangles one token after another into t until it holds k of them
// or a read fails, or, between rectangles, until stop() says so. A rectangle
// cut short has zeros for its missing numbers; one of which nothing could
// be read is the point (0, 0) like every unread one after it, so it is left
// unstored. Returns whether it stopped only because stop() said so.
template <class Stop>
bool read_each(token_reader& tokens, tables& t, std::int32_t k, Stop stop) {
    while (static_cast<std::int64_t>(t.stored()) < k) {
        if (stop()) return true;
        std::int32_t v[4] = {0, 0, 0, 0};
        if (!tokens.next(v[0])) return false;
        const bool whole = tokens.next(v[1]) && tokens.next(v[2]) && tokens.next(v[3]);
        t.a.push_back(v[0]);
        t.b.push_back(v[1]);
        t.c.push_back(v[2]);
        t.d.push_back(v[3]);
        if (!whole) return false;
    }
    return false;
}

// Reads into r, as read_rectangles does.
void read_into(input_rectangles& r, byte_source& in, workers& w, const read_options& o) {
    token_reader tokens(in);
    if (!tokens.next(r.k)) return;
    tables& t = r.t;
    // The rectangles go straight to the tables as they come; on one thread,
    // and for a small input, to the end. A large one goes on in bulk from a
    // point between tokens, with no more than a few bytes still buffered to
    // hand on when there are threads to read ahead.
    const std::size_t carry_most = std::min<std::size_t>(64, o.part_bytes / 2);
    const auto go_on_in_bulk = [&] {
        return w.size() > 1 && tokens.consumed() >= o.first_bytes && !tokens.source_ended() &&
               tokens.buffered().size() <= carry_most;
    };
    if (!read_each(tokens, t, r.k, go_on_in_bulk)) return;

    read_parts_end end = read_in_parts(in, tokens.buffered(), t, r.k, w, o.part_bytes);
    const std::size_t filled = end.tokens % 4;
    if (!end.go_on) {
        // Reading ended, perhaps inside the last rectangle.
        if (filled != 0) finish_rectangle(t, filled, nullptr);
        return;
    }
    if (end.seek) in.seek(end.at);
    chained_source rest(std::move(end.rest), in);
    token_reader more(rest);
    if (filled == 0 || finish_rectangle(t, filled, &more))
        read_each(more, t, r.k, [] { return false; });
}

}  // namespace

input_rectangles read_rectangles(byte_source& in, workers& w, const read_options& o) {
    input_rectangles r;
    read_into(r, in, w, o);
    // The room the tables grew into and did not fill goes back before the
    // count makes its own arrays.
    for (column* v : {&r.t.a, &r.t.b, &r.t.c, &r.t.d}) v->shrink_to_fit();
    return r;
}
