/*
 * Checks that IsStopRequested answers from the stop flag the calling thread registered last
 * through a CStopFlagScope, and that leaving a scope brings the enclosing flag back.
 */
#include "files/HashingControl.h"

#include <gtest/gtest.h>

#include <thread>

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
            // outer is still true at this point, so the false expected next shows that the
            // innermost flag alone decides.
            inner = false;
            EXPECT_FALSE(CHashingControl::IsStopRequested());
        }
        EXPECT_TRUE(CHashingControl::IsStopRequested()) << "the outer flag is back";
    }
    EXPECT_FALSE(CHashingControl::IsStopRequested());
}
} // namespace
