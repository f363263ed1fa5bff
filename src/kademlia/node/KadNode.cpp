/*
 * Hands the tester a reference to an engine that is constructed only after it.
 */
#include "kademlia/node/KadNode.h"

#include "kademlia/node/KadClock.h"

namespace Kademlia
{
CKadNode::CKadNode(std::unique_ptr<IKadNodeContext> nodeContext)
    : context(std::move(nodeContext)), udpFirewallTester(*context, engine), engine(*context, udpFirewallTester)
{
}
} // namespace Kademlia
