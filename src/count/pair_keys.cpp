#include "count/pair_keys.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <new>
#include <utility>

#include "support/memory.hpp"

namespace {

// Where the b-th block dealt from n in a row lies among them: their whole
// 2 MiB stretches are dealt a block from each in turn, so that the blocks
// being filled at once lie in different stretches. Threads whose first
// touches of pages fall within the same 2 MiB wait on one lock of the
// kernel's page tables: on 15 threads, a fifth of a listing's time.
std::size_t dealt(std::size_t b, std::size_t n) {
    constexpr std::size_t per = huge_page_size / (key_pool::block * sizeof(std::uint64_t));
    const std::size_t stretches = n / per;
    return b >= stretches * per ? b : b % stretches * per + b / stretches;
}

}  // namespace

std::uint64_t* key_pool::take() {
    const std::size_t b = next_.fetch_add(1, std::memory_order_relaxed);
    if ((b + 1) * block <= scratch_.size())
        return scratch_.data() + dealt(b, scratch_.size() / block) * block;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (own_ == spare_) throw too_many_keys{};
    if (slab_left_ == 0) {
        // Each slab twice the last, up to 64 MiB: mapping memory stalls the
        // other threads' first touches of theirs, so the slabs are few.
        const std::size_t blocks = std::min(slab_blocks << std::min<std::size_t>(slabs_.size(), 5),
                                            spare_ - own_),
                          bytes = blocks * block * 8;
        void* const p = std::malloc(bytes);
        if (p == nullptr) throw std::bad_alloc();
        slabs_.emplace_back(static_cast<std::uint64_t*>(p), slab_free{bytes});
        slab_left_ = blocks;
    }
    const std::size_t blocks = slabs_.back().get_deleter().bytes / (block * 8);
    std::uint64_t* const at = slabs_.back().get() + dealt(blocks - slab_left_, blocks) * block;
    --slab_left_;
    ++own_;
    return at;
}

void key_pool::give_back(workers& w) {
    // In pieces of at most 16 MiB, shared out among the threads.
    constexpr std::size_t piece = std::size_t{16} << 20;
    std::vector<std::pair<unsigned char*, std::size_t>> pieces;
    for (const auto& s : slabs_)
        for (std::size_t at = 0, bytes = s.get_deleter().bytes; at < bytes; at += piece)
            pieces.emplace_back(reinterpret_cast<unsigned char*>(s.get()) + at,
                                std::min(piece, bytes - at));
    const std::size_t chunks = std::min(pieces.size(), w.chunks_for(own_ * block));
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(pieces.size(), chunks, ch);
        for (std::size_t p = begin; p < end; ++p)
            give_back_pages(pieces[p].first, pieces[p].second);
    });
    slabs_.clear();
}

void key_pool::slab_free::operator()(std::uint64_t* p) const {
    give_back_pages(p, bytes);
    std::free(p);
}

std::vector<std::span<const std::uint64_t>> key_writer::runs() const {
    std::vector<std::span<const std::uint64_t>> r = runs_;
    if (!r.empty()) r.back() = r.back().first(key_pool::block - left_);
    return r;
}

void key_writer::refill() {
    at_ = pool_.take();
    left_ = key_pool::block;
    runs_.emplace_back(at_, key_pool::block);
}

std::size_t sort_pair_keys(std::span<const std::unique_ptr<key_writer>> writers, std::size_t lo,
                           std::size_t hi, const key_room& room, workers& w) {
    std::vector<std::span<const std::uint64_t>> runs;
    for (const auto& k : writers)
        for (const auto& r : k->runs()) runs.push_back(r);
    std::size_t total = 0;
    for (const auto& r : runs) total += r.size();
    if (total > room.most()) throw too_many_keys{};
    const std::span<std::uint64_t> sorted = room(total);
    if (total > sorted.size()) throw too_many_keys{};
    if (total == 0) return 0;
    int shift = 0;
    while (((hi - lo - 1) >> shift) >= 4096) ++shift;
    const std::size_t buckets = ((hi - lo - 1) >> shift) + 1;
    const auto bucket_of = [lo, shift](std::uint64_t key) {
        return static_cast<std::size_t>(((key >> 32) - lo) >> shift);
    };
    const std::size_t chunks = std::min(w.chunks_for(total), runs.size());
    std::vector<std::vector<std::size_t>> at(chunks, std::vector<std::size_t>(buckets + 1, 0));
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(runs.size(), chunks, ch);
        std::vector<std::size_t>& n = at[ch];
        for (std::size_t r = begin; r < end; ++r)
            for (const std::uint64_t key : runs[r]) ++n[bucket_of(key)];
    });
    std::vector<std::size_t> start(buckets + 1, 0);
    for (std::size_t b = 0, sum = 0; b < buckets; ++b) {
        start[b] = sum;
        for (std::size_t ch = 0; ch < chunks; ++ch) sum += std::exchange(at[ch][b], sum);
    }
    start[buckets] = total;
    w.run(chunks, [&](std::size_t ch) {
        const auto [begin, end] = chunk_of(runs.size(), chunks, ch);
        std::vector<std::size_t>& to = at[ch];
        for (std::size_t r = begin; r < end; ++r) {
            w.poll();
            for (const std::uint64_t key : runs[r]) sorted[to[bucket_of(key)]++] = key;
        }
    });
    // Within a bucket, in cache: the keys counted and moved by their first
    // index, then each first index's few keys sorted alone.
    struct bucket_sorter {
        std::vector<std::uint64_t> moved;
        std::vector<std::size_t> at;
    };
    // A taker for each chunk of keys, as any job cuts its work: a few
    // thousand keys do not earn a thread of their own.
    run_largest_first<bucket_sorter>(
        start, w.chunks_for(total), w, [&](std::size_t b, bucket_sorter& s) {
            std::uint64_t* const keys = sorted.data() + start[b];
            const std::size_t n = start[b + 1] - start[b];
            const std::uint64_t first = lo + (b << shift), firsts = std::size_t{1} << shift;
            if (n < 64 || n < firsts) {
                std::sort(keys, keys + n);
                return;
            }
            s.moved.resize(n);
            // Four keys or more to each first index: sorted first by their
            // second indices, a digit of up to 12 bits at a time, so that the
            // move by first index, which keeps their order, leaves every run
            // sorted (cheaper than sorting each run after it).
            const bool long_runs = n >= 4 * firsts;
            if (long_runs) {
                std::uint64_t seconds = 0;
                for (std::size_t t = 0; t < n; ++t) seconds |= keys[t] & 0xffffffffu;
                const auto bits = static_cast<unsigned>(std::bit_width(seconds));
                const unsigned passes = (bits + 11) / 12,
                               width = passes ? (bits + passes - 1) / passes : 0;
                const std::uint64_t digit = (std::uint64_t{1} << width) - 1;
                std::uint64_t *from = keys, *to = s.moved.data();
                for (unsigned p = 0; p < passes; ++p) {
                    const unsigned low = p * width;
                    s.at.assign(digit + 2, 0);
                    for (std::size_t t = 0; t < n; ++t) ++s.at[(from[t] >> low & digit) + 1];
                    for (std::size_t d = 1; d <= digit; ++d) s.at[d] += s.at[d - 1];
                    for (std::size_t t = 0; t < n; ++t)
                        to[s.at[from[t] >> low & digit]++] = from[t];
                    std::swap(from, to);
                }
                if (from != keys) std::copy(from, from + n, keys);
            }
            s.at.assign(firsts + 1, 0);
            for (std::size_t t = 0; t < n; ++t) ++s.at[(keys[t] >> 32) - first + 1];
            for (std::size_t f = 1; f <= firsts; ++f) s.at[f] += s.at[f - 1];
            for (std::size_t t = 0; t < n; ++t) s.moved[s.at[(keys[t] >> 32) - first]++] = keys[t];
            for (std::size_t f = 0, from = 0; f < firsts && !long_runs; from = s.at[f++]) {
                std::uint64_t* const run = s.moved.data() + from;
                const std::size_t length = s.at[f] - from;
                if (length > 16) {
                    std::sort(run, run + length);
                    continue;
                }
                for (std::size_t x = 1; x < length; ++x)
                    for (std::size_t y = x; y > 0 && run[y] < run[y - 1]; --y)
                        std::swap(run[y], run[y - 1]);
            }
            std::copy(s.moved.begin(), s.moved.end(), keys);
        });
    return total;
}
