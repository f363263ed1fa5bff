/*
 * Checks the hashing of files by CKnownFile, with the rhash tool as the independent judge of the
 * results. Files of chosen sizes are written to a temporary folder, hashed by HashFromDisk and
 * compared by ed2k hash, AICH root and number of part hashes. Other tests cover recovery data
 * built from the stored tree, files that must be refused, and files that change while a second
 * thread hashes them. That last group follows the reader's position through /proc and so needs
 * Linux. Tests that hash a file successfully point CKnown2File at their own folder first, because
 * the hash tree is stored there.
 */
#include "TestFiles.h"
#include "TestTools.h"
#include "core/crypto/HashCoding.h"
#include "core/crypto/MD4.h"
#include "core/io/SafeMemFile.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"
#include "LogCapture.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// Gives lower-case digits, which matters because the ed2k hash is compared with the output of
// rhash as it is.
QString Hex(const uint8_t* bytes, size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)).toHex());
}

class HashAgainstRhash : public testing::TestWithParam<uint64_t>
{
};

TEST_P(HashAgainstRhash, Ed2kAndTreeRootMatchRhash)
{
    const uint64_t size = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CKnown2File::SetFolder(dir.path());
    // The size doubles as the seed, so each size has its own content and a failure can be repeated
    // with the same bytes.
    WritePseudoRandomFile(dir.filePath("data.bin"), size, static_cast<uint32_t>(size));

    // rhash prints both hashes on one line with a space between them. trimmed() takes off the line
    // end, which would otherwise stick to the second hash.
    const QStringList expected =
        QString::fromLatin1(RunTool("rhash", {"--printf=%{ed2k} %{aich}\\n", dir.filePath("data.bin")}, {}, 300000))
            .trimmed()
            .split(' ');
    // Guards the two index accesses below in case the tool is missing or prints something else.
    ASSERT_EQ(expected.size(), 2);

    CKnownFile file;
    ASSERT_TRUE(file.HashFromDisk(dir.path(), "data.bin", false));
    EXPECT_EQ(Hex(file.GetFileHash().data(), 16), expected[0]);
    EXPECT_EQ(file.GetAICHHashset().GetMasterHash().GetBase32String().toLower(), expected[1]);
    EXPECT_EQ(file.GetAICHHashset().GetStatus(), AICHStatusComplete);
    EXPECT_EQ(file.GetFileSize(), size);

    const uint64_t wholeParts = size / ED2K_PART_SIZE;
    // Below one whole part there are no part hashes. From there on it is one more than the whole
    // parts: 9728001 bytes give 2, and 29184005 bytes, three parts and 5 bytes, give 4. An exact
    // multiple gets the extra one too, though no data is left for it.
    EXPECT_EQ(file.GetPartHashCount(), wholeParts == 0 ? 0 : wholeParts + 1);
    ASSERT_EQ(file.GetPartHashes().size(), file.GetPartHashCount());
    if (wholeParts > 0 && size % ED2K_PART_SIZE == 0)
    {
        uint8_t empty[16];
        CMD4::Hash("", 0, empty);
        EXPECT_EQ(Hex(file.GetPartHashes().back().data(), 16), Hex(empty, 16)) << "exact multiples end on MD4('')";
    }
}

// The sizes sit on and next to the limits of a block (184320) and a part (9728000), where a count
// is most easily off by one. The sizes also become the test names.
INSTANTIATE_TEST_SUITE_P(Sizes, HashAgainstRhash,
                         testing::Values(0, 1, 184319, 184320, 9727999, 9728000, 9728001, 19456000, 29184005),
                         testing::PrintToStringParamName());

TEST(KnownFile, RecoveryDataOfAHashedFileComesFromTheStoredTree)
{
    QTemporaryDir dir;
    CKnown2File::SetFolder(dir.path());
    WritePseudoRandomFile(dir.filePath("f.bin"), 2 * ED2K_PART_SIZE + 100, 5);
    CKnownFile file;
    ASSERT_TRUE(file.HashFromDisk(dir.path(), "f.bin", false));
    CAICHFileHashSet& set = file.GetAICHHashset();
    // With no subtree in memory, BuildRecoveryData below can succeed only by reading the leaves
    // back from the file in dir.
    EXPECT_EQ(set.GetHashTree().GetLeftTree(), nullptr) << "the stored tree is not kept in memory";

    CSafeMemFile packet;
    ASSERT_TRUE(set.BuildRecoveryData(ED2K_PART_SIZE, packet));
    // Plays the other side, which knows only the size and the master hash. Both have to be set
    // before parsing: the size fixes the shape of the tree, and the master hash is what the
    // received hashes are checked against.
    CAICHFileHashSet receiver(nullptr);
    receiver.SetFileSize(file.GetFileSize());
    receiver.SetMasterHash(set.GetMasterHash(), AICHStatusTrusted);
    CSafeMemFile reader(packet.GetBuffer(), packet.GetLength());
    EXPECT_TRUE(receiver.ParseRecoveryData(ED2K_PART_SIZE, reader));
}

// partCount rounds up. ed2kPartCount is one higher when the size is an exact multiple above zero,
// and partHashCount equals it except below one whole part, where it is 0. So 9728000 bytes give 1,
// 2 and 2, and 9728001 bytes give 2, 2 and 2.
struct PartCountCase
{
    uint64_t size;
    uint16_t partCount;
    uint16_t ed2kPartCount;
    uint16_t partHashCount;
};

TEST(KnownFile, PartCountsFollowTheSize)
{
    const PartCountCase cases[] = {
        {0, 0, 0, 0}, {1, 1, 1, 0}, {9727999, 1, 1, 0}, {9728000, 1, 2, 2}, {9728001, 2, 2, 2}, {19456000, 2, 3, 3},
    };
    for (const PartCountCase& c : cases)
    {
        CKnownFile file;
        file.SetFileSize(c.size);
        EXPECT_EQ(file.GetPartCount(), c.partCount) << c.size;
        EXPECT_EQ(file.GetED2KPartCount(), c.ed2kPartCount) << c.size;
        EXPECT_EQ(file.GetPartHashCount(), c.partHashCount) << c.size;
    }
}

TEST(KnownFile, FileAboveTheSizeLimitIsRefusedAtOnce)
{
    QTemporaryDir dir;
    QFile sparse(dir.filePath("huge.bin"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size to be refused. Resizing writes no data, so the
    // file takes hardly any disk space where the file system supports holes.
    ASSERT_TRUE(sparse.resize(qint64(MAX_HASHED_FILE_SIZE + 1)));
    sparse.close();
    CKnownFile file;
    const CLogCapture log;
    EXPECT_FALSE(file.HashFromDisk(dir.path(), "huge.bin", false));
    EXPECT_TRUE(file.HasNullHash());
    EXPECT_TRUE(log.Contains("huge.bin\" - File size exceeds limit.")) << log.lines.join('\n').toStdString();
}

TEST(KnownFile, MissingFileAndFolderAreRefused)
{
    QTemporaryDir dir;
    const CLogCapture log;
    CKnownFile missing;
    EXPECT_FALSE(missing.HashFromDisk(dir.path(), "absent.bin", false));
    // The parentheses hold the file's name, never nothing.
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to open %1 (absent.bin) - ").arg(dir.filePath("absent.bin"))))
        << log.lines.join('\n').toStdString();
    CKnownFile folder;
    // Splits the temporary folder's own path into parent and name, so the target exists but is a
    // folder, not a file.
    EXPECT_FALSE(folder.HashFromDisk(QFileInfo(dir.path()).path(), QFileInfo(dir.path()).fileName(), false));
    CKnownFile unnamed;
    EXPECT_FALSE(unnamed.HashFromDisk(dir.path(), QString(), false));
    EXPECT_TRUE(log.Contains(QStringLiteral("(the name is empty)"))) << log.lines.join('\n').toStdString();
    EXPECT_FALSE(log.Contains(QStringLiteral("()"))) << log.lines.join('\n').toStdString();
}

// Reads /proc to see how far the hashing thread has read the file; no clock is involved.
uint64_t ReadOffsetOf(const QString& path)
{
    // Descriptors 0 to 2 are the standard streams. A result of 0 also covers a file that is not
    // open yet or was closed during the search, so the caller simply asks again.
    for (int fd = 3; fd < 1024; ++fd)
    {
        // The link shows the resolved absolute path, so a path that leads through a symbolic link
        // would never match.
        const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
        if (link != path)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
        if (!info.open(QIODevice::ReadOnly))
            return 0;
        // The first line has the form "pos:", a tab and the offset in decimal.
        const QByteArray first = info.readLine();
        return first.mid(first.indexOf(':') + 1).trimmed().toULongLong();
    }
    return 0;
}

// What happens to a file while the hashing thread is in the middle of it, and what the log says about it.
struct MidHashChange
{
    const char* name;
    std::function<bool(const QString&)> change;
    const char* logged;
};

class FileChangedWhileHashed : public testing::TestWithParam<MidHashChange>
{
};

TEST_P(FileChangedWhileHashed, IsRefusedAndNothingIsKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("changing.bin");
    QFile sparse(path);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // Long enough that the change always comes while the hashing runs, short enough to be read to the end.
    ASSERT_TRUE(sparse.resize(qint64(40) * ED2K_PART_SIZE));
    // Closed before the thread starts, or ReadOffsetOf would come across this descriptor, whose
    // position does not move, instead of the one used for hashing.
    sparse.close();

    const CLogCapture log;
    CKnownFile file;
    // Starts as true, so that only a refusal by HashFromDisk can make it false. It needs no
    // atomic, as it is read after join(); finished does, because the main thread polls it while
    // the other one runs.
    bool hashed = true;
    std::atomic<bool> finished = false;
    std::thread hasher(
        [&]
        {
            hashed = file.HashFromDisk(dir.path(), "changing.bin", false);
            finished = true;
        });
    // Waits until two of the 40 parts are read, so the change hits a file that is already partly
    // hashed. Checking finished as well ends the loop if the hashing gives up early.
    while (!finished && ReadOffsetOf(path) < 2 * ED2K_PART_SIZE)
        std::this_thread::yield();
    ASSERT_FALSE(finished) << "the file was hashed before it could be changed";
    ASSERT_TRUE(GetParam().change(path));
    hasher.join();
    EXPECT_FALSE(hashed);
    EXPECT_TRUE(file.HasNullHash());
    // The parts hashed before the change must be dropped too, not only the file hash.
    EXPECT_TRUE(file.GetPartHashes().empty());
    // The hashing thread's lines wait in the queue until the main thread hands them on.
    CLogService::Instance().Queue().HandleLogQueues();
    EXPECT_TRUE(log.Contains(QStringLiteral("Failed to hash file \"%1\" - %2").arg(path, GetParam().logged)))
        << log.lines.join('\n').toStdString();
}

// Truncated leaves 3 of 40 parts, so the data ends early. Vanished is harder to notice: on Linux a
// deleted file stays readable through an open descriptor, so reading goes on to the end and only a
// look at the path shows the loss.
INSTANTIATE_TEST_SUITE_P(
    Changes, FileChangedWhileHashed,
    testing::Values(MidHashChange{"Truncated",
                                  [](const QString& path) { return QFile::resize(path, qint64(3) * ED2K_PART_SIZE); },
                                  "the file became shorter while it was hashed"},
                    MidHashChange{"Rewritten",
                                  [](const QString& path)
                                  {
                                      // The seven bytes are written over the start and the size
                                      // stays the same, so the modification time has to give the
                                      // change away. It is set to a fixed moment in 2001, as the
                                      // time of the write itself could be too close to that of the
                                      // creation to differ.
                                      QFile same(path);
                                      return same.open(QIODevice::ReadWrite) && same.write("changed") == 7 &&
                                             same.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000),
                                                              QFileDevice::FileModificationTime);
                                  },
                                  "the file changed while it was hashed"},
                    MidHashChange{"Vanished", [](const QString& path) { return QFile::remove(path); },
                                  "the file vanished while it was hashed"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Hours appear only from 3600 seconds on, and only then are the minutes padded to two digits: 3725
// is 1 hour, 2 minutes and 5 seconds, hence 1:02:05.
TEST(KnownFile, FormatSecondsAsTime)
{
    EXPECT_EQ(FormatSecondsAsTime(0), "0:00");
    EXPECT_EQ(FormatSecondsAsTime(3599), "59:59");
    EXPECT_EQ(FormatSecondsAsTime(3600), "1:00:00");
    EXPECT_EQ(FormatSecondsAsTime(3725), "1:02:05");
}
} // namespace
