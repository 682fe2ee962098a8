#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "support/threads.hpp"

// A pair (i, j) as one sort key: i in the upper 32 bits, j in the lower, so
// that keys in order are pairs in lexicographic order.
inline std::uint64_t pair_key(std::uint64_t i, std::uint64_t j) { return i << 32 | j; }
inline std::int64_t key_first(std::uint64_t key) { return static_cast<std::int64_t>(key >> 32); }
inline std::int64_t key_second(std::uint64_t key) {
    return static_cast<std::int64_t>(key & 0xffffffffu);
}

// Thrown where a listing finds more keys than its caller made room for.
struct too_many_keys {};

// Where a listing puts its keys, sorted: room its caller made before the
// listing, from a bound on their number, or room made by a call that is
// given their number once every key has been found (then called once, on
// the calling thread, before any key is sorted), where they are at most
// most: a listing that finds more throws too_many_keys.
class key_room {
public:
    template <class R>
    requires std::convertible_to<R&&, std::span<std::uint64_t>> key_room(R&& keys)
        : keys_(keys), most_(keys_.size()) {}
    key_room(std::function<std::span<std::uint64_t>(std::size_t)> make, std::size_t most)
        : most_(most), make_(std::move(make)) {}

    // Whether the room was made before the listing.
    bool sized() const { return !make_; }
    std::size_t most() const { return most_; }
    std::span<std::uint64_t> operator()(std::size_t keys) const {
        return make_ ? make_(keys) : keys_;
    }

private:
    std::span<std::uint64_t> keys_;
    std::size_t most_;
    std::function<std::span<std::uint64_t>(std::size_t)> make_;
};

// Where the threads of a listing put the keys they find: blocks of the
// caller's scratch handed out in turn, then blocks of the pool's own, cut
// from slabs it allocates. Where the scratch holds every key, the pool makes
// at most one more block than there are writers: writers that fill no more
// keys than the scratch holds need no more, so a block past those throws
// too_many_keys. beyond allows for that many keys more, for a listing with
// no scratch, whose keys all go to the pool's own blocks.
class key_pool {
public:
    static constexpr std::size_t block = std::size_t{1} << 13;

    key_pool(std::span<std::uint64_t> scratch, std::size_t writers, std::size_t beyond = 0)
        : scratch_(scratch), spare_((beyond + block - 1) / block + writers + 1) {}

    std::uint64_t* take();
    // Gives the pages of the pool's own blocks back to the system, a share
    // of them on each of w's threads, once their keys are no longer needed.
    void give_back(workers& w);

private:
    // A slab's memory: its pages given back before it is freed, as the
    // allocator may keep what it frees, and the listing's output is written
    // next.
    struct slab_free {
        std::size_t bytes;
        void operator()(std::uint64_t* p) const;
    };
    static constexpr std::size_t slab_blocks = 32;  // the first slab: 2 MiB

    std::span<std::uint64_t> scratch_;
    std::size_t spare_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::uint64_t[], slab_free>> slabs_;
    std::size_t own_ = 0, slab_left_ = 0;
};

// One thread's keys, as the runs of blocks it filled.
class key_writer {
public:
    explicit key_writer(key_pool& pool) : pool_(pool) {}

    void put(std::uint64_t key) { put_if(key, true); }
    // Puts key only where keep, with no branch on keep: the slot is written
    // either way, and taken only where keep.
    void put_if(std::uint64_t key, bool keep) {
        if (left_ == 0) refill();
        *at_ = key;
        at_ += keep;
        left_ -= keep;
    }
    // The runs written, the last one cut to what it holds.
    std::vector<std::span<const std::uint64_t>> runs() const;

private:
    void refill();

    key_pool& pool_;
    std::uint64_t* at_ = nullptr;
    std::size_t left_ = 0;
    std::vector<std::span<const std::uint64_t>> runs_;
};

// Moves the keys the writers hold, every one with its first index in
// [lo, hi), to the room that room gives for their number, in order, and
// returns how many there are; where they are more than room.most() or the
// room holds, it throws too_many_keys and writes nothing.
// The keys are counted and moved into buckets of
// first indices, each run of keys by one thread, then each bucket is sorted
// alone, in cache: the same keys in the same order on any number of threads.
std::size_t sort_pair_keys(std::span<const std::unique_ptr<key_writer>> writers, std::size_t lo,
                           std::size_t hi, const key_room& room, workers& w);
