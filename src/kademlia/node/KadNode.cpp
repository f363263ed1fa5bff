#include "kademlia/node/KadNode.h"

#include "kademlia/node/KadClock.h"

namespace Kademlia
{
CKadNode::CKadNode(std::unique_ptr<IKadNodeContext> nodeContext) : context(std::move(nodeContext)), engine(*context, udpFirewallTester),
      udpFirewallTester(context->GetClock(), engine)
{
}
} // namespace Kademlia
