#include "reader.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "read_parts.hpp"
#include "token_reader.hpp"
#include "token_store.hpp"

namespace {

// Reads tokens one after another into store until it holds need of them
// or a read fails.
void read_each(token_reader& tokens, std::size_t need, token_store& store) {
    for (std::int32_t v; store.size() < need && tokens.next(v);) store.push(v);
}

// Appends the rectangles whose numbers store holds, four to a rectangle, a
// last one cut short filled up with zeros; in chunks, each writing its own
// rectangles. A block holds a whole number of rectangles, so each is read
// from one place.
void append_rectangles(tables& t, const token_store& store, workers& w) {
    static_assert(token_store::block_tokens % 4 == 0);
    const std::size_t from = t.stored(), whole = store.size() / 4;
    const std::size_t added = whole + (store.size() % 4 != 0);
    for (column* v : {&t.a, &t.b, &t.c, &t.d}) v->resize(from + added);
    const std::size_t chunks = w.chunks_for(whole);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(whole, chunks, ch);
        std::int32_t *a = t.a.data() + from, *b = t.b.data() + from, *c = t.c.data() + from,
                     *d = t.d.data() + from;
        for (std::size_t r = begin; r < end;) {
            const std::int32_t* p = store.at(4 * r);
            const std::size_t last = std::min(
                end, (4 * r / token_store::block_tokens + 1) * token_store::block_tokens / 4);
            for (; r < last; ++r, p += 4) a[r] = p[0], b[r] = p[1], c[r] = p[2], d[r] = p[3];
        }
    });
    if (added > whole) {
        std::int32_t v[4] = {0, 0, 0, 0};
        for (std::size_t i = 4 * whole; i < store.size(); ++i) v[i - 4 * whole] = store[i];
        const std::size_t r = from + whole;
        t.a[r] = v[0], t.b[r] = v[1], t.c[r] = v[2], t.d[r] = v[3];
    }
}

}  // namespace

tables read_rectangles(byte_source& in, workers& w, const read_options& o) {
    tables t;
    token_reader tokens(in);
    if (!tokens.next(t.k)) return t;
    // The first rectangles go straight to the tables as they come; a small
    // input ends here. A large one goes on in bulk from a point between
    // tokens, with no more than a few bytes still buffered to hand on when
    // there are threads to read ahead.
    const std::size_t carry_most = std::min<std::size_t>(64, o.part_bytes / 2);
    const auto go_on_in_bulk = [&] {
        return tokens.consumed() >= o.first_bytes &&
               (w.size() == 1 || tokens.source_ended() || tokens.buffered().size() <= carry_most);
    };
    while (static_cast<std::int64_t>(t.stored()) < t.k && !go_on_in_bulk()) {
        std::int32_t v[4] = {0, 0, 0, 0};
        // A rectangle of which nothing could be read is the point (0, 0) like
        // every unread one after it, so it is left unstored.
        if (!tokens.next(v[0])) return t;
        const bool whole = tokens.next(v[1]) && tokens.next(v[2]) && tokens.next(v[3]);
        t.a.push_back(v[0]);
        t.b.push_back(v[1]);
        t.c.push_back(v[2]);
        t.d.push_back(v[3]);
        if (!whole) return t;
    }
    if (static_cast<std::int64_t>(t.stored()) >= t.k) return t;

    const std::size_t need =
        4 * static_cast<std::size_t>(t.k - static_cast<std::int64_t>(t.stored()));
    token_store store;
    if (w.size() > 1 && !tokens.source_ended()) {
        read_parts_end end = read_in_parts(in, tokens.buffered(), need, store, w, o.part_bytes);
        if (end.go_on) {
            if (end.seek) in.seek(end.at);
            chained_source rest(std::move(end.rest), in);
            token_reader more(rest);
            read_each(more, need, store);
        }
    } else {
        read_each(tokens, need, store);
    }
    append_rectangles(t, store, w);
    return t;
}
