/*
 * Rebuilds a RAR archive that lacks a piece near its start and checks the result with two
 * independent readers, bsdtar and Python's rarfile. Each parameter set builds its archive of four
 * members with a script, then one test recovers it with a gap in the filled ranges. The same test
 * scans the complete archive into a context, which is how the preview gets its list.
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
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
struct SRarCase
{
    // The name ends up in the test's name; the options are handed to the script that makes the
    // archive.
    const char* name;
    QStringList options;
};

class RarRecoveryTest : public ::testing::TestWithParam<SRarCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // bsdtar prints the Unicode name only in a UTF-8 locale.
        qputenv("LC_ALL", "C.UTF-8");
        QStringList arguments{QStringLiteral(OVRIX_SOURCE_DIR "/tests/services/archive/make_rar.py"), Path(u"a.rar"_s)};
        arguments << GetParam().options;
        for (int i = 0; i < 4; ++i)
        {
            const QString source = Path(u"m%1"_s.arg(i));
            // The sizes differ by 3000 bytes, from 40000 to 49000, so that mixed-up members would
            // be noticed.
            WritePseudoRandomFile(source, 40000 + uint64_t(i) * 3000, uint32_t(7 + i));
            arguments << names[i] + u'=' + source;
        }
        RunTool(u"python3"_s, arguments);
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    static QStringList Listed(const QString& rar)
    {
        return QString::fromUtf8(RunTool(u"bsdtar"_s, {u"-tf"_s, rar})).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    // The second name has characters outside Latin-1 and so tests that Unicode names survive the
    // rebuild.
    const QStringList names{u"first.bin"_s, u"Grüße 東京.bin"_s, u"third.bin"_s, u"fourth.bin"_s};
};

TEST_P(RarRecoveryTest, WithoutItsFirstBytesTheLaterMembersAreRebuilt)
{
    const QString rar = Path(u"a.rar"_s);
    const uint64_t size = uint64_t(QFileInfo(rar).size());
    CArchiveRepair::SRecoveryParameter parameter;
    parameter.fileName = u"a.rar"_s;
    parameter.dataPath = rar;
    parameter.outputBase = Path(u"002"_s);
    parameter.fileSize = size;
    parameter.archiveType = CONTENT_RAR;
    // The first member's header is cut; the marker and the main header are there.
    parameter.filledRanges = {{0, 19}, {100, size - 1}};
    QString output;
    ASSERT_TRUE(CArchiveRepair::PerformRecovery(parameter, output));
    EXPECT_EQ(output, Path(u"002-rec.rar"_s));

    const QStringList expected = names.mid(1);
    EXPECT_EQ(Listed(output), expected);
    const QByteArray listed = RunTool(u"/usr/bin/python3"_s,
                                      {u"-c"_s, u"import sys,rarfile\n"
                                                u"print('\\n'.join(i.filename for i in rarfile.RarFile(sys.argv[1]).infolist()))"_s,
                                       output});
    EXPECT_EQ(QString::fromUtf8(listed).split(u'\n', Qt::SkipEmptyParts), expected);
    // With -O bsdtar writes the member to its standard output, so its content is compared without
    // unpacking to disk.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(RunTool(u"bsdtar"_s, {u"-xOf"_s, output, names[i]}), ReadFile(Path(u"m%1"_s.arg(i))));
    const QByteArray rebuilt = ReadFile(output);
    const bool solid = GetParam().options.contains(u"--solid"_s);
    // The main header follows the 7-byte marker, and its flags come after a 2-byte checksum and a
    // 1-byte type, at offset 10. Bit 0x0008 marks a solid archive and must be carried over.
    EXPECT_EQ((qFromLittleEndian<uint16_t>(rebuilt.constData() + 10) & 0x0008) != 0, solid);

    // The scan for the preview lists what it finds, and the main header's flags of the whole archive.
    CArchiveInput input;
    const std::vector<Gap_Struct> whole{{0, size - 1}};
    ASSERT_TRUE(input.Open(rar, &whole));
    ArchiveScanContext context;
    context.fileSize = size;
    // Here the second argument is null and a context is given: the blocks found are collected in
    // context.info.
    ASSERT_TRUE(CArchiveRepair::RecoverRar(input, nullptr, &context, whole));
    ASSERT_EQ(context.info.rarFileBlocks.size(), 4u);
    EXPECT_EQ(context.info.rarMainHeaderFlags, solid ? 0x0008 : 0);
    EXPECT_EQ(context.info.rarFileBlocks[0].FILE_NAME, "first.bin");
    // The second member was written with 40000 + 3000 bytes.
    EXPECT_EQ(context.info.rarFileBlocks[1].UNP_SIZE, 43000u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RarRecoveryTest,
                         ::testing::Values(SRarCase{"Plain", {}}, SRarCase{"Solid", {u"--solid"_s}},
                                           SRarCase{"LargeHeaders", {u"--large"_s}}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
