// Listing pairs in strips of y, cell by cell (see strip_list.hpp).

#include "count/strip_list.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <limits>
#include <memory>
#include <utility>

#include "count/pair_keys.hpp"

namespace {

using copy = strip_lister::copy;

bool empty_at(const tables& t, std::size_t i) { return t.a[i] > t.c[i] || t.b[i] > t.d[i]; }

// The bottoms of up to count rectangles, evenly spaced in index, sorted.
std::vector<std::int32_t> sample_bottoms(const tables& t, std::size_t count) {
    const std::size_t n = t.stored();
    count = std::min(count, n);
    std::vector<std::int32_t> s;
    s.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = k * n / count;
        if (!empty_at(t, i)) s.push_back(t.b[i]);
    }
    std::sort(s.begin(), s.end());
    return s;
}

// The strips of y: strip s holds the values from bound[s] up to the next
// bound, the first from the smallest value on. Each holds about as many
// bottoms as the median rectangle's y range, but at least a few hundred:
// so that most rectangles lie within one strip or two, and a strip's sweep
// compares a rectangle with few others that it misses in y.
class strip_bounds {
public:
    explicit strip_bounds(const tables& t) {
        const std::size_t n = t.stored();
        constexpr std::size_t probes = 4096, least = 256, most = std::size_t{1} << 22;
        std::size_t strips = 1;
        {
            const std::vector<std::int32_t> s = sample_bottoms(t, probes);
            if (s.size() > 1) {
                const std::size_t kept = n * s.size() / std::min(n, probes);
                std::vector<std::size_t> spans;
                spans.reserve(s.size());
                for (std::size_t k = 0; k < std::min(n, probes); ++k) {
                    const std::size_t i = k * n / std::min(n, probes);
                    if (empty_at(t, i)) continue;
                    const auto from = std::lower_bound(s.begin(), s.end(), t.b[i]),
                               to = std::upper_bound(s.begin(), s.end(), t.d[i]);
                    spans.push_back(static_cast<std::size_t>(to - from) * kept / s.size());
                }
                auto middle = spans.begin() + static_cast<std::ptrdiff_t>(spans.size() / 2);
                std::nth_element(spans.begin(), middle, spans.end());
                strips = std::clamp<std::size_t>(kept / std::max(least, 3 * *middle), 1, most);
            }
        }
        bound_.push_back(std::numeric_limits<std::int32_t>::min());
        if (strips > 1) {
            const std::vector<std::int32_t> s = sample_bottoms(t, std::max(probes, 8 * strips));
            for (std::size_t k = 1; k < strips; ++k) {
                const std::int32_t v = s[k * s.size() / strips];
                if (v > bound_.back()) bound_.push_back(v);
            }
        }
        // Where to start looking for a value: the strip of each of up to
        // 2^16 equal steps from the first bound to the last.
        if (bound_.size() > 1) {
            base_ = bound_[1];
            const std::int64_t range = std::int64_t{bound_.back()} - base_;
            while ((range >> shift_) >= std::int64_t{steps} - 1) ++shift_;
            first_.resize(steps + 1);
            for (std::size_t p = 0; p < steps; ++p)
                first_[p] = find(base_ + (static_cast<std::int64_t>(p) << shift_), 0, size() - 1);
            first_[steps] = size() - 1;
        }
    }

    std::uint32_t size() const { return static_cast<std::uint32_t>(bound_.size()); }

    std::uint32_t of(std::int32_t y) const {
        if (y < base_ || first_.empty()) return 0;
        const auto p = std::min<std::size_t>(
            static_cast<std::size_t>((std::int64_t{y} - base_) >> shift_), steps - 1);
        return find(y, first_[p], first_[p + 1]);
    }

private:
    static constexpr std::size_t steps = std::size_t{1} << 16;

    // The strip of y, known to be one of [lo, hi].
    std::uint32_t find(std::int64_t y, std::uint32_t lo, std::uint32_t hi) const {
        const auto at = std::upper_bound(bound_.begin() + lo + 1, bound_.begin() + hi + 1, y);
        return static_cast<std::uint32_t>(at - bound_.begin() - 1);
    }

    std::vector<std::int32_t> bound_;
    std::int64_t base_ = 0;
    int shift_ = 0;
    std::vector<std::uint32_t> first_;
};

// Where rectangles lie in x, coarsely: 1,024 equal spans of x from the
// least left of a sample, and for a cell a bit for each span that its own
// rectangles meet. Two rectangles that meet in x meet in a span.
class x_spans {
public:
    static constexpr std::size_t count = 1024, words = count / 64;

    explicit x_spans(const tables& t) {
        const std::size_t n = t.stored(), probes = std::min<std::size_t>(n, 4096);
        std::int64_t least = std::numeric_limits<std::int32_t>::max(),
                     most = std::numeric_limits<std::int32_t>::min();
        for (std::size_t k = 0; k < probes; ++k) {
            const std::size_t i = k * n / probes;
            if (empty_at(t, i)) continue;
            least = std::min<std::int64_t>(least, t.a[i]);
            most = std::max<std::int64_t>(most, t.c[i]);
        }
        base_ = least;
        while (most > least && ((most - least) >> shift_) >= std::int64_t{count}) ++shift_;
    }

    // The spans of x from x to y.
    std::pair<unsigned, unsigned> of(std::int32_t x, std::int32_t y) const {
        const auto span = [&](std::int32_t v) {
            return static_cast<unsigned>(
                std::clamp<std::int64_t>((std::int64_t{v} - base_) >> shift_, 0, count - 1));
        };
        return {span(x), span(y)};
    }

    // Sets the bits of spans [from, to] in a cell's words, or says whether
    // any of them is set.
    static void mark(std::uint64_t* cell, std::pair<unsigned, unsigned> s) {
        for_words(s, [&](unsigned w, std::uint64_t bits) {
            std::atomic_ref<std::uint64_t> word(cell[w]);
            if ((word.load(std::memory_order_relaxed) & bits) != bits)
                word.fetch_or(bits, std::memory_order_relaxed);
            return false;
        });
    }
    static bool any(const std::uint64_t* cell, std::pair<unsigned, unsigned> s) {
        return for_words(s, [&](unsigned w, std::uint64_t bits) { return (cell[w] & bits) != 0; });
    }

private:
    template <class F>
    static bool for_words(std::pair<unsigned, unsigned> s, F&& f) {
        const auto [from, to] = s;
        for (unsigned w = from / 64; w <= to / 64; ++w) {
            std::uint64_t bits = ~std::uint64_t{0};
            if (w == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
            if (w == to / 64) bits &= ~std::uint64_t{0} >> (63 - to % 64);
            if (f(w, bits)) return true;
        }
        return false;
    }

    std::int64_t base_ = 0;
    int shift_ = 0;
};

// The lowest level at which strips lo to hi lie within two neighbouring
// cells.
unsigned level_of(std::uint32_t lo, std::uint32_t hi) {
    unsigned level = 0;
    while ((hi >> level) - (lo >> level) > 1) ++level;
    return level;
}

// Calls meet(p, q) for every pair of copies in one cell that the sweep
// compares: two own ones, the second starting within the first's x range;
// an own one and a finer one, either starting within the other's. With a
// stride, only the pairs of every stride-th copy, where it is the first.
template <std::ptrdiff_t Stride = 1, class Meet>
void sweep_cell(const copy* own, const copy* own_end, const copy* finer, const copy* finer_end,
                Meet&& meet) {
    const auto step = [](const copy* p, const copy* end) { return p + std::min(Stride, end - p); };
    for (const copy* p = own; p < own_end; p = step(p, own_end))
        for (const copy* q = p + 1; q < own_end && q->a <= p->c; ++q) meet(*p, *q);
    if (finer == finer_end) return;
    const copy* from = finer;
    for (const copy* p = own; p < own_end; p = step(p, own_end)) {
        while (from < finer_end && from->a < p->a) ++from;
        for (const copy* q = from; q < finer_end && q->a <= p->c; ++q) meet(*p, *q);
    }
    from = own;
    for (const copy* f = finer; f < finer_end; f = step(f, finer_end)) {
        while (from < own_end && from->a <= f->a) ++from;
        for (const copy* q = from; q < own_end && q->a <= f->c; ++q) meet(*f, *q);
    }
}

// The same pairs as sweep_cell, of those that hold a member copy (one whose
// rectangle is_member says is wanted): a member's sweep compares it with
// every copy in its x range, the others' only with the members in theirs,
// found among the members' places in the cell. So a cell with few members
// costs one pass over its copies, beside the pairs of its members.
template <class IsMember, class Meet>
void sweep_cell_members(const copy* own, const copy* own_end, const copy* finer,
                        const copy* finer_end, IsMember&& is_member,
                        std::vector<const copy*>& own_members,
                        std::vector<const copy*>& finer_members, Meet&& meet) {
    own_members.clear(), finer_members.clear();
    for (const copy* p = own; p < own_end; ++p)
        if (is_member(*p)) own_members.push_back(p);
    for (const copy* p = finer; p < finer_end; ++p)
        if (is_member(*p)) finer_members.push_back(p);
    if (own_members.empty() && finer_members.empty()) return;
    // next is the first member after p (or at it) in members.
    const auto sweep = [&](const copy* p, const copy* from, const copy* end,
                           const std::vector<const copy*>& members, std::size_t& next) {
        while (next < members.size() && members[next] < from) ++next;
        if (is_member(*p)) {
            for (const copy* q = from; q < end && q->a <= p->c; ++q) meet(*p, *q);
            return;
        }
        for (std::size_t m = next; m < members.size() && members[m]->a <= p->c; ++m)
            meet(*p, *members[m]);
    };
    std::size_t next = 0;
    for (const copy* p = own; p < own_end; ++p) sweep(p, p + 1, own_end, own_members, next);
    if (finer == finer_end) return;
    const copy* from = finer;
    next = 0;
    for (const copy* p = own; p < own_end; ++p) {
        while (from < finer_end && from->a < p->a) ++from;
        sweep(p, from, finer_end, finer_members, next);
    }
    from = own;
    next = 0;
    for (const copy* f = finer; f < finer_end; ++f) {
        while (from < own_end && from->a <= f->a) ++from;
        sweep(f, from, own_end, own_members, next);
    }
}

// About the pairs sweep_cell compares: those of every stride-th copy,
// counted without comparing them, times stride.
std::size_t compared_in_cell(const copy* own, const copy* own_end, const copy* finer,
                             const copy* finer_end) {
    const auto past = [](const copy* from, const copy* to, std::int32_t v) {
        return std::partition_point(from, to, [v](const copy& x) { return x.a <= v; });
    };
    const auto at = [](const copy* from, const copy* to, std::int32_t v) {
        return std::partition_point(from, to, [v](const copy& x) { return x.a < v; });
    };
    constexpr std::ptrdiff_t stride = 8;
    std::size_t n = 0;
    for (const copy* p = own; p < own_end; p += std::min(stride, own_end - p)) {
        n += static_cast<std::size_t>(past(p + 1, own_end, p->c) - (p + 1));
        n += static_cast<std::size_t>(past(finer, finer_end, p->c) - at(finer, finer_end, p->a));
    }
    for (const copy* f = finer; f < finer_end; f += std::min(stride, finer_end - f))
        n += static_cast<std::size_t>(past(own, own_end, f->c) - past(own, own_end, f->a));
    return n * stride;
}

// Sorts copies by a: keys of a and place sorted by three passes of 11 bits
// of a (least first, each one stable), then the copies moved to match.
struct copy_sorter {
    std::vector<std::uint64_t> keys, other;
    std::vector<copy> moved;

    void operator()(copy* from, copy* to) {
        const auto n = static_cast<std::size_t>(to - from);
        if (n < 2) return;
        keys.resize(n);
        for (std::size_t k = 0; k < n; ++k)
            keys[k] = std::uint64_t{static_cast<std::uint32_t>(from[k].a) ^ 0x80000000u} << 32 | k;
        if (n < 512) {
            std::sort(keys.begin(), keys.end());
        } else {
            other.resize(n);
            for (const int shift : {32, 43, 54}) {
                std::size_t at[2049] = {};
                for (const std::uint64_t key : keys) ++at[(key >> shift & 2047) + 1];
                for (std::size_t d = 1; d < 2049; ++d) at[d] += at[d - 1];
                for (const std::uint64_t key : keys) other[at[key >> shift & 2047]++] = key;
                keys.swap(other);
            }
        }
        moved.assign(from, to);
        for (std::size_t k = 0; k < n; ++k) from[k] = moved[keys[k] & 0xffffffffu];
    }
};

}  // namespace

std::optional<strip_lister> strip_lister::make(const tables& t, bool between, std::size_t split,
                                               const std::function<std::size_t()>& pairs,
                                               workers& w, bool any_work) {
    const std::size_t n = t.stored();
    assert(split <= n && n < (std::size_t{1} << 31));
    strip_lister s;
    s.between_ = between;
    s.split_ = between ? split : 0;
    s.firsts_ = between ? split : n;
    if (n < 2) return s;

    const strip_bounds strips(t);
    const x_spans spans(t);
    const std::uint32_t strip_count = strips.size();
    const auto levels = static_cast<unsigned>(std::bit_width(strip_count - 1u) + 1);
    std::vector<std::size_t> level_base(levels + 1, 0);
    for (unsigned l = 0; l < levels; ++l)
        level_base[l + 1] = level_base[l] + ((strip_count - 1u) >> l) + 1;
    const std::size_t cells = level_base[levels];
    constexpr std::uint8_t no_level = 0xff;

    // Each rectangle's lower strip, and its level with a bit set where it
    // lies in two cells there (the upper strip is then in the next), and
    // the own copies of each cell, counted by each chunk of rectangles.
    const std::size_t chunks = w.chunks_for(n);
    constexpr std::uint8_t in_two = 0x40, level_bits = in_two - 1;
    big_vector<std::uint32_t> low(n);
    big_vector<std::uint8_t> level(n);
    const auto level_at = [&](std::size_t i) -> unsigned { return level[i] & level_bits; };
    // Rectangle i's lower cell, or its upper one, at level l, its own or
    // coarser.
    const auto cell_at = [&](std::size_t i, unsigned l, bool upper) {
        const unsigned own = level_at(i);
        const std::size_t at = (low[i] >> own) + (upper && (level[i] & in_two) != 0);
        return level_base[l] + (at >> (l - own));
    };
    std::vector<std::vector<std::size_t>> own(chunks), finer(chunks);
    std::vector<std::uint64_t> used(chunks, 0);
    // The x spans that each cell's own rectangles meet (above the first
    // level, where no copy is finer).
    std::vector<std::uint64_t> covered(cells * x_spans::words, 0);
    std::vector<std::size_t> kept(chunks, 0);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(n, chunks, ch);
        std::vector<std::size_t>& count = own[ch];
        count.assign(cells, 0);
        std::uint64_t levels_used = 0;
        std::size_t kept_here = 0;
        for (std::size_t i = begin; i < end; ++i) {
            w.poll(i);
            if (empty_at(t, i)) {
                level[i] = no_level;
                continue;
            }
            ++kept_here;
            const std::uint32_t lo = strips.of(t.b[i]), hi = strips.of(t.d[i]);
            const unsigned l = level_of(lo, hi);
            low[i] = lo;
            level[i] = static_cast<std::uint8_t>(l | (hi >> l != lo >> l ? in_two : 0));
            levels_used |= std::uint64_t{1} << l;
            const auto cover = [&](std::size_t k) {
                ++count[k];
                if (l > 0) x_spans::mark(&covered[k * x_spans::words], spans.of(t.a[i], t.c[i]));
            };
            cover(level_base[l] + (lo >> l));
            if (hi >> l != lo >> l) cover(level_base[l] + (hi >> l));
        }
        used[ch] = levels_used;
        kept[ch] = kept_here;
    });
    std::uint64_t used_levels = 0;
    std::size_t m = 0;
    for (std::size_t ch = 0; ch < chunks; ++ch) used_levels |= used[ch], m += kept[ch];

    // Calls f(cell, lower) for every cell of a coarser level that rectangle
    // i reaches, where an own rectangle of the cell may meet it in x.
    const auto each_finer = [&](std::size_t i, auto&& f) {
        if ((used_levels >> level_at(i) >> 1) == 0) return;
        const auto x = spans.of(t.a[i], t.c[i]);
        const auto met = [&](std::size_t k) {
            return x_spans::any(&covered[k * x_spans::words], x);
        };
        for (unsigned l = level_at(i) + 1; l < levels; ++l) {
            if ((used_levels >> l & 1) == 0) continue;
            const std::size_t lo = cell_at(i, l, false), hi = cell_at(i, l, true);
            if (met(lo)) f(lo, true);
            if (hi != lo && met(hi)) f(hi, false);
        }
    };
    // A sample of the rectangles says first whether their copies pass 4 a
    // rectangle well, before every rectangle's finer copies are counted.
    if (!any_work) {
        constexpr std::size_t samples = 4096;
        std::size_t sampled = 0, copies = 0;
        const std::size_t taken = std::min(samples, n);
        for (std::size_t k = 0; k < taken; ++k) {
            const std::size_t i = k * n / taken;
            if (level[i] == no_level) continue;
            ++sampled;
            copies += 1 + ((level[i] & in_two) != 0);
            each_finer(i, [&copies](std::size_t, bool) { ++copies; });
        }
        if (copies > 5 * sampled) return std::nullopt;
    }
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(n, chunks, ch);
        std::vector<std::size_t>& count = finer[ch];
        count.assign(cells, 0);
        for (std::size_t i = begin; i < end; ++i) {
            w.poll(i);
            if (level[i] != no_level) each_finer(i, [&](std::size_t k, bool) { ++count[k]; });
        }
    });
    // Where each chunk's copies go: the cells in order, each one's own
    // copies and then its finer ones, chunk by chunk.
    s.start_.resize(cells + 1);
    s.middle_.resize(cells);
    std::size_t at = 0;
    for (std::size_t k = 0; k < cells; ++k) {
        s.start_[k] = at;
        for (auto& count : own) at += std::exchange(count[k], at);
        s.middle_[k] = at;
        for (auto& count : finer) at += std::exchange(count[k], at);
    }
    s.start_[cells] = at;
    if (!any_work && at > 4 * m) return std::nullopt;

    s.copies_.resize(at);
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(n, chunks, ch);
        std::vector<std::size_t>& to_own = own[ch];
        std::vector<std::size_t>& to_finer = finer[ch];
        for (std::size_t i = begin; i < end; ++i) {
            w.poll(i);
            if (level[i] == no_level) continue;
            const auto id = static_cast<std::uint32_t>(i);
            const auto put = [&](std::size_t& to, bool is_lower) {
                s.copies_[to++] = {t.a[i], t.c[i], t.b[i], t.d[i], is_lower ? id | lower : id};
            };
            const unsigned l = level_at(i);
            const std::size_t lo = cell_at(i, l, false), hi = cell_at(i, l, true);
            put(to_own[lo], true);
            if (hi != lo) put(to_own[hi], false);
            each_finer(i, [&](std::size_t k, bool is_lower) { put(to_finer[k], is_lower); });
        }
    });
    own = {}, finer = {};
    big_vector<std::uint32_t>().swap(low);
    big_vector<std::uint8_t>().swap(level);

    // Each cell's copies by a, and the pairs its sweep compares.
    std::vector<std::size_t> compared(cells);
    run_largest_first<copy_sorter>(
        s.start_, w.chunks_for(at), w, [&](std::size_t k, copy_sorter& sort) {
            copy* const base = s.copies_.data();
            copy *const o = base + s.start_[k], *const f = base + s.middle_[k],
                        *const e = base + s.start_[k + 1];
            sort(o, f);
            sort(f, e);
            compared[k] = compared_in_cell(o, f, f, e);
        });
    s.cost_.resize(cells + 1);
    std::size_t total = 0;
    for (std::size_t k = 0; k < cells; ++k) {
        s.cost_[k] = total;
        total += compared[k] + (s.start_[k + 1] - s.start_[k]);
    }
    s.cost_[cells] = total;
    if (!any_work && total - at > 32 * m &&
        total - at > 32 * m + 8 * (pairs ? pairs() : s.count_every<8>(w)))
        return std::nullopt;
    return s;
}

std::size_t strip_lister::parts(const workers& w, std::size_t work) const {
    // More parts than threads, of about equal work, so that the threads
    // even out what the estimate of each cell's work misses.
    // Work too small for a second thread stays on the calling one.
    const std::size_t threads = w.chunks_for(work);
    return threads == 1 ? 1 : std::min<std::size_t>(start_.size() - 1, 8 * threads);
}

template <std::ptrdiff_t Stride, class Found>
void strip_lister::each_pair(std::size_t lo, std::size_t hi, std::size_t parts, workers& w,
                             Found&& found_in) const {
    const std::size_t cells = start_.size() - 1, total = cost_.back();
    const auto first_cell = [&](std::size_t part) {
        if (part == parts) return cells;
        const std::size_t goal = total / parts * part + total % parts * part / parts;
        return static_cast<std::size_t>(std::lower_bound(cost_.begin(), cost_.end() - 1, goal) -
                                        cost_.begin());
    };
    const bool between = between_;
    const auto split = static_cast<std::uint32_t>(split_);
    const auto lo32 = static_cast<std::uint32_t>(lo), hi32 = static_cast<std::uint32_t>(hi);
    const bool every = lo == 0 && hi >= firsts_;
    assert(Stride == 1 || every);
    w.run(parts, [&](std::size_t part) {
        auto found = found_in(part);
        std::size_t met = 0;
        // Whether the two meet in y, and the pair is theirs, is about as
        // likely as not: found without a branch on it, told whether.
        const auto meet = [&](const copy& p, const copy& q) {
            w.poll(++met);
            const std::uint32_t ip = p.id & ~lower, iq = q.id & ~lower;
            const bool swap = ip > iq;
            const std::uint32_t i = swap ? iq : ip, j = swap ? ip : iq;
            const copy& of_i = swap ? q : p;
            const copy& of_j = swap ? p : q;
            bool hit = (((p.id | q.id) & lower) != 0) & (p.b <= q.d) & (q.b <= p.d) & (i >= lo32) &
                       (i < hi32);
            if (between) hit &= (i < split) & (j >= split);
            found(i, between ? j - split : j, of_i, of_j, hit);
        };
        const copy* const base = copies_.data();
        // A pair is the range's only where one of the two is: where the
        // range is not every first index, the cells compare those alone.
        const auto is_member = [&](const copy& c) { return (c.id & ~lower) - lo32 < hi32 - lo32; };
        std::vector<const copy*> own_members, finer_members;
        for (std::size_t k = first_cell(part), end = first_cell(part + 1); k < end; ++k) {
            w.poll();
            const copy *own = base + start_[k], *finer = base + middle_[k],
                       *finer_end = base + start_[k + 1];
            if (every)
                sweep_cell<Stride>(own, finer, finer, finer_end, meet);
            else
                sweep_cell_members(own, finer, finer, finer_end, is_member, own_members,
                                   finer_members, meet);
        }
    });
}

std::size_t strip_lister::count(workers& w) const { return count_every<1>(w); }

template <std::ptrdiff_t Stride>
std::size_t strip_lister::count_every(workers& w) const {
    if (copies_.empty()) return 0;
    const std::size_t parts = this->parts(w, cost_.back() / Stride);
    // Apart by a cache line each, as every thread adds to its own.
    struct alignas(64) tally {
        std::size_t n = 0;
    };
    std::vector<tally> found(parts);
    each_pair<Stride>(0, firsts_, parts, w, [&found](std::size_t part) {
        return [&n = found[part].n](std::uint32_t, std::uint32_t, const copy&, const copy&,
                                    bool hit) { n += hit; };
    });
    std::size_t n = 0;
    for (const tally& f : found) n += f.n;
    return n * Stride;
}

void strip_lister::count_each_first(std::span<std::int64_t> out, workers& w) const {
    add_each(out, false, w);
}

void strip_lister::count_each(std::span<std::int64_t> out, workers& w) const {
    add_each(out, !between_, w);
}

void strip_lister::add_each(std::span<std::int64_t> out, bool seconds, workers& w) const {
    assert(out.size() == firsts_);
    std::fill(out.begin(), out.end(), 0);
    if (copies_.empty()) return;
    // The pairs of each copy, which only the part that holds its cell adds
    // to, and which lie near one another as the cell's sweep finds them;
    // then each copy's added to its rectangle's, where any chunk may add to
    // any rectangle's.
    big_vector<std::uint32_t> found;
    found.assign(copies_.size(), 0);
    const copy* const base = copies_.data();
    each_pair(0, firsts_, parts(w, cost_.back()), w, [&](std::size_t) {
        return [&](std::uint32_t, std::uint32_t, const copy& of_i, const copy& of_j, bool hit) {
            found[static_cast<std::size_t>(&of_i - base)] += hit;
            if (seconds) found[static_cast<std::size_t>(&of_j - base)] += hit;
        };
    });
    const std::size_t chunks = w.chunks_for(copies_.size());
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(copies_.size(), chunks, ch);
        for (std::size_t k = begin; k < end; ++k) {
            w.poll(k);
            if (found[k] == 0) continue;
            std::int64_t& to = out[base[k].id & ~lower];
            if (chunks == 1)
                to += found[k];
            else
                std::atomic_ref<std::int64_t>(to).fetch_add(found[k], std::memory_order_relaxed);
        }
    });
}

std::size_t strip_lister::list(std::size_t lo, std::size_t hi, std::span<std::uint64_t> scratch,
                               const key_room& sorted, workers& w) const {
    assert(lo <= hi && hi <= firsts_);
    if (copies_.empty() || lo >= hi) return sort_pair_keys({}, lo, hi, sorted, w);  // none
    // A range short of every first index compares a pass over the copies
    // and about its share of the pairs, each pair twice as likely to hold
    // one of its rectangles as to have it first.
    std::size_t work = cost_.back();
    if (lo > 0 || hi < firsts_) {
        const double share =
            std::min(1.0, 2.0 * static_cast<double>(hi - lo) / static_cast<double>(firsts_));
        work = copies_.size() + static_cast<std::size_t>(share * static_cast<double>(compared()));
    }
    const std::size_t parts = this->parts(w, work);
    key_pool pool(scratch, parts, sorted.sized() ? 0 : sorted.most());
    std::vector<std::unique_ptr<key_writer>> writers(parts);
    for (auto& k : writers) k = std::make_unique<key_writer>(pool);
    each_pair(lo, hi, parts, w, [&writers](std::size_t part) {
        return [&out = *writers[part]](std::uint32_t i, std::uint32_t j, const copy&, const copy&,
                                       bool hit) { out.put_if(pair_key(i, j), hit); };
    });
    const std::size_t n = sort_pair_keys(writers, lo, hi, sorted, w);
    pool.give_back(w);
    return n;
}
