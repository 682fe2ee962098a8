#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory.hpp"

// Tokens in input order, in blocks that stay where they are as the store
// grows, so that growing copies nothing and writers of different places do
// not meet.
class token_store {
public:
    static constexpr int block_bits = 20;  // 4 MiB blocks
    static constexpr std::size_t block_tokens = std::size_t{1} << block_bits;

    std::size_t size() const { return size_; }

    // Makes room in the list of blocks for a store of n tokens. Growing
    // within it moves no block and not the list, so that writes to places
    // already made may go on meanwhile.
    void reserve(std::size_t n) { blocks_.reserve((n + block_tokens - 1) / block_tokens); }

    // Grows to n tokens; the new ones hold nothing until written.
    void resize(std::size_t n) {
        while (blocks_.size() * block_tokens < n) blocks_.emplace_back(block_tokens);
        size_ = n;
    }

    void push(std::int32_t v) {
        if (size_ == blocks_.size() * block_tokens) blocks_.emplace_back(block_tokens);
        blocks_[size_ >> block_bits][size_ & (block_tokens - 1)] = v;
        ++size_;
    }

    // Copies n tokens to places [at, at + n), which must be within size().
    void write(std::size_t at, const std::int32_t* from, std::size_t n) {
        while (n > 0) {
            const std::size_t in_block = at & (block_tokens - 1);
            const std::size_t step = std::min(n, block_tokens - in_block);
            std::copy(from, from + step, blocks_[at >> block_bits].data() + in_block);
            at += step, from += step, n -= step;
        }
    }

    std::int32_t operator[](std::size_t i) const {
        return blocks_[i >> block_bits][i & (block_tokens - 1)];
    }

    // The tokens from i to the end of i's block.
    const std::int32_t* at(std::size_t i) const {
        return blocks_[i >> block_bits].data() + (i & (block_tokens - 1));
    }

private:
    std::vector<big_vector<std::int32_t>> blocks_;
    std::size_t size_ = 0;
};
