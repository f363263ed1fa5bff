/*
 * Runs the ZIP, RAR and gzip readers, and the IP filter extraction built on them, against archives
 * made by command line tools in a temporary folder. The fixture writes one large filter text,
 * helpers pack it, and the tests unpack it again and compare the bytes. Damaged cases start from a
 * good archive whose bytes are patched or cut, so that a single property is wrong. For these the
 * tests ask for a refusal and, where extraction was tried, that no output file stays behind.
 */
#include "services/archive/GZipFile.h"
#include "services/archive/PackedIPFilter.h"
#include "services/archive/RarArchive.h"
#include "services/archive/ZipArchive.h"

#include "TestFiles.h"
#include "TestPaths.h"
#include "TestTools.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
const QString FILTER_TEXT = u"Some range:1.2.3.0-1.2.3.255\nAnother:10.0.0.0-10.0.0.9\n"_s;

// gtest builds a new fixture object for each test, so no test sees the archives or outputs of
// another one.
class ArchiveReadersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here ends SetUp and gtest skips the test body, so no test works with
        // paths in a folder that does not exist.
        ASSERT_TRUE(dir.isValid());
        filter = Path(u"guardian.p2p"_s);
        // Big enough that deflate makes a stream of many blocks and stored data crosses the 128 KB copy chunk.
        QByteArray text;
        for (int i = 0; text.size() < 300000; ++i)
            text += (u"Range %1:1.%2.%3.0-1.%2.%3.255\n"_s.arg(i).arg(i / 256 % 256).arg(i % 256)).toLatin1();
        WriteFile(filter, FILTER_TEXT.toLatin1() + text);
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    // Packs one file and returns the archive's path. Because of -j the member is stored without
    // its folders, so the filter is found as plain "guardian.p2p". If the archive exists already,
    // zip adds to it.
    QString Zip(const QString& name, const QStringList& options, const QString& member)
    {
        const QString zip = Path(name);
        SToolRun run = RunToolStatus(u"zip"_s, QStringList{u"-q"_s, u"-j"_s} + options + QStringList{zip, member});
        // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning
        // void.
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        return zip;
    }
    static QByteArray Sha256(const QString& path)
    {
        return QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha256);
    }
    // The byte offset of the only central directory header.
    static qsizetype CentralHeader(const QByteArray& zip) { return zip.lastIndexOf("PK\x01\x02"); }

    QTemporaryDir dir;
    QString filter;
};

struct SPackedCase
{
    // Becomes the suffix of the test's name, so it must be unique among the cases and hold
    // letters, digits or underscores.
    const char* name;
    EPackedIPFilterKind kind;
};

class PackedIPFilterTest : public ArchiveReadersTest, public ::testing::WithParamInterface<SPackedCase>
{
protected:
    // Packs the fixture's filter in the format of the current parameter and returns the archive's
    // path. The Rar case leaves the switch and is handled by the code below it.
    QString Pack()
    {
        switch (GetParam().kind)
        {
        case EPackedIPFilterKind::Zip:
            return Zip(u"filters.zip"_s, {}, filter);
        case EPackedIPFilterKind::GZip:
            // With -k gzip keeps its input, which the tests still need for comparing with the
            // result.
            RunTool(u"gzip"_s, {u"-k"_s, filter});
            return filter + u".gz"_s;
        case EPackedIPFilterKind::Rar:
            break;
        }
        const QString rar = Path(u"filters.rar"_s);
        // The script takes the archive to write, followed by one "member name=source file"
        // argument per member.
        RunTool(u"python3"_s, {QStringLiteral(OVRIX_SOURCE_DIR "/tests/services/archive/make_rar.py"), rar,
                              u"guardian.p2p="_s + filter});
        return rar;
    }
};

TEST_P(PackedIPFilterTest, UnpacksTheFilterByteForByte)
{
    const QString packed = Pack();
    QString extracted;
    ASSERT_EQ(ExtractPackedIPFilter(packed, GetParam().kind, Path(u"ipfilter.dat.unzip.tmp"_s), extracted),
              EPackedIPFilterResult::Extracted);
    // gzip names the result after the packed file, so that the loader sees its extension.
    if (GetParam().kind == EPackedIPFilterKind::GZip)
        EXPECT_EQ(extracted, Path(u"ipfilter.dat.unzip.tmp.guardian.p2p"_s));
    EXPECT_TRUE(SameFileContent(extracted, filter));
}

// Extraction must not overwrite a file that is already at the destination, in any of the three
// formats.
TEST_P(PackedIPFilterTest, AnExistingDestinationFailsUntouched)
{
    const QString packed = Pack();
    const QString target = Path(u"ipfilter.dat.unzip.tmp"_s);
    // The occupied path has to be the one really written to: gzip appends the unpacked file's name
    // to the target, so for that kind the file is put at "ipfilter.dat.unzip.tmp.guardian.p2p".
    QString extracted = target;
    if (GetParam().kind == EPackedIPFilterKind::GZip)
        extracted += u".guardian.p2p"_s;
    WriteFile(extracted, "already here");
    const QByteArray before = Sha256(extracted);
    EXPECT_EQ(ExtractPackedIPFilter(packed, GetParam().kind, target, extracted), EPackedIPFilterResult::ExtractFailed);
    EXPECT_EQ(Sha256(extracted), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PackedIPFilterTest,
                         ::testing::Values(SPackedCase{"Zip", EPackedIPFilterKind::Zip},
                                           SPackedCase{"GZip", EPackedIPFilterKind::GZip},
                                           SPackedCase{"Rar", EPackedIPFilterKind::Rar}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveReadersTest, AZipPrefersIpfilterDatAndRefusesOtherContent)
{
    const QString other = Path(u"readme.txt"_s);
    WriteFile(other, "nothing of use");
    const QString zip = Zip(u"other.zip"_s, {}, other);
    QString extracted;
    EXPECT_EQ(ExtractPackedIPFilter(zip, EPackedIPFilterKind::Zip, Path(u"out"_s), extracted),
              EPackedIPFilterResult::NoFilterEntry);
    EXPECT_FALSE(QFile::exists(Path(u"out"_s)));

    const QString dat = Path(u"ipfilter.dat"_s);
    WriteFile(dat, "001.002.003.000 - 001.002.003.255 , 100 , dat\n");
    // zip adds to the existing archive, so it now holds readme.txt and two usable filters. The
    // filter ending in .p2p is named first on the command line, yet ipfilter.dat must be the one
    // extracted.
    RunTool(u"zip"_s, {u"-q"_s, u"-j"_s, zip, filter, dat});
    ASSERT_EQ(ExtractPackedIPFilter(zip, EPackedIPFilterKind::Zip, Path(u"out"_s), extracted),
              EPackedIPFilterResult::Extracted);
    EXPECT_TRUE(SameFileContent(extracted, dat));
}

// For RAR just the first entry counts: the archive is refused although its second entry is a good
// ipfilter.dat.
TEST_F(ArchiveReadersTest, ARarWhoseFirstEntryIsNoFilterIsRefused)
{
    const QString other = Path(u"readme.txt"_s);
    WriteFile(other, "first");
    const QString rar = Path(u"two.rar"_s);
    RunTool(u"python3"_s, {QStringLiteral(OVRIX_SOURCE_DIR "/tests/services/archive/make_rar.py"), rar,
                          u"readme.txt="_s + other, u"ipfilter.dat="_s + filter});
    QString extracted;
    EXPECT_EQ(ExtractPackedIPFilter(rar, EPackedIPFilterKind::Rar, Path(u"out"_s), extracted),
              EPackedIPFilterResult::NoFilterEntry);
    // The reader itself goes through the entries in order: each ReadNextHeader that finds one is
    // followed here by SkipCurrent or ExtractCurrent before the next header is read. After the
    // last entry ReadNextHeader returns false.
    RarArchive archive;
    ASSERT_TRUE(archive.Open(rar));
    QString name;
    ASSERT_TRUE(archive.ReadNextHeader(name));
    EXPECT_EQ(name, u"readme.txt"_s);
    EXPECT_TRUE(archive.SkipCurrent());
    ASSERT_TRUE(archive.ReadNextHeader(name));
    EXPECT_EQ(name, u"ipfilter.dat"_s);
    ASSERT_TRUE(archive.ExtractCurrent(Path(u"second"_s)));
    EXPECT_TRUE(SameFileContent(Path(u"second"_s), filter));
    EXPECT_FALSE(archive.ReadNextHeader(name));
    EXPECT_FALSE(RarArchive().Open(filter));
}

// All three archives open and list their member, because their directories are still readable; the
// refusal must come from Extract.
TEST_F(ArchiveReadersTest, MembersThatCannotBeReadAreRefusedAndLeaveNoFile)
{
    Zip(u"bzip2.zip"_s, {u"-Z"_s, u"bzip2"_s}, filter);

    // Stored, then its uncompressed size in the directory made one larger.
    QByteArray stored = ReadFile(Zip(u"stored.zip"_s, {u"-0"_s}, filter));
    const qsizetype central = CentralHeader(stored);
    // In a central directory header the uncompressed size is the little-endian 32-bit field at
    // offset 24. A stored member has equal packed and unpacked sizes, so adding one makes the two
    // contradict each other.
    const uint32_t size = qFromLittleEndian<uint32_t>(stored.constData() + central + 24);
    qToLittleEndian<uint32_t>(size + 1, stored.data() + central + 24);
    WriteFile(Path(u"unequal.zip"_s), stored);

    // Deflated, one byte in the middle of its data flipped.
    QByteArray deflated = ReadFile(Zip(u"deflated.zip"_s, {}, filter));
    // The first match is the name in the local header, which stands before the packed data. Adding
    // 12 skips the name itself, and 5000 more leads well into the deflate stream, leaving the
    // headers as they were.
    deflated[deflated.indexOf("guardian.p2p") + 12 + 5000] ^= 0x55;
    WriteFile(Path(u"flipped.zip"_s), deflated);

    for (const QString& name : {u"bzip2.zip"_s, u"unequal.zip"_s, u"flipped.zip"_s})
    {
        SCOPED_TRACE(name.toStdString());
        ZipArchive zip;
        ASSERT_TRUE(zip.Open(Path(name)));
        // The name is asked for in capitals to show that the lookup ignores case.
        const ZipArchiveEntry* entry = zip.FindEntry(u"GUARDIAN.P2P"_s);
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->Extract(Path(u"out"_s)));
        EXPECT_FALSE(QFile::exists(Path(u"out"_s)));
    }
}

// A ZIP comment follows the 22-byte end record and pushes it away from the end of the file. With
// 4000 bytes the record starts 4022 bytes before the end and is found; with 5000 it starts at 5022
// and is not.
TEST_F(ArchiveReadersTest, TheEndRecordMustLieInTheLastBytesOfTheFile)
{
    const QString zip = Zip(u"commented.zip"_s, {}, filter);
    for (const int length : {4000, 5000})
    {
        SCOPED_TRACE(length);
        // Read afresh in each pass, so that the length is patched into an archive that still ends
        // with its end record.
        QByteArray bytes = ReadFile(zip);
        const QByteArray comment(length, 'c');
        // The end record's comment length is its last field.
        qToLittleEndian<uint16_t>(uint16_t(length), bytes.data() + bytes.size() - 2);
        WriteFile(Path(u"long.zip"_s), bytes + comment);
        ZipArchive archive;
        EXPECT_EQ(archive.Open(Path(u"long.zip"_s)), length == 4000);
    }
    EXPECT_FALSE(ZipArchive().Open(filter));
    EXPECT_FALSE(ZipArchive().Open(Path(u"missing.zip"_s)));
}

TEST_F(ArchiveReadersTest, ANameStoredWithBackslashesIsFoundWithSlashes)
{
    QDir(dir.path()).mkpath(u"lists/new"_s);
    QFile::copy(filter, Path(u"lists/new/guardian.p2p"_s));
    // Both headers name the member with the other separator.
    RunTool(u"sh"_s, {u"-c"_s, u"cd '%1' && zip -q folders.zip lists/new/guardian.p2p"_s.arg(dir.path())});
    // Both spellings have the same length, so the offsets and sizes stored in the archive stay
    // right after the replacement.
    const QByteArray bytes = ReadFile(Path(u"folders.zip"_s)).replace("lists/new/", "lists\\new\\");
    WriteFile(Path(u"backslash.zip"_s), bytes);
    ZipArchive zip;
    ASSERT_TRUE(zip.Open(Path(u"backslash.zip"_s)));
    // The lookup differs from the stored name in case and in separator; GetName gives back the
    // stored case, with slashes.
    const ZipArchiveEntry* entry = zip.FindEntry(u"Lists/New/Guardian.p2p"_s);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetName(), u"lists/new/guardian.p2p"_s);
    ASSERT_TRUE(entry->Extract(Path(u"out"_s)));
    EXPECT_TRUE(SameFileContent(Path(u"out"_s), filter));
}

TEST_F(ArchiveReadersTest, GZipRefusesPlainFilesAndDamagedStreams)
{
    GZipFile gzip;
    EXPECT_FALSE(gzip.Open(filter));
    // The suffix is matched without regard to case, and a path without it yields an empty string.
    EXPECT_EQ(GZipFile::GetUncompressedPath(u"/x/list.p2p.GZ"_s), u"/x/list.p2p"_s);
    EXPECT_EQ(GZipFile::GetUncompressedPath(u"/x/list.p2p"_s), QString());

    RunTool(u"gzip"_s, {u"-k"_s, filter});
    QByteArray packed = ReadFile(filter + u".gz"_s);
    // Half of the stream keeps the gzip header, so Open succeeds and the damage shows when Extract
    // runs out of data.
    WriteFile(Path(u"cut.gz"_s), packed.left(packed.size() / 2));
    ASSERT_TRUE(gzip.Open(Path(u"cut.gz"_s)));
    // The name comes from the archive's own path, "cut.gz" without its suffix, and not from the
    // "guardian.p2p" that gzip recorded in the header.
    EXPECT_EQ(gzip.GetOriginalFileName(), u"cut"_s);
    EXPECT_FALSE(gzip.Extract(Path(u"out"_s)));
    EXPECT_FALSE(QFile::exists(Path(u"out"_s)));
}
} // namespace
