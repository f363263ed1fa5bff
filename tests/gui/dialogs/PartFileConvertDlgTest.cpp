/*
 * Drives the import window together with the CPartFileConvert that owns its jobs. Jobs enter
 * through the converter or through the window's own folder command, WaitForImports lets them
 * finish, and the results are read back from the list model, the progress fields, the download
 * queue and the disk. The window is only a view: jobs outlive it and run without it. The last test
 * starts the fixture's tests again under Xvfb, where the one that needs a window manager no longer
 * skips itself.
 */
#include "gui/dialogs/PartFileConvertDlg.h"

#include "app/OvrixDlg.h"
#include "TestXvfb.h"
#include "gui/controls/ControlTestKit.h"
#include "core/settings/PreferenceStore.h"
#include "files/import/ForeignDownloads.h"
#include "files/partfile/DownloadFixture.h"
#include "gui/controls/VrixListCtrl.h"
#include "gui/controls/VrixListModel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace
{
// Gives each test a converter of its own on top of the download fixture. Install() in SetUp
// provides the view that ShowGUI opens, and TearDown undoes it in reverse: the window closes
// first, then the static view factory is cleared so that no later test inherits it, and the base
// fixture goes last.
class PartFileConvertDlgTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(foreign));
        CPartFileConvertWindow::Install();
    }
    void TearDown() override
    {
        converter.CloseGUI();
        CPartFileConvert::SetViewFactory(nullptr);
        DownloadTest::TearDown();
    }

    // The open window, through the view the importer holds.
    CPartFileConvertDlg* Dialog() const
    {
        // The visibility check matters after a close: a hidden dialog may still be among the
        // top-level widgets, and it must count as gone.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = dynamic_cast<CPartFileConvertDlg*>(widget); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }
    // Texts of one row, column by column, as the view would display them. The window must be open,
    // since Dialog() is dereferenced here; the tests rely on column 0 for the name or path, 1 for
    // the state, 2 for the size and 3 for the hash.
    QStringList Row(int row) const
    {
        const CVrixListModel& model = *Dialog()->GetJobList().GetListModel();
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.data(model.index(row, column), Qt::DisplayRole).toString();
        return cells;
    }
    // Finds a job by its state text because the row order is not relied on. It gives -1 when no
    // row matches, so callers check for at least 0 before they use the result as an index.
    int RowOf(const QString& state) const
    {
        for (int row = 0; row < Dialog()->GetJobList().GetListModel()->GetRowCount(); ++row)
            if (Row(row)[1] == state)
                return row;
        return -1;
    }
    // A download of the builder ("make FORM …" or "damaged FORM KIND …") in the folder; its metadata file.
    QString Build(const QStringList& arguments, const QString& out = {})
    {
        // An empty out falls back to the shared foreign folder; tests that need several separate
        // sources pass their own folder.
        const QJsonObject built = BuildForeignDownload(arguments + QStringList{u"--out"_s, out.isEmpty() ? foreign : out});
        return built[u"job"_s][u"folder"_s].toString();
    }
    // One download half done that imports, then one whose metadata file is cut short.
    void ImportACompletedAndADamagedJob()
    {
        ASSERT_TRUE(converter.AddJob(
            Build({u"make"_s, u"met"_s, u"--size"_s, u"200000"_s, u"--done"_s, u"0:100000"_s}), false));
        // Waiting between the two jobs means the first is finished before the damaged one is
        // queued.
        WaitForImports(converter);
        ASSERT_TRUE(converter.AddJob(Build({u"damaged"_s, u"met"_s, u"truncated"_s, u"--size"_s, u"100000"_s},
                                           dir.filePath(u"damaged"_s)),
                                     false));
        WaitForImports(converter);
    }
    // Answers the next modal box as the user would, once it is open.
    static void WhenModal(std::function<void(QWidget*)> answer)
    {
        // The timer fires only once an event loop runs, which is the one the modal box starts.
        // Call this before the blocking call that opens the box; afterwards would be too late, as
        // that call does not return until the box is answered.
        QTimer::singleShot(0, [answer]
                           {
                               if (!WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 10000))
                                   return;
                               answer(QApplication::activeModalWidget());
                           });
    }

    // Member initialisers run after the base fixture is constructed, so dir already exists here.
    QString foreign = dir.filePath(u"foreign"_s);
    CPartFileConvert converter;
};
} // namespace

TEST_F(PartFileConvertDlgTest, TheWindowShowsEachJobsStateAndTheRunningOnesProgress)
{
    ImportACompletedAndADamagedJob();
    converter.ShowGUI();
    CPartFileConvertDlg* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), u"Import Downloads"_s);
    ASSERT_EQ(dialog->GetJobList().GetListModel()->GetRowCount(), 2);
    const int done = RowOf(u"Completed"_s);
    ASSERT_GE(done, 0);
    const QStringList completed = Row(done);
    EXPECT_FALSE(completed[0].contains(u'/')) << "the download's name once read: " << completed[0].toStdString();
    EXPECT_TRUE(completed[2].contains(u"(Disk:"_s)) << completed[2].toStdString();
    EXPECT_EQ(completed[3].size(), 32);
    const int failed = RowOf(u"Unknown or bad format of temporary file."_s);
    // With two rows, 1 - done is the other one: done = 0 prints row 1, done = 1 prints row 0.
    ASSERT_GE(failed, 0) << Row(1 - done).join(u'|').toStdString();
    EXPECT_TRUE(Row(failed)[0].endsWith(u".part.met"_s)) << "the path until a name was read";
    EXPECT_EQ(dialog->GetCurrentJobText(), u"Waiting..."_s);
    EXPECT_EQ(dialog->GetPercentText(), u"0.00 %"_s);

    // A third job whose metadata file became a folder before its turn.
    const QString unreadable = Build({u"make"_s, u"met"_s, u"--size"_s, u"100000"_s}, dir.filePath(u"gone"_s));
    // A folder takes the place of the metadata file under the same path, so the path still exists
    // but cannot be read as a file.
    ASSERT_TRUE(QFile::remove(unreadable));
    ASSERT_TRUE(QDir().mkpath(unreadable));
    ASSERT_TRUE(converter.AddJob(unreadable, false));
    WaitForImports(converter);
    ASSERT_EQ(dialog->GetJobList().GetListModel()->GetRowCount(), 3);
    const QStringList states = {Row(0)[1], Row(1)[1], Row(2)[1]};
    // The set drops duplicates, so a size of 3 proves that completed, damaged and unreadable jobs
    // each get a state text of their own.
    EXPECT_EQ(QSet<QString>(states.begin(), states.end()).size(), 3) << states.join(u'|').toStdString();

    // The running job's progress reaches the fields as the worker reports it.
    converter.UpdateProgress(37.5, u"Copying"_s, u"movie.avi"_s);
    EXPECT_EQ(dialog->GetCurrentJobText(), u"movie.avi"_s);
    EXPECT_EQ(dialog->GetStatusText(), u"Copying"_s);
    EXPECT_EQ(dialog->GetPercentText(), u"37.50 %"_s);
    // The text keeps two decimals while the bar takes the whole part: 37.5 becomes 37, where
    // rounding would give 38.
    EXPECT_EQ(dialog->GetProgress(), 37);
    KeepControlScreenshot(*dialog, u"import-window"_s);
}

TEST_F(PartFileConvertDlgTest, RetryRemoveAndAFolderPickedWithItsQuestion)
{
    ASSERT_TRUE(converter.AddJob(Build({u"damaged"_s, u"met"_s, u"truncated"_s, u"--size"_s, u"100000"_s}), false));
    WaitForImports(converter);
    converter.ShowGUI();
    CPartFileConvertDlg* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    CVrixListCtrl& list = dialog->GetJobList();

    // A failed job goes back into the queue and runs again.
    list.SelectSingleRow(0);
    // Retry and remove act on the selected rows, which is why a row is selected before each of
    // them.
    dialog->RetrySel();
    WaitForImports(converter);
    ASSERT_EQ(converter.GetJobs().size(), 1u);
    // The file is still truncated, so the second run ends in the same state. The count of one
    // above shows that the retry reused the job and did not add another.
    EXPECT_EQ(converter.GetJobs().front().second.state, CONV_BADFORMAT);

    list.SelectSingleRow(0);
    dialog->RemoveSel();
    EXPECT_TRUE(converter.GetJobs().empty());
    EXPECT_EQ(list.GetListModel()->GetRowCount(), 0);

    // A folder of two downloads, one below in a sub-folder, with their sources to go once imported.
    const QString picked = dir.filePath(u"picked"_s);
    const QString first = Build({u"make"_s, u"met"_s, u"--size"_s, u"100000"_s}, picked);
    const QString second = Build({u"make"_s, u"sd"_s, u"--size"_s, u"150000"_s}, picked + u"/below"_s);
    thePrefs.SetValue(EPref::ShowExtControls, 1);
    // Two boxes open one after the other inside OnAddFolder, so the answers are nested: this one
    // waits for the folder chooser, and before accepting it queues the answer to the question that
    // follows.
    WhenModal(
        [&](QWidget* box)
        {
            auto* chooser = qobject_cast<QFileDialog*>(box);
            ASSERT_NE(chooser, nullptr);
            EXPECT_EQ(chooser->windowTitle(),
                      u"Please choose a folder to search for temporary downloads! (subfolders will be included)"_s);
            WhenModal(
                [](QWidget* question)
                {
                    auto* message = qobject_cast<QMessageBox*>(question);
                    ASSERT_NE(message, nullptr);
                    // No is the default, so pressing Enter keeps the source files; deleting them
                    // takes an explicit Yes.
                    EXPECT_EQ(message->defaultButton(), message->button(QMessageBox::No));
                    message->button(QMessageBox::Yes)->click();
                });
            chooser->setDirectory(picked);
            chooser->selectFile(picked);
            // QFileDialog declares accept() protected, while QDialog has it public. The call
            // through the base is virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(chooser)->accept();
        });
    dialog->OnAddFolder();
    const auto jobs = WaitForImports(converter);
    ASSERT_EQ(jobs.size(), 2u);
    for (const auto& [row, job] : jobs)
        EXPECT_EQ(job.state, CONV_OK) << job.folder.toStdString();
    EXPECT_EQ(queue->GetFileCount(), 2u);
    // The metadata files of both downloads are gone, the one in the sub-folder included, because
    // the question was answered with Yes.
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_EQ(list.GetListModel()->GetRowCount(), 2);
}

TEST_F(PartFileConvertDlgTest, ClosingTheWindowLeavesTheJobsAndReopeningShowsThemAgain)
{
    converter.ShowGUI();
    CPartFileConvertDlg* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->close();
    // Dialog() ignores hidden windows, so this is met as soon as the window is no longer visible,
    // whether or not it is destroyed yet.
    EXPECT_TRUE(WaitUntil([&] { return Dialog() == nullptr; }, 5000));
    QCoreApplication::processEvents();

    // While it is closed the jobs go on, and nothing reaches a window.
    ASSERT_TRUE(converter.AddJob(Build({u"make"_s, u"met"_s, u"--size"_s, u"100000"_s}), false));
    WaitForImports(converter);
    EXPECT_EQ(queue->GetFileCount(), 1u);

    converter.ShowGUI();
    ASSERT_NE(Dialog(), nullptr);
    // The job was added while no window existed, so the new window must have filled its list from
    // the converter.
    EXPECT_EQ(Dialog()->GetJobList().GetListModel()->GetRowCount(), 1);
}

TEST_F(PartFileConvertDlgTest, TheToolsMenusImportCommandOpensTheWindow)
{
    // The main window's command has to reach this converter, so it is lent to the service registry
    // before the command is sent.
    services.Lend(&CServiceRegistry::partFileConvert, converter);
    CovrixDlg dialog;
    constexpr int MENU_IMPORT_DOWNLOADS = 10227;
    EXPECT_TRUE(dialog.OnCommand(MENU_IMPORT_DOWNLOADS));
    EXPECT_NE(Dialog(), nullptr);
}

// Run inside Xvfb by the test below: the window under a real window manager, with a failed and a completed job and
// the running one's progress.
TEST_F(PartFileConvertDlgTest, OnDisplayTheWindowIsManagedWithItsJobsAndProgress)
{
    // In an ordinary run this test skips itself; it needs a real display with a window manager to
    // be meaningful.
    if (!qEnvironmentVariableIsSet("OVRIX_TEST_ON_DISPLAY"))
        GTEST_SKIP() << "runs inside Xvfb only";
    ImportACompletedAndADamagedJob();
    converter.ShowGUI();
    CPartFileConvertDlg* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    // Frame sizes mean nothing until the native window exists and is exposed, so this wait comes
    // before the geometry checks.
    ASSERT_TRUE(WaitUntil([&] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }, 10000));
    // The window manager framed it: its frame is larger than the client area.
    ASSERT_TRUE(WaitUntil([&] { return dialog->frameGeometry().height() > dialog->geometry().height(); }, 10000));
    // The whole frame, not just the client area, has to fit on the screen, which the test below
    // sets to 1024x768.
    EXPECT_TRUE(dialog->screen()->geometry().contains(dialog->frameGeometry()));
    ASSERT_EQ(dialog->GetJobList().GetListModel()->GetRowCount(), 2);
    EXPECT_GE(RowOf(u"Completed"_s), 0);
    EXPECT_GE(RowOf(u"Unknown or bad format of temporary file."_s), 0);

    converter.UpdateProgress(62.5, u"Copying"_s, u"movie.avi"_s);
    EXPECT_EQ(dialog->GetProgress(), 62);
    KeepControlScreenshot(*dialog, u"import-window-xvfb"_s);
}

TEST(PartFileConvertDlgOnXvfb, TheWindowsTestsPassUnderAWindowManager)
{
    int exitCode = 0;
    // The filter names the fixture's suite only. This test belongs to another suite, so the inner
    // run cannot start itself again.
    const QString output = RunTestsOnXvfb(u"PartFileConvertDlgTest.*"_s, u"1024x768"_s, exitCode);
    if (output.isEmpty())
        GTEST_SKIP() << "needs xvfb-run and openbox";
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    // GoogleTest does not count skipped tests as passed, so 5 proves that the display test really
    // ran. The number equals the TEST_F cases of the fixture and has to change when one is added
    // or removed.
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 5 tests"_s)) << output.toStdString();
}
