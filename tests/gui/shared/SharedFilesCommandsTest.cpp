/*
 * Drives the shared files window through its menu commands and through drag and drop, then checks
 * the disk, the shared file index, the settings and the tree. A test writes its files first, then
 * calls StartIndex, OpenWindow and FinishHashing in that order, because the helpers look rows up
 * by file name in the finished list. Whatever would block or leave the process is replaced
 * beforehand: yes/no questions by a callback, the rename box by a timer, and the desktop's opener
 * by a script found through PATH. One derived fixture adds a private message bus with a fake file
 * manager.
 */
#include "SharedFilesTestKit.h"
#include "TestPaths.h"
#include "TestTools.h"
#include "files/known/KnownFile.h"
#include "gui/controls/InputBox.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QDeadlineTimer>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace
{
class SharedFilesCommandsTest : public SharedFilesFixture
{
protected:
    // Looks at the rows the list shows now, so a file that is still hashing or was removed gives
    // -1. Row numbers change as rows come and go, so look the name up again after a command.
    int RowOf(const QString& name) const
    {
        for (int row = 0; row < List().GetListModel()->GetRowCount(); ++row)
            if (List().GetFileAt(row)->GetFileName() == name)
                return row;
        return -1;
    }
    void SelectOnly(const QString& name)
    {
        const int row = RowOf(name);
        // A fatal assertion leaves only this helper: the calling test goes on with the selection
        // it had before.
        ASSERT_NE(row, -1) << name.toStdString();
        List().SelectSingleRow(row);
    }
    // Types the text into the rename box once it is open, and confirms.
    static void AnswerInputBox(const QString& text)
    {
        // The timer has no parent and frees itself once it has answered. Call this directly before
        // the command that opens the box: the command returns only after the box closes, so the
        // answer has to come from a timer running in the box's own event loop.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, poll,
                         [poll, text]
                         {
                             auto* box = dynamic_cast<InputBox*>(QApplication::activeModalWidget());
                             // Until the active modal widget is an InputBox, null included, the
                             // timer just tries again at its next tick.
                             if (!box)
                                 return;
                             // Stopped before accept(), so that one call answers exactly one box.
                             poll->stop();
                             poll->deleteLater();
                             box->GetEdit()->setText(text);
                             box->accept();
                         });
        poll->start(5);
    }
    void Drop(const QStringList& paths)
    {
        // Both events carry a pointer to this local object, which works because sendEvent delivers
        // them before it returns.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data.setUrls(urls);
        const QPoint point = List().viewport()->rect().center();
        QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(List().viewport(), &enter);
        // The enter event has to be accepted even when the paths are later ignored, since what may
        // be shared is decided on the drop.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(point), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(List().viewport(), &drop);
    }
    // A stand-in for the desktop's opener that writes its arguments, each ended by a NUL byte.
    QString InstallOpenerStub()
    {
        const QString record = stubs.filePath("opened");
        const QString script = stubs.filePath("xdg-open");
        // The shell's printf repeats its format for every argument, so two arguments a and b are
        // recorded as a, NUL, b, NUL. An argument with spaces or quotes stays one entry, which
        // shows whether the caller split it. The record is appended to, so several calls add up.
        WriteFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\0' \"$@\" >> '%1'\n").arg(record).toUtf8());
        QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The stub folder goes in front, so a search for xdg-open by name finds the script before
        // an installed one. This has to happen before the command under test starts the opener.
        qputenv("PATH", (stubs.path() + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());
        return record;
    }
    QTemporaryDir stubs;
};

// A message bus of the test's own as the session bus, with a file manager on it and dbus-monitor watching. The
// suite runs alone, since a process keeps the first session bus it connects to.
class SharedFilesOpenFolderOnBus : public SharedFilesCommandsTest
{
protected:
    static constexpr int WAIT_MS = 20000;
    // Reads one line without needing an event loop. The short waits let the deadline be checked
    // again about every 100 ms; when it passes, the result is whatever part of a line has come,
    // possibly an empty string, so callers compare or check the text.
    static QString NextLine(QProcess& process)
    {
        const QDeadlineTimer deadline(WAIT_MS);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(100);
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    void StartBus()
    {
        // With --nofork the daemon stays this QProcess's own child, so killing the process in
        // TearDown really ends the bus. Its address comes as the first line of standard output.
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForStarted()) << "dbus-daemon is not installed";
        const QString address = NextLine(bus);
        ASSERT_FALSE(address.isEmpty());
        // Set before the index and window exist, so that the first session bus connection of the
        // process goes to this bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        // The monitor announces itself with the bus's NameAcquired before it sees anything else.
        monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--address"), address});
        ASSERT_TRUE(monitor.waitForStarted());
        // The second condition covers output that arrived before the wait began, for which
        // waitForReadyRead would report nothing new. The monitor has to be listening before the
        // command is sent, or the call would be missed.
        ASSERT_TRUE(WaitUntil([&] { return monitor.waitForReadyRead(50) || monitor.bytesAvailable() > 0; }, WAIT_MS));
        fileManager.start(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(OVRIX_SOURCE_DIR "/tests/gui/shared/fake_file_manager.py"), address});
        ASSERT_TRUE(fileManager.waitForStarted());
        // Waiting for this line keeps the test from sending its request before the file manager
        // has reported itself ready.
        ASSERT_EQ(NextLine(fileManager), QStringLiteral("READY")) << fileManager.readAllStandardError().toStdString();
    }
    void TearDown() override
    {
        // The two clients go before the bus they are connected to. This also runs when StartBus
        // gave up half way: killing a process that never started does nothing, and the wait
        // returns at once.
        for (QProcess* process : {&fileManager, &monitor, &bus})
        {
            process->kill();
            process->waitForFinished(WAIT_MS);
        }
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    QProcess bus;
    QProcess monitor;
    QProcess fileManager;
};
} // namespace

TEST_F(SharedFilesOpenFolderOnBus, OpenFolderAsksTheFileManagerToShowTheFile)
{
    // The assertions inside StartBus end only that function; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(StartBus());
    const QString record = InstallOpenerStub();
    // The quote, the semicolon and the spaces would change the meaning of a command line if the
    // path ever went through a shell.
    const QString folder = base + "shared/we\"ird; rm -rf x";
    QDir().mkpath(folder);
    WriteFile(folder + "/f \"1\";.txt", "f");
    CPreferenceStore::SetSharedDirectories({folder + "/"});
    StartIndex();
    OpenWindow();
    FinishHashing();
    SelectOnly("f \"1\";.txt");
    List().SendCommand(CSharedFilesCtrl::MP_OPENFOLDER);
    // The file itself, as one URI of the call.
    const QString uri = QUrl::fromLocalFile(folder + "/f \"1\";.txt").toString(QUrl::FullyEncoded);
    // The expected URI is fully encoded: in the file name, the space becomes %20 and the quotes
    // become %22.
    EXPECT_EQ(NextLine(fileManager), QStringLiteral("SHOW ") + uri);
    QString seen;
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            // Collected over all rounds, because the monitor's output can arrive in pieces that
            // cut a line in two.
            seen += QString::fromUtf8(monitor.readAll());
            return seen.contains(QStringLiteral("member=ShowItems")) && seen.contains(uri);
        },
        WAIT_MS))
        << seen.toStdString();
    // An empty record shows that the opener was not used as well once the file manager had taken
    // the request.
    EXPECT_TRUE(ReadRecordedArguments(record).isEmpty());
}

TEST_F(SharedFilesCommandsTest, DeleteFromDiskMovesTheFileToTheTrashAndDropsItsRow)
{
    WriteFile(base + "shared/doomed.txt", "doomed");
    WriteFile(base + "shared/kept.txt", "kept");
    thePrefs.SetValue(EPref::RemoveFilesToBin, 1);
    StartIndex();
    OpenWindow();
    FinishHashing();
    SelectOnly("doomed.txt");
    bool asked = false;
    // The callback answers in place of a message box. It notes whether the text was the expected
    // one, so a different question would leave asked false.
    CControlFeedback::SetAskYesNo(
        [&](QWidget*, const QString& text)
        {
            asked = text == LoadResourceString(1170);
            return true;
        });
    List().SendCommand(CSharedFilesCtrl::MP_DELETE);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(QFileInfo::exists(base + "shared/doomed.txt"));
    // A trashed file consists of two parts, the moved file under files and its description under
    // info, and both have to be there.
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/data/Trash/files/doomed.txt"));
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/data/Trash/info/doomed.txt.trashinfo"));
    // Where the desktop's trash can be listed, it lists the file.
    if (!QStandardPaths::findExecutable("gio").isEmpty())
        if (const SToolRun listing = RunToolStatus("gio", {"list", "trash://"}); listing.exitCode == 0)
            EXPECT_TRUE(listing.output.contains("doomed.txt")) << listing.output.toStdString();
    EXPECT_EQ(RowNames(), QStringList{"kept.txt"});
    // The row and the index entry are checked separately: a file gone from the list alone would
    // still be shared.
    EXPECT_EQ(theApp.sharedfiles->GetCount(), 1u);

    // No is no.
    SelectOnly("kept.txt");
    CControlFeedback::SetAskYesNo([](QWidget*, const QString&) { return false; });
    List().SendCommand(CSharedFilesCtrl::MP_DELETE);
    EXPECT_TRUE(QFileInfo::exists(base + "shared/kept.txt"));
}

TEST_F(SharedFilesCommandsTest, RenameKeepsSharingAndNeverReplacesAnotherFile)
{
    WriteFile(base + "other/a.txt", "single a");
    WriteFile(base + "other/taken.txt", "someone else's");
    StartIndex();
    // The folder "other" is not shared, so a.txt is in the index only as a single file. The rename
    // therefore has to carry that single share over to the new path.
    theApp.sharedfiles->ShareSingleFile(base + "other/a.txt");
    OpenWindow();
    FinishHashing();
    SelectOnly("a.txt");
    AnswerInputBox("b.txt");
    List().SendCommand(CSharedFilesCtrl::MP_RENAME);
    EXPECT_FALSE(QFileInfo::exists(base + "other/a.txt"));
    EXPECT_EQ(ReadFile(base + "other/b.txt"), QByteArray("single a"));
    ASSERT_NE(RowOf("b.txt"), -1);
    // Fetched anew under the new name; the cast also shows that the row still holds a known file
    // and not merely a shareable one.
    CKnownFile* file = dynamic_cast<CKnownFile*>(List().GetFileAt(RowOf("b.txt")));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetFilePath(), base + "other/b.txt");
    EXPECT_TRUE(theApp.sharedfiles->IsFilePtrInList(file));
    EXPECT_TRUE(theApp.sharedfiles->IsPathShared(base + "other/", base + "other/b.txt"));

    // Onto a name that exists: refused with the failure text, both files as they were.
    SelectOnly("b.txt");
    AnswerInputBox("taken.txt");
    // Emptied so that the count below covers this command alone.
    feedback.messages.clear();
    List().SendCommand(CSharedFilesCtrl::MP_RENAME);
    EXPECT_EQ(ReadFile(base + "other/taken.txt"), QByteArray("someone else's"));
    EXPECT_EQ(ReadFile(base + "other/b.txt"), QByteArray("single a"));
    ASSERT_EQ(feedback.messages.size(), 1);
    EXPECT_TRUE(feedback.messages.front().startsWith(QStringLiteral("Failed to rename"))) << feedback.messages.front().toStdString();

    // A name no file of the network may carry.
    SelectOnly("b.txt");
    AnswerInputBox("c:d.txt");
    feedback.messages.clear();
    List().SendCommand(CSharedFilesCtrl::MP_RENAME);
    EXPECT_TRUE(QFileInfo::exists(base + "other/b.txt"));
    EXPECT_EQ(feedback.messages.size(), 1);
}

TEST_F(SharedFilesCommandsTest, OpenFolderPassesTheFolderAsOneUntouchedArgument)
{
    // No file manager on a bus: the folder goes to the desktop's opener.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    const QString record = InstallOpenerStub();
    const QString folder = base + "shared/we\"ird; rm -rf x";
    QDir().mkpath(folder);
    WriteFile(folder + "/f.txt", "f");
    CPreferenceStore::SetSharedDirectories({folder + "/"});
    StartIndex();
    OpenWindow();
    FinishHashing();
    SelectOnly("f.txt");
    List().SendCommand(CSharedFilesCtrl::MP_OPENFOLDER);
    // The opener runs as a separate process, so its record appears some time after the command has
    // returned.
    ASSERT_TRUE(WaitUntil([&] { return !ReadRecordedArguments(record).isEmpty(); }));
    // The setting ends in a slash but the argument does not. Splitting at spaces would turn the
    // folder's last part into four entries: we"ird; then rm, -rf and x.
    EXPECT_EQ(ReadRecordedArguments(record), QStringList{folder});
}

TEST_F(SharedFilesCommandsTest, DroppedFilesAndFoldersAreSharedAndTheTreeFollows)
{
    WriteFile(base + "other/one.txt", "one");
    WriteFile(base + "incoming/two.txt", "two");
    QDir(base).mkpath("other/same");
    WriteFile(base + "other/same/x.txt", "x");
    WriteFile(base + "other/same/y.txt", "y");
    StartIndex();
    OpenWindow();
    FinishHashing();

    // Two files of two folders: both shared, "All Shared Files" selected.
    Select(FindNode(CDirectoryItem::SDI_DIRECTORY));
    // Written only now, directly in base, which is not a shared folder, so the drop alone can have
    // shared it.
    WriteFile(base + "third.txt", "3");
    Drop({base + "other/one.txt", base + "third.txt"});
    FinishHashing();
    EXPECT_TRUE(theApp.sharedfiles->IsPathShared(base + "other/", base + "other/one.txt"));
    EXPECT_TRUE(theApp.sharedfiles->IsPathShared(base, base + "third.txt"));
    EXPECT_EQ(Tree().GetSelectedNode()->kind, CDirectoryItem::SDI_ALL);

    // A folder that may not be shared (a temporary one) is ignored; a new one is shared and selected.
    QDir(base).mkpath("dropped");
    WriteFile(base + "dropped/d.txt", "d");
    // One drop mixes a refused folder with an acceptable one, so the refusal must not stop the
    // rest.
    Drop({base + "temp", base + "dropped"});
    FinishHashing();
    // Shared folders are stored with a trailing slash, while the tree node's path below has none.
    EXPECT_TRUE(CPreferenceStore::GetSharedDirectories().contains(base + "dropped/"));
    EXPECT_FALSE(CPreferenceStore::GetSharedDirectories().contains(base + "temp/"));
    ASSERT_NE(Tree().GetSelectedNode(), nullptr);
    EXPECT_EQ(Tree().GetSelectedNode()->fullPath, base + "dropped");
    EXPECT_EQ(RowNames(), QStringList{"d.txt"});

    // Two files of one folder: that folder under "All Directories".
    Drop({base + "other/same/x.txt", base + "other/same/y.txt"});
    FinishHashing();
    ASSERT_NE(Tree().GetSelectedNode(), nullptr);
    // Dropping files shares them singly and leaves their folder unshared, hence this kind of node.
    EXPECT_EQ(Tree().GetSelectedNode()->kind, CDirectoryItem::SDI_UNSHAREDDIRECTORY);
    EXPECT_EQ(Tree().GetSelectedNode()->fullPath, base + "other/same");
    EXPECT_EQ(List().GetListModel()->GetRowCount(), 2);

    // An already shared folder: only the log hears of it.
    Select(FindNode(CDirectoryItem::SDI_INCOMING));
    // The state before the drop, compared afterwards to show that settings and caption stay
    // untouched.
    const QStringList shared = CPreferenceStore::GetSharedDirectories();
    const QString caption = window->GetCaption().text();
    sink.Clear();
    SLogOptions options = CPreferenceStore::GetLogOptions();
    options.verbose = true;
    options.debugLogLevel = 0;
    CLogService::Instance().SetOptions(options);
    CLogService::Instance().SetSink(&sink);
    Drop({base + "shared"});
    EXPECT_TRUE(sink.Contains(QStringLiteral("Drag&Drop'ed shared File ignored (%1)").arg(base + "shared")))
        << sink.lines.join('\n').toStdString();
    // The whole list is compared, so a second entry for the same folder would show up too.
    EXPECT_EQ(CPreferenceStore::GetSharedDirectories(), shared);
    EXPECT_EQ(Tree().GetSelectedNode()->kind, CDirectoryItem::SDI_INCOMING);
    EXPECT_EQ(window->GetCaption().text(), caption);
}
