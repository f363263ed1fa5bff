#include "platform/MappedAllocator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace
{
constexpr size_t MIB = 1024 * 1024;

using MappedBuffer = std::vector<char, CMappedAllocator<char>>;

// Whether the range is still mapped in this process.
bool IsMapped(const void* block, size_t bytes)
{
    std::vector<unsigned char> pages((bytes + 4095) / 4096);
    return ::mincore(const_cast<void*>(block), bytes, pages.data()) == 0 || errno != ENOMEM;
}

// While one buffer is in use, a freed one comes back for a request of nearly its size; once the last one in use
// goes, nothing is kept and none of them is mapped any more.
TEST(MappedAllocator, ABurstReusesFreedMappingsAndItsEndGivesThemAllBack)
{
    ASSERT_EQ(CMappedBlocks::KeptBytes(), 0u);
    auto held = std::make_unique<MappedBuffer>();
    held->reserve(MIB);
    const void* heldBlock = held->data();

    const void* first = nullptr;
    {
        MappedBuffer request;
        request.reserve(MIB + 300);
        first = request.data();
        std::memset(request.data(), 'a', MIB + 300);
    }
    EXPECT_EQ(CMappedBlocks::KeptBytes(), MIB + CMappedBlocks::GRANULE);
    EXPECT_TRUE(IsMapped(first, MIB));
    const void* second = nullptr;
    {
        MappedBuffer request;
        request.reserve(MIB + 200);
        second = request.data();
        EXPECT_EQ(second, first) << "a mapping of the same rounded size is reused";
        EXPECT_EQ(CMappedBlocks::KeptBytes(), 0u);
        // Another size is a mapping of its own.
        MappedBuffer other;
        other.reserve(2 * MIB);
        EXPECT_NE(other.data(), first);
    }
    EXPECT_EQ(CMappedBlocks::KeptBytes(), MIB + CMappedBlocks::GRANULE + 2 * MIB);

    held.reset();
    EXPECT_EQ(CMappedBlocks::KeptBytes(), 0u);
    EXPECT_FALSE(IsMapped(first, MIB));
    EXPECT_FALSE(IsMapped(heldBlock, MIB));

    // Small buffers come from the heap and take no part.
    MappedBuffer small;
    small.reserve(CMappedAllocator<char>::MAPPED_FROM_BYTES - 1);
    EXPECT_EQ(CMappedBlocks::KeptBytes(), 0u);
}

// What is kept is bounded: past the bound a freed mapping goes back at once.
TEST(MappedAllocator, KeepsNoMoreThanItsBound)
{
    MappedBuffer held;
    held.reserve(MIB);
    const size_t count = CMappedBlocks::KEPT_BYTES / MIB + 4;
    std::vector<const void*> blocks;
    {
        std::vector<MappedBuffer> burst(count);
        for (MappedBuffer& buffer : burst)
        {
            buffer.reserve(MIB);
            std::memset(buffer.data(), 'b', MIB);
            blocks.push_back(buffer.data());
        }
    }
    EXPECT_EQ(CMappedBlocks::KeptBytes(), CMappedBlocks::KEPT_BYTES);
    size_t mapped = 0;
    for (const void* block : blocks)
        mapped += IsMapped(block, MIB) ? 1 : 0;
    EXPECT_EQ(mapped, CMappedBlocks::KEPT_BYTES / MIB);
}

// Connections on many threads make and free buffers at once; when all have ended nothing is kept.
TEST(MappedAllocator, ThreadsOfABurstLeaveNothingKept)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < 50; ++i)
                {
                    MappedBuffer buffer;
                    buffer.resize(size_t(1 + (t + i) % 3) * MIB, char('a' + t));
                    ASSERT_EQ(buffer[buffer.size() / 2], char('a' + t));
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(CMappedBlocks::KeptBytes(), 0u);
}
} // namespace
