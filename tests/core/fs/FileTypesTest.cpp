/*
 * Checks how a file's type is found, from the extension of its name and from its first bytes.
 * TestFile supplies GetFileTypeByContent with a path, a name and the ranges that count as
 * downloaded, while the fixture writes the actual bytes to disk. Name and path are separate, so
 * content and extension can contradict each other on purpose. The type remembered in
 * cachedContentType is checked as well, since it may hold only what the content has proved.
 */
#include "core/fs/FileTypes.h"

#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
TEST(FileTypes, Ed2kTypeByExtension)
{
    struct Case
    {
        const char* name;
        int type;
        const char* typeName;
    };
    // The last dot decides, and case does not matter. "x.mp" shows that the beginning of a known
    // extension is not enough, and ".aac" that a name may consist of its extension alone.
    const Case cases[] = {
        {"Movie.AVI", ED2KFT_VIDEO, "Video"},
        {"archive.tar.gz", ED2KFT_ARCHIVE, "Arc"},
        {"README", ED2KFT_ANY, ""},
        {"x.iso", ED2KFT_CDIMAGE, "Iso"},
        {"song.xm", ED2KFT_AUDIO, "Audio"},
        {"a.dvr-ms", ED2KFT_VIDEO, "Video"},
        {"a.3g2", ED2KFT_VIDEO, "Video"},
        {"a.7z", ED2KFT_ARCHIVE, "Arc"},
        {"pic.xif", ED2KFT_IMAGE, "Image"},
        {"run.wsh", ED2KFT_PROGRAM, "Pro"},
        {"t.xml", ED2KFT_DOCUMENT, "Doc"},
        {"d.toast", ED2KFT_CDIMAGE, "Iso"},
        {"c.ovrixCollection", ED2KFT_OVRIXCOLLECTION, "OvrixCollection"},
        {"trailing.", ED2KFT_ANY, ""},
        {"x.mp", ED2KFT_ANY, ""},
        {".aac", ED2KFT_AUDIO, "Audio"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GetFileTypeIdFromName(QString::fromLatin1(c.name)), c.type) << c.name;
        EXPECT_EQ(GetEd2kFileTypeName(QString::fromLatin1(c.name)), QString::fromLatin1(c.typeName)) << c.name;
    }
}

TEST(FileTypes, TagsAndDisplayNames)
{
    // Both arrays are indexed by the type id. Ids 4, 6 and 7 share the tag "Pro" and the number 4,
    // so the tag cannot be turned back into a single id.
    const char* tags[] = {"", "Audio", "Video", "Image", "Pro", "Doc", "Pro", "Pro", "OvrixCollection", ""};
    const int ed2kTypes[] = {0, 1, 2, 3, 4, 5, 4, 4, 0, 0};
    for (int id = 0; id <= 9; ++id)
    {
        EXPECT_EQ(GetEd2kFileTypeTagById(id), QByteArray(tags[id])) << id;
        EXPECT_EQ(GetEd2kTypeOfFileType(id), ed2kTypes[id]) << id;
    }
    EXPECT_EQ(GetEd2kFileTypeDisplayName(QStringLiteral("Doc")), QStringLiteral("Document"));
    EXPECT_EQ(GetEd2kFileTypeDisplayName(QStringLiteral("Iso")), QStringLiteral("CD-Image"));
    // The lookup is case-sensitive: "Doc" is known, "doc" gives an empty text.
    EXPECT_TRUE(GetEd2kFileTypeDisplayName(QStringLiteral("doc")).isEmpty());
}

// A real file on disk, complete or with only some ranges downloaded.
class TestFile final : public CContentTypeSource
{
public:
    TestFile(QString filePath, QString fileName, bool isPartFile = false)
        : path(std::move(filePath)), name(std::move(fileName)), partFile(isPartFile)
    {
    }
    QString GetFilePath() const override { return path; }
    QString GetFileName() const override { return name; }
    uint64_t GetFileSize() const override { return uint64_t(QFile(path).size()); }
    bool IsPartFile() const override { return partFile; }
    // The whole range from start to end must lie within the one completed stretch. The default
    // limits make everything complete, so a test narrows them to imitate a partial download.
    bool IsComplete(uint64_t start, uint64_t end) const override { return start >= completeFrom && end <= completeTo; }

    QString path;
    QString name;
    bool partFile;
    uint64_t completeFrom = 0;
    uint64_t completeTo = UINT64_MAX;
};

class ContentTypeTest : public testing::Test
{
protected:
    // With the default name each call overwrites the same f.bin, so a TestFile must be examined
    // before the next Write.
    QString Write(const QByteArray& bytes, const QString& name = QStringLiteral("f.bin")) const
    {
        WriteFile(dir.filePath(name), bytes);
        return dir.filePath(name);
    }
    QTemporaryDir dir;
};

TEST_F(ContentTypeTest, RecognisesTheMagicBytes)
{
    struct Case
    {
        QByteArray head;
        int type;
    };
    const QByteArray asf(reinterpret_cast<const char*>(ASF_HEADER_OBJECT_ID), 16);
    // Lengths are given where the bytes include a zero. Several rows are near misses: RIFF without
    // AVI at offset 8, ID3 with version 4 instead of 3, and GIF88a. The ACE mark is expected at
    // offset 7, after the seven digits.
    const Case cases[] = {
        {QByteArray("PK\x03\x04rest", 8), CONTENT_ZIP},
        {QByteArray("Rar!\x1A\x07\x00", 7), CONTENT_RAR},
        {QByteArray("1234567**ACE**"), CONTENT_ACE},
        {asf, CONTENT_WM},
        {QByteArray("RIFF\0\0\0\0AVI LIST", 16), CONTENT_AVI},
        {QByteArray("RIFF\0\0\0\0WAVE", 12), CONTENT_UNKNOWN},
        {QByteArray("ID3\x03\x00", 5), CONTENT_MP3},
        {QByteArray("ID3\x04\x00", 5), CONTENT_UNKNOWN},
        {QByteArray("\xFF\xFB\x90\x00", 4), CONTENT_MP3},
        {QByteArray("\xFE\xFB", 2), CONTENT_MP3},
        {QByteArray("\x00\x00\x01\xBA", 4), CONTENT_MPG},
        {QByteArray("%PDF-1.4"), CONTENT_PDF},
        {QByteArray("\x89PNG\r\n\x1A\n", 8), CONTENT_PNG},
        {QByteArray("\xFF\xD8\xFF\xE1", 4), CONTENT_JPG},
        {QByteArray("\xFF\xD8\xFF\xDB", 4), CONTENT_UNKNOWN},
        {QByteArray("GIF89a"), CONTENT_GIF},
        {QByteArray("GIF88a"), CONTENT_UNKNOWN},
        {QByteArray("MZ\x90\x00", 4), CONTENT_WINEXE},
        {QByteArray("plain text"), CONTENT_UNKNOWN},
    };
    for (const Case& c : cases)
    {
        // The name has no extension, so the bytes alone can decide. A new object for each row
        // keeps a cached type from reaching the next.
        TestFile file(Write(c.head), QStringLiteral("noext"));
        EXPECT_EQ(GetFileTypeByContent(file, false), c.type) << c.head.toHex().constData();
    }
}

TEST_F(ContentTypeTest, IsoDescriptorAndExtensionFallback)
{
    // An ISO 9660 image has its first volume descriptor in sector 16, at 16 * 2048 = 32768: a type
    // byte 1 and then "CD001". The literal is split because C is a hex digit and would extend the
    // \x01 escape.
    QByteArray iso(32768 + 64, '\0');
    iso.replace(32768, 6,
                QByteArray("\x01"
                           "CD001",
                           6));
    TestFile image(Write(iso), QStringLiteral("disc.bin"));
    EXPECT_EQ(GetFileTypeByContent(image, false), CONTENT_ISO);
    EXPECT_EQ(GetFileTypeName(CONTENT_ISO), QStringLiteral("ISO/NRG"));

    // "MZ" under a .rar name stays undecided by content; only the extension can tell, and that is not cached.
    TestFile sfx(Write("MZ\x90\x00 self extracting", QStringLiteral("setup.rar")), QStringLiteral("setup.rar"));
    EXPECT_EQ(GetFileTypeByContent(sfx, false), CONTENT_UNKNOWN);
    EXPECT_EQ(GetFileTypeByContent(sfx, true), CONTENT_RAR);
    EXPECT_EQ(sfx.cachedContentType, CONTENT_UNKNOWN);

    // A volume extension is r with two digits: "r07" counts as RAR, while "r1" below does not.
    TestFile volume(Write("unknown bytes"), QStringLiteral("movie.r07"));
    EXPECT_EQ(GetFileTypeByContent(volume, true), CONTENT_RAR);
    TestFile jar(Write("unknown bytes"), QStringLiteral("lib.jar"));
    EXPECT_EQ(GetFileTypeByContent(jar, true), CONTENT_ZIP);
    TestFile none(Write("unknown bytes"), QStringLiteral("x.r1"));
    EXPECT_EQ(GetFileTypeByContent(none, true), CONTENT_UNKNOWN);
}

TEST_F(ContentTypeTest, PartFileBytesNotYetDownloadedAreNotRead)
{
    TestFile part(Write(QByteArray("PK\x03\x04", 4) + QByteArray(100, 'x')), QStringLiteral("a.zip"), true);
    // The ZIP signature is on disk at offset 0, but bytes before 50 now count as not downloaded.
    // The unknown result therefore shows that IsComplete was respected.
    part.completeFrom = 50;
    EXPECT_EQ(GetFileTypeByContent(part, false), CONTENT_UNKNOWN);
    // The extension may answer for the moment, but the answer is not stored; otherwise it would
    // stand in the way of the real content later.
    EXPECT_EQ(GetFileTypeByContent(part, true), CONTENT_ZIP);
    EXPECT_EQ(part.cachedContentType, CONTENT_UNKNOWN);
    // Once the start is complete, the same object is recognised and the type is cached. The
    // earlier unknown result was not final.
    part.completeFrom = 0;
    EXPECT_EQ(GetFileTypeByContent(part, false), CONTENT_ZIP);
    EXPECT_EQ(part.cachedContentType, CONTENT_ZIP);
}

TEST(FileTypes, ExtensionMatching)
{
    // The result has three values: 1 when the extension belongs to the type, -1 when it belongs to
    // a different known type, and 0 when it says nothing, as with TXT.
    EXPECT_EQ(MatchExtensionToFileType(CONTENT_ZIP, QStringLiteral("CBZ")), 1);
    EXPECT_EQ(MatchExtensionToFileType(CONTENT_RAR, QStringLiteral("ZIP")), -1);
    EXPECT_EQ(MatchExtensionToFileType(CONTENT_RAR, QStringLiteral("TXT")), 0);
    // An id outside the known types gives a question mark instead of failing.
    EXPECT_EQ(GetFileTypeName(99), QStringLiteral("?"));
}
} // namespace
