#pragma once

#include <cstdint>
#include <vector>

// Counts of marks at positions [0, size), with prefix counts in O(log size).
// Counts are 32-bit: at most 2^32 - 1 marks in all.
class fenwick_tree {
public:
    explicit fenwick_tree(std::uint32_t size) : node_(std::size_t{size} + 1, 0) {}

    // Starts from count[p] marks at each position p, in O(size).
    explicit fenwick_tree(const std::vector<std::uint32_t>& count) : node_(count.size() + 1, 0) {
        for (std::size_t i = 1; i < node_.size(); ++i) {
            node_[i] += count[i - 1];
            if (const std::size_t up = i + (i & (~i + 1)); up < node_.size()) node_[up] += node_[i];
        }
    }

    void add(std::uint32_t position) {
        for (std::size_t i = std::size_t{position} + 1; i < node_.size(); i += i & (~i + 1))
            ++node_[i];
    }

    // The number of marks at positions below end (end <= size).
    std::uint32_t count_below(std::uint32_t end) const {
        std::uint32_t sum = 0;
        for (std::size_t i = end; i > 0; i &= i - 1) sum += node_[i];
        return sum;
    }

private:
    std::vector<std::uint32_t> node_;
};
