/*
 * Checks the functions that clean file names, and the one that looks for a DRM marker in ASF
 * files. The name tests are tables of input and expected output, run through
 * StripInvalidFilenameChars, CleanupFileName and CleanTypedFileName, so a new rule usually means a
 * new row. The DRM test writes small files into a temporary folder, because that function takes a
 * path.
 */
#include "core/fs/FileNames.h"

#include "TestFiles.h"
#include "core/fs/FileTypes.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
TEST(FileNames, StripInvalidCharsAndReservedNames)
{
    struct Case
    {
        QString in;
        bool keepBlanks;
        QString out;
    };
    // Reserved names match in either case and with an extension, where the dot becomes an
    // underscore: "con.txt" gives "con_txt". "console.txt" merely begins with such a name and
    // stays as it is. The flag decides whether a blank is kept or written as %20.
    const Case cases[] = {
        {QStringLiteral("CON"), true, QStringLiteral("CON_")},
        {QStringLiteral("con.txt"), true, QStringLiteral("con_txt")},
        {QStringLiteral("console.txt"), true, QStringLiteral("console.txt")},
        {QStringLiteral("com1"), true, QStringLiteral("com1_")},
        {QStringLiteral("LPT9.doc"), true, QStringLiteral("LPT9_doc")},
        {QStringLiteral("a b"), false, QStringLiteral("a%20b")},
        {QStringLiteral("a b"), true, QStringLiteral("a b")},
        {QStringLiteral("a\"*/:<>?\\|b\x01\x1F.c"), true, QStringLiteral("ab.c")},
        {QStringLiteral("C*ON"), true, QStringLiteral("CON_")}, // the name is checked after cleaning
    };
    for (const Case& c : cases)
        EXPECT_EQ(StripInvalidFilenameChars(c.in, c.keepBlanks), c.out) << c.in.toStdString();
}

TEST(FileNames, CleanupFileName)
{
    struct Case
    {
        const char* in;
        bool keepExtension;
        const char* out;
    };
    // A bracketed tag such as [xvid] is dropped but a year is kept. Dots turn into blanks except
    // inside a version number like v1.5, and the extension stays apart only when the flag asks for
    // it.
    const Case cases[] = {
        {"the_best.song.2009.mp3", true, "The Best Song 2009.mp3"},
        {"movie [xvid].avi", true, "Movie.avi"},
        {"movie [2009].avi", true, "Movie [2009].avi"},
        {"www.site.com - my_file+name=x.v1.5.zip", true, "Site - My File Name X v1.5.zip"},
        {"some%20name.txt", true, "Some Name.txt"},
        {"no.extension.kept", false, "No Extension Kept"},
        {"don't stop.mp3", true, "Don't Stop.mp3"},
        {"x", true, "x"},
        {"(  )", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CleanupFileName(QString::fromLatin1(c.in), c.keepExtension), QString::fromLatin1(c.out)) << c.in;
    // The third argument lists words to remove, ended by a bar; "BAR" also matches the lower-case
    // "bar".
    EXPECT_EQ(CleanupFileName(QStringLiteral("foo bar.txt"), true, QStringLiteral("BAR|")), QStringLiteral("Foo.txt"));
}

TEST(FileNames, TypedNamesAreCleanedOrRefused)
{
    struct Case
    {
        QString in;
        QString out; // empty: refused
    };
    // Path separators cause a refusal, while other forbidden characters are removed. The result is
    // judged after that: names left empty, blank, "." or ".." are refused, yet "..." passes.
    const Case cases[] = {
        {QStringLiteral("new name.mp3"), QStringLiteral("new name.mp3")},
        {QStringLiteral("what? now: x*.avi"), QStringLiteral("what now x.avi")},
        {QStringLiteral(" kept blanks "), QStringLiteral(" kept blanks ")},
        {QStringLiteral("con"), QStringLiteral("con_")},
        {QStringLiteral(".hidden"), QStringLiteral(".hidden")},
        {QStringLiteral("..."), QStringLiteral("...")},
        {QString(), QString()},
        {QStringLiteral("   "), QString()},
        {QStringLiteral("a/b"), QString()},
        {QStringLiteral("a\\b"), QString()},
        {QStringLiteral("/"), QString()},
        {QStringLiteral("."), QString()},
        {QStringLiteral(".."), QString()},
        {QStringLiteral(" .. "), QString()},
        {QStringLiteral("?*<>|"), QString()},
        {QStringLiteral(".?."), QString()}, // ".." once cleaned
        {QStringLiteral("\x01\x1F"), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CleanTypedFileName(c.in), c.out) << c.in.toStdString();
}

TEST(FileNames, TitleFileName)
{
    // The %20 is decoded, the outer blanks are trimmed, and the colon, slash and question mark
    // disappear.
    EXPECT_EQ(MakeTitleFileName(QStringLiteral("  My%20List: a/b?  ")), QStringLiteral("My List ab"));
    EXPECT_EQ(MakeTitleFileName(QString(150, QLatin1Char('x'))).size(), 100);
}

TEST(FileNames, DrmProtectedAsf)
{
    QTemporaryDir dir;
    const QByteArray asf(reinterpret_cast<const char*>(ASF_HEADER_OBJECT_ID), 16);
    const QString marker = QStringLiteral("<WRMHEADER");
    // The marker is needed as UTF-16, two bytes for each of its 10 characters, 20 bytes in all.
    // The "narrow marker" row shows that the one-byte form does not count.
    const QByteArray wide(reinterpret_cast<const char*>(marker.utf16()), marker.size() * 2);
    struct Case
    {
        const char* name;
        QByteArray content;
        bool drm;
    };
    // In the first row the marker starts at 16 + 100 = 116. In the last it starts at 16 + 16384 =
    // 16400, too far into the file to be found.
    const Case cases[] = {
        {"drm", asf + QByteArray(100, '\0') + wide, true},
        {"plain", asf + QByteArray(100, '\0'), false},
        {"narrow marker", asf + QByteArray("<WRMHEADER"), false},
        {"header only", asf, false},
        {"beyond window", asf + QByteArray(16384, '\0') + wide, false},
    };
    for (const Case& c : cases)
    {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        WriteFile(path, c.content);
        EXPECT_EQ(IsDrmProtectedAsfFile(path), c.drm) << c.name;
    }
    // A file that cannot be opened counts as not protected.
    EXPECT_FALSE(IsDrmProtectedAsfFile(dir.filePath(QStringLiteral("missing"))));
}
} // namespace
