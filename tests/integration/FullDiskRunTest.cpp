#include "TestFiles.h"
#include "TestBytes.h"
#include "TestFileSystems.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>

namespace
{
const QString SYNC_FINISHED = QStringLiteral("AICHSyncThread finished");

std::map<QString, QByteArray> ReadFolder(const QString& folder)
{
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
    {
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files[name] = file.readAll();
    }
    return files;
}

// A run that ends on a full disk: every state file it saves at exit keeps its previous content, and each failure
// is logged with the system's reason.
TEST(FullDiskRun, EveryStateFileKeepsItsPreviousContent)
{
    COvrixProcess program;
    const QString shared = QDir(program.Home()).filePath("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    WriteFile(shared + "/sample.bin", QByteArray(300000, 'x'));
    program.SetPreference("Ovrix", "OnlineSignature", "1");
    program.SetPreference("Ovrix", "Verbose", "1");
    program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
    program.WriteConfigFile("shareddir.dat", Utf16WithMark(shared + "/\r\n"));

    // The first run hashes the file. The block-hash tree it stores may lose the race with the start-up check of
    // the stored trees, which then removes it; the second run finds it missing and computes it again.
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(WaitUntil([&] { return program.ReadConfigFile("known.met").size() >= 20; }, 60000));
    ASSERT_TRUE(program.Stop());
    const qsizetype syncsBefore = program.ReadLog(true).count(SYNC_FINISHED);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(WaitUntil([&] { return program.ReadLog(true).count(SYNC_FINISHED) > syncsBefore; }, 60000));
    ASSERT_TRUE(program.Stop());
    const std::map<QString, QByteArray> before = ReadFolder(program.ConfigFolder());
    ASSERT_EQ(before.at("known2_64.met").size(), 1 + 24 + 2 * 20);

    CSmallFileSystem disk(program.ConfigFolder());
    if (!disk.IsUsable())
        GTEST_SKIP() << "this process may not mount a file system";
    for (const auto& [name, bytes] : before)
        WriteFile(QDir(program.ConfigFolder()).filePath(name), bytes);
    ASSERT_TRUE(disk.Fill());

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop());
    std::map<QString, QByteArray> after = ReadFolder(program.ConfigFolder());
    after.erase(".filler");
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(after[name], bytes) << name.toStdString();
    EXPECT_EQ(after.size(), before.size()) << "no temporary file is left behind";

    const QStringList log = program.ReadLog().split('\n');
    for (const char* name : {"preferences.ini", "preferences.dat", "statistics.ini", "shareddir.dat", "sharedfiles.dat",
                             "known.met", "cancelled.met"})
    {
        const QStringList failures = log.filter("Failed to save").filter(name);
        ASSERT_EQ(failures.size(), 1) << name;
        EXPECT_TRUE(failures[0].trimmed().endsWith(" - No space left on device")) << failures[0].toStdString();
    }
    EXPECT_EQ(log.filter("Failed to write part.met file list - No space left on device").size(), 1);
}
} // namespace
