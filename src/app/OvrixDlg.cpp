#include "app/OvrixDlg.h"

#include "app/AppDownloadList.h"
#include "core/log/ExceptionLog.h"
#include "core/ipfilter/IPFilter.h"
#include "core/net/HttpDownloadDlg.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/log/LogService.h"
#include "app/OvrixApp.h"
#include "kademlia/node/KadNode.h"
#include "web/mobile/MVServer.h"
#include "web/server/WebServer.h"
#include "app/PerfLog.h"
#include "services/ScheduleTable.h"
#include "services/peercache/PeerCacheLocator.h"
#include "core/stats/Statistics.h"
#include "files/hashing/AICHSyncThread.h"
#include "platform/firewall/FirewallRules.h"
#include "files/import/PartFileConvert.h"
#include "files/queue/DownloadQueue.h"
#include "peers/upload/UploadQueue.h"
#include "files/partfile/DownloadServices.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"
#include "peers/MainTimer.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchResults.h"
#include "platform/Clock.h"
#include "platform/MountWatcher.h"
#include "platform/SleepWatcher.h"
#include "core/settings/PreferenceStore.h"
#include "app/AppThrottlerSources.h"
#include "peers/speed/LastCommonRouteFinder.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <QEventLoop>
#include <QScopedValueRollback>

#include <unistd.h>

namespace
{
constexpr uint32_t STRING_VERSION_READY = 140;
constexpr uint32_t STRING_SOCKET_ERROR = 143;
constexpr uint32_t STRING_CONFIRM_EXIT = 216;

IMainWindow& HeadlessWindow()
{
    static IMainWindow headless;
    return headless;
}
} // namespace

CovrixDlg::CovrixDlg() : window(&HeadlessWindow())
{
    startupTimer.setInterval(STARTUP_TIMER_MS);
    connect(&startupTimer, &QTimer::timeout, this, &CovrixDlg::StartupTimer);
    upnpClockTimer.setInterval(100);
    connect(&upnpClockTimer, &QTimer::timeout, this, &CovrixDlg::CheckUPnPTimer);
}

CovrixDlg::~CovrixDlg() = default;

int CovrixDlg::DoModal()
{
    // Every log line of the run ends in this dialog.
    CLogService::Instance().SetSink(this);
    OnInitDialog();
    if (!ended)
    {
        QEventLoop loop;
        modalLoop = &loop;
        loop.exec();
        modalLoop = nullptr;
    }
    CLogService::Instance().SetSink(nullptr);
    return 0;
}

void CovrixDlg::SetWindow(IMainWindow* mainWindow)
{
    window = mainWindow ? mainWindow : &HeadlessWindow();
}

void CovrixDlg::OnInitDialog()
{
    window->OnInitDialog();
    // The window's start-up may ask the user, and the program may be told to close meanwhile.
    if (closing)
        return;
    // The fonts were made with the window.
    ApplyLogFont(theOvrixApp.GetLogFont());
    ApplyMessageFont(theOvrixApp.GetMessageFont());
    LayoutStatusPanes();
    SetAllIcons();
    RefreshConnectionState();
    SetMessageIndicator(0);
    sleepWatcher = std::make_unique<CSleepWatcher>();
    connect(sleepWatcher.get(), &CSleepWatcher::Suspending, this, &CovrixDlg::OnSuspend);
    connect(sleepWatcher.get(), &CSleepWatcher::Resumed, this, &CovrixDlg::OnResume);
    mountWatcher = std::make_unique<CMountWatcher>();
    connect(mountWatcher.get(), &CMountWatcher::MountsChanged, this, &CovrixDlg::OnDeviceChange);
    if (thePrefs.GetBool(EPref::UPnPEnableUPnP))
        RequestUPnPMappings(true, 0, 0);
    if (theOvrixApp.peercache)
        theOvrixApp.peercache->StartFromSettings();
    startupTimer.start();
    theStats.SetStartTick(GetTickCount());
    if (theApp.sharedfiles && theApp.knownfiles)
    {
        CAICHSyncThread::Settings syncSettings;
        syncSettings.rememberDownloadedFiles = thePrefs.GetBool(EPref::RememberDownloadedFiles);
        syncSettings.partiallyPurgeOldKnownFiles = thePrefs.GetBool(EPref::PartiallyPurgeOldKnownFiles);
        syncSettings.firstStartAfterUpdate = CPreferenceStore::IsFirstStartOfVersion();
        aichSyncThread = std::make_unique<CAICHSyncThread>(*theApp.sharedfiles, *theApp.knownfiles, syncSettings);
        aichSyncThread->Start();
    }
}

void CovrixDlg::StartupTimer()
{
    // A step that waits for the user or a download runs the event loop: the ticks meanwhile find it running.
    if (stepRunning)
        return;
    const QScopedValueRollback running(stepRunning, true);
    try
    {
        switch (startupStep)
        {
        case 0:
            startupBegun = true;
            // The shared-files list binds to its index here once both exist.
            startupStep = 2;
            break;
        case 2:
            startupStep = 4;
            // A list download runs modally: the start-up waits for it instead of going on beneath it.
            startupTimer.stop();
            if (theApp.serverlist)
                theApp.serverlist->Init();
            startupTimer.start();
            break;
        case 4:
            startupStep = 5;
            NetworkStartupStep();
            break;
        case 5:
            startupStep = 6;
            if (theApp.searchlist && thePrefs.GetBool(EPref::StoreSearches))
                theApp.searchlist->LoadSearches();
            break;
        default:
            FinishStartup();
            break;
        }
    }
    catch (...)
    {
        LogEscapedException("CovrixDlg::StartupTimer", true);
    }
}

void CovrixDlg::NetworkStartupStep()
{
    // A failure of the listen socket or of the client UDP socket withholds the ready line.
    if (theApp.downloadqueue)
        theApp.downloadqueue->Init();
    bool failed = false;
    if (theApp.listensocket && !theApp.listensocket->StartListening())
    {
        WriteLogErrorFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STRING_SOCKET_ERROR),
                                                          unsigned(thePrefs.GetInt(EPref::Port))));
        failed = true;
    }
    if (theApp.clientudp && !theApp.clientudp->Create())
    {
        WriteLogErrorFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STRING_SOCKET_ERROR),
                                                          unsigned(thePrefs.GetInt(EPref::UDPPort))));
        failed = true;
    }
    if (!failed)
        WriteLogFlags(LogFlagStatusBar,
                      FormatPrintf(LoadResourceString(STRING_VERSION_READY), CovrixApp::GetVersionText()));
    if (theApp.webserver)
    {
        theApp.webserver->ApplySettings();
        theApp.webserver->StartServer();
    }
    if (theApp.mvserver)
        theApp.mvserver->StartServer();
    if (thePrefs.GetBool(EPref::Autoconnect))
        ConnectNetworks();
}

void CovrixDlg::FinishStartup()
{
    startupTimer.stop();
    startupFinished = true;
    if (thePrefs.GetBool(EPref::UpdateNotifyTestClient))
        StartVersionCheck(false);
    // The own command line's argument first, then what other starts handed over meanwhile, in their order.
    std::vector<SCopyData> replay;
    if (std::optional<SCopyData> own = theOvrixApp.TakePendingArgument())
        replay.push_back(std::move(*own));
    for (SCopyData& record : std::exchange(heldCopyData, {}))
        replay.push_back(std::move(record));
    for (const SCopyData& record : replay)
        OnCopyData(record);
}

void CovrixDlg::OnConsoleThreadEvent(int event)
{
    WriteDebugLog("%s: nEvent=%u, nThreadID=%u", "CovrixDlg::OnConsoleThreadEvent", event,
                  static_cast<unsigned>(gettid()));
    if (theApp.IsRunning())
    {
        theApp.SetAppState(APP_STATE_SHUTTINGDOWN);
        OnClose();
    }
    WriteDebugLog("%s: returning", "CovrixDlg::OnConsoleThreadEvent");
}

void CovrixDlg::OnClose()
{
    // The deletions must run once, however many close requests arrive while closing.
    if (closing)
        return;
    // A second close request while the question is open (the "exit" command) closes without asking again.
    if (theApp.IsRunning() && !exitQuestionOpen)
    {
        const QScopedValueRollback asking(exitQuestionOpen, true);
        if (!QueryExitAllowed())
            return;
    }
    // A request that came while the question was open has closed already: the late answer is moot.
    if (closing)
        return;
    if (CHttpDownloadDlg::IsAnyRunning())
    {
        // This call runs inside a list download's loop, whose caller needs the services the close deletes: the
        // download is cancelled and the close comes again once its loop has returned.
        CHttpDownloadDlg::CancelAll();
        QMetaObject::invokeMethod(this, &CovrixDlg::OnClose, Qt::QueuedConnection);
        return;
    }
    closing = true;

    WriteLog("Closing Ovrix");
    window->OnClosing();
    theApp.SetAppState(APP_STATE_SHUTTINGDOWN);
    sleepWatcher.reset();
    mountWatcher.reset();
    startupTimer.stop();
    theApp.UpdateOnlineSignature();
    // Kademlia writes its contacts, its store and its identity while the sockets it sends through still exist.
    theApp.kademlia->GetEngine().Stop();
    // An import still running is given up before anything it adds to is saved or deleted.
    if (theApp.partFileConvert)
    {
        theApp.partFileConvert->CloseGUI();
        theApp.partFileConvert->RemoveAllJobs();
    }

    // The tree sync works on the shared files and the store: it ends before either is saved or deleted.
    aichSyncThread.reset();
    if (theApp.sharedfiles)
    {
        theApp.sharedfiles->DeleteOrphanPartFiles();
        theApp.sharedfiles->SaveSingleSharedFiles();
    }
    if (theApp.knownfiles)
        theApp.knownfiles->Save();
    // The shared files and the histories are saved here by their owners.
    if (theOvrixApp.peercache)
        theOvrixApp.peercache->SaveState();
    if (theApp.searchlist)
    {
        theApp.searchlist->SaveSpamFilter();
        theApp.searchlist->StoreSearches();
    }
    // A schedule's values are the schedule's: the settings file keeps the user's own.
    if (theApp.scheduler)
        theApp.scheduler->RestoreOriginals();
    CPreferenceStore::Save();
    thePerfLog.Shutdown();

    // The throttler's thread ends before the sockets it sends for go.
    if (theApp.uploadBandwidthThrottler)
        theApp.uploadBandwidthThrottler->StopThread();
    if (theApp.lastCommonRouteFinder)
        theApp.lastCommonRouteFinder->StopThread();
    CloseUPnP();
    theOvrixApp.DeleteServices();
    CPreferenceStore::Uninit();

    theApp.SetAppState(APP_STATE_DONE);
    EndDialog();
    WriteDebugLog("Closed Ovrix");
}

bool CovrixDlg::QueryExitAllowed() const
{
    return !thePrefs.GetBool(EPref::ConfirmExit) || window->ConfirmExit(LoadResourceString(STRING_CONFIRM_EXIT));
}

void CovrixDlg::EndDialog()
{
    window->EndDialog();
    ended = true;
    if (modalLoop)
        modalLoop->quit();
}
