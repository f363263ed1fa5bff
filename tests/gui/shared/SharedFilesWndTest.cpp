/*
 * Drives the shared files page and its folder tree as real widgets over real folders, and compares
 * what they show with the preferences and the shared file index. The page tests start the index
 * before they open the window, because the page's list is the index's output, and let hashing
 * finish before they read rows. The folder tree tests need neither: they build the tree alone on a
 * small set of folders and check its list, ticks and bold fonts after each click.
 */
#include "SharedFilesTestKit.h"
#include "app/OvrixDlg.h"
#include "gui/frame/MainDialogWindow.h"
#include "files/known/KnownFile.h"
#include "gui/controls/ProgressCtrlX.h"
#include "gui/controls/SplitterControl.h"
#include "gui/shared/DirectoryTreeCtrl.h"

#include <QGroupBox>
#include <QLabel>
#include <QTest>

namespace
{
using SharedFilesWndTest = SharedFilesFixture;
} // namespace

TEST_F(SharedFilesWndTest, TheStoredSplitterPositionIsKeptInItsRangeAndADragStoresTheNewOne)
{
    StartIndex();
    // The bar is held between 100 and 350: a stored 50 is raised to 100, 400 is lowered to 350,
    // and 200 passes as it is.
    for (const auto& [stored, used] : {std::pair{50, 100}, std::pair{400, 350}, std::pair{200, 200}})
    {
        thePrefs.SetValue(EPref::SplitterbarPositionShared, stored);
        OpenWindow();
        EXPECT_EQ(window->GetSplitterPosition(), used) << stored;
        EXPECT_EQ(window->GetTree().geometry().right() + 1, used) << stored;
        EXPECT_EQ(window->GetList().geometry().left(), used + CSplitterControl::THICKNESS) << stored;
        window.reset();
    }
    // The last round left 200 in the preference, so the drag of 60 pixels to the left ends near
    // 140.
    OpenWindow();
    CSplitterControl& splitter = window->GetSplitter();
    const QPoint grip = splitter.rect().center();
    QTest::mousePress(&splitter, Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseMove(&splitter, grip + QPoint(-60, 0));
    QTest::mouseRelease(&splitter, Qt::LeftButton, Qt::NoModifier, grip + QPoint(-60, 0));
    // The bar follows the pointer by its centre, give or take its rounding.
    EXPECT_NEAR(window->GetSplitterPosition(), 140, 2);
    EXPECT_EQ(thePrefs.GetInt(EPref::SplitterbarPositionShared), window->GetSplitterPosition());
    EXPECT_EQ(window->GetList().geometry().left(), window->GetSplitterPosition() + CSplitterControl::THICKNESS);
}

TEST_F(SharedFilesWndTest, TheStatisticsNameOneSelectedFileAndShowDashesForNone)
{
    WriteFile(base + "shared/Tom & Jerry.avi", QByteArray(1000, 't'));
    WriteFile(base + "shared/other.txt", "o");
    StartIndex();
    OpenWindow();
    FinishHashing();
    ASSERT_EQ(window->GetList().GetListModel()->GetRowCount(), 2);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(window->GetValueLabel(i).text(), QStringLiteral("-"));
    EXPECT_EQ(window->GetStatisticsFrame().title(), QStringLiteral("Statistics"));
    EXPECT_EQ(window->GetBar(0).GetPos(), 0);

    int row = 0;
    for (; row < 2; ++row)
        if (window->GetList().GetFileAt(row)->GetFileName().startsWith("Tom"))
            break;
    auto* file = dynamic_cast<CKnownFile*>(window->GetList().GetFileAt(row));
    ASSERT_NE(file, nullptr);
    file->Statistic().AddRequest();
    file->Statistic().AddRequest();
    // Set after the two requests, so the total reads 7 whatever they added to it and cannot be
    // mistaken for the count of 2.
    file->Statistic().SetAllTimeRequests(7);
    window->GetList().SelectSingleRow(row);
    // A single ampersand in a group box title marks a shortcut key and is not drawn, so the one in
    // the file name has to be doubled.
    EXPECT_EQ(window->GetStatisticsFrame().title(), QStringLiteral("Statistics (Tom && Jerry.avi)"));
    EXPECT_EQ(window->GetValueLabel(1).text(), QStringLiteral("2"));
    EXPECT_EQ(window->GetValueLabel(4).text(), QStringLiteral("7"));
    EXPECT_EQ(window->GetBar(1).GetPos(), 2);

    // Two selected files leave the title as it is with none: it names a file only when exactly one
    // is selected.
    window->GetList().selectAll();
    EXPECT_EQ(window->GetStatisticsFrame().title(), QStringLiteral("Statistics"));
    window->GetList().clearSelection();
    EXPECT_EQ(window->GetValueLabel(1).text(), QStringLiteral("-"));
}

TEST_F(SharedFilesWndTest, IsTheMainWindowsSharedFilesPageAndFeedsOnTheIndexWhileItLives)
{
    StartIndex();
    {
        // Declared in this order so that the window is destroyed before the dialog it was given;
        // the closing brace ends both before the last check.
        CovrixDlg dialog;
        CMainDialogWindow main(dialog);
        auto* page = dynamic_cast<CSharedFilesWnd*>(main.GetChildWindow(CMainDialogWindow::SHARED_FILES_WND));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(&theApp.sharedfiles->GetOutput(), static_cast<CSharedFilesOutput*>(&page->GetList()));
        EXPECT_EQ(page->GetCaption().text(), QStringLiteral("Shared Files (0)"));
    }
    // Gone with its window: the index talks to nobody again.
    EXPECT_EQ(dynamic_cast<CSharedFilesCtrl*>(&theApp.sharedfiles->GetOutput()), nullptr);
}

namespace
{
class DirectoryTreeCtrlTest : public SharedFilesFixture
{
protected:
    void SetUp() override
    {
        for (const char* folder : {"t/A/B/C", "t/A/D", "t/E"})
            QDir(base).mkpath(folder);
    }
    // Opens every folder on the way to the path and gives its item.
    QTreeWidgetItem* Reveal(CDirectoryTreeCtrl& tree, const QString& path)
    {
        // The search starts at the first top-level item alone, and a path that is not found under
        // it gives null, which the callers check for.
        QTreeWidgetItem* item = tree.topLevelItem(0);
        while (item && tree.GetFullPath(item) != path + "/")
        {
            item->setExpanded(true);
            QTreeWidgetItem* next = nullptr;
            // The slash at the end of both paths keeps siblings apart: for t/AB the child t/A/ is
            // no prefix of t/AB/.
            for (int i = 0; i < item->childCount() && !next; ++i)
                if ((path + "/").startsWith(tree.GetFullPath(item->child(i))))
                    next = item->child(i);
            item = next;
        }
        return item;
    }
};
} // namespace

TEST_F(DirectoryTreeCtrlTest, CtrlTickReachesEverySubfolderAndAncestorsOfSharedFoldersAreBold)
{
    CPreferenceStore::SetSharedDirectories({base + "t/E/", "//server/share/"});
    CDirectoryTreeCtrl tree;
    tree.resize(400, 500);
    tree.SetSharedDirectories();
    EXPECT_EQ(tree.GetSharedList(), QStringList{base + "t/E/"}) << "network shares stay with the page";
    QTreeWidgetItem* a = Reveal(tree, base + "t/A");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->parent()->font(0).bold()) << "t holds the shared E";
    EXPECT_FALSE(a->font(0).bold());

    tree.OnCheckClicked(a, true);
    // The new entries follow E in tree order, each folder before its subfolders: A, B, C and then
    // D.
    EXPECT_EQ(tree.GetSharedList(),
              (QStringList{base + "t/E/", base + "t/A/", base + "t/A/B/", base + "t/A/B/C/", base + "t/A/D/"}));
    EXPECT_EQ(a->checkState(0), Qt::Checked);
    // Nothing in this test opened A before the tick, so C shows that folders not yet opened are
    // reached too.
    QTreeWidgetItem* c = Reveal(tree, base + "t/A/B/C");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->checkState(0), Qt::Checked);
    EXPECT_TRUE(c->parent()->font(0).bold());
    tree.show();
    tree.scrollToItem(c, QAbstractItemView::PositionAtCenter);
    KeepControlScreenshot(tree, "folder-tree-checks");

    // Unticking with Ctrl takes them all out again; the page gets them back as they stand.
    tree.OnCheckClicked(a, true);
    QStringList settings;
    tree.GetSharedDirectories(settings);
    EXPECT_EQ(settings, QStringList{base + "t/E/"});
}

TEST_F(DirectoryTreeCtrlTest, TheProgramsOwnAndTemporaryFoldersNeverEnterTheList)
{
    CPreferenceStore::SetSharedDirectories({});
    CDirectoryTreeCtrl tree;
    tree.SetSharedDirectories();
    ASSERT_TRUE(tree.GetSharedList().isEmpty());
    // canonicalPath() gives an empty string for a folder that does not exist, so this one is made
    // first.
    QDir().mkpath(configFolder);
    for (const QString& folder : {configFolder, base + "temp", base + "t/E"})
    {
        const QString clean = QDir(folder).canonicalPath();
        // Added once as t/E and once as t/E/../E, the folder must come out as one entry with a
        // slash at its end, while the other two leave none.
        tree.AddShare(clean);
        // The same folder by another name is the same folder.
        tree.AddShare(clean + "/../" + QFileInfo(clean).fileName());
    }
    EXPECT_EQ(tree.GetSharedList(), QStringList{base + "t/E/"});
}
