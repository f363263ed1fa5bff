/*
 * Maps the steps of the main timer's tick onto the services that the application object holds.
 * Many of those services sit behind pointers that may be empty, so a step tests its pointer first
 * and passes over a service that is absent. Statistics, settings and the performance log are
 * reached through shared objects instead. The caller decides the order of the steps; inside a step
 * the order matters mainly for Kademlia, the server connection and the search for ping hosts,
 * where a later call depends on what an earlier one left behind.
 */
#include "app/AppTimerSteps.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "app/AppThrottlerSources.h"
#include "app/PerfLog.h"
#include "services/ScheduleTable.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "web/mobile/MVServer.h"
#include "web/server/WebServer.h"
#include "servers/connection/ServerConnect.h"
#include "files/queue/DownloadQueue.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/speed/LastCommonRouteFinder.h"
#include "peers/upload/UploadQueue.h"
#include "servers/catalog/ServerCatalog.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"

bool CAppTimerSteps::IsRunning() const
{
    return app.IsRunning();
}

void CAppTimerSteps::HandleLogQueues()
{
    app.HandleDebugLogQueue();
    app.HandleLogQueues();
}

uint32_t CAppTimerSteps::GetUploadRate() const
{
    return app.GetUploadRate();
}

uint32_t CAppTimerSteps::GetDownloadRate() const
{
    return app.GetDownloadRate();
}

void CAppTimerSteps::ProcessUploadQueue()
{
    if (app.uploadqueue)
        app.uploadqueue->Process();
}

void CAppTimerSteps::RecalculateUploadRates()
{
    if (app.uploadqueue)
        app.uploadqueue->RecalculateRates();
}

void CAppTimerSteps::RefreshBestWaitingScore()
{
    if (app.uploadqueue)
        app.uploadqueue->RefreshBestWaitingScore();
}

// The two tests are independent: the throttler's copy is refreshed even when there is no route
// finder to take the settings.
void CAppTimerSteps::SetSpeedSenseSettings(const SSpeedSenseSettings& settings)
{
    if (app.lastCommonRouteFinder)
        app.lastCommonRouteFinder->ApplySpeedSenseSettings(settings);
    // The throttler's thread reads the upload setting through this copy.
    if (app.throttlerSources)
        app.throttlerSources->Refresh();
}

namespace
{
// The registry's main dialog is always the program's own.
CovrixDlg* MainDialog(const CovrixApp& app)
{
    // The cast is not checked at run time, so it holds only while the registry's pointer really
    // refers to a CovrixDlg. A null pointer stays null, and the callers test for that.
    return static_cast<CovrixDlg*>(app.ovrixdlg);
}
} // namespace

void CAppTimerSteps::RefreshPerSecond()
{
    if (CovrixDlg* dialog = MainDialog(app))
        dialog->RefreshPerSecond();
}

bool CAppTimerSteps::ShowsRatesPerSecond() const
{
    const CovrixDlg* dialog = MainDialog(app);
    // Without a dialog the answer is false, the same as from a dialog that does not show the
    // rates.
    return dialog && dialog->ShowsRatesPerSecond();
}

void CAppTimerSteps::RefreshTransferRates()
{
    if (CovrixDlg* dialog = MainDialog(app))
        dialog->RefreshTransferRatesFromTimer();
}

void CAppTimerSteps::SetSpeedSensePingHosts()
{
    // Hosts are gathered only on request, so most of the work is skipped once the route finder has
    // enough.
    if (!app.lastCommonRouteFinder || !app.lastCommonRouteFinder->NeedsMoreHosts())
        return;
    // Clients come first. The server list is the fallback, used when there is no client list or
    // when it reports that it could not supply hosts.
    if (app.clientlist && app.clientlist->GiveSpeedSenseHosts())
        return;
    if (app.serverlist)
        app.serverlist->GiveServersForTraceRoute();
}

void CAppTimerSteps::ProcessDownloadQueue()
{
    if (app.downloadqueue)
        app.downloadqueue->Process();
}

void CAppTimerSteps::SearchClipboard()
{
    app.SearchClipboard();
}

void CAppTimerSteps::CompOverheadRates()
{
    theStats.CompUpOverheadRate();
    theStats.CompDownOverheadRate();
}

void CAppTimerSteps::LogPerformanceSamples()
{
    thePerfLog.LogSamples();
}

void CAppTimerSteps::UpdateConnectionStats(float upKBytes, float downKBytes)
{
    theStats.UpdateConnectionStats(upKBytes, downKBytes);
}

void CAppTimerSteps::TrimStatisticsAverages()
{
    // The setting is read again on each call, so a changed averaging time takes effect without a
    // restart.
    theStats.RecordRateSamples(static_cast<uint32_t>(thePrefs.GetInt(EPref::StatsAverageMinutes)));
}

void CAppTimerSteps::UpdateOnlineSignature()
{
    app.UpdateOnlineSignature();
}

void CAppTimerSteps::UpdateMaxMeasuredUploadRate(float upKBytes)
{
    // The cast drops the fraction: a measured 57.9 is handed on as 57.
    CPreferenceStore::UpdateMaxUploadRate(static_cast<int>(upKBytes));
}

void CAppTimerSteps::PreventStandBy()
{
    app.ResetStandByIdleTimer();
}

void CAppTimerSteps::SaveStatistics()
{
    CPreferenceStore::SaveStats();
}

// Can be called on a steady beat, because the decision whether a save is due lies with the
// services. The server list has no such call here; its regular work is run instead.
void CAppTimerSteps::SaveWhenDue()
{
    if (app.clientcredits)
        app.clientcredits->SaveIfDue();
    if (app.knownfiles)
        app.knownfiles->SaveIfDue();
    if (app.friendlist)
        app.friendlist->SaveIfDue();
    if (app.serverlist)
        app.serverlist->Process();
}

void CAppTimerSteps::UpdateListenSocketStats()
{
    if (app.listensocket)
        app.listensocket->SampleConnectionStats();
}

void CAppTimerSteps::CheckListenSocketConnections()
{
    if (app.listensocket)
        app.listensocket->Process();
}

void CAppTimerSteps::ProcessClientList()
{
    if (app.clientlist)
        app.clientlist->Process();
}

void CAppTimerSteps::ProcessSharedFiles()
{
    if (app.sharedfiles)
        app.sharedfiles->Process();
}

void CAppTimerSteps::ProcessKademlia()
{
    if (!app.kademlia)
        return;
    Kademlia::CKadEngine& kad = app.kademlia->GetEngine();
    // A lost connection stops the engine before its regular work, so Process below already sees it
    // stopped. Process is called in either case, running or not.
    if (kad.IsRunning() && kad.GetPrefs()->HasLostConnection())
        kad.Stop();
    kad.Process();
    // Read after Process, so that the state observed includes what this pass has changed.
    const bool connected = kad.IsRunning() && kad.IsConnected();
    // A buddy counts only together with a Kad connection: if the client list still reports one
    // while Kad is down, false is observed.
    kademliaStateLog.Observe(
        {connected, kad.IsFirewalled(),
         connected && app.clientlist && app.clientlist->GetBuddyStatus() == CClientList::BUDDY_CONNECTED});
}

void CAppTimerSteps::RetryServerConnect()
{
    CServerConnect* connection = app.serverconnect.get();
    if (!connection)
        return;
    // Goes first, so the tests below see the state that the retry check leaves.
    connection->CheckRetryTimer();
    // An attempt at a single chosen server is not moved on to another one; only a search through
    // several servers advances here.
    if (connection->IsConnecting() && !connection->IsSingleConnect())
        connection->TryNextConnection();
}

void CAppTimerSteps::CheckServerConnectTimeout()
{
    if (app.serverconnect)
        app.serverconnect->CheckForTimeout();
}

void CAppTimerSteps::CheckSchedule()
{
    if (app.scheduler)
        app.scheduler->Check(false);
}

void CAppTimerSteps::KeepServerAlive()
{
    if (app.serverconnect)
        app.serverconnect->KeepConnectionAlive();
}

bool CAppTimerSteps::IsStatisticsWindowShown() const
{
    return CPreferenceStore::View().IsShown();
}

void CAppTimerSteps::RefreshStatisticsTree()
{
    CPreferenceStore::View().RefreshTreeTexts(false);
}

// The two receivers are handed the rates in opposite order. With 12 up and 300 down the graph gets
// (12, 300) and the web server (300, 12). Without a listen socket the connection count is 0.
void CAppTimerSteps::AddStatisticsGraphPoint(float upKBytes, float downKBytes)
{
    CPreferenceStore::View().AddGraphPoints(upKBytes, downKBytes);
    // The web interface's graphs take their points when the statistics window takes its own.
    if (app.webserver)
        app.webserver->AddStatsPoint(downKBytes, upKBytes,
                                     app.listensocket ? app.listensocket->GetActiveConnections() : 0);
}

void CAppTimerSteps::UpdateWebSessions()
{
    // The server object may exist while the web interface is switched off, so the setting is
    // tested as well.
    if (app.webserver && thePrefs.GetBool(EPref::WebEnabled))
        app.webserver->UpdateSessionCount();
}

void CAppTimerSteps::ProcessMobileServer()
{
    if (app.mvserver)
        app.mvserver->Process();
}
