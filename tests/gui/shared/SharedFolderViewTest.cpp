/*
 * Shows a folder from the file system branch of the tree, shared or not, and checks which of its
 * files are listed, what state their tick boxes have and what a click changes. A test lays out its
 * files first, starts the index, opens the window, waits for hashing and only then selects the
 * folder. The list, the index's count and the stored sharedfiles.dat have to agree after a click.
 */
#include "SharedFilesTestKit.h"
#include "TestPermissions.h"
#include "TestTools.h"
#include "core/io/TextListFile.h"
#include "files/known/KnownFile.h"

#include <QImage>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
class SharedFolderViewTest : public SharedFilesFixture
{
protected:
    void ShowFolder(const QString& folder)
    {
        Select(FindNode(CDirectoryItem::SDI_FILESYSTEMPARENT));
        ASSERT_TRUE(Tree().SelectHardDiskFolder(folder + "/"));
        ASSERT_TRUE(List().IsShowingUnsharedFolder());
    }
    int RowOf(const QString& name) const
    {
        for (int row = 0; row < List().GetListModel()->GetRowCount(); ++row)
            if (List().GetFileAt(row)->GetFileName() == name)
                return row;
        return -1;
    }
    QImage CheckBoxImage(const QString& name) const
    {
        const int row = RowOf(name);
        EXPECT_NE(row, -1) << name.toStdString();
        // The rectangle counts from the viewport's corner, so the grab is of the viewport and not
        // of the whole list.
        const QImage shot = List().viewport()->grab().toImage();
        return shot.copy(List().GetCheckBoxRect(row));
    }
};
} // namespace

TEST_F(SharedFolderViewTest, OnlyRegularFilesUpToTheSizeLimitAreListed)
{
    const QString folder = base + "other";
    WriteFile(folder + "/empty.bin", "");
    // The limit is 274877906944 bytes, 256 GiB, and includes that size: one byte more keeps a file
    // out. truncate sets the length without writing the data.
    ASSERT_TRUE(RunToolStatus("truncate", {"-s", "274877906945", folder + "/too-big.bin"}).exitCode == 0);
    ASSERT_TRUE(RunToolStatus("truncate", {"-s", "274877906944", folder + "/largest.bin"}).exitCode == 0);
    // A pipe is no regular file, and opening one to read would block until somebody opens it for
    // writing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);
    QDir(base).mkpath("elsewhere");
    WriteFile(base + "elsewhere/target.txt", "t");
    ASSERT_TRUE(QFile::link(base + "elsewhere/target.txt", folder + "/link.txt"));
    StartIndex();
    OpenWindow();
    FinishHashing();
    ShowFolder(folder);
    EXPECT_EQ(RowNames(), QStringList{"largest.bin"});

    // With the setting off the link was left out altogether; the list is read again for the change
    // to show.
    thePrefs.SetValue(EPref::ResolveSharedShellLinks, 1);
    List().ReloadFileList();
    QStringList names = RowNames();
    names.sort();
    // A link stands for its target, shared through the link's folder.
    EXPECT_EQ(names, (QStringList{"largest.bin", "target.txt"}));
}

TEST_F(SharedFolderViewTest, TicksShareAndUnshareSingleFilesAndTheBoxesShowEachState)
{
    WriteFile(base + "other/single.txt", "single");
    WriteFile(base + "other/plain.txt", "plain");
    WriteFile(base + "shared/in-shared.txt", "in shared");
    WriteFile(configFolder + "/config-file.txt", "own");
    StartIndex();
    OpenWindow();
    FinishHashing();

    ShowFolder(base + "other");
    ASSERT_EQ(List().GetListModel()->GetRowCount(), 2);
    // This row number is used only until the file is hashed: later checks look the row up by name
    // again, as the entry is replaced.
    const int row = RowOf("single.txt");
    EXPECT_EQ(List().GetCheckState(*List().GetFileAt(row)), CSharedFilesCtrl::CHECK_UNCHECKED);
    List().CheckBoxClicked(row);
    // The path is stored by the click itself, before hashing has been waited for.
    EXPECT_TRUE(CTextListFile::Read(configFolder + "/sharedfiles.dat").contains(base + "other/single.txt"));
    FinishHashing();
    // The hashed file takes the place of its placeholder.
    ASSERT_TRUE(WaitUntil([&] { return dynamic_cast<CKnownFile*>(List().GetFileAt(RowOf("single.txt"))); }));
    EXPECT_EQ(List().GetCheckState(*List().GetFileAt(RowOf("single.txt"))), CSharedFilesCtrl::CHECK_CHECKED);
    EXPECT_EQ(window->GetCaption().text(), QStringLiteral("Shared Files (2)"));
    KeepControlScreenshot(*window, "shared-folder-view");
    const QImage checked = CheckBoxImage("single.txt");
    const QImage unchecked = CheckBoxImage("plain.txt");

    // Unticking unshares it; the row stays, now unticked.
    List().CheckBoxClicked(RowOf("single.txt"));
    EXPECT_EQ(List().GetListModel()->GetRowCount(), 2);
    EXPECT_EQ(List().GetCheckState(*List().GetFileAt(RowOf("single.txt"))), CSharedFilesCtrl::CHECK_UNCHECKED);
    EXPECT_EQ(window->GetCaption().text(), QStringLiteral("Shared Files (1)"));

    ShowFolder(base + "shared");
    EXPECT_EQ(List().GetCheckState(*List().GetFileAt(RowOf("in-shared.txt"))),
              CSharedFilesCtrl::CHECK_CHECKED_DISABLED);
    List().CheckBoxClicked(RowOf("in-shared.txt"));
    EXPECT_EQ(theApp.sharedfiles->GetCount(), 1u) << "a file its folder shares cannot be unticked";
    const QImage checkedDisabled = CheckBoxImage("in-shared.txt");

    // The configuration folder's files are listed, unticked, and a click does nothing.
    ShowFolder(QDir(configFolder).canonicalPath());
    const int own = RowOf("config-file.txt");
    ASSERT_NE(own, -1);
    EXPECT_EQ(List().GetCheckState(*List().GetFileAt(own)), CSharedFilesCtrl::CHECK_UNCHECKED_DISABLED);
    List().CheckBoxClicked(own);
    EXPECT_EQ(List().GetCheckState(*List().GetFileAt(own)), CSharedFilesCtrl::CHECK_UNCHECKED_DISABLED);
    // Joined into one string, the entries are searched for the name anywhere in a path; contains()
    // on the list would match whole entries only.
    EXPECT_FALSE(CTextListFile::Read(configFolder + "/sharedfiles.dat").join(' ').contains("config-file.txt"));
    const QImage uncheckedDisabled = CheckBoxImage("config-file.txt");

    // Four states, four looks.
    const QImage looks[] = {checked, unchecked, checkedDisabled, uncheckedDisabled};
    for (size_t a = 0; a < 4; ++a)
        for (size_t b = a + 1; b < 4; ++b)
            EXPECT_NE(looks[a], looks[b]) << a << " and " << b;
}

TEST_F(SharedFolderViewTest, AnUnreadableFolderIsLoggedAndListsOnlyItsSharedFiles)
{
    WriteFile(base + "other/single.txt", "single");
    WriteFile(base + "other/plain.txt", "plain");
    CFilePermissionsBind permissions;
    // An account such as root reads a folder whatever its mode, so the test would prove nothing
    // there.
    if (!permissions.Binds())
        GTEST_SKIP() << "file permissions do not bind here";
    StartIndex();
    theApp.sharedfiles->ShareSingleFile(base + "other/single.txt");
    OpenWindow();
    FinishHashing();
    ShowFolder(base + "other");
    // 0300 leaves write and search but takes away read: the names in the folder cannot be listed,
    // yet a file whose path is known can still be reached. The mode is put back right after the
    // reload.
    ASSERT_EQ(::chmod(QFile::encodeName(base + "other").constData(), 0300), 0);
    // Emptied so that the folder's path found in the log below comes from this reload.
    sink.Clear();
    List().ReloadFileList();
    ::chmod(QFile::encodeName(base + "other").constData(), 0700);
    EXPECT_EQ(RowNames(), QStringList{"single.txt"});
    EXPECT_TRUE(sink.Contains(base + "other"));
}
