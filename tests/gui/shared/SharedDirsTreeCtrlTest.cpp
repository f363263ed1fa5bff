/*
 * Runs the folder tree of the shared files window against real folders and checks its nodes, their
 * order and texts, and the shared list that its commands and drags leave in the preferences.
 * Folders and shares are set up before StartIndex and OpenWindow; only then do the tests act on
 * Tree(). The last two tests form a pair: the outer one starts this same executable again on a
 * virtual X screen, and an environment variable lets the inner one run there instead of skipping.
 */
#include "SharedFilesTestKit.h"
#include "TestPermissions.h"
#include "core/io/TextListFile.h"
#include "platform/FileSystemRoots.h"

#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

namespace
{
class SharedDirsTreeCtrlTest : public SharedFilesFixture
{
protected:
    // Lists one level only, in child order, so comparing the result checks the order too. Node
    // paths have no trailing slash, while the stored shared directories do.
    QStringList ChildPaths(const CDirectoryItem* node) const
    {
        QStringList paths;
        for (const auto& child : node->children)
            paths.append(child->fullPath);
        return paths;
    }
    // Searches anew on each call, so a test calls it again after a command rather than keep a
    // pointer across it.
    const CDirectoryItem* SharedDirectories() const { return FindNode(CDirectoryItem::SDI_DIRECTORY); }
};
} // namespace

TEST_F(SharedDirsTreeCtrlTest, AllDirectoriesOffersTheRootTheHomeAndMountedVolumes)
{
    StartIndex();
    OpenWindow();
    CDirectoryItem* disks = Tree().GetAllDirectoriesNode();
    ASSERT_TRUE(disks->children.empty()) << "read when opened";
    // Expanding fills the node at once: its children are read on the next line without running
    // events in between.
    disks->item->setExpanded(true);
    const QStringList roots = ChildPaths(disks);
    ASSERT_GE(roots.size(), 2);
    EXPECT_EQ(roots[0], QStringLiteral("/"));
    EXPECT_EQ(roots[1], QDir(home.path()).canonicalPath());
    // Every further root is a mount point of a real volume.
    const QByteArray mounts = ReadFile("/proc/self/mounts");
    // Starts at 2 because the home folder need not be a mount point. The spaces on both sides
    // match the whole field, so "/mnt/a" is not found inside "/mnt/ab".
    for (qsizetype i = 2; i < roots.size(); ++i)
        EXPECT_TRUE(mounts.contains(" " + roots[i].toUtf8() + " ")) << roots[i].toStdString();
    EXPECT_FALSE(roots.contains("/proc"));
    EXPECT_FALSE(roots.contains("/sys"));
}

TEST_F(SharedDirsTreeCtrlTest, SharedFoldersNestUnderTheirNearestSharedAncestor)
{
    for (const char* folder : {"t/A/B/C", "t/A/C", "t/X"})
        QDir(base).mkpath(folder);
    CPreferenceStore::SetSharedDirectories(
        {base + "t/A/", base + "t/A/B/", base + "t/A/B/C/", base + "t/A/C/", base + "t/X/"});
    StartIndex();
    OpenWindow();
    const CDirectoryItem* top = SharedDirectories();
    ASSERT_NE(top, nullptr);
    // The folder t is not shared itself, so A and X have no shared ancestor and stand at the top.
    EXPECT_EQ(ChildPaths(top), (QStringList{base + "t/A", base + "t/X"}));
    const CDirectoryItem* a = top->children[0].get();
    EXPECT_EQ(ChildPaths(a), (QStringList{base + "t/A/B", base + "t/A/C"}));
    // C lies below both A and B, which are both shared; the nearer one, B, must hold it.
    EXPECT_EQ(ChildPaths(a->children[0].get()), QStringList{base + "t/A/B/C"});
    // The top entry names its parent; the ones below only themselves.
    EXPECT_EQ(a->item->text(0), QStringLiteral("A  (%1)").arg(base + "t"));
    EXPECT_EQ(a->children[0]->item->text(0), QStringLiteral("B"));
    // The incoming folder is no shared folder of this branch.
    EXPECT_FALSE(ChildPaths(top).contains(base + "incoming"));
}

TEST_F(SharedDirsTreeCtrlTest, UnshareWithSubdirectoriesLeavesAFolderOfSimilarName)
{
    for (const char* folder : {"t/Music/Rock", "t/Music2"})
        QDir(base).mkpath(folder);
    // Music2 starts with "Music" but not with "Music/", so matching by prefix without the slash
    // would unshare it as well.
    CPreferenceStore::SetSharedDirectories({base + "t/Music/", base + "t/Music/Rock/", base + "t/Music2/"});
    StartIndex();
    OpenWindow();
    const CDirectoryItem* music = SharedDirectories()->children[0].get();
    ASSERT_EQ(music->fullPath, base + "t/Music");
    Select(const_cast<CDirectoryItem*>(music));
    Tree().OnCommand(CSharedDirsTreeCtrl::MP_UNSHAREDIRSUB);
    EXPECT_EQ(CPreferenceStore::GetSharedDirectories(), QStringList{base + "t/Music2/"});
    // The list is also read back from disk, because a change held only in memory would pass the
    // check above.
    const QString stored = CTextListFile::Read(configFolder + "/shareddir.dat").join('\n');
    EXPECT_TRUE(stored.contains(base + "t/Music2")) << stored.toStdString();
    // The closing slash matters: it finds Music and Music/Rock but not the Music2 entry that has
    // to stay.
    EXPECT_FALSE(stored.contains(base + "t/Music/")) << stored.toStdString();
    EXPECT_EQ(ChildPaths(SharedDirectories()), QStringList{base + "t/Music2"});
}

TEST_F(SharedDirsTreeCtrlTest, ShareWithSubdirectoriesEndsOnALinkLoopAndSharesEachFolderOnce)
{
    QDir(base).mkpath("loop/a/b");
    // Following this link leads to loop/a/b/back/a/b/back and so on without end.
    ASSERT_TRUE(QFile::link(base + "loop", base + "loop/a/b/back"));
    // A second name for loop/a, which would be shared twice if links were followed.
    ASSERT_TRUE(QFile::link(base + "loop/a", base + "loop/again"));
    CPreferenceStore::SetSharedDirectories({});
    StartIndex();
    OpenWindow();
    Select(FindNode(CDirectoryItem::SDI_FILESYSTEMPARENT));
    ASSERT_TRUE(Tree().SelectHardDiskFolder(base + "loop/"));
    Tree().OnCommand(CSharedDirsTreeCtrl::MP_SHAREDIRSUB);
    EXPECT_EQ(CPreferenceStore::GetSharedDirectories(),
              (QStringList{base + "loop/", base + "loop/a/", base + "loop/a/b/"}));
    // The folder is bold and so are its ancestors.
    CDirectoryItem* node = FindNode(CDirectoryItem::SDI_UNSHAREDDIRECTORY, base + "loop");
    // The node is looked up by the unshared kind although loop has just been shared; in this
    // branch the bold font shows the sharing.
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->item->font(0).bold());
    CDirectoryItem* parent = FindNode(CDirectoryItem::SDI_UNSHAREDDIRECTORY, QDir(base).canonicalPath());
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->item->font(0).bold());
}

TEST_F(SharedDirsTreeCtrlTest, AnUnreadableSharedFolderIsMarkedNotConnected)
{
    QDir(base).mkpath("closed");
    CPreferenceStore::SetSharedDirectories({base + "closed/", base + "shared/"});
    CFilePermissionsBind permissions;
    // Root can read a folder whatever its mode, and then the mark tested here could not appear.
    if (!permissions.Binds())
        GTEST_SKIP() << "file permissions do not bind here";
    ASSERT_EQ(::chmod(QFile::encodeName(base + "closed").constData(), 0), 0);
    StartIndex();
    OpenWindow();
    ::chmod(QFile::encodeName(base + "closed").constData(), 0700);
    // The tree was filled while the folder was closed. Its mode is restored before these checks,
    // so a failed ASSERT cannot leave it closed.
    const CDirectoryItem* top = SharedDirectories();
    ASSERT_EQ(top->children.size(), 2u);
    EXPECT_TRUE(top->children[0]->item->text(0).endsWith(QStringLiteral(" [Not Connected]")));
    EXPECT_FALSE(top->children[1]->item->text(0).contains(QStringLiteral("Not Connected")));
}

TEST_F(SharedDirsTreeCtrlTest, DraggingAFolderOntoSharedDirectoriesSharesIt)
{
    QDir(base).mkpath("dragged");
    CPreferenceStore::SetSharedDirectories({});
    StartIndex();
    OpenWindow();
    Select(FindNode(CDirectoryItem::SDI_FILESYSTEMPARENT));
    ASSERT_TRUE(Tree().SelectHardDiskFolder(base + "dragged/"));
    CDirectoryItem* source = Tree().GetSelectedNode();
    ASSERT_EQ(source->fullPath, base + "dragged");
    // Both ends in view: the branch stays at the top, the folder is brought just below it.
    Tree().scrollToItem(source->item);
    QWidget* viewport = Tree().viewport();
    const QPoint from = Tree().visualItemRect(source->item).center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
    // Built by hand to report the left button as held during the move. Thirty pixels is beyond
    // Qt's default drag distance of 10.
    QMouseEvent away(QEvent::MouseMove, QPointF(from + QPoint(0, -30)), viewport->mapToGlobal(QPointF(from)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &away);
    ASSERT_TRUE(Tree().IsDragging());
    // Released anywhere but on the branch or a shared folder: nothing is shared.
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, -30));
    EXPECT_FALSE(Tree().IsDragging());
    EXPECT_TRUE(CPreferenceStore::GetSharedDirectories().isEmpty());

    Tree().scrollToTop();
    // visualItemRect depends on the scroll position, so the target is measured at the top, before
    // scrolling back to the source.
    const QPoint target = Tree().visualItemRect(SharedDirectories()->item).center();
    Tree().scrollToItem(source->item);
    const QPoint start = Tree().visualItemRect(source->item).center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, -30)), viewport->mapToGlobal(QPointF(start)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    ASSERT_TRUE(Tree().IsDragging());
    // Brings the branch back under the target point measured earlier; otherwise the release would
    // hit another row.
    Tree().scrollToTop();
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, target);
    EXPECT_EQ(CPreferenceStore::GetSharedDirectories(), QStringList{base + "dragged/"});
    EXPECT_EQ(ChildPaths(SharedDirectories()), QStringList{base + "dragged"});
}

// Run by the test below inside Xvfb with a window manager: the real pointer drags a folder onto the branch.
TEST_F(SharedDirsTreeCtrlTest, OnDisplayDraggingAFolderOntoSharedDirectoriesSharesIt)
{
    if (!qEnvironmentVariableIsSet("OVRIX_TEST_ON_DISPLAY"))
        GTEST_SKIP() << "runs inside Xvfb only";
    CPreferenceStore::SetSharedDirectories({});
    StartIndex();
    OpenWindow();
    window->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The home folder: a top entry of "All Directories", in view together with the branch.
    CDirectoryItem* disks = Tree().GetAllDirectoriesNode();
    disks->item->setExpanded(true);
    ASSERT_GE(disks->children.size(), 2u);
    CDirectoryItem* source = disks->children[1].get();
    const QString dragged = source->fullPath;
    ASSERT_EQ(dragged, QDir(home.path()).canonicalPath());
    // Lets the window settle first, since the screen positions taken next depend on where it
    // finally stands.
    RunEventsFor(200);
    const auto centre = [this](const CDirectoryItem* node)
    { return Tree().viewport()->mapToGlobal(Tree().visualItemRect(node->item).center()); };
    const QPoint from = centre(source);
    const QPoint to = centre(SharedDirectories());
    QStringList steps{"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"};
    // Eight steps, each computed from the start so that rounding does not add up: from y 400 to 90
    // the first is 400 - 310 * 1 / 8 = 362 and the last exactly 90.
    for (int i = 1; i <= 8; ++i)
        steps << "sleep" << "0.05" << "mousemove" << QString::number(from.x() + (to.x() - from.x()) * i / 8)
              << QString::number(from.y() + (to.y() - from.y()) * i / 8);
    steps << "sleep" << "0.1" << "mouseup" << "1";
    QProcess pointer;
    pointer.start("xdotool", steps);
    // QProcess::waitForFinished would block the thread that has to handle these pointer events. If
    // xdotool cannot start, the state is NotRunning too, and the next wait fails instead.
    ASSERT_TRUE(WaitUntil([&] { return pointer.state() == QProcess::NotRunning; }, 30000));
    ASSERT_TRUE(WaitUntil([] { return !CPreferenceStore::GetSharedDirectories().isEmpty(); }, 10000));
    EXPECT_EQ(CPreferenceStore::GetSharedDirectories(), QStringList{dragged + "/"});
    EXPECT_EQ(ChildPaths(SharedDirectories()), QStringList{dragged});
}

TEST(SharedDirsTreeCtrlDrag, OnAnXvfbScreenWithOpenbox)
{
    for (const char* tool : {"xvfb-run", "openbox", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << "needs " << tool;
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("OVRIX_TEST_ON_DISPLAY", "1");
    // Overrides a platform chosen by the caller, such as offscreen, so that the child opens its
    // window on the Xvfb display.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir scratch;
    const QString suppressions = scratch.filePath("lsan.supp");
    // A leak reported in libdbus would otherwise turn the child's exit code nonzero.
    WriteFile(suppressions, "leak:libdbus-1.so\n");
    environment.insert("LSAN_OPTIONS", "suppressions=" + suppressions);
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // The shell waits up to about 10 seconds (100 times 0.1) for the window manager to announce
    // itself on the root window. The path after the script becomes $0, and rc keeps the test's
    // result across the kill.
    run.start("xvfb-run",
              {"-a", "-s", "-screen 0 1280x800x24", "sh", "-c",
               "openbox & wm=$!; for i in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK "
               "| grep -q window && break; sleep 0.1; done; \"$0\" "
               "--gtest_filter=SharedDirsTreeCtrlTest.OnDisplay*; rc=$?; kill $wm; exit $rc",
               QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(run.waitForFinished(180000));
    const QString output = QString::fromUtf8(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    // Exit code 0 also results when the inner test is skipped or the filter matches nothing; this
    // line rules out both.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
