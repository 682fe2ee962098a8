#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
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

// Where the threads of a listing put the keys they find: blocks of the
// caller's scratch handed out in turn, then, should the threads' last blocks
// leave it short, blocks of their own, up to one more than there are
// writers: writers that fill no more keys than the scratch holds need no
// more, so a block past those throws too_many_keys.
class key_pool {
public:
    static constexpr std::size_t block = std::size_t{1} << 13;

    key_pool(std::span<std::uint64_t> scratch, std::size_t writers)
        : scratch_(scratch), spare_(writers + 1) {}

    std::uint64_t* take();

private:
    std::span<std::uint64_t> scratch_;
    std::size_t spare_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::uint64_t[]>> own_;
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
// [lo, hi), to sorted, in order, and returns how many there are; sorted must
// have room for them all, else it throws too_many_keys and writes nothing.
// The keys are counted and moved into buckets of
// first indices, each run of keys by one thread, then each bucket is sorted
// alone, in cache: the same keys in the same order on any number of threads.
std::size_t sort_pair_keys(std::span<const std::unique_ptr<key_writer>> writers, std::size_t lo,
                           std::size_t hi, std::span<std::uint64_t> sorted, workers& w);
