/*
 * Builds real files, links, a fifo and a socket below a temporary folder and checks which of them
 * a scan reports as shared. The fixture lays out the sibling folders shared, outside and config; a
 * test fills them, constructs a CSharedFolderScan from a link flag and a configuration folder, and
 * calls ReadFolder or ReadFile on it. Whole results are compared as sets of name and shared
 * folder, so the order of the entries stays open.
 */
#include "files/shared/SharedFolderScan.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
class SharedFolderScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(root.path()).mkpath("shared/sub"));
        ASSERT_TRUE(QDir(root.path()).mkpath("outside"));
        ASSERT_TRUE(QDir(root.path()).mkpath("config"));
        // The trailing slash lets tests append bare file names, and it is part of the folder text
        // that entries are compared with.
        shared = root.filePath("shared") + "/";
    }

    void Link(const QString& target, const char* name) const { ASSERT_TRUE(QFile::link(target, shared + name)); }
    // name -> shared folder of every entry found.
    static std::set<std::pair<QString, QString>> Found(const std::vector<SharedFolderEntry>& entries)
    {
        // sharedFolder is empty for a file lying in the scanned folder itself and names that
        // folder for one reached through a link.
        std::set<std::pair<QString, QString>> names;
        for (const SharedFolderEntry& entry : entries)
            names.emplace(entry.name, entry.sharedFolder);
        return names;
    }

    QTemporaryDir root;
    QString shared;
};

TEST_F(SharedFolderScanTest, OnlyRegularFilesAreShared)
{
    WriteFile(shared + "movie.avi", "data");
    WriteFile(shared + "empty.txt", "");
    // Has the cache's name but ordinary text inside, so it must be listed: the name alone does not
    // exclude a file.
    WriteFile(shared + "thumbs.db", "plain text, not a thumbnail cache");
    WriteFile(shared + "sub/inner.txt", "x");
    WriteFile(root.filePath("outside/target.bin"), "target");
    WriteFile(root.filePath("config/known.met"), "secret");
    // A reader that opened this pipe and waited for data would hang, since nothing writes to it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(shared + "pipe").constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(shared + "sock");
    // sun_path is a fixed array; staying below its size leaves at least one zero from the
    // initialisation as terminator.
    ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    Link(root.filePath("outside/target.bin"), "to-target");
    Link(root.filePath("outside/missing"), "broken");
    Link(root.filePath("outside"), "to-folder");
    Link("/dev/null", "to-device");
    Link(root.filePath("config/known.met"), "to-config");

    struct Case
    {
        bool resolveLinks;
        std::set<std::pair<QString, QString>> expected;
    };
    // Following links adds one entry, under the target's own name rather than to-target. The
    // broken link and those to a folder, a device and the configuration folder add nothing, and
    // empty.txt and the file in sub appear in neither case.
    const Case cases[] = {
        {false, {{"movie.avi", ""}, {"thumbs.db", ""}}},
        {true, {{"movie.avi", ""}, {"thumbs.db", ""}, {"target.bin", shared}}},
    };
    for (const Case& c : cases)
    {
        const CSharedFolderScan scan(c.resolveLinks, root.filePath("config"));
        const auto entries = scan.ReadFolder(shared);
        EXPECT_EQ(Found(entries), c.expected) << c.resolveLinks;
        for (const SharedFolderEntry& entry : entries)
            if (entry.name == "target.bin")
            {
                EXPECT_EQ(entry.folder, QDir(root.filePath("outside")).canonicalPath() + "/");
                EXPECT_EQ(entry.size, 6u);
            }
    }
    ::close(sock);
}

TEST_F(SharedFolderScanTest, EntryCarriesSizeDateAndFolder)
{
    WriteFile(shared + "a.bin", QByteArray(1000, 'a'));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(shared + "a.bin").constData(), &info), 0);
    // The folder is passed without its final slash, yet the entry's folder must carry one.
    const auto entries = CSharedFolderScan(false, {}).ReadFolder(root.filePath("shared"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].folder, shared);
    EXPECT_EQ(entries[0].GetFilePath(), shared + "a.bin");
    EXPECT_EQ(entries[0].size, 1000u);
    EXPECT_EQ(entries[0].date, uint32_t(info.st_mtim.tv_sec));
}

TEST_F(SharedFolderScanTest, ThumbnailCacheCopyInProgressAndOversizedFilesAreSkipped)
{
    WriteFile(shared + "Thumbs.db", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(504, '\0'));
    WriteFile(shared + ".ovrix-move-Ab12Cd", "the first bytes of a completed download");
    QFile huge(shared + "huge.img");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // The limit is inclusive: one byte more is skipped, while largest.img at exactly the limit is
    // listed. Resizing sets the length without writing the data.
    ASSERT_TRUE(huge.resize(qint64(CSharedFolderScan::MAX_SHARED_FILE_SIZE + 1)));
    huge.close();
    QFile largest(shared + "largest.img");
    ASSERT_TRUE(largest.open(QIODevice::WriteOnly));
    ASSERT_TRUE(largest.resize(qint64(CSharedFolderScan::MAX_SHARED_FILE_SIZE)));
    largest.close();
    const auto entries = CSharedFolderScan(false, {}).ReadFolder(shared);
    EXPECT_EQ(Found(entries), (std::set<std::pair<QString, QString>>{{"largest.img", ""}}));
}

TEST_F(SharedFolderScanTest, ConfigurationFolderIsNeverRead)
{
    WriteFile(root.filePath("config/preferences.ini"), "x");
    const CSharedFolderScan scan(true, root.filePath("config"));
    EXPECT_TRUE(scan.ReadFolder(root.filePath("config")).empty());
    EXPECT_FALSE(scan.ReadFile(root.filePath("config/preferences.ini")));
    // Comparing this path as plain text with the configuration folder would miss the match,
    // because of the detour through the parent folder.
    EXPECT_TRUE(scan.ReadFolder(root.filePath("config/../config/")).empty());
}

TEST_F(SharedFolderScanTest, MissingPathsGiveNothing)
{
    const CSharedFolderScan scan(false, {});
    EXPECT_TRUE(scan.ReadFolder(root.filePath("gone")).empty());
    EXPECT_FALSE(scan.ReadFile(root.filePath("gone/file")));
    EXPECT_FALSE(scan.ReadFile(shared + "missing"));
    WriteFile(shared + "single.txt", "one");
    const auto entry = scan.ReadFile(shared + "single.txt");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetFilePath(), shared + "single.txt");
}
} // namespace
