#pragma once

namespace Kademlia
{
// Whether Kademlia's datagram port can be reached from outside. Until the engine runs nothing was tested:
// the port counts as firewalled and no result exists.
class CKadUDPFirewallTester final
{
public:
    CKadUDPFirewallTester() = delete;

    // With lastStateWhileTesting, a test in progress answers with the last known state.
    static bool IsUDPFirewalled(bool /*lastStateWhileTesting*/) { return true; }
    // Whether a test has given a result.
    static bool IsVerified() { return false; }
};
} // namespace Kademlia
