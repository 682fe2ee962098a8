#pragma once

// Storage for the program's large arrays.
//
// Elements are left uninitialised when a vector of them is made or resized,
// so that the first to touch a page is the thread that fills its part, not
// one thread clearing it all. On Linux, while huge_pages is set, an array of
// 4 MiB or more is placed on 2 MiB boundaries and advised to use huge pages:
// a first touch then maps 2 MiB instead of 4 KiB, which spares hundreds of
// thousands of page faults at ten million rectangles. Elsewhere it is an
// ordinary allocation.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// Whether large arrays ask for huge pages. Set once, before the input is
// read, by whoever decides how many threads run: measured with ten million
// rectangles, they take a fifth off the time when many threads fill the
// arrays, and add a seventh when one thread does, the kernel then clearing
// every 2 MiB page on that one thread.
inline std::atomic<bool> huge_pages{false};

template <class T>
struct big_allocator {
    using value_type = T;

    big_allocator() = default;
    template <class U>
    big_allocator(const big_allocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T) - huge_page_size) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < 2 * huge_page_size || !huge_pages.load(std::memory_order_relaxed)) {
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
    bool operator==(const big_allocator<U>&) const {
        return true;
    }
};

template <class T>
using big_vector = std::vector<T, big_allocator<T>>;
