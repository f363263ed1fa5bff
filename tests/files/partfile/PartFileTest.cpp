/*
 * Exercises CPartFile against real files in a temporary folder: downloads made from ed2k links,
 * their part.met saved and loaded back, and metadata in several layouts built by hand. Bytes
 * produces both the input fixtures and the expected output, so the checks do not lean on the
 * writer being tested. A fixture is a part.met plus a data file whose modification time matches
 * the date in the metadata; a mismatch makes loading hash the completed parts again, which the
 * last suite brings about on purpose. The clock is frozen for the length of a test, and the
 * options a download sees come from the shared context member, which tests change before the call
 * that is to notice it.
 */
#include "TestFiles.h"
#include "TestWait.h"
#include "core/crypto/MD4.h"
#include "files/partfile/DownloadServices.h"
#include "files/links/ED2KLink.h"
#include "files/known/KnownFilesStore.h"
#include "LogCapture.h"
#include "files/partfile/PartFile.h"
#include "files/known/Known2File.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/Clock.h"
#include "TestNames.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace Qt::StringLiterals;

namespace
{
// The same hash in two forms: text for links and bytes for part.met. Both have to change together,
// or the comparisons of loaded hashes against HASH fail.
const QString HASH_HEX = u"0123456789ABCDEF0123456789ABCDEF"_s;
const uint8_t HASH[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// The last-write time of the fixtures' data files, 2025-06-15 15:06:40 UTC.
constexpr uint32_t DATA_FILE_DATE = 1750000000;

// part.met bytes laid out by hand, little-endian, tags in their long form.
struct Bytes
{
    QByteArray data;

    Bytes& U8(uint8_t v) { return Raw(&v, 1); }
    Bytes& U16(uint16_t v) { return Le(v, 2); }
    Bytes& U32(uint32_t v) { return Le(v, 4); }
    Bytes& U64(uint64_t v) { return Le(v, 8); }
    Bytes& Raw(const void* p, size_t n)
    {
        data.append(static_cast<const char*>(p), qsizetype(n));
        return *this;
    }
    Bytes& Text(const QByteArray& t) { return Raw(t.constData(), size_t(t.size())); }
    // Appends the lowest n bytes of v, lowest first: Le(0x12345678, 4) gives 78 56 34 12. Higher
    // bytes are dropped without notice, and n must not exceed 8, the width of v.
    Bytes& Le(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            data.append(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    // A name of one byte is still preceded by its 16-bit length: Name(0x02) gives 01 00 02.
    Bytes& Name(uint8_t id) { return U16(1).U8(id); }
    // Type byte, name, value: TagU32(0x02, 1000) gives 03 01 00 02 E8 03 00 00, eight bytes in
    // all.
    Bytes& TagU32(uint8_t id, uint32_t v) { return U8(3).Name(id).U32(v); }
    Bytes& TagU64(uint8_t id, uint64_t v) { return U8(11).Name(id).U64(v); }
    // The text goes in as raw bytes behind a 16-bit length, so the caller chooses the encoding and
    // supplies a byte order mark where one is expected.
    Bytes& TagStr(uint8_t id, const QByteArray& s) { return U8(2).Name(id).U16(uint16_t(s.size())).Text(s); }
    // Writes the type and name alone; the caller must append a value of the width that the type
    // stands for.
    Bytes& Named(uint8_t type, const QByteArray& name) { return U8(type).U16(uint16_t(name.size())).Text(name); }
    // One gap takes two tags, so it adds two to the tag count. They are paired by the decimal
    // index that follows the 0x09 or 0x0A byte in their names. The end is exclusive here but
    // inclusive in Gap_Struct: GapU32(0, 100, 200) loads as {100, 199}.
    Bytes& GapU32(int index, uint32_t start, uint32_t endPlusOne)
    {
        const QByteArray n = QByteArray::number(index);
        Named(3, '\x09' + n).U32(start);
        return Named(3, '\x0A' + n).U32(endPlusOne);
    }
    Bytes& GapU64(int index, uint64_t start, uint64_t endPlusOne)
    {
        const QByteArray n = QByteArray::number(index);
        Named(11, '\x09' + n).U64(start);
        return Named(11, '\x0A' + n).U64(endPlusOne);
    }
    // Version, date, hash and no part hashes: the header of a native file.
    Bytes& NativeHeader(uint8_t version = 0xE0, uint32_t date = DATA_FILE_DATE)
    {
        // These 23 bytes stop short of the tag count, so a 32-bit count has to follow that agrees
        // with the tags written after it.
        return U8(version).U32(date).Raw(HASH, 16).U16(0);
    }
};

// A data file of the given length, all but the unwritten tail sparse.
// Makes the data file length bytes long, keeping what it holds, and dates it as the fixtures' part.met says, so
// that loading takes the data as it stands.
void WriteDataFile(const QString& path, uint64_t length)
{
    // ReadWrite keeps the existing content, where WriteOnly alone would truncate it; one test
    // depends on this to lengthen a file that already holds a part. A failed ASSERT leaves just
    // this helper, and the calling test runs on.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(qint64(length)));
    // The date is set after the resize, because changing the length would itself update the
    // modification time.
    ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(DATA_FILE_DATE), QFileDevice::FileModificationTime));
}

// Returns a copy sorted by start, so tests can compare whole lists without depending on the order
// in which the file keeps its gaps.
std::vector<Gap_Struct> Gaps(const CPartFile& file)
{
    std::vector<Gap_Struct> gaps(file.GetGapList().begin(), file.GetGapList().end());
    std::sort(gaps.begin(), gaps.end(), [](const Gap_Struct& a, const Gap_Struct& b) { return a.start < b.start; });
    return gaps;
}

class PartFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The download folder is one level below the temporary directory, so a file written beside
        // it instead of into it would show up in a listing of dir.
        temp = dir.filePath(u"temp"_s);
        ASSERT_TRUE(QDir().mkpath(temp));
        context.tempFolder = temp;
        // Hashing a finished part keeps its block-hash tree; it goes into this test's folder.
        CKnown2File::SetFolder(temp);
        CClock::Freeze(1000, QDateTime(QDate(2025, 6, 15), QTime(12, 0)).toSecsSinceEpoch());
    }
    // The frozen time is static state that would outlast the fixture, so it is released after each
    // test.
    void TearDown() override { CClock::Release(); }

    // The name enters the link unescaped, which lets a test pass percent codes. Options are put
    // straight behind the hash and so must bring their own leading bar.
    std::unique_ptr<CPartFile> Create(const QString& name, uint64_t size, const QString& options = {})
    {
        const QString text =
            u"ed2k://|file|"_s + name + u'|' + QString::number(size) + u'|' + HASH_HEX + options + u"|/"_s;
        return CPartFile::CreateFromLinkText(text, 0, context);
    }

    QString Path(const QString& name) const { return QDir(temp).filePath(name); }

    // Writes a part.met fixture and a data file of dataLength bytes beside it, then loads it.
    std::unique_ptr<CPartFile> LoadFixture(const QByteArray& met, uint64_t dataLength, int expectedResult = 1)
    {
        // The metadata should carry DATA_FILE_DATE, as NativeHeader does by default, if the data
        // is to be accepted without hashing. The result is checked with EXPECT, since ASSERT
        // cannot be used in a function that returns a value; the file is handed back even when the
        // result differs.
        WriteFile(Path(u"001.part.met"_s), met);
        WriteDataFile(Path(u"001.part"_s), dataLength);
        auto file = std::make_unique<CPartFile>(context);
        EXPECT_EQ(file->LoadPartMet(temp, u"001.part.met"_s), expectedResult);
        return file;
    }

    QTemporaryDir dir;
    QString temp;
    PartFileContext context;
};

// A part is 9728000 bytes. Below that size no part hashes are wanted, but a file of exactly one
// part already counts two, the same as a file one byte longer.
TEST_F(PartFileTest, NewDownloadCoversItsSizeWithOneGap)
{
    struct Case
    {
        uint64_t size;
        uint16_t partHashCount;
        bool partHashesNeeded;
    };
    for (const Case& c : {Case{5000000, 0, false}, Case{9728000, 2, true}, Case{9728001, 2, true}})
    {
        const auto file = Create(u"a.bin"_s, c.size);
        ASSERT_EQ(file->GetStatus(), StatusEmpty) << c.size;
        EXPECT_EQ(Gaps(*file), (std::vector<Gap_Struct>{{0, c.size - 1}})) << c.size;
        EXPECT_EQ(file->GetPartHashCount(), c.partHashCount) << c.size;
        EXPECT_EQ(file->ArePartHashesNeeded(), c.partHashesNeeded) << c.size;
        EXPECT_EQ(file->GetCompletedSize(), 0u);
        EXPECT_EQ(file->GetPartFrequency().size(), file->GetPartCount());
    }
}

TEST_F(PartFileTest, NewDownloadTakesTheFirstFreeNumber)
{
    // An existing data file alone is enough to occupy a number, even with no part.met beside it.
    WriteDataFile(Path(u"001.part"_s), 0);
    WriteDataFile(Path(u"002.part"_s), 0);
    const auto file = Create(u"a.bin"_s, 100);
    EXPECT_EQ(file->GetPartMetFileName(), u"003.part.met"_s);
    EXPECT_EQ(file->GetFilePath(), Path(u"003.part"_s));
    EXPECT_TRUE(QFileInfo::exists(Path(u"003.part"_s)));
    EXPECT_TRUE(QFileInfo::exists(Path(u"003.part.met"_s)));
    EXPECT_TRUE(QFileInfo::exists(Path(u"003.part.met.bak"_s)));
    // The .backup name belongs to an intermediate step of saving and must not remain after a
    // successful save.
    EXPECT_FALSE(QFileInfo::exists(Path(u"003.part.met.backup"_s)));
    EXPECT_EQ(file->GetTempFolder(), temp + u'/');
}

TEST_F(PartFileTest, HostileNameStaysInsideTheTemporaryFolder)
{
    // Percent-decoded, the name holds parent folder steps, a backslash, the control character 1
    // and a line feed.
    const auto file = Create(u"..%2F..%2Fevil%5C%01name%0A.txt"_s, 100);
    ASSERT_EQ(file->GetStatus(), StatusEmpty);
    const QStringList outside = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(outside, QStringList{u"temp"_s});
    const QStringList inside = QDir(temp).entryList(QDir::Files);
    // Files on disk are named by number, so nothing from the link may appear in these names. The
    // name kept for display is checked separately below, character by character.
    EXPECT_EQ(inside, (QStringList{u"001.part"_s, u"001.part.met"_s, u"001.part.met.bak"_s}));
    for (const QChar c : file->GetFileName())
    {
        EXPECT_GE(c.unicode(), 32);
        EXPECT_NE(c, u'/');
        EXPECT_NE(c, u'\\');
    }
}

TEST_F(PartFileTest, NameCleanupIsApplied)
{
    EXPECT_EQ(Create(u"the_best.song.2009.mp3"_s, 100)->GetFileName(), u"the_best.song.2009.mp3"_s);
    // With the option on, underscores and inner dots become spaces and the words are capitalised,
    // while the extension stays as it is.
    context.autoFilenameCleanup = true;
    EXPECT_EQ(Create(u"the_best.song.2009.mp3"_s, 100)->GetFileName(), u"The Best Song 2009.mp3"_s);
}

TEST_F(PartFileTest, LinkErrorsCreateNothing)
{
    // A server link, a file link of size zero and plain text. Each yields an object with an error
    // status rather than a null pointer, so callers have to look at the status.
    for (const QString& text :
         {u"ed2k://|server|1.2.3.4|4661|/"_s, u"ed2k://|file|a|0|"_s + HASH_HEX + u"|/"_s, u"not a link"_s})
    {
        const auto file = CPartFile::CreateFromLinkText(text, 0, context);
        EXPECT_EQ(file->GetStatus(), StatusError) << text.toStdString();
    }
    // The link made by Create is well formed and carries HASH, so this refusal comes from the
    // callback reporting the hash as known.
    context.isFileAlreadyKnown = [](const uint8_t* hash) { return std::memcmp(hash, HASH, 16) == 0; };
    EXPECT_EQ(Create(u"a"_s, 100)->GetStatus(), StatusError);
    // No number may be used up by a refused link: neither a data file nor metadata is left behind.
    EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());
}

TEST_F(PartFileTest, PartMetOfANewDownloadIsWrittenByteForByte)
{
    struct Case
    {
        uint64_t size;
        bool large;
    };
    // 4290048000 is 441 whole parts and the last size written in the old form. One byte more
    // switches to 0xE2 and 64-bit tags, although that size would still fit in 32 bits.
    for (const Case& c : {Case{4290048000ULL, false}, Case{4290048001ULL, true}})
    {
        // Varied along with the size so that both stored forms of the download priority are
        // covered: 5 for automatic, 1 otherwise.
        context.autoDownloadPriority = c.large;
        const auto file = Create(u"ä.bin"_s, c.size);
        ASSERT_EQ(file->GetStatus(), StatusEmpty);
        const QString name = file->GetPartMetFileName();

        // The date is that of the data file just created. The count of 7 is made up of name, size,
        // two priorities, the part name and the two tags of the single gap.
        Bytes expected;
        expected.U8(c.large ? 0xE2 : 0xE0)
            .U32(uint32_t(QFileInfo(file->GetFilePath()).lastModified().toSecsSinceEpoch()))
            .Raw(HASH, 16)
            .U16(0)
            .U32(7);
        // The name is stored as UTF-8 behind a byte order mark: EF BB BF, then C3 A4 for the
        // umlaut.
        expected.TagStr(0x01, "\xEF\xBB\xBF\xC3\xA4.bin");
        c.large ? expected.TagU64(0x02, c.size) : expected.TagU32(0x02, uint32_t(c.size));
        expected.TagU32(0x18, c.large ? 5 : 1);
        // The upload priority is taken from the object, so the expectation does not depend on the
        // default; an automatic one is stored as 5.
        expected.TagU32(0x19, file->IsAutoUpPriority() ? 5 : file->GetUpPriority());
        // Dropping the last four characters turns 001.part.met into 001.part.
        expected.TagStr(0x12, name.chopped(4).toLatin1());
        c.large ? expected.GapU64(0, 0, c.size) : expected.GapU32(0, 0, uint32_t(c.size));
        // Compared as spaced hex so that a failure shows which bytes differ.
        EXPECT_EQ(ReadFile(Path(name)).toHex(' '), expected.data.toHex(' ')) << c.size;
        EXPECT_EQ(ReadFile(Path(name + u".bak"_s)), expected.data);
    }
}

TEST_F(PartFileTest, ABackupThatCannotBeMadeLeavesTheSaveGood)
{
    // Both with and without the sync that CommitFiles 2 asks for on every save.
    for (const int commitFiles : {1, 2})
    {
        context.commitFiles = commitFiles;
        const auto file = Create(u"a.bin"_s, 100);
        const QString name = file->GetPartMetFileName();
        const QString met = Path(name);
        // Creating the download already made a backup. It has to go before a directory can take
        // its name and so block the copy.
        QFile::remove(met + u".bak"_s);
        ASSERT_TRUE(QDir(temp).mkdir(name + u".bak"_s));
        {
            CLogCapture log;
            EXPECT_TRUE(file->SavePartMet());
            EXPECT_TRUE(log.Contains(u"Failed to create backup of "_s + met)) << commitFiles;
        }
        EXPECT_FALSE(QFileInfo::exists(met + u".backup"_s));
        CPartFile loaded(context);
        // The failed backup must not harm the main file, which still has to load in full.
        EXPECT_EQ(loaded.LoadPartMet(temp, name), 1) << commitFiles;

        // With the obstacle gone, the same object must produce a backup again, identical to
        // part.met.
        ASSERT_TRUE(QDir(temp).rmdir(name + u".bak"_s));
        EXPECT_TRUE(file->SavePartMet());
        EXPECT_EQ(ReadFile(met + u".bak"_s), ReadFile(met)) << commitFiles;
    }
}

// A backup the program may not write, not even as root (it points at a read-only kernel attribute), is left as it
// is: the failed copy never began, so there is nothing half written to remove.
TEST_F(PartFileTest, ABackupThatCannotBeOpenedIsNotDeleted)
{
    const QString readOnly = u"/sys/kernel/uevent_seqnum"_s;
    if (QFile(readOnly).open(QIODevice::WriteOnly))
        GTEST_SKIP() << "the kernel attribute takes writes here";
    const auto file = Create(u"a.bin"_s, 100);
    const QString backup = Path(file->GetPartMetFileName()) + u".bak"_s;
    // The link cannot be created while the backup from the first save holds the name.
    QFile::remove(backup);
    ASSERT_TRUE(QFile::link(readOnly, backup));
    CLogCapture log;
    EXPECT_TRUE(file->SavePartMet());
    EXPECT_TRUE(log.Contains(u"Failed to create backup of "_s));
    // The link must still exist and point to the same target; removing the backup after the failed
    // copy would have deleted it.
    EXPECT_EQ(QFileInfo(backup).symLinkTarget(), readOnly);
}

TEST_F(PartFileTest, WhatIsWrittenLoadsBackEqual)
{
    auto written = Create(u"round trip.bin"_s, 30000000);
    // As if the filled ranges had been received: the data file reaches the end of the file.
    WriteDataFile(written->GetFilePath(), 30000000);
    // Both ends are inclusive: this fills exactly the first part, and the next call 100 bytes.
    // That leaves the gaps {9728000, 19999999} and {20000100, 29999999}, hence 9728100 completed
    // bytes.
    written->FillGap(0, 9727999);
    written->FillGap(20000000, 20000099);
    written->SetCategory(3);
    const QString name = written->GetPartMetFileName();
    const std::vector<Gap_Struct> gaps = Gaps(*written);
    // SavePartMet is not called here: the filled ranges and the category must have reached the
    // disk by the time the object is gone. The gaps are copied beforehand for the comparison.
    written.reset();

    CPartFile loaded(context);
    ASSERT_EQ(loaded.LoadPartMet(temp, name), 1);
    EXPECT_EQ(loaded.GetFileName(), u"round trip.bin"_s);
    EXPECT_EQ(loaded.GetFileSize(), 30000000u);
    EXPECT_EQ(0, std::memcmp(loaded.GetFileHash().data(), HASH, 16));
    EXPECT_EQ(loaded.GetCategory(), 3u);
    EXPECT_EQ(Gaps(loaded), gaps);
    EXPECT_EQ(loaded.GetCompletedSize(),
              30000000u - (gaps[0].end - gaps[0].start + 1) - (gaps[1].end - gaps[1].start + 1));
    EXPECT_TRUE(loaded.IsAutoDownPriority());
    ASSERT_EQ(loaded.GetTags().size(), 1u);
}

struct FixtureCase
{
    const char* what;
    QByteArray met;
    uint64_t dataLength;
    // The value LoadPartMet returns for a full load: 1 for loaded, 0 for unreadable or truncated
    // data, -1 for an unknown version or a name tag of the wrong type.
    int result;
    // The format reported by a header-only load: 1 native, 2 for 0xE1, 3 for the oldest layout
    // under 0xE0, 4 foreign. For a case that fails, any value from 0 up just turns the header-only
    // pass on, and the number itself is not compared.
    int headerFormat; // -1: not a header-only case
    std::vector<Gap_Struct> gaps = {};
    QString name = {};
};

class PartMetFixtureTest : public PartFileTest, public ::testing::WithParamInterface<FixtureCase>
{
};

TEST_P(PartMetFixtureTest, Loads)
{
    const FixtureCase& c = GetParam();
    WriteFile(Path(u"001.part.met"_s), c.met);
    WriteDataFile(Path(u"001.part"_s), c.dataLength);
    // The header-only load comes first and on the same files, because a full load may rewrite
    // foreign metadata. Its success code is 2 instead of 1, while failure codes are the same for
    // both kinds of load.
    if (c.headerFormat >= 0)
    {
        CPartFile header(context);
        int format = -1;
        EXPECT_EQ(header.LoadPartMet(temp, u"001.part.met"_s, &format), c.result == 1 ? 2 : c.result) << c.what;
        if (c.result == 1)
        {
            EXPECT_EQ(format, c.headerFormat) << c.what;
            EXPECT_EQ(header.GetFileName(), c.name) << c.what;
        }
    }
    CPartFile file(context);
    ASSERT_EQ(file.LoadPartMet(temp, u"001.part.met"_s), c.result) << c.what;
    if (c.result != 1)
        return;
    EXPECT_EQ(file.GetFileName(), c.name) << c.what;
    EXPECT_EQ(0, std::memcmp(file.GetFileHash().data(), HASH, 16)) << c.what;
    EXPECT_EQ(Gaps(file), c.gaps) << c.what;
}

// The plain native fixture, also used cut to 40 bytes. Header and tag count take 27 bytes and the
// name tag 11, so that cut falls two bytes into the size tag.
QByteArray NativeE0()
{
    Bytes b;
    b.NativeHeader().U32(4).TagStr(0x01, "a.bin").TagU32(0x02, 1000).GapU32(0, 100, 200);
    return b.data;
}

// Size and gap bounds all lie above the 32-bit range, so a loader that narrowed any of them would
// give a different gap.
QByteArray NativeE2()
{
    Bytes b;
    b.NativeHeader(0xE2)
        .U32(4)
        .TagStr(0x01, "big.bin")
        .TagU64(0x02, 5000000000ULL)
        .GapU64(0, 4300000000ULL, 5000000000ULL);
    return b.data;
}

// 0xE1 with a zero marker: hash and part hashes follow at once, no date.
QByteArray SplittedZero()
{
    Bytes b;
    b.U8(0xE1).U32(0).Raw(HASH, 16).U16(0).U32(4).TagStr(0x01, "e1.bin").TagU32(0x02, 1000).GapU32(0, 0, 1000);
    return b.data;
}

// The oldest layout: a byte before the date, the hash, the tags, then a byte and the part hashes.
QByteArray SplittedOld(uint8_t version)
{
    // The same body serves two version bytes. Under 0xE0 it has to be told from the native layout
    // by its content, since the first byte is equal. The bytes end after the last tag, and loading
    // is expected to accept that.
    Bytes b;
    b.U8(version)
        .U8(0x01)
        .U32(0x12345678)
        .Raw(HASH, 16)
        .U32(4)
        .TagStr(0x01, "old.bin")
        .TagU32(0x02, 1000)
        .GapU32(0, 500, 1000);
    return b.data;
}

// Builds the foreign layout for a given version. Versions from 22 and from 31 carry extra counts,
// all zero here, and from 29 the numbers of the gap list are 8 bytes wide instead of 4. Without a
// hash the file cannot be taken over, and loading returns 0.
QByteArray Foreign(uint32_t version, bool withHash, bool corruptGaps = false)
{
    Bytes b;
    b.Text("SDL").U32(version).U8(7).Text("sdl.bin").U64(3000000);
    b.U32(1).Raw(QByteArray(20, 'x').constData(), 20);
    if (version >= 31)
        b.U32(0);
    b.U32(0);
    if (version >= 31)
        b.U32(0);
    if (version >= 22)
    {
        b.U32(0);
        if (version >= 31)
            b.U32(0);
    }
    b.U32(withHash ? 1 : 0);
    if (withHash)
        b.Raw(HASH, 16);
    if (version >= 31)
        b.U32(0);
    // Filler before and after the gap list, so that the list has to be found at a position that is
    // neither right behind the hash nor at the end of the data.
    b.Text("padding");
    const bool wide = version >= 29;
    // The list opens with the file size again, a number that may not exceed it, and the gap count.
    // The corrupt variant puts 3000001 against a size of 3000000.
    b.Le(3000000, wide ? 8 : 4).Le(corruptGaps ? 3000001 : 1000, wide ? 8 : 4).U32(2);
    // Each gap is a start and a length, unlike the start and end of native tags: 2000000 with
    // length 1000000 becomes {2000000, 2999999}. The corrupt variant's length of 2000000 would run
    // to 4000000, past the end.
    b.Le(0, wide ? 8 : 4).Le(1000, wide ? 8 : 4);
    b.Le(2000000, wide ? 8 : 4).Le(corruptGaps ? 2000000 : 1000000, wide ? 8 : 4);
    b.Text("more");
    return b.data;
}

// The name's id comes with a number instead of text. This is refused with -1, where data that
// merely breaks off gives 0.
QByteArray NameOfWrongType()
{
    Bytes b;
    b.NativeHeader().U32(2).TagU32(0x01, 7).TagU32(0x02, 1000);
    return b.data;
}

// With 900 of 1000 bytes on disk, the missing tail 900 to 999 becomes a gap next to the stored
// one. A corrupt foreign gap list does not fail the load: the whole file counts as missing
// instead. The unknown version case passes its length explicitly, because its literal contains
// zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PartMetFixtureTest,
    ::testing::Values(
        FixtureCase{"0xE0", NativeE0(), 1000, 1, 1, {{100, 199}}, u"a.bin"_s},
        FixtureCase{
            "0xE2 with 64-bit tags", NativeE2(), 5000000000ULL, 1, 1, {{4300000000ULL, 4999999999ULL}}, u"big.bin"_s},
        FixtureCase{"0xE1 with zero marker", SplittedZero(), 1000, 1, 2, {{0, 999}}, u"e1.bin"_s},
        FixtureCase{"0xE1 oldest layout", SplittedOld(0xE1), 1000, 1, 2, {{500, 999}}, u"old.bin"_s},
        FixtureCase{"0xE0 in the oldest layout", SplittedOld(0xE0), 1000, 1, 3, {{500, 999}}, u"old.bin"_s},
        FixtureCase{"short data file gains a gap", NativeE0(), 900, 1, -1, {{100, 199}, {900, 999}}, u"a.bin"_s},
        FixtureCase{"long data file is cut", NativeE0(), 5000, 1, -1, {{100, 199}}, u"a.bin"_s},
        FixtureCase{
            "foreign, 32-bit gaps", Foreign(28, true), 3000000, 1, 4, {{0, 999}, {2000000, 2999999}}, u"sdl.bin"_s},
        FixtureCase{
            "foreign, 64-bit gaps", Foreign(31, true), 3000000, 1, 4, {{0, 999}, {2000000, 2999999}}, u"sdl.bin"_s},
        FixtureCase{"foreign, corrupt gap list", Foreign(28, true, true), 3000000, 1, -1, {{0, 2999999}}, u"sdl.bin"_s},
        FixtureCase{"foreign without hash", Foreign(28, false), 3000000, 0, 4},
        FixtureCase{"S but not SDL", QByteArray("SXL1234567890"), 0, 0, -1},
        FixtureCase{"unknown version", QByteArray("\xE3\0\0\0\0", 5), 0, -1, 1},
        FixtureCase{"name tag of the wrong type", NameOfWrongType(), 1000, -1, 1},
        FixtureCase{"truncated in the tags", NativeE0().left(40), 1000, 0, 1},
        FixtureCase{"empty file", QByteArray(), 0, 0, 1}));

TEST_F(PartFileTest, ForeignFileIsRewrittenAsNativePartMet)
{
    const auto file = LoadFixture(Foreign(31, true), 3000000);
    // Loading alone replaces the foreign file; no save is requested here. The size is small, so
    // the native form starts with 0xE0.
    EXPECT_EQ(uint8_t(ReadFile(Path(u"001.part.met"_s)).at(0)), 0xE0);
    CPartFile again(context);
    ASSERT_EQ(again.LoadPartMet(temp, u"001.part.met"_s), 1);
    EXPECT_EQ(Gaps(again), Gaps(*file));
}

// The foreign layout is searched for through the whole file: one far larger than any metadata file (sparse here) is
// refused before a byte is read, and nothing of it is taken.
TEST_F(PartFileTest, AForeignMetadataFileBeyondTheBoundIsRefusedUnread)
{
    CLogCapture log;
    const QString met = Path(u"001.part.met"_s);
    WriteFile(met, Foreign(31, true));
    {
        QFile grown(met);
        // Growing the file appends zeros and leaves the valid content in front untouched, so its
        // length is the sole reason for the refusal.
        ASSERT_TRUE(grown.resize(MAX_METADATA_FILE_SIZE + 1));
    }
    WriteDataFile(Path(u"001.part"_s), 3000000);
    CPartFile file(context);
    EXPECT_EQ(file.LoadPartMet(temp, u"001.part.met"_s), PartMetFailed);
    EXPECT_EQ(file.GetFileSize(), 0u);
    EXPECT_TRUE(log.Contains(u"Metadata file larger than 64 MiB"_s)) << log.lines.join(u'\n').toStdString();
    // At the bound it is still read.
    {
        QFile shrunk(met);
        // One byte less puts the file exactly on the bound, which is inclusive.
        ASSERT_TRUE(shrunk.resize(MAX_METADATA_FILE_SIZE));
    }
    CPartFile atBound(context);
    EXPECT_EQ(atBound.LoadPartMet(temp, u"001.part.met"_s), 1);
    EXPECT_EQ(atBound.GetFileName(), u"sdl.bin"_s);
}

TEST_F(PartFileTest, TagRulesOnLoad)
{
    // Read from the frozen clock, so the publish time below lies exactly one day ahead of what the
    // loader sees. Such a time is dropped, and 0 is reported.
    const uint32_t now = uint32_t(CClock::GetTime());
    Bytes b;
    b.NativeHeader()
        .U32(9)
        .TagStr(0x01, "t.bin")
        .TagU32(0x02, 10 * 9728000)
        .TagStr(0x24, "3,3,400,7")
        .TagU32(0x21, now + 86400)
        .TagU32(0x18, 0)
        .TagU32(0x19, 4)
        .GapU32(0, 3 * 9728000, 3 * 9728000 + 10)
        .TagU32(0x77, 42);
    // The list of corrupted parts stands before the gap tags, so whether part 7 has a gap can be
    // decided only once all tags are read. The repeated 3 is kept once.
    const auto file = LoadFixture(b.data, 10 * 9728000);
    EXPECT_EQ(file->GetCorruptedParts(), std::vector<uint16_t>{3}); // 7 has no gap, 400 is no part
    EXPECT_EQ(file->GetLastPublishTimeKadSrc(), 0u);
    EXPECT_EQ(file->GetLastPublishBuddy(), 0u);
    // In a 0xE0 file a stored priority of 0 is honoured and turns the automatic one off, although
    // the context was left at its default.
    EXPECT_EQ(file->GetDownPriority(), 0);
    EXPECT_FALSE(file->IsAutoDownPriority());
    EXPECT_EQ(file->GetUpPriority(), 4);
    ASSERT_EQ(file->GetTags().size(), 1u); // the unknown tag is kept
}

TEST_F(PartFileTest, SplittedVersionIgnoresStoredPriorities)
{
    // Automatic priority is switched off so that the plain default becomes visible. The stored
    // zeros must not win: download falls back to 1, and upload to something other than 0.
    context.autoDownloadPriority = false;
    Bytes b;
    b.U8(0xE1)
        .U32(0)
        .Raw(HASH, 16)
        .U16(0)
        .U32(6)
        .TagStr(0x01, "e1.bin")
        .TagU32(0x02, 1000)
        .TagU32(0x18, 0)
        .TagU32(0x19, 0)
        .GapU32(0, 0, 1000);
    const auto file = LoadFixture(b.data, 1000);
    EXPECT_EQ(file->GetDownPriority(), 1);
    EXPECT_NE(file->GetUpPriority(), 0);
}

TEST_F(PartFileTest, LoadedBackupIsSavedUnderTheRealName)
{
    WriteFile(Path(u"001.part.met.bak"_s), NativeE0());
    WriteDataFile(Path(u"001.part"_s), 1000);
    CPartFile file(context);
    ASSERT_EQ(file.LoadPartMet(temp, u"001.part.met.bak"_s), 1);
    // The .bak ending is dropped on loading. Otherwise the save below would write to the backup
    // and the missing part.met would not come back.
    EXPECT_EQ(file.GetPartMetFileName(), u"001.part.met"_s);
    ASSERT_TRUE(file.SavePartMet());
    EXPECT_TRUE(QFileInfo::exists(Path(u"001.part.met"_s)));
}

TEST_F(PartFileTest, DamagedPartMetFallsBackToItsBackup)
{
    // Truncated data, an unknown first byte and an empty file. Both files are written anew in each
    // round, because a recovery replaces the damaged part.met.
    for (const QByteArray& damaged : {NativeE0().left(40), QByteArray("\x01garbage"), QByteArray()})
    {
        WriteFile(Path(u"001.part.met"_s), damaged);
        WriteFile(Path(u"001.part.met.bak"_s), NativeE0());
        WriteDataFile(Path(u"001.part"_s), 1000);
        const auto file = CPartFile::LoadWithRecovery(temp, u"001.part.met"_s, context);
        ASSERT_NE(file, nullptr) << damaged.toHex().toStdString();
        EXPECT_EQ(Gaps(*file), (std::vector<Gap_Struct>{{100, 199}}));
        // The recovered download was written back, and the copy it came from kept.
        EXPECT_EQ(uint8_t(ReadFile(Path(u"001.part.met"_s)).at(0)), 0xE0);
        EXPECT_EQ(ReadFile(Path(u"001.part.met.bak"_s)), NativeE0());
    }
    // With no backup to turn to, recovery gives a null pointer instead of an object in an error
    // state.
    QFile::remove(Path(u"001.part.met.bak"_s));
    WriteFile(Path(u"001.part.met"_s), QByteArray("\x01"));
    EXPECT_EQ(CPartFile::LoadWithRecovery(temp, u"001.part.met"_s, context), nullptr);
}

TEST_F(PartFileTest, SaveWithoutDataFileFailsAndKeepsPartMet)
{
    auto file = Create(u"a.bin"_s, 1000);
    const QByteArray before = ReadFile(file->GetFullName());
    // The date stored in part.met is read from the data file, so without that file a save has to
    // fail, and it must do so before touching the existing metadata.
    ASSERT_TRUE(QFile::remove(file->GetFilePath()));
    EXPECT_FALSE(file->SavePartMet());
    EXPECT_EQ(ReadFile(file->GetFullName()), before);
}

// A download of two parts whose first part is complete, with part.met dated before the data file last changed.
struct DateChangeCase
{
    const char* name;
    bool spoilt;
    const char* verdict;
    std::vector<Gap_Struct> gaps;
    // Whether the download is expected in the shared file index after the hashing.
    bool shared;
};

class PartFileDateChangeTest : public PartFileTest, public ::testing::WithParamInterface<DateChangeCase>
{
};

TEST_P(PartFileDateChangeTest, CompletedPartsAreHashedAgainOnLoad)
{
    constexpr uint32_t PART = 9728000;
    constexpr uint32_t SIZE = PART + 1000;
    // Neighbouring 2048-byte stretches differ, since i >> 11 changes between them, so misplaced
    // data would not hash the same.
    QByteArray first(PART, Qt::Uninitialized);
    for (uint32_t i = 0; i < PART; ++i)
        first[i] = char((i * 131) ^ (i >> 11));
    uint8_t partHashes[32];
    CMD4::Hash(first.constData(), PART, partHashes);
    // These 1000 bytes are never put on disk. The second part is entirely a gap, so its hash is
    // there to complete the set and is not checked against data.
    CMD4::Hash(QByteArray(1000, 'z').constData(), 1000, partHashes + 16);
    uint8_t fileHash[16];
    // The file hash of a download with several parts is the MD4 of its part hashes in a row, so
    // the stored set agrees with the file hash.
    CMD4::Hash(partHashes, sizeof partHashes, fileHash);
    Bytes met;
    // The stored date is 60 seconds older than the data file's, and this difference is what starts
    // the hashing on load.
    met.U8(0xE0).U32(DATA_FILE_DATE - 60).Raw(fileHash, 16).U16(2).Raw(partHashes, 32);
    met.U32(4).TagStr(0x01, "two.bin").TagU32(0x02, SIZE).GapU32(0, PART, SIZE);
    WriteFile(Path(u"001.part.met"_s), met.data);
    // Done after the hashes were computed, so the metadata describes the good data. Inverting the
    // byte guarantees that it changes.
    if (GetParam().spoilt)
        first[5000] = char(~first[5000]);
    // Writes the first part; the next call extends the file to its full size with zeros and sets
    // the date. In the opposite order the length and date would be lost.
    WriteFile(Path(u"001.part"_s), first);
    WriteDataFile(Path(u"001.part"_s), SIZE);

    CKnownFilesStore known(dir.filePath(u"config"_s));
    SharedFolderSettings folders;
    folders.configFolder = dir.filePath(u"config"_s);
    CSharedFileIndex shared(known, folders);
    // Set before the load, because loading starts the hashing that may add the download to this
    // index. The index is a local object, so the global pointer is cleared again further down.
    DownloadServices().sharedFiles = &shared;
    CLogCapture log;
    CPartFile file(context);
    ASSERT_EQ(file.LoadPartMet(temp, u"001.part.met"_s), 1);
    EXPECT_TRUE(
        log.Contains(u"Warning: 001.part (two.bin) might be corrupted, performing rehash of completed parts"_s));
    EXPECT_EQ(file.GetStatus(), StatusWaitingForHash);
    EXPECT_EQ(file.GetFileOp(), PFOP_HASHING);
    EXPECT_FALSE(file.SavePartMet()) << "part.met waits for the verdict";

    // The verdict comes from a hashing thread after LoadPartMet has returned, so the test waits
    // for the status to change, with a limit.
    ASSERT_TRUE(WaitUntil([&] { return file.GetStatus() != StatusWaitingForHash; }, 120000));
    DownloadServices().sharedFiles = nullptr;
    // Lines of the hashing thread wait in the queue the main timer empties.
    CLogService::Instance().Queue().HandleLogQueues();

    EXPECT_TRUE(log.Contains(u"Hashing file: \"two.bin\" \""_s + Path(u"001.part\""_s)));
    EXPECT_TRUE(log.Contains(QString::fromUtf8(GetParam().verdict)));
    EXPECT_EQ(file.GetStatus(), StatusReady);
    EXPECT_EQ(file.GetFileOp(), PFOP_NONE);
    EXPECT_EQ(file.GetFileOpProgress(), 100u);
    // One wrong byte gives back the whole part: {0, 9727999} is missing again. It stays separate
    // from the adjoining gap {9728000, 9728999} rather than being merged with it.
    EXPECT_EQ(Gaps(file), GetParam().gaps);
    // The index must hold this very object and not a copy, and must not know the hash when the
    // part turned out to be spoilt.
    EXPECT_EQ(shared.FindFileByHash(fileHash) == &file, GetParam().shared);

    // The verdict was saved with the data file's date: the next load takes it as it stands.
    CPartFile reloaded(context);
    ASSERT_EQ(reloaded.LoadPartMet(temp, u"001.part.met"_s), 1);
    EXPECT_NE(reloaded.GetStatus(), StatusWaitingForHash);
    EXPECT_EQ(Gaps(reloaded), GetParam().gaps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartFileDateChangeTest,
    ::testing::Values(
        DateChangeCase{"intact", false, "Finished rehashing two.bin, file seems to be ok", {{9728000, 9728999}}, true},
        DateChangeCase{
            "spoilt", true, "Found corrupted part (1) in two.bin", {{0, 9727999}, {9728000, 9728999}}, false}),
    ByCaseName());
} // namespace
