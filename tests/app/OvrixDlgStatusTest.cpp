/*
 * Drives the main dialog with a recording window and a recording sound output, and checks what it
 * shows: panes, title, tray icon, pop-ups, log panes and files, speed limits and the connect
 * button. The dialog is also the log sink here, so a line goes from the log service through
 * OutputLogLine to the places its flags and the log options select. The log service, its panes,
 * the settings and the app are shared by the whole process; the fixture therefore sets them up for
 * each test and detaches the dialog afterwards. The last test connects to a scripted server to see
 * the panes follow a real connection.
 */
#include "TestFiles.h"
#include "TestServices.h"
#include "servers/connection/ScriptedServer.h"
#include "TestWait.h"
#include "app/AppServerOutput.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/log/Log.h"
#include "core/log/LogPanes.h"
#include "core/log/LogService.h"
#include "core/settings/PreferenceStore.h"
#include "platform/SoundOutput.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
// The window as the dialog sees it: shown, with a status bar and a notifier, recording what it was given.
class CRecordingWindow final : public IMainWindow
{
public:
    bool IsWindowVisible() const override { return true; }
    bool HasStatusBar() const override { return true; }
    int GetStatusBarWidth() const override { return 1000; }
    void SetStatusPaneEdges(const std::array<int, 5>& edges) override { paneEdges = edges; }
    bool ShowNotifier(int kind, const QString& text, const QString&) override
    {
        // Recorded even when the notifier is not ready, so a test can tell an attempted pop-up
        // from none.
        popups.push_back({kind, text});
        return notifierReady;
    }
    void SetTrayMeterIcon(const QString& base, int level, uint32_t) override
    {
        // Joins name and level, so "TrayNotConnected3" is the unconnected icon at level 3.
        trayIcons.push_back(base + QString::number(level));
    }

    std::array<int, 5> paneEdges{};
    std::vector<std::pair<int, QString>> popups;
    QStringList trayIcons;
    bool notifierReady = true;
};

// Writes down each request as text instead of making a sound: its kind, what to play, and an
// exclamation mark if it may interrupt. It is the desktop's sound output from construction to
// destruction.
class CRecordingSound final : public ISoundOutput
{
public:
    CRecordingSound() { CDesktopSoundOutput::Set(this); }
    ~CRecordingSound() override { CDesktopSoundOutput::Set(nullptr); }
    void PlayFile(const QString& path, bool interrupt) override { played << "file:" + path + Flag(interrupt); }
    void PlayEvent(const QString& name, bool interrupt) override { played << "event:" + name + Flag(interrupt); }
    bool Speak(const QString& text) override
    {
        // The attempt is noted even if speaking fails, which makes a fallback visible as a second
        // entry.
        played << "speak:" + text;
        return canSpeak;
    }
    static QString Flag(bool interrupt) { return interrupt ? QStringLiteral("!") : QString(); }

    QStringList played;
    bool canSpeak = true;
};

class OvrixDlgStatusTest : public testing::Test
{
protected:
    OvrixDlgStatusTest()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        // Taken after LoadSettings, which sets the log's options itself. The tests derive theirs
        // from this copy and the destructor puts it back.
        savedOptions = CLogService::Instance().Options();
        dlg.SetWindow(&window);
        CLogService::Instance().SetSink(&dlg);
        // The panes outlive a test, and the text of an earlier one would spoil the exact
        // comparisons.
        for (CLogPanes::EPane pane : {CLogPanes::PaneServerInfo, CLogPanes::PaneLog, CLogPanes::PaneDebugLog})
            CLogPanes::Instance().Clear(pane);
    }
    ~OvrixDlgStatusTest() override
    {
        // Done first, so that no line reaches the dialog while the rest is taken down.
        CLogService::Instance().SetSink(nullptr);
        CLogService::Instance().CloseFiles();
        CLogService::Instance().SetOptions(savedOptions);
        dlg.SetWindow(nullptr);
    }

    // The time format is a plain letter without any placeholder, so each line begins with "T: "
    // whatever the clock says.
    void SetLogOptions(bool verbose, bool saveToDisk, const QByteArray& timeFormat = "T")
    {
        SLogOptions options = savedOptions;
        options.verbose = verbose;
        options.fullVerbose = false;
        options.saveLogToDisk = saveToDisk;
        options.saveDebugToDisk = saveToDisk;
        options.dateTimeFormat4Log = timeFormat;
        CLogService::Instance().SetOptions(options);
        // Only after the options are set, and into the temporary home.
        if (saveToDisk)
            CLogService::Instance().OpenFiles(home.path());
    }

    QString LogFileText(const char* name) const
    {
        // Closing first brings everything written so far to the disk before it is read.
        CLogService::Instance().CloseFiles();
        QFile file(home.filePath(QString::fromLatin1(name)));
        // A file that cannot be opened reads as empty text, which fails a comparison rather than
        // ending the test run.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        // UTF-16 little-endian with its mark.
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    }

    QTemporaryDir home;
    SLogOptions savedOptions;
    CRecordingWindow window;
    // Declared after the window it points to and therefore destroyed before it.
    CovrixDlg dlg;
};

// The rate is in bytes and the capacity in kilobytes: 51200 of 100 * 1024 is 50 percent. One byte
// is far below one percent but gives 1, so any traffic differs from none. Rates above the capacity
// stop at 100, and a capacity of zero or less gives 0 instead of a division.
TEST(TrayMeter, LevelIsThePercentageOfTheDownloadCapacity)
{
    struct SCase
    {
        uint32_t rate;
        int64_t capacityKB;
        int level;
    } cases[] = {{0, 100, 0}, {1, 100, 1}, {51200, 100, 50}, {102400, 100, 100}, {500000, 100, 100},
                 {1000, 0, 0}, {1000, -5, 0}};
    for (const SCase& c : cases)
        EXPECT_EQ(CovrixDlg::ComputeTrayMeterLevel(c.rate, c.capacityKB), c.level) << c.rate << " " << c.capacityKB;
}

TEST(TrayMeter, EveryBucketAndStateHasItsOwnKey)
{
    // Idle and full are different buckets, so that going from one to the other is drawn.
    EXPECT_NE(CovrixDlg::ComputeTrayKey(0, true, false), CovrixDlg::ComputeTrayKey(100, true, false));
    // With both flags set the keys go from 0 for idle to 16 for full. Level 50 in the two other
    // states gives 58 and 108, well outside that range, so a change of state cannot be mistaken
    // for a change of level. Levels 1 and 6 share a bucket.
    EXPECT_EQ(CovrixDlg::ComputeTrayKey(0, true, true), 0);
    EXPECT_EQ(CovrixDlg::ComputeTrayKey(1, true, true), 1);
    EXPECT_EQ(CovrixDlg::ComputeTrayKey(100, true, true), 16);
    EXPECT_EQ(CovrixDlg::ComputeTrayKey(50, true, false), 58);
    EXPECT_EQ(CovrixDlg::ComputeTrayKey(50, false, true), 108);
    EXPECT_EQ(CovrixDlg::ComputeTrayKey(6, true, true), CovrixDlg::ComputeTrayKey(1, true, true));
}

TEST_F(OvrixDlgStatusTest, TrayIconIsRedrawnOnlyOnABucketOrStateChangeAndBlinksForAMessage)
{
    // Six calls make three drawings: the repeated 0 and 100 change nothing, and 5 falls into the
    // same bucket as 3.
    for (int level : {0, 0, 3, 5, 100, 100})
        dlg.RedrawTrayMeterIcon(level);
    EXPECT_EQ(window.trayIcons, QStringList({"TrayNotConnected0", "TrayNotConnected3", "TrayNotConnected100"}));

    CPreferenceStore::SetValue(EPref::IconflashOnNewMessage, 1);
    dlg.SetMessageIndicator(2);
    // Forgets the icons drawn so far, including any from setting the indicator, so that the list
    // begins with the first refresh.
    window.trayIcons.clear();
    for (int second = 0; second < 4; ++second)
        dlg.RefreshTransferRates(true);
    // Each refresh swaps the two icons, although level and connection stay the same. The level is
    // back at 0 because nothing is being transferred.
    EXPECT_EQ(window.trayIcons, QStringList({"Message0", "TrayNotConnected0", "Message0", "TrayNotConnected0"}));
    EXPECT_EQ(dlg.GetStatusPaneIcon(4).toStdString(), "MessagePending");
}

TEST_F(OvrixDlgStatusTest, PanesTitleAndTooltipWithoutConnections)
{
    CPreferenceStore::SetValue(EPref::ShowRatesOnTitle, 1);
    // The texts are filled by these calls, so they come before the reads below.
    dlg.RefreshConnectionState();
    dlg.RefreshTransferRates(true);
    dlg.LayoutStatusPanes();
    EXPECT_EQ(dlg.GetStatusPaneText(3), QStringLiteral("eD2K:Not Connected|Kad:Not Connected"));
    EXPECT_EQ(dlg.GetStatusPaneIcon(3), QStringLiteral("ConnectedNotNot"));
    EXPECT_EQ(dlg.GetStatusPaneText(1), QStringLiteral("Users:0|Files:0"));
    EXPECT_EQ(dlg.GetStatusPaneText(2), QStringLiteral("Up: 0.0 | Down: 0.0"));
    EXPECT_EQ(dlg.GetStatusPaneIcon(2), QStringLiteral("UP0DOWN0"));
    EXPECT_EQ(dlg.GetConnectButtonText(), QStringLiteral("&Connect"));
    EXPECT_EQ(dlg.GetTitleText(), QStringLiteral("(U:0.0 D:0.0) Ovrix v") + CovrixApp::GetVersionText());
    EXPECT_TRUE(dlg.GetTrayToolTip().startsWith(QStringLiteral("Ovrix v")));
    // The tip has to stay within 63 characters, however long the version text is.
    EXPECT_LE(dlg.GetTrayToolTip().size(), 63);
    // The speed sense's pane takes 90 pixels, 45 with a tolerance in milliseconds, none while it is off.
    EXPECT_EQ(window.paneEdges, (std::array<int, 5>{235, 470, 660, 885, -1}));
    CPreferenceStore::SetValue(EPref::USSUseMillisecondPingTolerance, 1);
    dlg.LayoutStatusPanes();
    // Half of the 90 pixels are given back, so the first edge moves from 235 to 280.
    EXPECT_EQ(window.paneEdges[0], 280);
    CPreferenceStore::SetValue(EPref::UploadCapacityNew, 100);
    CPreferenceStore::SetValue(EPref::USSEnabled, 0);
    dlg.LayoutStatusPanes();
    // With the pane gone, all four edges lie 90 pixels further right than at first, for example
    // 235 + 90 = 325. The widths of the middle panes do not change; the first one takes up the
    // space.
    EXPECT_EQ(window.paneEdges, (std::array<int, 5>{325, 560, 750, 975, -1}));
}

TEST_F(OvrixDlgStatusTest, RatesOfTheMiniWindowAreKilobytesWithTheirOverhead)
{
    // 2560 / 1024 = 2.5. Formatting also stores the rate in bytes, which the next line reads back.
    EXPECT_EQ(dlg.FormatUploadRateText(2560), QStringLiteral("2.5"));
    EXPECT_EQ(dlg.GetLastUploadRate(), 2560u);
    // A rate of -1 comes out as 0.0 and not as a negative number.
    EXPECT_EQ(dlg.FormatDownloadRateText(-1), QStringLiteral("0.0"));
    CPreferenceStore::SetValue(EPref::ShowOverhead, 1);
    // The overhead follows in brackets; it is zero as nothing has been sent.
    EXPECT_EQ(dlg.FormatDownloadRateText(1024), QStringLiteral("1.0 (0.0)"));
    EXPECT_EQ(dlg.ComputeConnectionIconIndex(), 0);
}

TEST_F(OvrixDlgStatusTest, LogLinesReachStatusBarPanesFilesAndPopUpsByTheirFlags)
{
    // Verbose is off, so a debug line may reach the status bar but neither pane nor file.
    SetLogOptions(false, true);
    CPreferenceStore::SetValue(EPref::NotifyOnLog, 1);
    dlg.StartupTimer(); // start-up begun: log lines may pop up

    dlg.OutputLogLine(LogFlagStatusBar, QStringLiteral("shown"));
    dlg.OutputLogLine(LogFlagNoNotify, QStringLiteral("quiet"));
    dlg.OutputLogLine(LogFlagDebug | LogFlagStatusBar, QStringLiteral("debug only on the bar"));
    // The bar shows the latest line that asked for it. "quiet" did not carry the flag and left it
    // alone.
    EXPECT_EQ(dlg.GetStatusPaneText(0), QStringLiteral("debug only on the bar"));
    // Both normal lines are here: the flag against notifying stops the pop-up, not the entry.
    EXPECT_EQ(IMainDialog::ReadLogPane(), QStringLiteral("T: shown\nT: quiet\n"));
    EXPECT_TRUE(IMainDialog::ReadDebugLogPane().isEmpty());
    ASSERT_EQ(window.popups.size(), 1u);
    // One pop-up for three lines: "quiet" forbids it and the debug line is not meant for the user.
    // It carries the bare text without the time.
    EXPECT_EQ(window.popups[0], std::make_pair(4, QStringLiteral("shown")));
    EXPECT_EQ(IMainDialog::ReadLastLogLine(), QStringLiteral("T: quiet"));
    // The file starts with an empty line and ends its lines with a carriage return and a line
    // feed, whereas the pane uses the line feed alone.
    EXPECT_EQ(LogFileText("Ovrix.log"), QStringLiteral("\r\nT: shown\r\nT: quiet\r\n"));
}

TEST_F(OvrixDlgStatusTest, VerboseLinesGoToTheVerbosePaneAndFile)
{
    // With verbose on, a debug line goes to its own pane and file and stays out of the normal
    // ones, as a normal line stays out of the verbose ones.
    SetLogOptions(true, true);
    dlg.OutputLogLine(LogFlagDebug, QStringLiteral("detail"));
    dlg.OutputLogLine(0, QStringLiteral("normal"));
    EXPECT_EQ(IMainDialog::ReadDebugLogPane(), QStringLiteral("T: detail\n"));
    EXPECT_EQ(IMainDialog::ReadLogPane(), QStringLiteral("T: normal\n"));
    EXPECT_EQ(LogFileText("Ovrix_Verbose.log"), QStringLiteral("\r\nT: detail\r\n"));
}

TEST_F(OvrixDlgStatusTest, LongLineIsCutToFitInsteadOfDropped)
{
    // A long time and the longest text: the line is cut to the 1,059 characters of the line buffer.
    SetLogOptions(false, true, QByteArray(100, 'T'));
    // Time, separator, text and line end would need 100 + 2 + 999 + 2 = 1103 characters, 44 more
    // than fit.
    dlg.OutputLogLine(0, QString(999, u'x'));
    // The 1059 include the two characters of the line end. The pane replaces them with one, which
    // makes 1058.
    EXPECT_EQ(IMainDialog::ReadLogPane().size(), 1059 - 2 + 1);
    // The empty line at the start of the file adds two characters.
    EXPECT_EQ(LogFileText("Ovrix.log").size(), 2 + 1059);
}

TEST_F(OvrixDlgStatusTest, WorkerThreadLinesAppearAfterTheNextTickInOrder)
{
    SetLogOptions(false, false);
    std::thread worker(
        []
        {
            for (int i = 0; i < 3; ++i)
                WriteLog("worker %d", i);
        });
    worker.join();
    // The worker has finished, so its lines exist but wait in the queue: a foreign thread must not
    // touch the dialog.
    EXPECT_TRUE(IMainDialog::ReadLogPane().isEmpty());
    // Does by hand, on this thread, what the tick does for the queue.
    CLogService::Instance().Queue().HandleLogQueues();
    EXPECT_EQ(IMainDialog::ReadLogPane(), QStringLiteral("T: worker 0\nT: worker 1\nT: worker 2\n"));
}

TEST_F(OvrixDlgStatusTest, PopUpKindsFollowTheirSettingsAndChooseTheirSound)
{
    CRecordingSound sound;
    // A useSound of 1 plays the file if a path is set and otherwise the event belonging to the
    // kind, 2 speaks the text, and 0 is silent. If speaking fails, the event is played after all,
    // which is why that row lists two entries.
    struct SCase
    {
        int kind;
        EPref setting;
        int useSound;
        const char* soundPath;
        bool canSpeak;
        QStringList played;
    } cases[] = {
        {2, EPref::NotifyOnChat, 1, "", true, {"event:Ovrix_Chat!"}},
        {4, EPref::NotifyOnLog, 1, "", true, {"event:Ovrix_LogEntryAdded"}},
        {3, EPref::NotifyOnDownload, 1, "/tmp/ding.wav", true, {"file:/tmp/ding.wav"}},
        {5, EPref::NotifyOnImportantError, 2, "", true, {"speak:text"}},
        {5, EPref::NotifyOnImportantError, 2, "", false, {"speak:text", "event:Ovrix_Urgent!"}},
        {6, EPref::NotifierPopNewVersion, 0, "", true, {}},
        {7, EPref::NotifyOnNewDownload, 1, "", true, {"event:Ovrix_DownloadAdded!"}},
    };
    for (const SCase& c : cases)
    {
        CPreferenceStore::SetValue(EPref::NotifierUseSound, c.useSound);
        CPreferenceStore::SetValue(EPref::NotifierSoundPath, QString::fromLatin1(c.soundPath));
        sound.canSpeak = c.canSpeak;
        sound.played.clear();
        window.popups.clear();
        // Each kind is tried with its setting off and then on. The sounds are compared after both
        // calls, so one made while the setting was off would show as an extra entry.
        CPreferenceStore::SetValue(c.setting, 0);
        dlg.ShowPopupNotification(c.kind, QStringLiteral("text"));
        EXPECT_TRUE(window.popups.empty()) << c.kind;
        CPreferenceStore::SetValue(c.setting, 1);
        dlg.ShowPopupNotification(c.kind, QStringLiteral("text"));
        EXPECT_EQ(window.popups.size(), 1u) << c.kind;
        EXPECT_EQ(sound.played, c.played) << c.kind;
    }
    // A plain pop-up always shows; without a notifier nothing sounds.
    window.notifierReady = false;
    sound.played.clear();
    dlg.ShowPopupNotification(1, QStringLiteral("plain"));
    EXPECT_EQ(window.popups.back().second, QStringLiteral("plain"));
    CPreferenceStore::SetValue(EPref::NotifyOnChat, 1);
    dlg.ShowPopupNotification(2, QStringLiteral("chat"));
    EXPECT_TRUE(sound.played.isEmpty());
}

TEST_F(OvrixDlgStatusTest, SpeedCommandsSetTheLimitsFromTheCapacities)
{
    struct SCase
    {
        int capacity;
        int command;
        // The expected limit, or -1 where the command must leave the old one in place.
        int64_t upload;
    } cases[] = {{10, 10512, 7}, {20, 10512, 16}, {6, 10512, 65535}, {100, 10501, 10}, {100, 10509, 90},
                 {100, 10510, 100}, {100, 10511, -1}};
    for (const SCase& c : cases)
    {
        CPreferenceStore::SetValue(EPref::UploadCapacityNew, c.capacity);
        // A value none of the commands produces, so an untouched limit can be told from one that
        // was set.
        CPreferenceStore::SetValue(EPref::MaxUpload, 12345);
        dlg.OnUploadLimitCommand(c.command);
        EXPECT_EQ(thePrefs.GetInt(EPref::MaxUpload), c.upload < 0 ? 12345 : c.upload) << c.command;
    }
    CPreferenceStore::SetValue(EPref::DownloadCapacity, 200);
    dlg.OnDownloadLimitCommand(10522);
    // The download commands count in tenths as well: 10522 is two tenths of 200.
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxDownload), 40);
    dlg.OnDownloadLimitCommand(10530);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxDownload), 200);
    dlg.OnSystrayMenuResult(1005);
    // This menu entry takes both limits down to 1.
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxUpload), 1);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxDownload), 1);
    dlg.OnSystrayMenuResult(1003);
    // The other entry raises both to their capacities; the upload capacity is still 100 from the
    // last row above.
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxUpload), 100);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxDownload), 200);
}

TEST_F(OvrixDlgStatusTest, AServerConnectionWithALowIdShowsInThePanesAndTheConnectButton)
{
    thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
    // Keeps all traffic of the test on this machine.
    thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
    // Otherwise a lost connection could be opened again while the test is looking at the
    // disconnected state.
    thePrefs.SetValue(EPref::Reconnect, 0);
    CTestServices services;
    services.Make(&CServiceRegistry::uploadBandwidthThrottler);
    services.Make(&CServiceRegistry::clientlist);
    services.Make(&CServiceRegistry::serverlist, home.path());
    CServerConnect& connection = services.Make(&CServiceRegistry::serverconnect);
    CAppServerOutput output;
    // The connection reports through this object, which passes changes on to the main dialog
    // registered next; without both the panes would stay as they were.
    connection.SetOutput(&output);
    services.SetMainDialog(&dlg);

    // The server assigns the ID 5000. IDs below 16777216 are low in the eD2K network, so the
    // client counts as firewalled there.
    CScriptedServer server({QStringLiteral("--status"), QStringLiteral("1234:77"), QStringLiteral("--client-id"),
                            QStringLiteral("5000")});
    auto listed = std::make_unique<CServer>(server.Port(), QStringLiteral("localhost"));
    // Taken beforehand, because the owning pointer is handed to the list in the next step.
    CServer* entry = listed.get();
    ASSERT_TRUE(theApp.serverlist->AddServer(listed, true));
    connection.ConnectToServer(entry);
    // Already visible when ConnectToServer returns, before any answer from the server; the button
    // turns into a way to cancel.
    EXPECT_EQ(dlg.GetStatusPaneText(3), QStringLiteral("eD2K:Connecting|Kad:Not Connected"));
    EXPECT_EQ(dlg.GetConnectButtonText(), QStringLiteral("&Cancel"));
    // The connection's own reports keep the panes current.
    ASSERT_TRUE(WaitUntil([&] { return connection.IsConnected(); }));
    EXPECT_EQ(dlg.GetStatusPaneText(3), QStringLiteral("eD2K:Connected|Kad:Not Connected"));
    // The name joins three parts: connected, a low ID on eD2K, and no Kademlia.
    EXPECT_EQ(dlg.GetStatusPaneIcon(3).toStdString(), "ConnectedLowNot");
    EXPECT_EQ(dlg.ComputeConnectionIconIndex(), 3);
    EXPECT_EQ(dlg.GetConnectButtonText(), QStringLiteral("Dis&connect"));
    EXPECT_TRUE(dlg.GetStatusPaneText(1).startsWith(QStringLiteral("Users:"))) << dlg.GetStatusPaneText(1).toStdString();

    dlg.DisconnectNetworks();
    EXPECT_EQ(dlg.GetStatusPaneText(3), QStringLiteral("eD2K:Not Connected|Kad:Not Connected"));
    EXPECT_EQ(dlg.GetConnectButtonText(), QStringLiteral("&Connect"));
    // The output is declared after the services and so is destroyed before them; the connection
    // must not keep a pointer to it.
    connection.SetOutput(nullptr);
}
} // namespace
