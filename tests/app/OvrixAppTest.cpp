/*
 * Runs the app as a whole: queued log lines, the online signature file, and the way from start-up
 * to close. Two tests work on a local app, the start-up tests on the shared theOvrixApp, because
 * the dialog works with that one. These follow a fixed order: load settings, attach the dialog,
 * create the services, initialise the dialog, tick through the steps, close, detach the dialog.
 * Log output is captured throughout and serves as evidence of what ran and how often.
 */
#include "app/AppTimerSteps.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/LogService.h"
#include "core/log/LogSink.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "files/known/KnownFilesStore.h"
#include "peers/MainTimer.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/sockets/ListenSocket.h"
#include "core/settings/PreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace
{
class OvrixAppTest : public ::testing::Test
{
protected:
    OvrixAppTest()
    {
        UseHomeFolder(home.path());
    }

    // A first start tells when it fell back to English, which depends on the machine's language.
    void LoadSettings(CovrixApp& app)
    {
        app.LoadSettings();
        // Removes the lines of the first start, so that the tests can count from zero.
        sink.Clear();
    }

    QTemporaryDir home;
    CLogCapture sink;
};

TEST_F(OvrixAppTest, LinesOfOtherThreadsAreWrittenByTheNextTickInTheirOrder)
{
    CovrixApp app;
    LoadSettings(app);
    CAppTimerSteps steps(app);
    CMainTimer timer(steps);

    constexpr int THREADS = 4;
    constexpr int LINES = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back(
            [&app, t]
            {
                for (int i = 0; i < LINES; ++i)
                    app.QueueLogLine(false, "thread %d line %d", t, i);
            });
    // All lines are queued once the threads are joined, so the empty log checked next shows that
    // queueing alone writes nothing.
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(sink.lines.isEmpty());

    timer.UploadTimer();
    ASSERT_EQ(sink.lines.size(), THREADS * LINES);
    for (int t = 0; t < THREADS; ++t)
    {
        // Lines of different threads may be mixed in any way; within one thread they must run 0,
        // 1, 2 and so on. Counting up to LINES also shows that none was lost or written twice.
        int next = 0;
        for (const QString& line : sink.lines)
        {
            if (line.startsWith(QStringLiteral("thread %1 ").arg(t)))
            {
                EXPECT_EQ(line, QStringLiteral("thread %1 line %2").arg(t).arg(next++));
            }
        }
        EXPECT_EQ(next, LINES);
    }

    // While closing the tick leaves the queue alone.
    app.QueueLogLine(false, QStringLiteral("late"));
    // The tick is the same as before; only the state differs, and the line count must stay at 400.
    app.SetAppState(APP_STATE_SHUTTINGDOWN);
    timer.UploadTimer();
    EXPECT_EQ(sink.lines.size(), THREADS * LINES);
    // Drops the line that the tick left behind.
    app.ClearLogQueue();
}

TEST_F(OvrixAppTest, OnlineSignatureOfAnOfflineClient)
{
    CovrixApp app;
    LoadSettings(app);
    const QString path = CPreferenceStore::GetFolderPath(OV_CONFIGBASEDIR) + QStringLiteral("onlinesig.dat");
    app.UpdateOnlineSignature();
    EXPECT_FALSE(QFile::exists(path)) << "written although switched off";

    thePrefs.SetValue(EPref::OnlineSignature, 1);
    app.UpdateOnlineSignature();
    // The whole content is compared, so a line break at the end would fail as well.
    EXPECT_EQ(ReadFile(path), "0\n0.0|0.0|0");

    // A file that cannot be replaced is reported on the status bar.
    ASSERT_TRUE(QFile::remove(path));
    // A folder now stands where the file should go, which makes the replacement fail on any
    // platform and with any user rights.
    ASSERT_TRUE(QDir().mkpath(path));
    app.UpdateOnlineSignature();
    ASSERT_EQ(sink.lines.size(), 1);
    EXPECT_TRUE(sink.lines[0].startsWith(QStringLiteral("Failed to save onlinesig.dat - ")))
        << sink.lines[0].toStdString();
    // The mask keeps the status bar flag and the two lowest bits, which tell an error from other
    // kinds of line; further flags may be set without failing the test.
    EXPECT_EQ(sink.flagsOf[0] & (LogFlagStatusBar | 3u), LogFlagStatusBar | LogFlagError);
}

TEST_F(OvrixAppTest, StartUpStepsThenOneOrderlyClose)
{
    LoadSettings(theOvrixApp);
    CovrixDlg dlg;
    // The app holds a plain pointer to a dialog that lives on this test's stack, hence the reset
    // at the end.
    theOvrixApp.ovrixdlg = &dlg;
    theOvrixApp.CreateServices();
    dlg.OnInitDialog();
    EXPECT_TRUE(dlg.IsStartupTimerActive());
    EXPECT_TRUE(theOvrixApp.mainTimer->IsActive());
    ASSERT_NE(theOvrixApp.knownfiles, nullptr);

    const QString ready = QStringLiteral("Ovrix Version 0.49c / Tesk+ Public ready");
    // The step number after each tick. It does not rise by one each time: the first tick ends at
    // 2, the second at 4. The fifth finds 6 and leaves it there.
    const uint8_t expectedSteps[] = {2, 4, 5, 6, 6};
    // The ready line appears with the third tick, where the step becomes 5, and must not come
    // again.
    const int readyLines[] = {0, 0, 1, 1, 1};
    for (size_t call = 0; call < std::size(expectedSteps); ++call)
    {
        dlg.StartupTimer();
        EXPECT_EQ(dlg.GetStartupStep(), expectedSteps[call]) << call;
        EXPECT_EQ(sink.lines.count(ready), readyLines[call]) << call;
    }
    EXPECT_TRUE(dlg.IsStartupBegun());
    EXPECT_FALSE(dlg.IsStartupTimerActive());

    // The close is complete when this call returns: the state is final, the services are destroyed
    // and their files are on disk.
    dlg.OnConsoleThreadEvent(15);
    EXPECT_EQ(theOvrixApp.GetAppState(), APP_STATE_DONE);
    EXPECT_EQ(theOvrixApp.mainTimer, nullptr);
    EXPECT_EQ(theOvrixApp.ipfilter, nullptr);
    EXPECT_EQ(theOvrixApp.knownfiles, nullptr);
    EXPECT_EQ(theOvrixApp.listensocket, nullptr);
    EXPECT_EQ(theOvrixApp.clientcredits, nullptr);
    EXPECT_TRUE(QFile::exists(CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + QStringLiteral("known.met")));
    EXPECT_TRUE(QFile::exists(CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + QStringLiteral("clients.met")));
    EXPECT_TRUE(QFile::exists(CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + QStringLiteral("preferences.dat")));

    // Further close requests find the program closed and do nothing.
    dlg.OnClose();
    dlg.OnConsoleThreadEvent(2);
    // One line for three requests: the first closed the program, the two after it did not start
    // again.
    EXPECT_EQ(sink.lines.count(QStringLiteral("Closing Ovrix")), 1);
    theOvrixApp.ovrixdlg = nullptr;
}

// A box a start-up step opens runs the event loop, and the start-up's ticks arrive meanwhile: they must find the
// step still running and leave the start-up where it is, so no step runs beneath another.
class CBoxInStartupStep final : public ILogSink
{
public:
    CBoxInStartupStep(CovrixDlg& owner, const QString& trigger, ILogSink& restored)
        : dlg(owner), openOn(trigger), afterwards(restored)
    {
        // Takes the place of the current sink for the lifetime of this object, so that the
        // start-up's own log line can set off the nested ticks.
        CLogService::Instance().SetSink(this);
    }
    // The earlier sink is put back by reference and so must outlive this object.
    ~CBoxInStartupStep() override { CLogService::Instance().SetSink(&afterwards); }

    void OutputLogLine(uint32_t, const QString& text) override
    {
        // Recorded before the ticks: if one of them ran the step again, the ready line would
        // arrive here a second time and show in the count.
        lines.append(text);
        if (text != openOn)
            return;
        for (int tick = 0; tick < 3; ++tick)
        {
            // Calls back into the start-up from inside the step that is writing this line, as an
            // event loop under an open box would.
            dlg.StartupTimer();
            stepsWhileOpen.push_back(dlg.GetStartupStep());
        }
    }

    CovrixDlg& dlg;
    QString openOn;
    ILogSink& afterwards;
    QStringList lines;
    // The step number seen after each nested tick.
    std::vector<uint8_t> stepsWhileOpen;
};

TEST_F(OvrixAppTest, TicksWhileAStartUpStepShowsABoxLeaveTheStartUpWhereItIs)
{
    LoadSettings(theOvrixApp);
    CovrixDlg dlg;
    theOvrixApp.ovrixdlg = &dlg;
    theOvrixApp.CreateServices();
    dlg.OnInitDialog();
    const QString ready = QStringLiteral("Ovrix Version 0.49c / Tesk+ Public ready");
    {
        // The block ends the box's life before the remaining ticks, which then write to the normal
        // sink again.
        CBoxInStartupStep box(dlg, ready, sink);
        dlg.StartupTimer();
        dlg.StartupTimer();
        dlg.StartupTimer(); // the network step, which says it is ready while the box is open
        // The step counter already stands at 5 while the network step is at work. Had a nested
        // tick gone on, a 6 would appear here.
        EXPECT_EQ(box.stepsWhileOpen, (std::vector<uint8_t>{5, 5, 5}));
        EXPECT_EQ(box.lines.count(ready), 1);
        // The nested ticks must not have ended the start-up either.
        EXPECT_TRUE(dlg.IsStartupTimerActive());
    }
    // The next ordinary tick goes on from 5 as if nothing had happened in between.
    dlg.StartupTimer();
    EXPECT_EQ(dlg.GetStartupStep(), 6);
    dlg.StartupTimer();
    EXPECT_FALSE(dlg.IsStartupTimerActive()) << "the start-up ends once the box is gone";

    dlg.OnConsoleThreadEvent(15);
    EXPECT_EQ(theOvrixApp.GetAppState(), APP_STATE_DONE);
    theOvrixApp.ovrixdlg = nullptr;
}
} // namespace
