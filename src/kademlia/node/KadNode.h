#pragma once

#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadUDPFirewallTester.h"

#include <memory>

namespace Kademlia
{
// One Kademlia node with everything that belongs to it: its surroundings, the engine with its parts and the
// firewall tests. Nothing of a node is process-wide, so that many can run side by side in one process; the
// program runs one, owned by the application object.
class CKadNode final
{
public:
    explicit CKadNode(std::unique_ptr<IKadNodeContext> nodeContext);
    CKadNode(const CKadNode&) = delete;
    CKadNode& operator=(const CKadNode&) = delete;

    const IKadNodeContext& GetContext() const { return *context; }
    CKadEngine& GetEngine() { return engine; }
    const CKadEngine& GetEngine() const { return engine; }
    CKadUDPFirewallTester& GetUDPFirewallTester() { return udpFirewallTester; }
    const CKadUDPFirewallTester& GetUDPFirewallTester() const { return udpFirewallTester; }

private:
    std::unique_ptr<IKadNodeContext> context;
    // The engine resets the tester when it stops, also in its destructor: the tester must outlive it.
    CKadUDPFirewallTester udpFirewallTester;
    CKadEngine engine;
};
} // namespace Kademlia
