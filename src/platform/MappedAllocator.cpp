#include "platform/MappedAllocator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>

#include <sys/mman.h>

namespace
{
struct SKeptMapping
{
    void* block = nullptr;
    size_t bytes = 0;
};

// Every kept mapping is at least one granule: the bound on bytes bounds their number.
constexpr size_t MAX_KEPT = CMappedBlocks::KEPT_BYTES / CMappedBlocks::GRANULE;

class CMappingPool final
{
public:
    void* Take(size_t bytes)
    {
        {
            std::lock_guard lock(mutex);
            ++inUse;
            for (size_t i = 0; i < keptCount; ++i)
                if (kept[i].bytes == bytes)
                {
                    void* block = kept[i].block;
                    kept[i] = kept[--keptCount];
                    keptBytes -= bytes;
                    return block;
                }
        }
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block != MAP_FAILED)
            return block;
        Give(nullptr, 0);
        return nullptr;
    }

    // A null block only ends its use (a mapping that failed).
    void Give(void* block, size_t bytes)
    {
        std::array<SKeptMapping, MAX_KEPT + 1> released;
        size_t releasedCount = 0;
        {
            std::lock_guard lock(mutex);
            --inUse;
            if (block && inUse > 0 && keptBytes + bytes <= CMappedBlocks::KEPT_BYTES)
            {
                kept[keptCount++] = {block, bytes};
                keptBytes += bytes;
                return;
            }
            if (block)
                released[releasedCount++] = {block, bytes};
            // The burst is over.
            if (inUse == 0)
            {
                std::copy_n(kept.begin(), keptCount, released.begin() + ptrdiff_t(releasedCount));
                releasedCount += keptCount;
                keptCount = 0;
                keptBytes = 0;
            }
        }
        // Unmapped outside the lock: the other threads' requests need not wait for it.
        for (size_t i = 0; i < releasedCount; ++i)
            ::munmap(released[i].block, released[i].bytes);
    }

    size_t Kept()
    {
        std::lock_guard lock(mutex);
        return keptBytes;
    }

private:
    std::mutex mutex;
    std::array<SKeptMapping, MAX_KEPT> kept;
    size_t keptCount = 0;
    size_t keptBytes = 0;
    size_t inUse = 0; // mappings handed out and not yet given back
};

CMappingPool& Pool()
{
    // Never destroyed: buffers of threads that outlive static destruction still give theirs back.
    static CMappingPool* pool = new CMappingPool;
    return *pool;
}

size_t Rounded(size_t bytes)
{
    return (bytes + CMappedBlocks::GRANULE - 1) / CMappedBlocks::GRANULE * CMappedBlocks::GRANULE;
}
} // namespace

void* CMappedBlocks::Map(size_t bytes) noexcept
{
    return Pool().Take(Rounded(bytes));
}

void CMappedBlocks::Unmap(void* block, size_t bytes) noexcept
{
    Pool().Give(block, Rounded(bytes));
}

size_t CMappedBlocks::KeptBytes() noexcept
{
    return Pool().Kept();
}
