/*
 * Rebuilds ACE archives from partly present data and scans the results to see which members were
 * kept. SetUp has a script pack three members; each test then names the byte ranges it treats as
 * present, hands them to Rebuild, and lists members through Scanned. The ranges are inclusive at
 * both ends, so a whole file is 0 to size - 1.
 */
#include "services/archive/ArchiveInput.h"
#include "services/archive/ArchiveRepair.h"

#include "core/fs/FileTypes.h"
#include "TestFiles.h"
#include "TestPaths.h"
#include "TestTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
class AceRecoveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QStringList arguments{QStringLiteral(OVRIX_SOURCE_DIR "/tests/services/archive/make_ace.py"), Path(u"a.ace"_s)};
        for (int i = 0; i < 3; ++i)
        {
            // Each member has its own length and seed: 30000, 31000 and 32000 bytes, so their
            // contents and positions differ.
            WritePseudoRandomFile(Path(u"m%1"_s.arg(i)), 30000 + uint64_t(i) * 1000, uint32_t(3 + i));
            arguments << u"member%1.bin="_s.arg(i) + Path(u"m%1"_s.arg(i));
        }
        RunTool(u"python3"_s, arguments);
        size = uint64_t(QFileInfo(Path(u"a.ace"_s)).size());
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    bool Rebuild(const std::vector<Gap_Struct>& filled, QString& output) const
    {
        CArchiveRepair::SRecoveryParameter parameter;
        parameter.fileName = u"a.ace"_s;
        parameter.dataPath = Path(u"a.ace"_s);
        // The result is named after this base with "-rec.ace" added.
        parameter.outputBase = Path(u"003"_s);
        parameter.fileSize = size;
        parameter.archiveType = CONTENT_ACE;
        parameter.filledRanges = filled;
        return CArchiveRepair::PerformRecovery(parameter, output);
    }
    static QList<QByteArray> Scanned(const QString& path, const std::vector<Gap_Struct>& filled, bool& header)
    {
        CArchiveInput input;
        EXPECT_TRUE(input.Open(path, &filled));
        ArchiveScanContext context;
        // With a null output the recovery writes nothing and just collects the headers it finds in
        // the context.
        EXPECT_TRUE(CArchiveRepair::RecoverAce(input, nullptr, &context, filled));
        header = context.info.aceArchiveHeader.has_value();
        QList<QByteArray> names;
        for (const ACE_BlockFile& block : context.info.aceFileBlocks)
            names << block.FNAME;
        return names;
    }

    QTemporaryDir dir;
    uint64_t size = 0;
};

TEST_F(AceRecoveryTest, MembersWithCompleteDataAreRebuiltBehindTheArchiveHeader)
{
    // The second member's data is cut.
    const std::vector<Gap_Struct> filled{{0, 40000}, {50000, size - 1}};
    QString output;
    ASSERT_TRUE(Rebuild(filled, output));
    EXPECT_EQ(output, Path(u"003-rec.ace"_s));
    const uint64_t rebuilt = uint64_t(QFileInfo(output).size());
    bool header = false;
    EXPECT_EQ(Scanned(output, {{0, rebuilt - 1}}, header), (QList<QByteArray>{"member0.bin", "member2.bin"}));
    EXPECT_TRUE(header);
    const QByteArray original = ReadFile(Path(u"a.ace"_s));
    EXPECT_EQ(ReadFile(output).left(31), original.left(31)) << "the archive header goes over unchanged";
}

TEST_F(AceRecoveryTest, WithoutItsFirstBytesTheRebuildFailsButTheScanStillLists)
{
    // Missing are bytes 0 to 31: the archive header and the first byte of member0's header.
    // Without that byte member0 is not recognised, while the scan still finds the two behind it.
    const std::vector<Gap_Struct> filled{{32, size - 1}};
    QString output;
    EXPECT_FALSE(Rebuild(filled, output));
    EXPECT_FALSE(QFile::exists(Path(u"003-rec.ace"_s)));
    // Starts as true so that the false expected below must come from the scan.
    bool header = true;
    // The first member's header starts right after the archive header, at byte 31.
    EXPECT_EQ(Scanned(Path(u"a.ace"_s), filled, header), (QList<QByteArray>{"member1.bin", "member2.bin"}));
    EXPECT_FALSE(header);
}
} // namespace
