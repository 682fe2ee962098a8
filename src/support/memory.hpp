#pragma once

// Storage for the program's large arrays.
//
// Elements are left uninitialised when a vector of them is made or resized,
// so that the first to touch a page is the thread that fills its part, not
// one thread clearing it all. On Linux, a scattered array (one read and
// written at places all over it, as the sort keys and the ranks are) of 4 MiB
// or more whose allocator asks for huge pages is placed on 2 MiB boundaries
// and advised to use them, so that its accesses miss the address translation
// caches far less. Arrays filled in order are left to ordinary pages: the
// kernel's clearing of huge pages at their first touch, and the compaction
// it may do to find them, cost more there than they save. Elsewhere every
// array is an ordinary allocation.
//
// The rectangle tables, which grow as the input is read without knowing how
// far, are growing_vectors: on Linux, from 1 MiB on, their pages are mapped
// for them and moved, not copied, when they grow (mremap), so that growing
// costs neither a copy nor the old and the new array at once.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// The machine's memory in bytes, where the system says (else as if
// unbounded).
inline std::size_t physical_memory() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0)
        return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
#endif
    return static_cast<std::size_t>(-1);
}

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

// Gives the pages of a large array about to be freed back a slice at a
// time, so that the kernel never holds the process's address space for the
// whole of it: another thread's free meanwhile waits for one slice at most.
// (After Ctrl-C the count's thread frees its arrays while its caller goes
// on: 2 ms instead of 110 to 230 ms for the caller's free of 160 MB.)
inline void give_back_in_slices(void* p, std::size_t bytes) {
    constexpr std::size_t slice = std::size_t{16} << 20;
    if (bytes < 4 * slice) return;
    for (std::size_t at = 0; at < bytes; at += slice)
        give_back_pages(static_cast<unsigned char*>(p) + at, std::min(slice, bytes - at));
}

// The allocator of the large arrays: malloc's memory, or for a scattered
// array that asks for them, huge pages. Allocators compare equal, as
// std::free takes back what any of them gave.
template <class T>
struct big_allocator {
    using value_type = T;

    big_allocator() = default;
    template <class U>
    big_allocator(const big_allocator<U>&) {}

    T* allocate(std::size_t n) { return allocate_for(n, false); }

    // Both ways of allocating take memory that std::free gives back.
    void deallocate(T* p, std::size_t n) {
        give_back_in_slices(p, n * sizeof(T));
        std::free(p);
    }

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

protected:
    static T* allocate_for(std::size_t n, bool huge_pages) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T) - huge_page_size) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (!huge_pages || bytes < 2 * huge_page_size) {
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
};

// A scattered array's allocator, which carries the choice of huge pages
// from whoever decides how many threads fill the array (workers::huge_pages)
// to every array made from it, and moves with the array's memory.
template <class T>
struct scattered_allocator : big_allocator<T> {
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    bool huge_pages = false;

    scattered_allocator() = default;
    explicit scattered_allocator(bool huge) : huge_pages(huge) {}
    template <class U>
    scattered_allocator(const scattered_allocator<U>& o) : huge_pages(o.huge_pages) {}

    T* allocate(std::size_t n) { return this->allocate_for(n, huge_pages); }

    template <class U>
    bool operator==(const scattered_allocator<U>&) const {
        return true;
    }
};

template <class T>
using big_vector = std::vector<T, big_allocator<T>>;
template <class T>
using scattered_vector = std::vector<T, scattered_allocator<T>>;

// Where a growing_vector keeps its elements: bytes from malloc, or, on
// Linux from map_threshold on, pages of their own, which mremap moves when
// they grow. Every function throws std::bad_alloc when memory runs out and
// then leaves the storage as it was.
class growing_storage {
public:
    growing_storage() = default;
    growing_storage(const growing_storage&) = delete;
    growing_storage& operator=(const growing_storage&) = delete;
    growing_storage(growing_storage&& o) noexcept
        : p_(std::exchange(o.p_, nullptr)),
          bytes_(std::exchange(o.bytes_, 0)),
          mapped_(std::exchange(o.mapped_, false)) {}
    growing_storage& operator=(growing_storage&& o) noexcept {
        swap(o);
        return *this;
    }
    ~growing_storage() { release(); }

    void* data() const { return p_; }
    std::size_t bytes() const { return bytes_; }
    void swap(growing_storage& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(bytes_, o.bytes_);
        std::swap(mapped_, o.mapped_);
    }

    // Makes room for bytes, keeping the first keep bytes (keep <= both sizes).
    void resize(std::size_t bytes, std::size_t keep) {
        if (bytes == 0) {
            release();
            return;
        }
#if defined(__linux__) && defined(MREMAP_MAYMOVE)
        const std::size_t mapped_bytes = (bytes + page - 1) / page * page;
        if (mapped_) {
            void* q = mremap(p_, bytes_, mapped_bytes, MREMAP_MAYMOVE);
            if (q == MAP_FAILED) throw std::bad_alloc();
            p_ = q, bytes_ = mapped_bytes;
            return;
        }
        if (bytes >= map_threshold) {
            void* q = mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (q == MAP_FAILED) throw std::bad_alloc();
            if (keep > 0) std::memcpy(q, p_, keep);
            std::free(p_);
            p_ = q, bytes_ = mapped_bytes, mapped_ = true;
            return;
        }
#endif
        (void)keep;  // realloc keeps what fits
        void* q = std::realloc(p_, bytes);
        if (q == nullptr) throw std::bad_alloc();
        p_ = q, bytes_ = bytes;
    }

private:
    static constexpr std::size_t page = 4096, map_threshold = std::size_t{1} << 20;

    void release() noexcept {
        give_back_in_slices(p_, bytes_);
#if defined(__linux__) && defined(MREMAP_MAYMOVE)
        if (mapped_) {
            munmap(p_, bytes_);
            p_ = nullptr, bytes_ = 0, mapped_ = false;
            return;
        }
#endif
        std::free(p_);
        p_ = nullptr, bytes_ = 0;
    }

    void* p_ = nullptr;
    std::size_t bytes_ = 0;
    bool mapped_ = false;
};

// A vector of integers that grows without copying them where the system
// allows it (see growing_storage), for arrays whose final size is not known
// until they are filled. As with big_vector, elements are left
// uninitialised when it is made or resized. Capacity doubles as it grows,
// or grows only as far as asked when memory is too short to double;
// shrink_to_fit gives back what is not used.
template <class T>
class growing_vector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    growing_vector() = default;
    explicit growing_vector(std::size_t n) { resize(n); }
    growing_vector(std::size_t n, const T& v) { assign(n, v); }
    growing_vector(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    growing_vector(const growing_vector& o) { assign(o.begin(), o.end()); }
    growing_vector(growing_vector&& o) noexcept
        : storage_(std::move(o.storage_)), size_(std::exchange(o.size_, 0)) {}
    growing_vector& operator=(const growing_vector& o) {
        if (this != &o) assign(o.begin(), o.end());
        return *this;
    }
    growing_vector& operator=(growing_vector&& o) noexcept {
        swap(o);
        return *this;
    }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return storage_.bytes() / sizeof(T); }
    bool empty() const { return size_ == 0; }
    T* data() { return static_cast<T*>(storage_.data()); }
    const T* data() const { return static_cast<const T*>(storage_.data()); }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& front() { return data()[0]; }
    T& back() { return data()[size_ - 1]; }
    const T& front() const { return data()[0]; }
    const T& back() const { return data()[size_ - 1]; }

    void reserve(std::size_t n) {
        if (n > capacity()) reallocate(n);
    }
    // Grows or shrinks to n elements; new ones hold nothing until written.
    void resize(std::size_t n) {
        if (n > capacity()) grow_for(n);
        size_ = n;
    }
    void push_back(const T& v) {
        if (size_ == capacity()) grow_for(size_ + 1);
        data()[size_++] = v;
    }
    void clear() { size_ = 0; }
    void shrink_to_fit() {
        if (capacity() > size_) reallocate(size_);
    }
    void assign(std::size_t n, const T& v) {
        clear();
        resize(n);
        std::fill(begin(), end(), v);
    }
    template <std::input_iterator It>
    void assign(It first, It last) {
        clear();
        resize(static_cast<std::size_t>(std::distance(first, last)));
        std::copy(first, last, begin());
    }
    void swap(growing_vector& o) noexcept {
        storage_.swap(o.storage_);
        std::swap(size_, o.size_);
    }

    friend bool operator==(const growing_vector& x, const growing_vector& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }

private:
    // Doubles the capacity, or, when memory is too short for that, makes
    // room for n elements alone.
    void grow_for(std::size_t n) {
        try {
            reallocate(std::max({n, std::size_t{16}, 2 * capacity()}));
        } catch (const std::bad_alloc&) {
            reallocate(n);
        }
    }

    void reallocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T) / 2) throw std::bad_alloc();
        storage_.resize(n * sizeof(T), std::min(n, size_) * sizeof(T));
    }

    growing_storage storage_;
    std::size_t size_ = 0;
};
