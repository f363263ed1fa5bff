#include "services/archive/ArchiveInput.h"
#include "services/archive/ArchiveRepair.h"

#include "core/fs/FileTypes.h"
#include "LogCapture.h"
#include "core/log/LogQueue.h"
#include "TestFiles.h"
#include "TestTools.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// One member of the original archive: where its local header starts and where its data ends, from zipinfo.
struct SMember
{
    QString name;
    uint64_t start = 0;
    uint64_t end = 0; // last byte of its data
};

class ZipRecoveryTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return dir.filePath(name); }

    // Random and text members of assorted sizes, packed by zip in this order.
    QString MakeZip(int count, uint64_t size)
    {
        QDir(dir.path()).mkpath(u"src"_s);
        QStringList arguments{u"-q"_s, u"-j"_s, Path(u"original.zip"_s)};
        for (int i = 0; i < count; ++i)
        {
            const QString member = Path(u"src/member%1.%2"_s.arg(i).arg(i % 3 == 0 ? u"txt"_s : u"bin"_s));
            if (i % 3 == 0)
                WriteFile(member, QByteArray("compressible text line\n").repeated(int(size / 23)));
            else
                WritePseudoRandomFile(member, size + uint64_t(i) * 777, uint32_t(i + 1));
            arguments << member;
        }
        RunTool(u"zip"_s, arguments);
        return Path(u"original.zip"_s);
    }

    // From zipinfo's verbose listing: each member's local header offset, its name and compressed size; the
    // header's own name and extra lengths from the archive's bytes.
    static std::vector<SMember> Members(const QString& zip)
    {
        const QString listing = QString::fromLatin1(RunTool(u"zipinfo"_s, {u"-v"_s, zip}));
        const QByteArray bytes = ReadFile(zip);
        std::vector<SMember> members;
        static const QRegularExpression entry(
            uR"(Central directory entry #\d+:\s*\n-+\n\s*\n\s*(\S+)\n(?:.*\n)*?\s*offset of local header from start of archive:\s*(\d+)(?:.*\n)*?\s*compressed size:\s*(\d+) bytes)"_s);
        for (auto match = entry.globalMatch(listing); match.hasNext();)
        {
            const auto found = match.next();
            SMember member{found.captured(1), found.captured(2).toULongLong(), 0};
            const char* header = bytes.constData() + member.start;
            const uint64_t local = 30 + qFromLittleEndian<uint16_t>(header + 26) + qFromLittleEndian<uint16_t>(header + 28);
            member.end = member.start + local + found.captured(3).toULongLong() - 1;
            members.push_back(member);
        }
        return members;
    }

    // Rebuilds from the filled ranges of the archive as a download would hold them.
    bool Rebuild(const QString& zip, const std::vector<Gap_Struct>& filled, QString& output)
    {
        CArchiveRepair::SRecoveryParameter parameter;
        parameter.fileName = u"original.zip"_s;
        parameter.dataPath = zip;
        parameter.outputBase = Path(u"001"_s);
        parameter.fileSize = uint64_t(QFileInfo(zip).size());
        parameter.archiveType = CONTENT_ZIP;
        parameter.filledRanges = filled;
        return CArchiveRepair::PerformRecovery(parameter, output);
    }

    static QStringList Names(const QString& zip)
    {
        return QString::fromUtf8(RunTool(u"zipinfo"_s, {u"-1"_s, zip})).split(u'\n', Qt::SkipEmptyParts);
    }

    static void ExpectSoundArchive(const QString& zip)
    {
        RunTool(u"unzip"_s, {u"-tq"_s, zip});
        RunTool(u"7z"_s, {u"t"_s, zip});
    }

    QTemporaryDir dir;
};

TEST_F(ZipRecoveryTest, WithoutItsEndTheScanTakesEveryMemberLyingWhollyInOneFilledRange)
{
    const QString zip = MakeZip(12, 300000);
    const uint64_t size = uint64_t(QFileInfo(zip).size());
    const uint64_t part = size / 4;
    const std::vector<Gap_Struct> filled{{0, part - 1}, {2 * part, 3 * part - 1}};
    QStringList expected;
    for (const SMember& member : Members(zip))
        for (const Gap_Struct& range : filled)
            if (member.start >= range.start && member.end <= range.end)
                expected << member.name;
    ASSERT_GE(expected.size(), 2);

    CLogCapture log;
    QString output;
    ASSERT_TRUE(Rebuild(zip, filled, output));
    CLogService::Instance().Queue().HandleLogQueues();
    EXPECT_EQ(output, Path(u"001-rec.zip"_s));
    EXPECT_FALSE(QFile::exists(Path(u"001-rec.tmp"_s)));
    ExpectSoundArchive(output);
    EXPECT_EQ(Names(output), expected);
    const QString details = QString::fromLatin1(RunTool(u"zipinfo"_s, {u"-v"_s, output}));
    EXPECT_EQ(details.count(u"Recovered by Ovrix"_s), expected.size() + 1) << details.toStdString();
    EXPECT_TRUE(log.Contains(u"Archive recovery: %1 files recovered."_s.arg(expected.size())));
    EXPECT_TRUE(log.Contains(u"Archive recovery: Successful \"original.zip\""_s));
    for (const QString& name : expected)
        EXPECT_EQ(RunTool(u"unzip"_s, {u"-p"_s, output, name}), ReadFile(Path(u"src/"_s + name)));
}

TEST_F(ZipRecoveryTest, WithItsEndTheArchivesOwnDirectoryKeepsTheCompleteMembersInOrder)
{
    const QString zip = MakeZip(12, 300000);
    const uint64_t size = uint64_t(QFileInfo(zip).size());
    const uint64_t part = size / 4;
    const std::vector<Gap_Struct> filled{{0, part - 1}, {2 * part, size - 1}};
    QStringList expected;
    for (const SMember& member : Members(zip))
        if (member.end < part || member.start >= 2 * part)
            expected << member.name;

    QString output;
    ASSERT_TRUE(Rebuild(zip, filled, output));
    ExpectSoundArchive(output);
    EXPECT_EQ(Names(output), expected);
    // The members keep their records as they were; only the archive says it was rebuilt.
    EXPECT_EQ(QString::fromLatin1(RunTool(u"zipinfo"_s, {u"-v"_s, output})).count(u"Recovered by Ovrix"_s), 1);
}

TEST_F(ZipRecoveryTest, MembersWithADataDescriptor)
{
    // Written to a pipe, each member's sizes and CRC follow its data.
    const QString zip = Path(u"streamed.zip"_s);
    const QByteArray streamed = RunTool(u"python3"_s, {u"-c"_s, u"import sys,zipfile\n"
                                                                 u"z=zipfile.ZipFile(sys.stdout.buffer,'w',zipfile.ZIP_DEFLATED)\n"
                                                                 u"for i in range(3): z.writestr('m%d.txt'%i, ('line %d\\n'%i)*5000)\n"
                                                                 u"z.close()"_s});
    WriteFile(zip, streamed);
    const uint64_t size = uint64_t(streamed.size());
    QString output;

    // With its directory the descriptors' values are known, and the members come whole.
    ASSERT_TRUE(Rebuild(zip, {{0, size - 1}}, output));
    ExpectSoundArchive(output);
    EXPECT_EQ(RunTool(u"unzip"_s, {u"-p"_s, output, u"m1.txt"_s}), QByteArray("line 1\n").repeated(5000));

    // Without it they come without data, and the scan goes on right after each header.
    ASSERT_TRUE(Rebuild(zip, {{0, size - 30}}, output));
    ExpectSoundArchive(output);
    EXPECT_EQ(Names(output), (QStringList{u"m0.txt"_s, u"m1.txt"_s, u"m2.txt"_s}));
    EXPECT_EQ(RunTool(u"unzip"_s, {u"-p"_s, output, u"m1.txt"_s}), QByteArray());
}

TEST_F(ZipRecoveryTest, NothingToRebuildFromFailsAndLeavesNoFile)
{
    const QString zip = MakeZip(2, 100000);
    QString output;
    // The first 29 bytes hold no complete local header.
    EXPECT_TRUE(Rebuild(zip, {{0, 28}}, output));
    EXPECT_EQ(QFileInfo(output).size(), 22 + 18); // the end record and its comment
    EXPECT_FALSE(Rebuild(zip, {}, output));
    EXPECT_FALSE(Rebuild(Path(u"missing.zip"_s), {{0, 100}}, output));
    EXPECT_FALSE(QFile::exists(Path(u"001-rec.tmp"_s)));
}

TEST(ArchiveRepairTest, IsFilledWantsOneRangeHoldingTheWholeSpan)
{
    const std::vector<Gap_Struct> filled{{0, 99}, {100, 199}, {300, 0x100000005ULL}};
    EXPECT_TRUE(CArchiveRepair::IsFilled(filled, 10, 99));
    EXPECT_FALSE(CArchiveRepair::IsFilled(filled, 90, 110)); // touching ranges are two
    EXPECT_FALSE(CArchiveRepair::IsFilled(filled, 250, 310));
    EXPECT_TRUE(CArchiveRepair::IsFilled(filled, 400, 0x200000000ULL));
}
} // namespace
