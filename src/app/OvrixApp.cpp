#include "app/OvrixApp.h"
#include "services/peercache/PeerCacheLocator.h"
#include "services/upnp/UPnPImplList.h"

#include "app/AppThrottlerSources.h"

#include "app/AppStatisticsSources.h"
#include "app/stats/StatisticsPage.h"
#include "app/AppTimerSteps.h"
#include "app/CrashDumpWriter.h"
#include "core/fs/AtomicFile.h"
#include "core/text/ErrorText.h"
#include "core/crypto/HashSelfTest.h"
#include "core/ipfilter/IPFilter.h"
#include "core/settings/Ini.h"
#include "core/text/Localisation.h"
#include "core/log/LogService.h"
#include "app/OvrixDlg.h"
#include "core/registry/MainWindow.h"
#include "app/PerfLog.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/import/PartFileConvert.h"
#include "files/queue/DownloadQueue.h"
#include "peers/upload/UploadQueue.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadProgramContext.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/utils/KadLowerCase.h"
#include "app/AppServerOutput.h"
#include "core/log/LogPanes.h"
#include "app/AppDownloadList.h"
#include "app/AppWebHost.h"
#include "services/PreviewApps.h"
#include "services/ScheduleTable.h"
#include "services/WebServices.h"
#include "web/mobile/MVServer.h"
#include "web/server/WebServer.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"
#include "peers/list/ClientListPeers.h"
#include "peers/MainTimer.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchResults.h"
#include "servers/connection/ServerConnect.h"
#include "platform/InstanceLock.h"
#include "platform/SleepInhibitor.h"
#include "platform/account/SecureAccountRunner.h"
#include "platform/firewall/FirewallRules.h"
#include "platform/shell/ShellRegistration.h"
#include "platform/TerminationSignals.h"
#include "core/settings/PreferenceStore.h"
#include "peers/speed/LastCommonRouteFinder.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <QDir>
#include <QGuiApplication>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cstdio>

CovrixApp theOvrixApp;
CServiceRegistry& theApp = theOvrixApp;

namespace
{
const QString ONLINE_SIGNATURE_FILE = QStringLiteral("onlinesig.dat");
constexpr uint32_t STRING_FAILED_TO_SAVE = 554;
constexpr uint32_t IDS_NO_WINDOWS = 61803;
constexpr uint32_t STRING_RUN_AS_FAILED = 1235;
constexpr uint32_t STRING_RESTART_FAILED = 61850;
constexpr uint32_t STRING_FIREWALL_TCP_OPENED = 1255;
constexpr uint32_t STRING_FIREWALL_TCP_FAILED = 1256;
constexpr uint32_t STRING_FIREWALL_UDP_OPENED = 1257;
constexpr uint32_t STRING_FIREWALL_UDP_FAILED = 1258;
} // namespace

CovrixApp::CovrixApp()
{
    kademlia = std::make_unique<Kademlia::CKadNode>(std::make_unique<Kademlia::CKadProgramContext>());
}

// A run whose closing routine never ran (a start-up that failed) still lets the services go in their order: the
// clients, for one, reach the upload queue as they go.
CovrixApp::~CovrixApp()
{
    if (kademlia && kademlia->GetEngine().IsRunning())
        kademlia->GetEngine().Stop();
    DeleteServices();
}

void CovrixApp::DeleteServices()
{
    // In the order: mobile server, listen socket, client UDP socket, shared-file index, server connection,
    // server catalog, known files, search results, credits, download queue, upload queue (with the main timer),
    // client list, friends, scheduler, IP filter, web server, cache locator, firewall rules, throttler, speed
    // sense, port-mapping list. Only the ones that exist have a line. The searches the windows started go first,
    // with the windows.
    DownloadServices().addFinishedDownload = nullptr;
    partFileConvert.reset();
    mvserver.reset();
    ed2kSearch.reset();
    listensocket.reset();
    clientudp.reset();
    DownloadServices().sharedFiles = nullptr;
    if (knownfiles)
        knownfiles->SetSharedFileIndex(nullptr);
    sharedfiles.reset();
    serverconnect.reset();
    serverlist.reset();
    DownloadServices().knownFiles = nullptr;
    knownfiles.reset();
    searchlist.reset();
    clientcredits.reset();
    DownloadServices().downloadQueue = nullptr;
    DownloadServices().isConnected = nullptr;
    DownloadServices().isKadSearchRunning = nullptr;
    DownloadServices().startKadSearch = nullptr;
    DownloadServices().stopKadSearch = nullptr;
    downloadqueue.reset();
    DownloadServices().previewApps = nullptr;
    previewApps.reset();
    webServices.reset();
    DownloadServices().view = nullptr;
    downloadList.reset();
    uploadqueue.reset();
    mainTimer.reset();
    DownloadServices().peerList = nullptr;
    clientListPeers.reset();
    clientlist.reset();
    friendlist.reset();
    scheduler.reset();
    ipfilter.reset();
    webserver.reset();
    // The web interface was the last to read the statistics tree; the rows stay for the windows still open.
    CPreferenceStore::SetStatisticsView(nullptr);
    peercache.reset();
    // Removes the ports it opened for this session.
    firewallRules.reset();
    uploadBandwidthThrottler.reset();
    throttlerSources.reset();
    lastCommonRouteFinder.reset();
    UPnPImplList::DeleteInstance();
}

int CovrixApp::InitInstance()
{
    // Loading the settings logs before the log folder is known; those lines reach the files once they open.
    CLogService::Instance().HoldFileLines();

    // The terminal's and the session's end requests run the same closing routine as the window. They are taken
    // from the very start, so that one arriving during the start-up closes the program in order once the main
    // dialog runs instead of killing it.
    terminationSignals = std::make_unique<CTerminationSignals>();
    const bool signalsInstalled = terminationSignals->Install();
    const int signalsError = errno;
    QObject::connect(terminationSignals.get(), &CTerminationSignals::Received,
                     [this](int signalNumber)
                     {
                         WriteDebugLog("%s: CtrlType=SIG%s", "ConsoleCtrlHandler", sigabbrev_np(signalNumber));
                         if (ovrixdlg)
                             ovrixdlg->OnConsoleThreadEvent(signalNumber);
                     });

    ArmCrashDumps();
    // Numbers in files and texts always use a point, whatever the user's locale says.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");

    if (HandleCommandLineAndInstances())
    {
        CloseSingleInstance();
        return instanceExitCode;
    }

    if (!Kademlia::InitKadLowerCaseMap())
    {
        std::fprintf(stderr, "%s\n", "Fatal Error: Failed to load Unicode character tables for Kademlia!");
        return 1;
    }
    QString failure;
    if (!RunHashSelfTest(&failure))
    {
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
        return 1;
    }

    LoadSettings();
    // A request to end that came while the settings loaded ends the start-up here: nothing is saved, since what
    // was loaded may be only part of the files.
    if (CTerminationSignals::Requested())
    {
        OpenLogFiles();
        WriteLog("Termination requested during the start-up: ending before anything is saved");
        CloseSingleInstance();
        return 0;
    }
    // With more rights than it needs, the program gives them up before it opens anything; a restart that works
    // replaces this process.
    if (CPreferenceStore::IsRunAsUserEnabled())
    {
        CSecureAccountRunner runner([this] { CloseSingleInstance(); }, CSecureAccountRunner::FoldersFromPreferences());
        const CSecureAccountRunner::EResult result =
            runner.RunSecure(thePrefs.GetBool(EPref::PreferRestrictedOverUser));
        if (result == CSecureAccountRunner::NOT_POSSIBLE)
            QueueLogLine(false, ResText(STRING_RUN_AS_FAILED, runner.GetCurrentUserName()));
        // Without its lock this copy could run beside another one on the same configuration.
        if (result == CSecureAccountRunner::RESTART_FAILED)
        {
            const QString text =
                ResText(STRING_RESTART_FAILED, CSecureAccountRunner::ACCOUNT_NAME, runner.GetRestartFailure());
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            return 1;
        }
    }
    OpenLogFiles();
    WriteLog("Starting Ovrix v%s", GetVersionText());
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
        WriteLog(LoadResourceString(IDS_NO_WINDOWS));
    if (!signalsInstalled)
        WriteLogError("Failed to install the handler of termination signals - %s", GetSystemErrorText(signalsError));

    CovrixDlg dlg;
    ovrixdlg = &dlg;
    // Links go to this program without asking; the handler they had before is kept and gets them back at the
    // end of the run.
    CShellRegistration shell = CShellRegistration::ForThisProgram();
    if (thePrefs.GetBool(EPref::AutoTakeED2KLinks))
        shell.RegisterEd2kLinkHandler(false, true, false);
    if (thePrefs.GetBool(EPref::AutoStart))
        shell.SetAutoStart();
    else
        shell.RemoveAutoStart();
    CreateServices();
    thePerfLog.Startup();

    std::unique_ptr<IMainWindow> window;
    if (mainWindowFactory && QGuiApplication::platformName() != QStringLiteral("offscreen"))
    {
        window = mainWindowFactory(dlg);
        dlg.SetWindow(window.get());
        SetQuestionBox(window.get());
    }
    dlg.DoModal();
    SetQuestionBox(nullptr);
    dlg.SetWindow(nullptr);
    window.reset();

    if (thePrefs.GetBool(EPref::AutoTakeED2KLinks))
        shell.RestoreEd2kLinkHandler();
    CloseSingleInstance();
    ovrixdlg = nullptr;
    ClearLogQueue();
    WriteDebugLog("%s: returning: FALSE", "CovrixApp::InitInstance");
    return 0;
}

void CovrixApp::ExitInstance()
{
    WriteDebugLog("%s", "CovrixApp::ExitInstance");
    terminationSignals.reset();
    sleepInhibitor.reset();
    CloseSingleInstance();
    // The program has closed; a late request must not turn its clean end into a kill.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signalNumber, SIG_IGN);
    CLogService::Instance().CloseFiles();
}

void CovrixApp::ArmCrashDumps()
{
    CIni profile(CPreferenceStore::GetConfigFile(), QStringLiteral("Ovrix"));
    if (profile.GetInt(QStringLiteral("CreateCrashDump"), 0) != 0)
        CrashDumpWriter::Enable(QStringLiteral("Ovrix ") + GetVersionLong(),
                                CPreferenceStore::GetFolderPath(OV_CONFIGDIR));
}

void CovrixApp::LoadSettings()
{
    // The cumulative statistics load with the settings and hand their all-time rates to the counters.
    CPreferenceStore::Init();
    CLogService::Instance().SetOptions(CPreferenceStore::GetLogOptions());
    // The panes keep as much text as the main window's log controls would.
    CLogPanes::Instance().SetMaxChars(CPreferenceStore::GetMaxLogBuff());
}

void CovrixApp::OpenLogFiles()
{
    CLogService::Instance().OpenFiles(CPreferenceStore::GetFolderPath(OV_LOGDIR));
}

void CovrixApp::OpenFirewallPorts()
{
    firewallRules = std::make_unique<CFirewallRules>();
    firewallRules->StartUp(true);
    if (!thePrefs.GetBool(EPref::OpenPortsOnStartUp) || !firewallRules->FirewallActive())
        return;
    // Rules a run that ended without closing left behind go first, whatever their ports.
    firewallRules->DropRulesNamed(CFirewallRules::UDP_PORT_RULE);
    firewallRules->DropRulesNamed(CFirewallRules::TCP_PORT_RULE);
    const auto tcpPort = uint16_t(thePrefs.GetInt(EPref::Port));
    const bool tcpOpened =
        firewallRules->AddPortRule(tcpPort, CFirewallRules::PROTOCOL_TCP, CFirewallRules::TCP_PORT_RULE, true);
    QueueLogLine(false, ResText(tcpOpened ? STRING_FIREWALL_TCP_OPENED : STRING_FIREWALL_TCP_FAILED, tcpPort));
    const auto udpPort = uint16_t(thePrefs.GetInt(EPref::UDPPort));
    if (udpPort != 0)
    {
        const bool udpOpened =
            firewallRules->AddPortRule(udpPort, CFirewallRules::PROTOCOL_UDP, CFirewallRules::UDP_PORT_RULE, true);
        QueueLogLine(false, ResText(udpOpened ? STRING_FIREWALL_UDP_OPENED : STRING_FIREWALL_UDP_FAILED, udpPort));
    }
}

void CovrixApp::KeepUserSetting(EPref id)
{
    if (scheduler)
        scheduler->SaveOriginal(id);
}

void CovrixApp::CreateServices()
{
    OpenFirewallPorts();
    UPnPImplList::CreateInstance();
    lastCommonRouteFinder = std::make_unique<LastCommonRouteFinder>();
    throttlerSources = std::make_unique<CAppThrottlerSources>(*this);
    uploadBandwidthThrottler = std::make_unique<UploadBandwidthThrottler>(*throttlerSources);
    clientlist = std::make_unique<CClientList>();
    clientListPeers = std::make_unique<CClientListPeers>(*clientlist);
    DownloadServices().peerList = clientListPeers.get();
    friendlist = std::make_unique<CFriendRegistry>(CPreferenceStore::GetFolderPath(OV_CONFIGDIR));
    KnownFilesSettings knownSettings;
    knownSettings.rememberDownloadedFiles = thePrefs.GetBool(EPref::RememberDownloadedFiles);
    knownSettings.rememberCancelledFiles = thePrefs.GetBool(EPref::RememberCancelledFiles);
    knownSettings.partiallyPurgeOldKnownFiles = thePrefs.GetBool(EPref::PartiallyPurgeOldKnownFiles);
    knownSettings.logFileSaving = CPreferenceStore::GetLogFileSaving();
    knownfiles = std::make_unique<CKnownFilesStore>(CPreferenceStore::GetFolderPath(OV_CONFIGDIR), knownSettings);
    serverlist = std::make_unique<CServerCatalog>(CPreferenceStore::GetFolderPath(OV_CONFIGDIR));
    serverconnect = std::make_unique<CServerConnect>();
    serverOutput = std::make_unique<CAppServerOutput>();
    serverconnect->SetOutput(serverOutput.get());
    searchlist = std::make_unique<CSearchResults>(CPreferenceStore::GetFolderPath(OV_CONFIGDIR));
    ed2kSearch = std::make_unique<CEd2kSearch>();
    sharedfiles = std::make_unique<CSharedFileIndex>(*knownfiles, SharedFolderSettings::FromPreferences());
    knownfiles->SetSharedFileIndex(sharedfiles.get());
    // Finished and verified downloads go to these two.
    DownloadServices().knownFiles = knownfiles.get();
    DownloadServices().sharedFiles = sharedfiles.get();
    listensocket = std::make_unique<CListenSocket>();
    clientudp = std::make_unique<CClientUDPSocket>();
    statisticsSources = std::make_unique<CAppStatisticsSources>(*this);
    CPreferenceStore::SetStatisticsSources(statisticsSources.get());
    statisticsPage = std::make_unique<CStatisticsPage>(*statisticsSources);
    statisticsPage->BuildTree();
    CPreferenceStore::SetStatisticsView(statisticsPage.get());
    clientcredits = std::make_unique<CClientCreditsList>(CPreferenceStore::GetFolderPath(OV_CONFIGDIR));
    clientcredits->SetServerIdentitySource(
        [this]
        {
            return serverconnect ? SServerIdentity{serverconnect->GetClientID(), serverconnect->GetLocalIP()}
                                 : SServerIdentity{};
        });

    // The downloads load in the main dialog's start-up, with the listen socket.
    downloadList = std::make_unique<CAppDownloadList>();
    DownloadServices().view = downloadList.get();
    downloadqueue = std::make_unique<CDownloadQueue>();
    DownloadServices().downloadQueue = downloadqueue.get();
    // A download's active time counts while a network is connected, as it is now.
    DownloadServices().isConnected = [this] { return IsConnected(); };
    partFileConvert = std::make_unique<CPartFileConvert>();
    previewApps = std::make_unique<CPreviewApps>();
    DownloadServices().previewApps = previewApps.get();
    webServices = std::make_unique<CWebServices>();
    // A download's sources from Kademlia: one file lookup at a time, which it names by its search ID.
    DownloadServices().isKadSearchRunning = [this](CPartFile& file)
    {
        return file.GetKadFileSearchID() != 0 && kademlia->GetEngine().IsRunning() &&
               kademlia->GetEngine().GetSearchManager().IsSearching(file.GetKadFileSearchID());
    };
    DownloadServices().startKadSearch = [this](CPartFile& file) -> uint32_t
    {
        if (!kademlia->GetEngine().IsRunning())
            return 0;
        Kademlia::CSearch* search = kademlia->GetEngine().GetSearchManager().PrepareLookup(
            Kademlia::CSearch::FILE, true, Kademlia::CKadUInt128(file.GetFileHash().data()));
        if (!search)
            return 0;
        search->SetGUIName(file.GetFileName());
        return search->GetSearchID();
    };
    DownloadServices().stopKadSearch = [this](CPartFile& file)
    {
        if (kademlia->GetEngine().IsRunning())
            kademlia->GetEngine().GetSearchManager().StopSearch(file.GetKadFileSearchID(), true);
    };
    uploadqueue = std::make_unique<CUploadQueue>();

    // The main timer is the upload queue's: it is made with the queue and deleted with it.
    timerSteps = std::make_unique<CAppTimerSteps>(*this);
    mainTimer = std::make_unique<CMainTimer>(*timerSteps);
    mainTimer->Start();
    scheduler = std::make_unique<CScheduleTable>(CPreferenceStore::GetConfigFile(), downloadqueue.get());
    ipfilter = std::make_unique<CIPFilterTable>(CPreferenceStore::GetFolderPath(OV_CONFIGDIR));
    webHost = std::make_unique<CAppWebHost>(*this);
    webserver = std::make_unique<CWebServer>();
    webserver->SetHost(webHost.get());
    webserver->LoadListSettings(CPreferenceStore::GetConfigFile());
    mvserver = std::make_unique<CMVServer>();
    peercache = std::make_unique<CPeerCacheLocator>();
    DownloadServices().addFinishedDownload = [this](const CKnownFile& file)
    {
        if (mvserver)
            mvserver->AddFinishedFile(file);
    };
}

uint32_t CovrixApp::GetUploadRate() const
{
    return uploadqueue ? uploadqueue->GetUploadRate() : 0;
}

uint32_t CovrixApp::GetDownloadRate() const
{
    return downloadqueue ? downloadqueue->GetDownloadRate() : 0;
}

QString CovrixApp::GetFileNameByHash(const uint8_t* hash) const
{
    const CKnownFile* file = nullptr;
    if (sharedfiles)
        file = sharedfiles->FindFileByHash(hash);
    if (!file && downloadqueue)
        file = downloadqueue->FindFileByHash(hash);
    if (!file && knownfiles)
    {
        FileHash key;
        std::copy_n(hash, key.size(), key.begin());
        file = knownfiles->FindByHash(key);
    }
    return file ? file->GetFileName() : QString();
}

uint32_t CovrixApp::GetWaitingUserCount() const
{
    return uploadqueue ? uploadqueue->GetWaitingUserCount() : 0;
}

void CovrixApp::UpdateOnlineSignature()
{
    if (!thePrefs.GetBool(EPref::OnlineSignature))
        return;
    // Neither a server connection nor Kademlia exists yet: the first line says "not connected".
    QByteArray text = "0\n";
    text +=
        QString::asprintf("%.1f|%.1f|%u", GetDownloadRate() / 1024.0, GetUploadRate() / 1024.0, GetWaitingUserCount())
            .toLatin1();

    const QString path = QDir(CPreferenceStore::GetFolderPath(OV_CONFIGBASEDIR)).filePath(ONLINE_SIGNATURE_FILE);
    WriteStateFile(path, text, LoadResourceString(STRING_FAILED_TO_SAVE) + QLatin1Char(' ') + ONLINE_SIGNATURE_FILE);
}
