/*
 * Saves web list settings and hidden-column arrays to an ini file in a temporary directory and
 * reads them back, checking defaults, odd values and that other keys survive.
 */
#include "TestFiles.h"
#include "web/server/WebListSettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
TEST(WebListSettings, DefaultsRoundTripAndColumnArrays)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("preferences.ini"));
    // The file does not exist yet, so these are the built-in values.
    const WebListSettings defaults = WebListSettings::Load(ini);
    EXPECT_EQ(defaults.downloadSort, 2);
    EXPECT_EQ(defaults.serverSort, 1);
    EXPECT_TRUE(defaults.sharedSortReverse);
    EXPECT_FALSE(defaults.showUploadQueue);

    WriteFile(ini, "[Ovrix]\nNick=x\n[WebServer]\nPort=1234\ndownloadColumnHidden=1,0,1\nserverColumnHidden=junk,1\n");
    WebListSettings changed = defaults;
    changed.uploadSort = 7;
    changed.queueSortReverse = false;
    changed.showUploadQueueFriend = true;
    changed.Save(ini);
    const WebListSettings read = WebListSettings::Load(ini);
    EXPECT_EQ(read.uploadSort, 7);
    EXPECT_FALSE(read.queueSortReverse);
    EXPECT_TRUE(read.showUploadQueueFriend);
    EXPECT_TRUE(ReadFile(ini).contains("Port=1234")) << "other keys are kept";

    LoadColumnHiddenArrays(ini);
    // Three values are given for eight columns; the remaining five are 0.
    EXPECT_EQ(std::vector<int>(downloadColumnHidden, downloadColumnHidden + 8),
              (std::vector<int>{1, 0, 1, 0, 0, 0, 0, 0}));
    // An entry that is not a number counts as 0 and does not stop the next from being read.
    EXPECT_EQ(serverColumnHidden[0], 0);
    EXPECT_EQ(serverColumnHidden[1], 1);
    sharedColumnHidden[6] = 1;
    SaveColumnHiddenArray(ini, sharedColumnHidden, 7, QStringLiteral("sharedColumnHidden"));
    // A count of zero writes no key at all.
    SaveColumnHiddenArray(ini, sharedColumnHidden, 0, QStringLiteral("nothing"));
    EXPECT_TRUE(ReadFile(ini).contains("sharedColumnHidden=0,0,0,0,0,0,1"));
    EXPECT_FALSE(ReadFile(ini).contains("nothing"));
    // The array is global, so it is reset for later tests.
    sharedColumnHidden[6] = 0;
}
} // namespace
