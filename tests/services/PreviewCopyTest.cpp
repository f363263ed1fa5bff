/*
 * Tests the preview that hands a player a copy of a download's beginning and end. Download() fills
 * a data file with bytes that tell their own offset, StartPreview() makes the copy and starts a
 * script as the player, and the script saves the copy and its arguments before it waits. Writing
 * the go file ends the script, after which the copy must disappear. The last test needs no
 * download and calls CPreviewThread::RunPlayer directly.
 */
#include "TestFiles.h"
#include "TestServices.h"
#include "TestTools.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "files/partfile/DownloadFixture.h"
#include "services/PreviewThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace
{
constexpr uint64_t MB = 1000000;
constexpr uint64_t PART = 9728000;
constexpr qint64 BLOCK = 4096;
// 4749 * 4096 = 19451904 bytes, one block short of two parts.
constexpr qint64 HEAD_BLOCKS = 4749;
// Two parts, which is exactly 4750 blocks.
constexpr qint64 TAIL = 19456000;

// A player that records its arguments (NUL-terminated) in a file of its own, keeps a copy of the file it was
// given, and ends once the go file exists.
QString WaitingPlayer(const QString& path, const QString& records, const QString& go)
{
    const QByteArray r = records.toUtf8();
    // $$ is the shell's process id, so players running at once write separate files. argv.$$
    // appears by a rename after the copy is finished, so whoever sees it can read both. The
    // closing loop keeps the player running, so that its preview copy can be looked at before it
    // is removed.
    WriteFile(path, "#!/bin/sh\nfor last; do :; done\ncp \"$last\" '" + r +
                        "'/copy.$$\n"
                        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                        r +
                        "'/part.$$\n"
                        "mv '" +
                        r + "'/part.$$ '" + r +
                        "'/argv.$$\n"
                        "while [ ! -e '" +
                        go.toUtf8() + "' ]; do sleep 0.05; done\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Whether `count` bytes at `offset` are the same in both files, as dd and cmp see them.
bool SameBytes(const QString& a, const QString& b, qint64 offset, qint64 count)
{
    // dd counts in blocks, so an offset is rounded down to a multiple of 4096: 20000000 becomes
    // block 4882, which is byte 19996672.
    const auto slice = [&](const QString& file)
    {
        return RunTool("dd",
                       {"if=" + file, "bs=4096", "skip=" + QString::number(offset / BLOCK),
                        "count=" + QString::number(count / BLOCK), "status=none"},
                       {}, 120000);
    };
    const QByteArray left = slice(a);
    // The size check makes a failed or short read count as different, even when both slices came
    // out alike. It also means that count must be a multiple of 4096.
    return left.size() == count && left == slice(b);
}

class PreviewCopyTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(records));
        thePrefs.SetValue(EPref::VideoPreviewBackupped, 1);
        thePrefs.SetValue(EPref::VideoPlayer, WaitingPlayer(tools.filePath("player"), records, go));
        thePrefs.SetValue(EPref::VideoPlayerArgs, QString());
    }
    void TearDown() override
    {
        // Written here too for a test that stopped early, so that its script does not go on
        // waiting while the folders are taken down.
        WriteFile(go, "");
        DownloadTest::TearDown();
    }

    // A download whose data file holds distinct bytes everywhere, its first and last part complete.
    CPartFile& Download(const QString& name, uint64_t size)
    {
        CPartFile& file = Add(name, size);
        file.SetStatus(StatusReady);
        file.FillGap(0, PART - 1);
        // Dividing size - 1 finds the last part's start for an exact multiple too: 5 * PART gives
        // 4 * PART, and 100000000 gives 97280000.
        file.FillGap((size - 1) / PART * PART, size - 1);
        // The data is written past the download's own bookkeeping: the gaps in the middle stay
        // open although the file has bytes there, so a copied piece can be compared at any offset.
        QFile out(file.GetFilePath());
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // Each 8 bytes hold their own offset.
        std::vector<uint64_t> block(1 << 17);
        // The buffer is 131072 values or 1 MiB, and the last round writes only what is left.
        for (uint64_t at = 0; at < size; at += block.size() * 8)
        {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = at + i * 8;
            out.write(reinterpret_cast<const char*>(block.data()),
                      qint64(std::min<uint64_t>(block.size() * 8, size - at)));
        }
        // The preview reaches the download through the program's queue.
        services.Lend(&CServiceRegistry::downloadqueue, *queue);
        return file;
    }
    QStringList Records() const { return QDir(records).entryList({"argv.*"}, QDir::Files, QDir::Name); }

    // Comes first because the two paths below are built from it.
    QTemporaryDir tools;
    QString records = tools.filePath("records");
    QString go = tools.filePath("go");
};

TEST_F(PreviewCopyTest, CopyHoldsHeadAndTailAtTheirOffsets)
{
    struct SCase
    {
        const char* name;
        bool mpeg;
    };
    for (const SCase& c : {SCase{"Holiday.avi", false}, SCase{"clip.mpg", true}})
    {
        QDir(records).removeRecursively();
        QDir().mkpath(records);
        // Left over from the round before, the go file would let the player end at once.
        QFile::remove(go);
        CPartFile& file = Download(QString::fromLatin1(c.name), 100 * MB);
        ASSERT_TRUE(file.StartPreview()) << c.name;
        ASSERT_TRUE(WaitUntil([&] { return Records().size() == 1; }, 120000)) << c.name;
        const QString argv = records + u'/' + Records().front();
        const QStringList arguments = ReadRecordedArguments(argv);
        ASSERT_EQ(arguments.size(), 1);
        // The name is made of the first five characters, a dot included, then _preview and the
        // extension: "clip." and "Holid".
        const QString expected = c.mpeg ? u"clip._preview.mpg"_s : u"Holid_preview.avi"_s;
        EXPECT_EQ(arguments.front(), temp + u'/' + expected);
        // The process id at the end of the argv name finds the copy saved by the same player.
        const QString copy = records + u"/copy."_s + argv.section(u'.', -1);
        const QString data = file.GetFilePath();
        const qint64 size = qint64(100 * MB);
        EXPECT_TRUE(SameBytes(copy, data, 0, HEAD_BLOCKS * BLOCK)) << c.name;
        if (c.mpeg)
        {
            // Head and tail back to back are 9499 * 4096 = 38907904 bytes.
            EXPECT_EQ(QFileInfo(copy).size(), (HEAD_BLOCKS + 4750) * BLOCK);
            // The tail follows the head directly: the copy's blocks after the head are the data file's last ones.
            const QByteArray tail = RunTool("dd", {"if=" + copy, "bs=4096", "skip=4749", "status=none"}, {}, 120000);
            QFile in(data);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            in.seek(size - TAIL);
            EXPECT_TRUE(tail == in.read(TAIL));
        }
        else
        {
            EXPECT_EQ(QFileInfo(copy).size(), size);
            // Here the tail keeps its place, from 100000000 - 19456000 = 80544000 to the end. That
            // is no multiple of 4096, so cmp with a byte offset does what SameBytes could not.
            EXPECT_EQ(RunToolStatus("cmp", {"-s", "-i", QString::number(size - TAIL), copy, data}).exitCode, 0);
            // Between head and tail the copy is empty.
            EXPECT_FALSE(SameBytes(copy, data, 20 * MB, 1 << 20));
        }
        WriteFile(go, "");
        EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(arguments.front()); }, 60000)) << "removed after";
        EXPECT_TRUE(WaitUntil([&] { return !file.IsDataFileInUse(); }, 60000));
    }
}

TEST_F(PreviewCopyTest, TwoDownloadsOfOneBeginningGetACopyEach)
{
    // Both names begin with Holid, so both copies would want one name. The first player is still
    // waiting when the second starts, so its copy is still there.
    CPartFile& first = Download(u"Holiday 1.avi"_s, 5 * PART);
    CPartFile& second = Download(u"Holiday 2.avi"_s, 5 * PART);
    // Somebody's own file of the first name is never touched.
    WriteFile(temp + u"/Holid_preview.avi"_s, "mine");
    ASSERT_TRUE(first.StartPreview());
    ASSERT_TRUE(second.StartPreview());
    ASSERT_TRUE(WaitUntil([&] { return Records().size() == 2; }, 120000));
    QStringList copies;
    for (const QString& record : Records())
        copies += ReadRecordedArguments(records + u'/' + record);
    // The records are sorted by process id as text, which need not be the order of starting.
    copies.sort();
    EXPECT_EQ(copies, QStringList({temp + u"/Holid_preview-1.avi"_s, temp + u"/Holid_preview-2.avi"_s}));
    EXPECT_EQ(ReadFile(temp + u"/Holid_preview.avi"_s), "mine");
    WriteFile(go, "");
    for (const QString& copy : copies)
        EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(copy); }, 60000)) << copy.toStdString();
    EXPECT_EQ(ReadFile(temp + u"/Holid_preview.avi"_s), "mine");
}

TEST(PreviewPlayerCommand, VariablesExpandInTheUsersCommandOnly)
{
    QTemporaryDir home;
    // The environment belongs to the whole process, so the old values are kept to be put back at
    // the end.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedUser = qgetenv("USER");
    qputenv("HOME", home.path().toUtf8());
    qputenv("USER", "tester");
    ASSERT_TRUE(QDir().mkpath(home.filePath("bin")) && QDir().mkpath(home.filePath("records")));
    WaitingPlayer(home.filePath("bin/player"), home.filePath("records"), home.filePath("go"));
    // With the go file there beforehand the player does not wait. Its record is read right after
    // RunPlayer returns, so the call has to last until the player has ended.
    WriteFile(home.filePath("go"), "");
    const QString oddName = home.filePath("$HOME %PATH% \"x\".avi");
    WriteFile(oddName, "video");
    // Above 32 means success, the convention of ShellExecute.
    EXPECT_GT(CPreviewThread::RunPlayer(u"$HOME/bin/player"_s, u"--title %USER%"_s, oddName, true), 32);
    const QStringList records = QDir(home.filePath("records")).entryList({"argv.*"}, QDir::Files);
    ASSERT_EQ(records.size(), 1);
    // The argument line is split at its blank and %USER% is replaced, while the file name arrives
    // with its $HOME and %PATH% as they are.
    EXPECT_EQ(ReadRecordedArguments(home.filePath("records/") + records.front()),
              QStringList({"--title", "tester", oddName}));
    qputenv("HOME", savedHome);
    qputenv("USER", savedUser);
}
} // namespace
