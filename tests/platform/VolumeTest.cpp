/*
 * Checks the volume queries and the path, name and search helpers, partly with tables of cases and
 * partly on real temporary folders. The volume tests ask whatever file system holds the temporary
 * folder, so they compare sizes with bounds instead of exact values. Files and links are made
 * below QTemporaryDir objects, which remove them at the end of each test, and the trash is
 * redirected to such a folder as well.
 */
#include "TestFiles.h"
#include "core/fs/FileHelpers.h"
#include "platform/Volume.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
// Two type numbers share one name, and a number the lookup does not know gives an empty name
// instead of an error.
TEST(Volume, FileSystemNames)
{
    struct Case
    {
        uint64_t type;
        const char* name;
        bool fat;
    };
    const Case cases[] = {{0x4D44, "FAT", true},       {0x2011BAB0, "exFAT", false}, {0x5346544E, "NTFS", false},
                          {0x7366746E, "NTFS", false}, {0xEF53, "ext4", false},      {0x12345678, "", false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(FileSystemNameFromType(c.type), QString::fromLatin1(c.name)) << c.type;
        // The name has to begin with FAT: "exFAT" contains it but does not start with it, so its
        // row expects false.
        EXPECT_EQ(FileSystemNameFromType(c.type).startsWith(QLatin1String("FAT"), Qt::CaseInsensitive), c.fat);
    }
}

TEST(Volume, RealVolumeAnswers)
{
    QTemporaryDir dir;
    EXPECT_GT(GetFreeDiskSpace(dir.path()), 0u);
    // A folder that does not exist yet is asked through its nearest existing parent.
    EXPECT_EQ(GetFreeDiskSpace(dir.filePath("not/yet")) > 0, true);
    // An empty path has no parent to fall back on and answers 0.
    EXPECT_EQ(GetFreeDiskSpace(QString()), 0u);
    EXPECT_FALSE(GetVolumeFileSystemName(dir.path()).isEmpty());
    EXPECT_FALSE(IsFATVolume(dir.path()));
    EXPECT_FALSE(IsNTFSVolume(dir.path()));
    // With the cache emptied, the same question must still find its answer.
    ClearVolumeInfoCache();
    EXPECT_FALSE(GetVolumeFileSystemName(dir.path()).isEmpty());

    // Two folders on one volume count once.
    const uint64_t once = GetFreeSpaceOfTempDirs({dir.path()});
    const uint64_t twice = GetFreeSpaceOfTempDirs({dir.path(), dir.filePath("sub"), dir.path() + "/"});
    // Counted per folder, the sum would be about twice or three times the single value; counted
    // per volume it stays near it. With 100 GB free the limit is 150 GB, which leaves room for
    // other programs freeing space between the two calls.
    EXPECT_LE(twice, once + once / 2);
    EXPECT_GT(twice, 0u);
}

TEST(Volume, SparseFilesTakeLessOnDisk)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("sparse"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Growing a file with ftruncate writes no data, so the 64 MiB are a hole and the space taken
    // on disk stays below the length.
    ASSERT_EQ(::ftruncate(file.handle(), 64 * 1024 * 1024), 0);
    file.close();
    EXPECT_LT(GetFileSizeOnDisk(file.fileName()), 64u * 1024 * 1024);

    WriteFile(dir.filePath("full"), QByteArray(65536, 'x'));
    EXPECT_GE(GetFileSizeOnDisk(dir.filePath("full")), 65536u);
    // A missing file counts as 0 bytes, not as an error value.
    EXPECT_EQ(GetFileSizeOnDisk(dir.filePath("missing")), 0u);
}

TEST(Volume, DeleteOrMoveToTrash)
{
    QTemporaryDir home;
    // Has to be set before the first file goes to the trash, or the test would fill the trash of
    // whoever runs it.
    qputenv("XDG_DATA_HOME", home.filePath("share").toLocal8Bit());
    QTemporaryDir dir;
    const QString path = dir.filePath("victim.txt");
    // The first round deletes for good and the second moves to the trash. Only the second may
    // leave a file there, which the single name in the last check confirms.
    for (const bool toTrash : {false, true})
    {
        WriteFile(path, "data");
        EXPECT_TRUE(DeleteFileOrRecycle(path, toTrash));
        EXPECT_FALSE(QFile::exists(path));
    }
    // A file that is already gone counts as deleted.
    EXPECT_TRUE(DeleteFileOrRecycle(dir.filePath("never-there"), true));
    // The trash is made below the user's data folder even when that folder does not exist yet.
    EXPECT_EQ(QDir(home.filePath("share/Trash/files")).entryList(QDir::Files), QStringList{"victim.txt"});
}

TEST(FileHelpers, PathsAreCanonicalisedBeforeComparison)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("real/sub"));
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("link")));
    // The folder itself is canonicalised first, since the temporary folder may lie behind a link
    // of its own.
    const QString real = CanonicalizePath(dir.filePath("real"));
    EXPECT_EQ(CanonicalizePath(dir.filePath("link")), real);
    EXPECT_EQ(CanonicalizePath(dir.filePath("real/sub/../")), real);
    // The part that exists is resolved through the link, and the missing rest is appended without
    // its trailing slash.
    EXPECT_EQ(CanonicalizePath(dir.filePath("link/missing/x/")), real + "/missing/x");
    EXPECT_EQ(CanonicalizePath(QString()), QString());
    EXPECT_EQ(CanonicalizePath("/"), QStringLiteral("/"));
    EXPECT_EQ(CompareDirectoryPaths("/a/b", "/a/b/"), 0);
    // Case matters in the comparison, while a trailing slash does not.
    EXPECT_NE(CompareDirectoryPaths("/a/B", "/a/b"), 0);
    EXPECT_EQ(CompareDirectoryPaths("/", "/"), 0);
}

// Paths from settings files may hold no '/' at all (":x" once sent the canonicalisation round for ever), or a NUL;
// each ends, gives an absolute clean path, and only a rooted path without NUL counts as absolute.
TEST(FileHelpers, PathsWithoutARootEndAndAreNotAbsolute)
{
    const QString cwd = QDir::currentPath();
    // Strings holding a NUL are given with their length, or they would end at the NUL: "rel", the
    // NUL and "ative" make 9, and the leading slash makes 10.
    const struct
    {
        QString path;
        QString canonical;
        bool absolute;
    } cases[] = {
        {":x", cwd + "/:x", false},
        {"relative/dir/", cwd + "/relative/dir", false},
        {QString::fromLatin1("rel\0ative", 9), cwd + QString::fromLatin1("/rel\0ative", 10), false},
        {QString::fromLatin1("/tmp/a\0b", 8), QString::fromLatin1("/tmp/a\0b", 8), false},
        {"//ovrix-none-such/", "/ovrix-none-such", true},
        {"/ovrix-none-such/../ovrix-none-such/", "/ovrix-none-such", true},
        {"/ovrix-none-such/./x/..", "/ovrix-none-such", true},
        {"/..", "/", true},
        {"", "", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CanonicalizePath(c.path), c.canonical) << c.path.toStdString();
        EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path.toStdString();
    }
}

TEST(FileHelpers, NameHelpers)
{
    // One step only: the last extension goes, and below, one colon of two.
    EXPECT_EQ(RemoveFileExtension("a.tar.gz"), QStringLiteral("a.tar"));
    EXPECT_EQ(RemoveFileExtension("README"), QStringLiteral("README"));
    EXPECT_EQ(RemoveTrailingColon("Name::"), QStringLiteral("Name:"));
    EXPECT_EQ(RemoveTrailingColon("Name"), QStringLiteral("Name"));

    QTemporaryDir dir;
    QFile wide(dir.filePath("wide"));
    ASSERT_TRUE(wide.open(QIODevice::WriteOnly));
    // The length is explicit because the data ends in a zero byte. FF FE is the byte-order mark of
    // little-endian UTF-16, and "x" follows as two bytes.
    wide.write("\xFF\xFEx\0", 4);
    wide.close();
    EXPECT_TRUE(IsUnicodeFile(wide.fileName()));
    EXPECT_FALSE(IsUnicodeFile(dir.filePath("missing")));
}

TEST(FileHelpers, FindBytesInFile)
{
    struct Case
    {
        const char* data;
        const char* pattern;
        bool found;
        qint64 positionAfter;
    };
    // The second and third rows need a search that keeps a partial match. In "ababac", "aba" fits
    // and the next "b" does not, but the "ab" just read already begins the match that ends at 6.
    // Without a match the position is the end of the data.
    const Case cases[] = {{"xxabcxx", "abc", true, 5},
                          {"ababac", "abac", true, 6},
                          {"aaab", "aab", true, 4},
                          {"abab", "abc", false, 4},
                          {"", "a", false, 0}};
    for (const Case& c : cases)
    {
        QByteArray data(c.data);
        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(FindBytesInFile(buffer, c.pattern), c.found) << c.data;
        EXPECT_EQ(buffer.pos(), c.positionAfter) << c.data;
    }
}
} // namespace
