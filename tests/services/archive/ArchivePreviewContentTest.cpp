/*
 * Checks the texts and rows the archive preview shows for ZIP, RAR, ACE and ISO downloads in
 * various states of completeness. The fixture's helpers build real archives with outside tools and
 * register them as downloads with chosen parts present. Scan hands a file to the content object,
 * starts it and waits, because the scan goes on after StartScan returns; Texts is read after that.
 * The last tests cover ending in mid-scan and the decoding of RAR names, which needs no download.
 */
#include "services/archive/ArchivePreviewContent.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "services/archive/ArchiveDownloadFixture.h"
#include "TestFiles.h"
#include "TestPaths.h"
#include "TestTools.h"
#include "TestWait.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
class ArchivePreviewContentTest : public ArchiveDownloadTest
{
protected:
    void Scan(const std::vector<CKnownFile*>& files)
    {
        content.SetFiles(files);
        content.StartScan(true);
        // A timeout here leaves this helper but not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(WaitUntil([this] { return !content.IsScanning(); }));
    }
    static QStringList Names(const SArchivePreviewTexts& texts)
    {
        QStringList names;
        for (const SArchivePreviewRow& row : texts.rows)
            names << row.name;
        return names;
    }

    CArchivePreviewContent content;
};

TEST_F(ArchivePreviewContentTest, APartlyDownloadedZipListsTheMembersWhoseHeadersArrived)
{
    std::vector<SZipMember> members;
    const QByteArray zip = MakeZip(members);
    ASSERT_EQ(members.size(), 6u);
    // Ends inside the fourth member's data: its header is there, its data is not; the directory is missing.
    const uint64_t present = members[3].headerOffset + 1000;
    CPartFile& file = Download(u"holiday.zip"_s, zip, present);
    Scan({&file});

    const SArchivePreviewTexts& texts = content.Texts();
    EXPECT_EQ(texts.type, u"ZIP"_s);
    EXPECT_EQ(texts.status, u"Table of contents not found. Archive scanned. File list may be incomplete."_s);
    ASSERT_EQ(texts.rows.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const SArchivePreviewRow& row = texts.rows[i];
        EXPECT_EQ(row.name, members[i].name);
        // Three members are whole and the fourth is listed all the same, marked M, with size,
        // checksum and time taken from its header.
        EXPECT_EQ(row.incomplete, i == 3);
        EXPECT_EQ(row.attributes, i == 3 ? u"M"_s : QString());
        EXPECT_EQ(row.size, FormatByteSize32(30000));
        EXPECT_EQ(row.crc.size(), 8);
        EXPECT_FALSE(row.time.isEmpty());
    }
    EXPECT_EQ(texts.fileCount, u"Files: 4"_s);
    EXPECT_FALSE(texts.isoShown);

    // With the whole file the archive's own directory is read.
    CPartFile& whole = Download(u"whole.zip"_s, zip, uint64_t(zip.size()));
    // The same bytes with nothing missing: all six members now come from the directory at the end
    // of the ZIP.
    Scan({&whole});
    EXPECT_EQ(content.Texts().status, u"Table of contents successfully read."_s);
    EXPECT_EQ(content.Texts().rows.size(), 6u);
}

TEST_F(ArchivePreviewContentTest, AMemberShortOfItsLastBytesIsIncompleteWithTheDirectoryRead)
{
    std::vector<SZipMember> members;
    const QByteArray zip = MakeZip(members);
    // The third member lacks its last four bytes; the rest, with the directory, has arrived. The local headers'
    // extra fields are longer than the directory's, so only they tell where the data ends.
    const uint64_t end = members[3].headerOffset - 1;
    CPartFile& file = Add(u"holed.zip"_s, uint64_t(zip.size()));
    file.SetStatus(StatusReady);
    // All bytes are on disk; what is missing is told by the gap list alone, so the result must
    // come from there and not from the file's length or content.
    WriteFile(file.GetFilePath(), zip);
    file.FillGap(0, end - 4);
    file.FillGap(members[3].headerOffset, uint64_t(zip.size()) - 1);
    Scan({&file});

    const SArchivePreviewTexts& texts = content.Texts();
    EXPECT_EQ(texts.status, u"Table of contents successfully read."_s);
    ASSERT_EQ(texts.rows.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(texts.rows[i].incomplete, i == 2) << i;
}

TEST_F(ArchivePreviewContentTest, TheStatusTellsWhatCouldNotBeRead)
{
    std::vector<SZipMember> members;
    const QByteArray zip = MakeZip(members);

    // Nothing is present, so no gap is filled and the file on disk is empty.
    CPartFile& empty = Download(u"empty.zip"_s, zip, 0);
    // Detection by content needs bytes: the extension says ZIP.
    Scan({&empty});
    EXPECT_EQ(content.Texts().status, u"Insufficient data available."_s);
    EXPECT_TRUE(content.Texts().rows.empty());

    CPartFile& gone = Download(u"gone.zip"_s, zip, 4096);
    // The type is asked for while the file is still there; after its removal the scan knows what
    // to read but cannot open it, which is reported as an I/O error.
    ASSERT_EQ(gone.GetContentType(), 2);
    ASSERT_TRUE(QFile::remove(gone.GetFilePath()));
    Scan({&gone});
    EXPECT_EQ(content.Texts().status, u"Error: IO Error!"_s);

    const QString rar = MakeRar({u"--encrypted-headers"_s}, {u"a.bin"_s});
    const QByteArray rarBytes = ReadFile(rar);
    CPartFile& locked = Download(u"locked.rar"_s, rarBytes, uint64_t(rarBytes.size()));
    Scan({&locked});
    // With encrypted headers no member can be listed, but the protection itself is still shown
    // among the properties.
    EXPECT_EQ(content.Texts().status, u"Headers encrypted - unable to read archive."_s);
    EXPECT_EQ(content.Texts().properties, u"Password protection"_s);

    CPartFile& text = Download(u"notes.txt"_s, QByteArray(5000, 'x'), 5000);
    Scan({&text});
    // Content that is no archive gives a type text and no status, as there is nothing to scan.
    EXPECT_EQ(content.Texts().type, u"(unknown/unsupported)"_s);
    EXPECT_TRUE(content.Texts().status.isEmpty());
}

TEST_F(ArchivePreviewContentTest, WithoutAutomaticStartOnlyTheTypeIsShownUntilUpdate)
{
    std::vector<SZipMember> members;
    const QByteArray zip = MakeZip(members);
    CPartFile& file = Download(u"later.zip"_s, zip, uint64_t(zip.size()));
    thePrefs.SetValue(EPref::AutoArchivePreviewStart, 0);
    content.SetFiles({&file});
    // With the automatic start off, activation fills in the type and leaves status and rows empty.
    content.OnSetActive();
    EXPECT_FALSE(content.IsScanning());
    EXPECT_EQ(content.Texts().type, u"ZIP"_s);
    EXPECT_TRUE(content.Texts().status.isEmpty());
    EXPECT_TRUE(content.Texts().rows.empty());
    // Activation without a change does not scan either.
    content.OnSetActive();
    EXPECT_FALSE(content.IsScanning());

    // An explicit start works in spite of the setting.
    content.StartScan(true);
    ASSERT_TRUE(WaitUntil([this] { return !content.IsScanning(); }));
    EXPECT_EQ(content.Texts().rows.size(), 6u);
}

TEST_F(ArchivePreviewContentTest, OnlyTheLastOfTwoQuickScansIsShown)
{
    std::vector<SZipMember> members;
    const QByteArray zip = MakeZip(members);
    CPartFile& zipFile = Download(u"first.zip"_s, zip, uint64_t(zip.size()));
    const QByteArray rar = ReadFile(MakeRar({}, {u"only.bin"_s}));
    CPartFile& rarFile = Download(u"second.rar"_s, rar, uint64_t(rar.size()));

    int shownWithRows = 0;
    // Counts just the changes that bring rows, so notices sent while the list is empty do not
    // disturb the total of one expected below.
    QObject::connect(&content, &CArchivePreviewContent::TextsChanged,
                     [&] { shownWithRows += content.Texts().rows.empty() ? 0 : 1; });
    // No events are run between the two starts, so the second file replaces the first while its
    // scan may still be at work.
    content.SetFiles({&zipFile});
    content.StartScan(true);
    content.SetFiles({&rarFile});
    content.StartScan(true);
    ASSERT_TRUE(WaitUntil([this] { return !content.IsScanning(); }));
    // The abandoned ZIP scan may still be delivering: its result must never arrive.
    RunEventsFor(200);
    EXPECT_EQ(shownWithRows, 1);
    EXPECT_EQ(content.Texts().type, u"RAR"_s);
    EXPECT_EQ(Names(content.Texts()), QStringList{u"only.bin"_s});
}

TEST_F(ArchivePreviewContentTest, RarNamesAreDecodedAsTheRarReaderOfPythonReadsThem)
{
    // Plain ASCII, a mix of Latin and East Asian characters, and mostly East Asian text, so that
    // the names need different forms of RAR's compressed Unicode.
    const QStringList names{u"plain.bin"_s, u"Grüße 東京.bin"_s, u"ÆØÅ日本語テキスト.txt"_s};
    const QString rar = MakeRar({u"--solid"_s}, names);
    const QByteArray bytes = ReadFile(rar);
    CPartFile& file = Download(u"names.rar"_s, bytes, uint64_t(bytes.size()));
    Scan({&file});
    // The expected names come from a separate reader of the same archive, not from the list above,
    // so a mistake of the script that made it cannot pass for one of the decoder.
    const QString listed = QString::fromUtf8(
        RunTool(u"/usr/bin/python3"_s, {u"-c"_s,
                                        u"import sys,rarfile\n"
                                        u"print('\\n'.join(i.filename for i in rarfile.RarFile(sys.argv[1]).infolist()))"_s,
                                        rar}));
    // print ends its output with a line break; skipping empty parts drops the empty piece after
    // it.
    EXPECT_EQ(Names(content.Texts()), listed.split(u'\n', Qt::SkipEmptyParts));
    // The file is complete, yet the wording stays cautious: the members were found by scanning,
    // not read from a table of contents.
    EXPECT_EQ(content.Texts().status, u"Archive scanned. File list may be incomplete."_s);
    EXPECT_EQ(content.Texts().properties, u"Solid"_s);
    EXPECT_EQ(content.Texts().rows[0].attributes, u"L0"_s);
    EXPECT_EQ(content.Texts().rows[0].crc.size(), 8);
}

TEST_F(ArchivePreviewContentTest, AnAceFolderShowsOnlyItsNameAndTime)
{
    const QString ace = dir.filePath(u"source.ace"_s);
    WritePseudoRandomFile(dir.filePath(u"a"_s), 4000, 5);
    WritePseudoRandomFile(dir.filePath(u"b"_s), 4000, 6);
    // A member given as "docs=" with no source path becomes a folder.
    RunTool(u"python3"_s, {QStringLiteral(OVRIX_SOURCE_DIR "/tests/services/archive/make_ace.py"), ace,
                           u"first.bin="_s + dir.filePath(u"a"_s), u"docs="_s, u"last.bin="_s + dir.filePath(u"b"_s)});
    const QByteArray bytes = ReadFile(ace);
    // The last ten bytes are left out, which cuts into last.bin and gives it the M in front of its
    // L0.
    CPartFile& file = Download(u"archive.ace"_s, bytes, uint64_t(bytes.size()) - 10);
    Scan({&file});

    const SArchivePreviewTexts& texts = content.Texts();
    EXPECT_EQ(texts.type, u"ACE"_s);
    EXPECT_EQ(texts.status, u"Archive scanned. File list may be incomplete."_s);
    ASSERT_EQ(Names(texts), (QStringList{u"first.bin"_s, u"docs"_s, u"last.bin"_s}));
    EXPECT_EQ(texts.rows[0].attributes, u"L0"_s);
    EXPECT_EQ(texts.rows[0].size, FormatByteSize64(4000));
    const SArchivePreviewRow& folder = texts.rows[1];
    EXPECT_TRUE(folder.directory);
    // Size, checksum and attributes stay empty for a folder rather than showing zeros.
    EXPECT_TRUE(folder.size.isEmpty() && folder.crc.isEmpty() && folder.attributes.isEmpty());
    EXPECT_FALSE(folder.time.isEmpty());
    EXPECT_EQ(texts.rows[2].attributes, u"M, L0"_s);
    // Three rows but two files: the folder is not counted.
    EXPECT_EQ(texts.fileCount, u"Files: 2"_s);
    EXPECT_TRUE(texts.properties.isEmpty());
}

TEST_F(ArchivePreviewContentTest, IsoImagesShowNamesWithoutVersionAndTheirKinds)
{
    QString plain;
    QString bootable;
    // Made nine hours east of GMT: the records carry that offset, and the times shown are the files' own.
    const QByteArray zone = qgetenv("TZ");
    // POSIX zone strings count westward, so -9 means nine hours east. The tools started by
    // MakeIsos inherit the variable, which is why it is set before and put back right after.
    qputenv("TZ", "JST-9");
    MakeIsos(plain, bootable);
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    // Seconds since 1970 do not depend on a zone, so this must match the row's time if the offset
    // in the record is applied correctly.
    const int64_t written = QFileInfo(dir.filePath(u"tree/README.TXT"_s)).lastModified().toSecsSinceEpoch();

    const QByteArray plainBytes = ReadFile(plain);
    CPartFile& plainFile = Download(u"plain.iso"_s, plainBytes, uint64_t(plainBytes.size()));
    Scan({&plainFile});
    const SArchivePreviewTexts& texts = content.Texts();
    EXPECT_EQ(texts.type, u"ISO"_s);
    EXPECT_TRUE(texts.isoShown);
    EXPECT_TRUE(Names(texts).contains(u"README.TXT"_s));
    // Folders end in a backslash, and the plain image holds the name in upper case, though the
    // folder on disk is "sub".
    EXPECT_TRUE(Names(texts).contains(u"SUB\\"_s));
    for (const SArchivePreviewRow& row : texts.rows)
        if (row.name == u"README.TXT"_s)
            EXPECT_EQ(row.timeValue, written);
    EXPECT_EQ(texts.properties, u"ISO9660"_s);
    for (const SArchivePreviewRow& row : texts.rows)
        EXPECT_EQ(row.attributes, row.directory ? u"D"_s : QString()) << row.name.toStdString();

    const QByteArray bootBytes = ReadFile(bootable);
    CPartFile& bootFile = Download(u"boot.iso"_s, bootBytes, uint64_t(bootBytes.size()));
    Scan({&bootFile});
    EXPECT_EQ(content.Texts().properties, u"bootable,ISO9660,Joliet"_s);
    // The Joliet names keep their lower case, and a file in a folder is shown with its path.
    EXPECT_TRUE(Names(content.Texts()).contains(u"sub\\inner.txt"_s));

    const QString udf = dir.filePath(u"udf.img"_s);
    // The image is an empty file of 4 MiB that mkudffs then formats. It is downloaded under an
    // .iso name, and a file system the preview cannot list must give a status and no rows.
    RunTool(u"truncate"_s, {u"-s"_s, u"4M"_s, udf});
    RunTool(u"mkudffs"_s, {u"--media-type=hd"_s, udf});
    const QByteArray udfBytes = ReadFile(udf);
    CPartFile& udfFile = Download(u"disc.iso"_s, udfBytes, uint64_t(udfBytes.size()));
    Scan({&udfFile});
    EXPECT_EQ(content.Texts().status, u"unsupported image"_s);
    EXPECT_TRUE(content.Texts().rows.empty());
}

TEST_F(ArchivePreviewContentTest, EndingDuringAScanIsQuiet)
{
    std::vector<SZipMember> members;
    const QByteArray zip = MakeZip(members);
    CPartFile& file = Download(u"closing.zip"_s, zip, uint64_t(zip.size()) - 10);
    for (int i = 0; i < 20; ++i)
    {
        // Each page is destroyed at the end of its round with the scan possibly still running. In
        // odd rounds events run for 1 ms first, so the end can also fall while a result is being
        // delivered. There is nothing to compare: the test passes by getting through without a
        // crash or a hang.
        auto page = std::make_unique<CArchivePreviewContent>();
        page->SetFiles({&file});
        page->StartScan(true);
        if (i % 2)
            RunEventsFor(1);
    }
}

struct SRarNameCase
{
    const char* what;
    // The raw name field: the 8-bit name, a NUL, the high byte, then flag bytes with the data they
    // govern. A flag byte holds four codes of two bits, taken from the top.
    QByteArray field;
    QString name;
};

TEST(ArchivePreviewRarNameTest, DecodesEachCodeAndStopsAtTheEndOfTheBytes)
{
    // The lengths are given because the fields contain NULs, at which a QByteArray made from the
    // text alone would stop. In "run corrected", 0xC0 starts with code 11, 0x80 has bit 7 set and
    // a length of 0 + 2, and the correction is 1: 'a' is 0x61, plus 1 is 0x62, and with the high
    // byte 0x30 that makes U+3062; 'b' gives U+3063.
    const std::vector<SRarNameCase> cases = {
        // High byte 0x04, flags 01 01 01 01: four characters with that high byte.
        {"high byte", QByteArray("abcd\0\x04\x55\x30\x31\x32\x33", 11), u"\u0430\u0431\u0432\u0433"_s},
        // flags 00 10 ...: a plain byte, then a full 16-bit character.
        {"two bytes", QByteArray("ab\0\x00\x20\x41\x1F\x67", 8), u"A\u671F"_s},
        // flags 11: a run of 3 + 2 characters copied from the 8-bit name.
        {"run copy", QByteArray("hello\0\x00\xC0\x03", 9), u"hello"_s},
        // flags 11 with bit 7: the name's bytes plus a correction, with the high byte.
        {"run corrected", QByteArray("ab\0\x30\xC0\x80\x01", 7), u"\u3062\u3063"_s},
        // A run longer than the 8-bit name reads zeros past it, never past the field.
        {"run past the name", QByteArray("a\0\x00\xC0\x01", 5), QStringLiteral("a") + QChar(0) + QChar(0)},
        // Bytes that end inside a 16-bit character end the name there.
        {"cut character", QByteArray("a\0\x00\x80\x41", 5), QString()},
        {"nothing encoded", QByteArray("abc\0", 4), QString()},
    };
    for (const SRarNameCase& test : cases)
        EXPECT_EQ(CArchivePreviewContent::DecodeRarUnicodeName(test.field), test.name) << test.what;
    // A run cannot make the name longer than 260 characters.
    QByteArray runs("x\0\x00", 3);
    // 0xFF is four run codes and each 0x7F asks for 127 + 2 = 129 characters. Two runs make 258,
    // so the limit falls inside the third, long before the 800 runs are used up.
    for (int i = 0; i < 200; ++i)
        runs += QByteArray("\xFF\x7F\x7F\x7F\x7F", 5);
    EXPECT_EQ(CArchivePreviewContent::DecodeRarUnicodeName(runs).size(), 260);
}
} // namespace
