#pragma once

// Storage for the program's large arrays.
//
// Elements are left uninitialised when a vector of them is made or resized,
// so that the first to touch a page is the thread that fills its part, not
// one thread clearing it all. On Linux, while huge_pages is set, a scattered
// array (one read and written at places all over it, as the sort keys and
// the ranks are) of 4 MiB or more is placed on 2 MiB boundaries and advised
// to use huge pages, so that its accesses miss the address translation
// caches far less. Arrays filled in order are left to ordinary pages: the
// kernel's clearing of huge pages at their first touch, and the compaction
// it may do to find them, cost more there than they save. Elsewhere every
// array is an ordinary allocation.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// Whether scattered arrays ask for huge pages. Set once, before the input
// is read, by whoever decides how many threads run: measured with ten
// million rectangles, they save time when many threads fill the arrays and
// cost time when one does, the kernel then clearing every 2 MiB page on
// that one thread.
inline std::atomic<bool> huge_pages{false};

// Gives the whole pages within [p, p + bytes) back to the system, for memory
// about to be freed, which then reads as zeros. The thread that gives pages
// back is the one that clears them, so that the parts of a large array can be
// given back by every thread at once, where freeing it would clear all its
// pages on one. Advice only: elsewhere it does nothing.
inline void give_back_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
    constexpr std::uintptr_t page = 4096;  // at least: a larger page is given back by its parts
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (at + page - 1) / page * page, last = (at + bytes) / page * page;
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
    (void)p, (void)bytes;
#endif
}

template <class T, bool scattered = false>
struct big_allocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = big_allocator<U, scattered>;
    };

    big_allocator() = default;
    template <class U>
    big_allocator(const big_allocator<U, scattered>&) {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T) - huge_page_size) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (!scattered || bytes < 2 * huge_page_size ||
            !huge_pages.load(std::memory_order_relaxed)) {
            void* p = std::malloc(bytes == 0 ? 1 : bytes);
            if (p == nullptr) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        const std::size_t rounded = (bytes + huge_page_size - 1) / huge_page_size * huge_page_size;
        void* p = std::aligned_alloc(huge_page_size, rounded);
        if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failing changes nothing
#endif
        return static_cast<T*>(p);
    }

    // Both ways of allocating take memory that std::free gives back.
    void deallocate(T* p, std::size_t) { std::free(p); }

    // Made without arguments, an element is default-initialised: for the
    // integers kept here, not written at all.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const big_allocator<U, scattered>&) const {
        return true;
    }
};

template <class T>
using big_vector = std::vector<T, big_allocator<T>>;
template <class T>
using scattered_vector = std::vector<T, big_allocator<T, true>>;
