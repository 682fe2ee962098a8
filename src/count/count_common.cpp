#include "count/count_common.hpp"

#include <algorithm>
#include <vector>

void drop_empty(tables& t, workers& w) {
    // Each chunk packs its own rectangles to its front; then the chunks'
    // kept runs are moved down in order, each to where the previous ended.
    const std::size_t m = t.stored(), chunks = w.chunks_for(m);
    std::vector<std::size_t> kept(chunks);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(m, chunks, ch);
        std::size_t to = begin;
        for (std::size_t i = begin; i < end; ++i) {
            if (t.a[i] > t.c[i] || t.b[i] > t.d[i]) continue;
            if (to != i) t.a[to] = t.a[i], t.b[to] = t.b[i], t.c[to] = t.c[i], t.d[to] = t.d[i];
            ++to;
        }
        kept[ch] = to - begin;
    });
    std::size_t size = 0;
    for (std::size_t ch = 0; ch < chunks; ++ch) {
        const std::size_t begin = chunk_of(m, chunks, ch).begin;
        if (size != begin)
            for (column* v : {&t.a, &t.b, &t.c, &t.d})
                std::copy(v->begin() + static_cast<std::ptrdiff_t>(begin),
                          v->begin() + static_cast<std::ptrdiff_t>(begin + kept[ch]),
                          v->begin() + static_cast<std::ptrdiff_t>(size));
        size += kept[ch];
    }
    for (column* v : {&t.a, &t.b, &t.c, &t.d}) v->resize(size);
}
