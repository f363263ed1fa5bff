#include "kademlia/node/KadUDPFirewallTester.h"

#include "core/log/Log.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/utils/KadAddress.h"

namespace Kademlia
{
CKadUDPFirewallTester::CKadUDPFirewallTester(const IKadClock& nodeClock, const CKadEngine& kadEngine)
    : clock(nodeClock), engine(kadEngine)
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
    // The lookup that finds nodes to ask is not part of the node yet; the test's clock starts all the same.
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
    usedClients.clear();
    if (CKadPrefs* prefs = engine.GetPrefs())
        prefs->FindExternKadPort(true);
}

void CKadUDPFirewallTester::ProcessCheckResult(bool succeeded, bool cancelled, uint32_t ip, uint16_t port)
{
    auto used = usedClients.begin();
    while (used != usedClients.end() && used->first != ip)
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
    if (used->second)
        return;
    used->second = true;
    if (checksFinished >= 2)
        return;
    if (checksRunning > 0)
        --checksRunning;
    if (cancelled)
    {
        WriteDebugLogWarning("Kad UDP firewalltest from %s cancelled", KadIPToString(ip));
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
        return;
    }
    WriteDebugLogWarning("Kad UDP firewalltest from %s result: Firewalled, continue testing", KadIPToString(ip));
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
}
} // namespace Kademlia
