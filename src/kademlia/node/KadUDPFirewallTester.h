#pragma once

namespace Kademlia
{
// Whether the node's datagram port can be reached from outside. Until the test runs nothing was tested: the port
// counts as firewalled and no result exists.
class CKadUDPFirewallTester final
{
public:
    // With lastStateWhileTesting, a test in progress answers with the last known state.
    bool IsUDPFirewalled(bool /*lastStateWhileTesting*/) const { return true; }
    // Whether a test has given a result.
    bool IsVerified() const { return false; }
};
} // namespace Kademlia
