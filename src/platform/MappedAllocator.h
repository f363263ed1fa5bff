#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

// An allocator (not final: the containers derive from it) whose large blocks are mappings of their own, unmapped when
// freed. A thread's heap keeps what it frees next to its top for good (only the first heap ever shrinks), so buffers
// that a burst of connections makes on many threads at once would stay resident after the burst; mapped ones go back to
// the system at once.
template <typename T> class CMappedAllocator
{
public:
    using value_type = T;
    // Below this a block comes from the heap: a mapping costs a page and a system call.
    static constexpr size_t MAPPED_FROM_BYTES = 64 * 1024;

    CMappedAllocator() = default;
    template <typename U> CMappedAllocator(const CMappedAllocator<U>&) noexcept {}

    T* allocate(size_t count)
    {
        const size_t bytes = count * sizeof(T);
        void* block = bytes < MAPPED_FROM_BYTES
                          ? std::malloc(bytes)
                          : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == nullptr || block == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t count) noexcept
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < MAPPED_FROM_BYTES)
            std::free(block);
        else
            ::munmap(block, bytes);
    }
    template <typename U> bool operator==(const CMappedAllocator<U>&) const noexcept { return true; }
};
