#include "core/log/LogPanes.h"

#include <gtest/gtest.h>

namespace
{
// A pane of its own bound: whole lines leave at the front, the newest line stays however long it is.
TEST(LogPanes, BoundDropsWholeLinesFromTheFront)
{
    CLogPanes& panes = CLogPanes::Instance();
    panes.SetMaxChars(10);
    panes.Clear(CLogPanes::PaneDebugLog);
    panes.AddLine(CLogPanes::PaneDebugLog, QStringLiteral("aaa"));
    panes.AddLine(CLogPanes::PaneDebugLog, QStringLiteral("bbb"));
    EXPECT_EQ(panes.Read(CLogPanes::PaneDebugLog), QStringLiteral("aaa\nbbb\n"));
    panes.AddLine(CLogPanes::PaneDebugLog, QStringLiteral("cc"));
    EXPECT_EQ(panes.Read(CLogPanes::PaneDebugLog), QStringLiteral("bbb\ncc\n"));
    panes.AddLine(CLogPanes::PaneDebugLog, QStringLiteral("a line far longer than ten"));
    EXPECT_EQ(panes.Read(CLogPanes::PaneDebugLog), QStringLiteral("a line far longer than ten\n"));
    panes.Clear(CLogPanes::PaneDebugLog);
    EXPECT_TRUE(panes.Read(CLogPanes::PaneDebugLog).isEmpty());
    panes.SetMaxChars(64 * 1024);
}
} // namespace
