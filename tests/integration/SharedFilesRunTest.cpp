#include "TestWait.h"
#include "TestTools.h"
#include "TestFiles.h"
#include "TestBytes.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

namespace
{
const QString HASHING = QStringLiteral("Hashing file:");

// Leaf hashes of a file's block tree: 53 per full part, one per started block of the rest.
qsizetype LeafCount(qsizetype size)
{
    return size / 9728000 * 53 + (size % 9728000 + 184319) / 184320;
}

class SharedFolderRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shared = QDir(program.Home()).filePath("shared") + "/";
        ASSERT_TRUE(QDir().mkpath(shared));
        // shareddir.dat: UTF-16LE with its mark, one folder a line.
        program.WriteConfigFile("shareddir.dat", Utf16WithMark(shared + "\r\n"));
    }

    void Write(const QString& name, qsizetype size)
    {
        WriteFile(shared + name, PseudoRandomBytes(size_t(size), uint32_t(size)));
        if (size > 0)
            known2Size += 24 + 20 * LeafCount(size);
    }
    struct Hashes
    {
        QByteArray ed2k;
        QByteArray aich;
        QByteArray aichBase32;
    };
    // The eD2k hash and the block-tree root of a file from rhash.
    Hashes ReferenceHashes(const QString& name) const
    {
        const QList<QByteArray> fields =
            RunTool("rhash", {"--printf=%{ed2k} %x{aich} %{aich}", shared + name}).trimmed().split(' ');
        EXPECT_EQ(fields.size(), 3);
        if (fields.size() != 3)
            return {};
        return {QByteArray::fromHex(fields[0]), QByteArray::fromHex(fields[1]), fields[2].toUpper()};
    }
    // The record count of known.met as it is on disk now.
    uint32_t KnownMetCount() const
    {
        const QByteArray known = program.ReadConfigFile("known.met");
        if (known.size() < 5)
            return 0;
        return uint8_t(known[1]) | uint8_t(known[2]) << 8 | uint8_t(known[3]) << 16 | uint32_t(uint8_t(known[4])) << 24;
    }
    bool WaitForKnownMetCount(uint32_t count) const
    {
        return WaitUntil([&] { return KnownMetCount() == count; }, 60000);
    }
    bool WaitForKnown2(qsizetype size) const
    {
        return WaitUntil([&] { return program.ReadConfigFile("known2_64.met").size() == size; }, 60000);
    }

    COvrixProcess program;
    QString shared;
    qsizetype known2Size = 1;
};

TEST_F(SharedFolderRunTest, FilesAreHashedOnceAndKnownAfterRestart)
{
    const QStringList names = {"small.txt", "two parts.bin", "blocks.dat"};
    Write(names[0], 5);
    Write(names[1], 9728000 + 1000);
    Write(names[2], 184320 * 3 + 1);
    // Neither a pipe nor an empty file is offered, and reading the folder must not wait on the pipe.
    ASSERT_EQ(::mkfifo(QFile::encodeName(shared + "pipe").constData(), 0600), 0);
    Write("empty.txt", 0);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine("Found 0 known shared files, going to hash 3 new files"))
        << program.StandardError().toStdString();
    for (const QString& name : names)
        ASSERT_TRUE(program.WaitForLogLine(HASHING + " \"" + shared + name + "\""));
    ASSERT_TRUE(WaitForKnown2(known2Size));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
    // The statistics kept the share's records as the index had them.
    const QByteArray statistics = program.ReadConfigFile("statistics.ini");
    EXPECT_TRUE(statistics.contains("SharedMostFilesShared=3")) << statistics.toStdString();
    EXPECT_TRUE(
        statistics.contains("SharedLargestShareSize=" + QByteArray::number(5 + 9728000 + 1000 + 184320 * 3 + 1)));
    EXPECT_TRUE(statistics.contains("SharedLargestFileSize=" + QByteArray::number(9728000 + 1000)));

    const QByteArray knownMet = program.ReadConfigFile("known.met");
    const QByteArray known2 = program.ReadConfigFile("known2_64.met");
    for (const QString& name : names)
    {
        const Hashes hashes = ReferenceHashes(name);
        ASSERT_EQ(hashes.ed2k.size(), 16) << name.toStdString();
        ASSERT_EQ(hashes.aich.size(), 20) << name.toStdString();
        // The record holds the eD2k hash and the tree's root as text; the tree file holds the root as bytes.
        EXPECT_TRUE(knownMet.contains(hashes.ed2k)) << name.toStdString();
        EXPECT_TRUE(knownMet.toUpper().contains(hashes.aichBase32)) << name.toStdString();
        EXPECT_TRUE(known2.contains(hashes.aich)) << name.toStdString();
    }

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine("Found 3 known shared files"));
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop(SIGINT));
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_EQ(program.ReadLog().count(HASHING), 3) << "nothing was hashed twice";
    EXPECT_EQ(program.ReadConfigFile("known2_64.met"), known2);
}

// A stored tree whose leaves were damaged while its master hash survived is found at the next start and computed
// again, for a file of one block as for a larger one.
TEST_F(SharedFolderRunTest, DamagedStoredTreeIsComputedAgainAtTheNextStart)
{
    const QStringList names = {"small.txt", "blocks.dat"};
    Write(names[0], 5);
    Write(names[1], 184320 * 3 + 1);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(WaitForKnown2(known2Size)) << program.StandardError().toStdString();
    ASSERT_TRUE(program.Stop(SIGTERM));
    const QByteArray intact = program.ReadConfigFile("known2_64.met");
    QByteArray damaged = intact;
    QList<QByteArray> records;
    for (const QString& name : names)
    {
        const qsizetype at = intact.indexOf(ReferenceHashes(name).aich);
        ASSERT_GT(at, 0) << name.toStdString();
        const qsizetype count = LeafCount(QFileInfo(shared + name).size());
        records.append(intact.mid(at, 24 + 20 * count));
        damaged[at + 24 + 20 * (count - 1)] = char(damaged[at + 24 + 20 * (count - 1)] ^ 0x01);
    }
    program.WriteConfigFile("known2_64.met", damaged);
    const qsizetype firstRunLog = program.ReadLog().size();

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine("Found 2 files without valid AICH Hashset, going to rehash those files now"));
    for (const QString& name : names)
        ASSERT_TRUE(program.WaitForLogLine("Calculating AICH Hash for file " + name));
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            const QByteArray now = program.ReadConfigFile("known2_64.met");
            return now.size() == intact.size() && now.contains(records[0]) && now.contains(records[1]);
        },
        60000));
    ASSERT_TRUE(program.Stop(SIGTERM));
    const QString log = program.ReadLog().mid(firstRunLog);
    for (const QString& name : names)
    {
        const QString warning = "The stored hash tree of \"" + name + "\" in known2_64.met is damaged";
        EXPECT_TRUE(log.contains(warning + ": it is computed again")) << log.toStdString();
    }
    EXPECT_FALSE(log.contains(HASHING)) << "only the trees are computed, the files stay known";
}

// A crash right after the share was hashed costs nothing: the known files were saved when the queue ran dry.
TEST_F(SharedFolderRunTest, HashedShareSurvivesSigkill)
{
    const QStringList names = {"a.txt", "b.bin", "c.dat", "two parts.bin"};
    for (qsizetype i = 0; i < names.size(); ++i)
        Write(names[i], i == 3 ? 9728000 + 77 : 3000 + i * 1000);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(WaitForKnownMetCount(uint32_t(names.size()))) << program.StandardError().toStdString();
    ASSERT_TRUE(WaitForKnown2(known2Size));
    ASSERT_TRUE(program.Stop(SIGKILL));
    const QByteArray known2 = program.ReadConfigFile("known2_64.met");
    const qsizetype firstRunLog = program.ReadLog().size();

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine("Found 4 known shared files"));
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
    const QString log = program.ReadLog().mid(firstRunLog);
    EXPECT_FALSE(log.contains(HASHING)) << "nothing was hashed twice";
    EXPECT_FALSE(log.contains("without valid AICH Hashset")) << "every tree was stored";
    EXPECT_EQ(program.ReadConfigFile("known2_64.met"), known2);
}

// A large file is saved as soon as it is hashed, while the queue is still busy with the next one.
TEST_F(SharedFolderRunTest, LargeFileIsSavedBeforeTheQueueRunsDry)
{
    // The incoming folder is scanned first: its large file is hashed before the slow one of the shared folder.
    const QString incoming = QDir(program.Home()).filePath("incoming") + "/";
    ASSERT_TRUE(QDir().mkpath(incoming));
    program.SetPreference("Ovrix", "IncomingDir", incoming);
    QFile large(incoming + "large.img");
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    ASSERT_TRUE(large.resize(qint64(256) << 20));
    large.close();
    QFile slow(shared + "slow.img");
    ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
    ASSERT_TRUE(slow.resize(qint64(8) << 30));
    slow.close();

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(HASHING + " \"" + shared + "slow.img\""))
        << program.StandardError().toStdString();
    ASSERT_TRUE(WaitForKnownMetCount(1));
    ASSERT_TRUE(program.Stop(SIGKILL));
    const qsizetype firstRunLog = program.ReadLog().size();

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine("Found 1 known shared files, going to hash 1 new files"));
    ASSERT_TRUE(program.WaitForLogLine(HASHING + " \"" + shared + "slow.img\""));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_FALSE(program.ReadLog().mid(firstRunLog).contains("large.img")) << "the large file was not hashed again";
}

TEST_F(SharedFolderRunTest, ShutdownWhileHashingLeavesNothingHalfStored)
{
    QFile big(shared + "big.img");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(qint64(4) << 30));
    big.close();
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(HASHING + " \"" + shared + "big.img\""))
        << program.StandardError().toStdString();
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
    // known.met: header byte and a record count of 0; no tree was stored.
    EXPECT_EQ(program.ReadConfigFile("known.met").mid(1, 4), QByteArray(4, '\0'));
    EXPECT_LE(program.ReadConfigFile("known2_64.met").size(), 1);

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine("Found 0 known shared files, going to hash 1 new files"));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
}
} // namespace
