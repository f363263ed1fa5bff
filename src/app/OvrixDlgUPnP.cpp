/*
 * Runs the UPnP port mapping: it starts a discovery, waits for the result as a posted event and
 * limits the wait with a timer. RequestUPnPMappings begins a run, and OnUPnPResult either moves on
 * to the next implementation or ends the run. RecheckUPnPMappings refreshes mappings outside such
 * a run. Connecting may be deferred until the result is in, so OnUPnPResult also starts the
 * networks.
 */
#include "app/OvrixDlg.h"

#include "app/OvrixApp.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "platform/Clock.h"
#include "services/upnp/UPnPImpl.h"
#include "services/upnp/UPnPImplList.h"

#include <QCoreApplication>

namespace
{
constexpr uint32_t STRING_UPNP_TRYING = 1521;
constexpr uint32_t STRING_UPNP_FAILED = 1522;
constexpr uint32_t STRING_UPNP_SUCCEEDED = 1523;
} // namespace

bool CovrixDlg::event(QEvent* event)
{
    // The type test comes first because it is what makes the static_cast below valid.
    if (event->type() == CUPnPResultEvent::EventType())
    {
        const auto* result = static_cast<const CUPnPResultEvent*>(event);
        if (result->message == UM_UPNP_RESULT)
            OnUPnPResult(result->wParam, result->lParam);
        return true;
    }
    return QObject::event(event);
}

// With reset a new run starts at the preferred implementation; without it, the run goes on with
// the current one. A port of 0 means the port from the preferences.
void CovrixDlg::RequestUPnPMappings(bool reset, uint16_t tcpPort, uint16_t udpPort)
{
    UPnPImplList* list = UPnPImplList::Instance();
    // Only a new run is refused while the timer is pending. OnUPnPResult calls without reset in
    // the middle of a run, and that call must get through.
    if (!list || (reset && IsUPnPTimerPending()))
        return;
    if (reset)
    {
        list->ResetToPreferred();
        WriteLog(LoadResourceString(STRING_UPNP_TRYING));
    }
    CUPnPImpl* current = list->Current();
    try
    {
        if (current->IsReady())
        {
            // The target is set before discovery starts, so that the result has somewhere to go.
            current->SetResultTarget(this, UM_UPNP_RESULT);
            // Started only once per run, so a single timeout covers all the implementations tried
            // in it.
            if (reset)
                StartUPnPTimer(UPNP_MAPPING_TIMEOUT_MS);
            // The web port is passed only if both the web server and its UPnP option are on;
            // otherwise it is 0.
            const uint16_t webPort = thePrefs.GetBool(EPref::WebWebUseUPnP) && thePrefs.GetBool(EPref::WebEnabled)
                                         ? uint16_t(thePrefs.GetInt(EPref::WebPort))
                                         : 0;
            current->StartDiscovery(tcpPort != 0 ? tcpPort : uint16_t(thePrefs.GetInt(EPref::Port)),
                                    udpPort != 0 ? udpPort : uint16_t(thePrefs.GetInt(EPref::UDPPort)), webPort);
        }
        else
            QCoreApplication::postEvent(this, new CUPnPResultEvent(UM_UPNP_RESULT, 1, 0));
    }
    catch (const CUPnPImpl::UPnPError&)
    {
        // UPnP cannot be used here: the run's timer, if any, reports it.
    }
}

bool CovrixDlg::RecheckUPnPMappings(bool wantResult)
{
    UPnPImplList* list = UPnPImplList::Instance();
    // A pending timer means that a run or recheck is still waiting for its result.
    if (!thePrefs.GetBool(EPref::UPnPEnableUPnP) || !list || IsUPnPTimerPending())
        return false;
    CUPnPImpl* current = list->Current();
    try
    {
        if (!current->IsReady())
        {
            WriteDebugLogWarning("RefreshUPnP, implementation not ready");
            return false;
        }
        if (wantResult)
            current->SetResultTarget(this, UM_UPNP_RESULT);
        if (current->RefreshMappings() && wantResult)
        {
            StartUPnPTimer(UPNP_RECHECK_TIMEOUT_MS);
            return true;
        }
        // Reached when no result is wanted or the refresh did not start. Clearing the target keeps
        // a late result from being taken for an answer.
        current->SetResultTarget(nullptr, 0);
    }
    catch (const CUPnPImpl::UPnPError&)
    {
    }
    return false;
}

// The first value is 0 for success, 1 for a failed implementation and 2 for the timeout.
void CovrixDlg::OnUPnPResult(int wParam, int lParam)
{
    UPnPImplList* list = UPnPImplList::Instance();
    if (!list)
        return;
    if (wParam == 1 && lParam == 0)
    {
        // Only a plain failure tries the next implementation. The return leaves the timer running,
        // since the run is not over.
        if (list->SwitchToNext())
        {
            RequestUPnPMappings(false, 0, 0);
            return;
        }
        WriteDebugLog("No more available UPnP implementations left");
    }
    KillUPnPTimer();
    // A deferred connection is made whether the mapping worked or not.
    if (theApp.IsRunning() && connectDeferredForUPnP)
        ConnectNetworks();
    // A nonzero second value ends the run without a message and without storing the
    // implementation.
    if (lParam != 0)
        return;
    CUPnPImpl* current = list->Current();
    if (wParam != 0)
        WriteLogWarning(LoadResourceString(STRING_UPNP_FAILED));
    else
    {
        CPreferenceStore::SetValue(EPref::UPnPLastWorkingImplementation, current->GetImplementationID());
        WriteLog(FormatPrintf(LoadResourceString(STRING_UPNP_SUCCEEDED), unsigned(current->GetTCPPort()),
                              unsigned(current->GetUDPPort())));
    }
}

void CovrixDlg::StartUPnPTimer(uint64_t milliseconds)
{
    upnpTimeoutDue = CClock::GetTickCount64() + milliseconds;
    upnpClockTimer.start();
}

void CovrixDlg::KillUPnPTimer()
{
    upnpTimeoutDue = 0;
    upnpClockTimer.stop();
}

void CovrixDlg::CheckUPnPTimer()
{
    if (IsUPnPTimerPending() && CClock::GetTickCount64() >= upnpTimeoutDue)
    {
        // Only the clock stops here. The due time stays set until OnUPnPResult handles the posted
        // event and clears it.
        upnpClockTimer.stop();
        UPnPTimeoutTimerProc();
    }
}

// The event is posted, so the result is handled later from the event loop. Its first value of 2
// ends the run without trying another implementation.
void CovrixDlg::UPnPTimeoutTimerProc()
{
    // The result handler kills the timer.
    QCoreApplication::postEvent(this, new CUPnPResultEvent(UM_UPNP_RESULT, 2, 0));
}

void CovrixDlg::CloseUPnP()
{
    UPnPImplList* list = UPnPImplList::Instance();
    if (!list)
        return;
    CUPnPImpl* current = list->Current();
    // The search is stopped before the ports are deleted, so that it does not go on working while
    // they are removed.
    current->StopAsyncFind();
    if (thePrefs.GetBool(EPref::UPnPCloseUPnPOnExit))
        current->DeletePorts();
}
