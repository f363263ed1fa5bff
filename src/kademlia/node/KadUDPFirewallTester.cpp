#include "kademlia/node/KadUDPFirewallTester.h"

#include "core/log/Log.h"
#include "kademlia/node/KadClientSide.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/utils/KadAddress.h"

#include <algorithm>

namespace Kademlia
{
CKadUDPFirewallTester::CKadUDPFirewallTester(const IKadNodeContext& nodeContext, CKadEngine& kadEngine)
    : context(nodeContext), clock(nodeContext.GetClock()), engine(kadEngine)
{
}

bool CKadUDPFirewallTester::IsUDPFirewalled(bool lastStateIfTesting)
{
    if (timedOut && checksFinished < 2)
        return true;
    if (checksFinished < 2 && !firewalled && engine.IsFirewalled() && testStart != 0 && !verified &&
        clock.GetTickCount() - testStart > TEST_TIMEOUT_MS)
    {
        WriteDebugLogWarning("Firewall UDP Tester: Timeout: Setting UDP status to firewalled after beeing unable to "
                             "get results for 6 minutes");
        timedOut = true;
        return true;
    }
    if (lastStateIfTesting && checksFinished < 2)
        return lastState;
    return firewalled;
}

void CKadUDPFirewallTester::Connected()
{
    if (nodeLookupStarted || checksFinished >= 2)
        return;
    engine.GetSearchManager().FindNodeFWCheckUDP();
    nodeLookupStarted = true;
    testStart = clock.GetTickCount();
    timedOut = false;
}

void CKadUDPFirewallTester::ReCheckFirewallUDP()
{
    checksRunning = 0;
    checksFinished = 0;
    lastSuccess = 0;
    testStart = clock.GetTickCount();
    lastState = firewalled;
    timedOut = false;
    engine.GetSearchManager().FindNodeFWCheckUDP();
    if (CKadPrefs* prefs = engine.GetPrefs())
        prefs->FindExternKadPort(true);
}

void CKadUDPFirewallTester::AddPossibleTestContact(const CKadUInt128& clientID, uint32_t ip, uint16_t udpPort,
                                                   uint16_t tcpPort, const CKadUInt128& target, uint8_t version,
                                                   KadUDPKeyPair udpKey, bool ipVerified)
{
    if (checksFinished >= 2)
        return;
    possibleContacts.emplace_back(clock, clientID, target, ip, udpPort, tcpPort, version, udpKey, ipVerified);
    QueryNextClient();
}

bool CKadUDPFirewallTester::IsUsable(const CContact& candidate) const
{
    const uint32_t ip = candidate.GetIPAddress();
    // A node that knows us already could reach our port in any case; our own address tells nothing either.
    if (candidate.GetVersion() < 6 || qToBigEndian(ip) == context.GetPublicIP() ||
        candidate.GetClientID() == engine.GetPrefs()->GetKadID())
        return false;
    if (std::any_of(usedClients.begin(), usedClients.end(),
                    [ip](const UsedClient_Struct& used) { return used.contact.GetIPAddress() == ip; }))
        return false;
    if (engine.GetRoutingZone()->GetContact(ip, 0, false))
        return false;
    return context.GetClientSide().RequestUDPFirewallCheck(candidate);
}

void CKadUDPFirewallTester::QueryNextClient()
{
    if (checksFinished >= 2 || checksRunning + checksFinished >= 2 || !engine.IsRunning() ||
        engine.GetPrefs()->FindExternKadPort(false))
        return;
    while (!possibleContacts.empty())
    {
        CContact candidate(possibleContacts.front());
        possibleContacts.pop_front();
        if (!IsUsable(candidate))
            continue;
        usedClients.push_front({candidate, false});
        ++checksRunning;
        return;
    }
}

void CKadUDPFirewallTester::EndTest()
{
    possibleContacts.clear();
    engine.GetSearchManager().CancelNodeFWCheckUDPSearch();
}

void CKadUDPFirewallTester::ProcessCheckResult(bool succeeded, bool cancelled, uint32_t ip, uint16_t port)
{
    auto used = usedClients.begin();
    while (used != usedClients.end() && used->contact.GetIPAddress() != ip)
        ++used;
    if (used == usedClients.end())
    {
        WriteDebugLogWarning("Unrequested UDPFWCheckResult from %s", KadIPToString(ip));
        return;
    }
    CKadPrefs* prefs = engine.GetPrefs();
    if (checksFinished >= 2 && !firewalled && verified && clock.GetTickCount() - lastSuccess < 10000 && prefs &&
        port == prefs->GetInternKadPort() && prefs->GetUseExternKadPort())
    {
        prefs->SetUseExternKadPort(false);
        WriteDebugLog("Corrected UDP firewall result: Using open internal (%u) instead open external port", port);
        return;
    }
    if (used->answered)
        return;
    used->answered = true;
    if (checksFinished >= 2)
        return;
    if (checksRunning > 0)
        --checksRunning;
    if (cancelled)
    {
        WriteDebugLogWarning("Kad UDP firewalltest from %s cancelled", KadIPToString(ip));
        QueryNextClient();
        return;
    }
    if (succeeded)
    {
        testStart = 0;
        firewalled = false;
        verified = true;
        timedOut = false;
        checksFinished = 2;
        checksRunning = 0;
        lastSuccess = clock.GetTickCount();
        EndTest();
        if (prefs && port == prefs->GetInternKadPort())
        {
            prefs->SetUseExternKadPort(false);
            WriteDebugLog("New KAD Firewallstate (UDP): Open, using intern port");
        }
        else if (prefs && port != 0 && port == prefs->GetExternalKadPort())
        {
            prefs->SetUseExternKadPort(true);
            WriteDebugLog("New KAD Firewallstate (UDP): Open, using extern port");
        }
        return;
    }
    if (++checksFinished >= 2)
    {
        testStart = 0;
        WriteDebugLog("New KAD Firewallstate (UDP): Firewalled");
        firewalled = true;
        verified = true;
        timedOut = false;
        EndTest();
        return;
    }
    WriteDebugLogWarning("Kad UDP firewalltest from %s result: Firewalled, continue testing", KadIPToString(ip));
    QueryNextClient();
}

void CKadUDPFirewallTester::Reset()
{
    firewalled = false;
    lastState = false;
    verified = false;
    checksRunning = 0;
    checksFinished = 0;
    timedOut = false;
    nodeLookupStarted = false;
    testStart = 0;
    lastSuccess = 0;
    usedClients.clear();
    EndTest();
    if (CKadPrefs* prefs = engine.GetPrefs())
        prefs->SetUseExternKadPort(true);
}
} // namespace Kademlia
