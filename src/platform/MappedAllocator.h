#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// The mappings behind CMappedAllocator. A fresh mapping costs a system call and a fault for each of its pages, many
// times what reusing a heap block costs, and a burst of large requests makes and frees them at a high rate. So while
// any mapping is in use, freed ones are kept, up to KEPT_BYTES, and handed out again for the same size; when the last
// one in use is freed the burst is over, and the kept ones go back to the system with it. Safe on any thread.
class CMappedBlocks final
{
public:
    // Sizes are rounded up to this, so that buffers of nearly the same size (a request with a longer header) share
    // their kept mappings; the rounding costs address space only, pages that are never touched take no memory.
    static constexpr size_t GRANULE = 64 * 1024;
    static constexpr size_t KEPT_BYTES = 16 * 1024 * 1024;

    // A block of at least the given size, reused or fresh; nullptr when the system has no memory for it.
    static void* Map(size_t bytes) noexcept;
    // The block of that size goes back to be kept or unmapped.
    static void Unmap(void* block, size_t bytes) noexcept;
    // What is kept now for reuse.
    static size_t KeptBytes() noexcept;
};

// An allocator (not final: the containers derive from it) whose large blocks are mappings of their own, given back to
// the system once the burst that used them is over. A thread's heap keeps what it frees next to its top for good (only
// the first heap ever shrinks), so buffers that a burst of connections makes on many threads at once would stay
// resident after the burst.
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
        void* block = bytes < MAPPED_FROM_BYTES ? std::malloc(bytes) : CMappedBlocks::Map(bytes);
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t count) noexcept
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < MAPPED_FROM_BYTES)
            std::free(block);
        else
            CMappedBlocks::Unmap(block, bytes);
    }
    template <typename U> bool operator==(const CMappedAllocator<U>&) const noexcept { return true; }
};
