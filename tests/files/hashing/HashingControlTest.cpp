/*
 * Checks the two per-thread services of CHashingControl: the stop flag, which follows nested
 * CStopFlagScope objects on the thread that made them, and the lowered priority, which must not
 * spread to other threads.
 */
#include "files/hashing/HashingControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
TEST(HashingControlTest, StopFlagBelongsToTheThreadThatRegisteredIt)
{
    std::atomic<bool> outer = false;
    std::atomic<bool> inner = true;
    EXPECT_FALSE(CHashingControl::IsStopRequested());
    {
        const CHashingControl::CStopFlagScope outerScope(outer);
        EXPECT_FALSE(CHashingControl::IsStopRequested());
        outer = true;
        EXPECT_TRUE(CHashingControl::IsStopRequested());
        bool seenElsewhere = true;
        std::thread([&] { seenElsewhere = CHashingControl::IsStopRequested(); }).join();
        EXPECT_FALSE(seenElsewhere);
        {
            const CHashingControl::CStopFlagScope innerScope(inner);
            inner = false;
            EXPECT_FALSE(CHashingControl::IsStopRequested());
        }
        EXPECT_TRUE(CHashingControl::IsStopRequested()) << "the outer flag is back";
    }
    EXPECT_FALSE(CHashingControl::IsStopRequested());
}
} // namespace

namespace
{
TEST(HashingControlTest, PriorityIsLoweredForTheCallingThreadOnly)
{
    errno = 0;
    const int before = ::getpriority(PRIO_PROCESS, 0);
    int lowered = before;
    std::thread(
        [&]
        {
            CHashingControl::LowerThreadPriority();
            // Linux keeps a nice value for each thread, so the thread id has to be passed to read
            // that of the worker.
            lowered = ::getpriority(PRIO_PROCESS, ::gettid());
        })
        .join();
    // A higher nice value means less priority, and 19 is the limit: from 0 the thread goes to 5,
    // from 16 to 19 and not 21.
    EXPECT_EQ(lowered, std::min(before + 5, 19));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, ::gettid()), before);
}
} // namespace
