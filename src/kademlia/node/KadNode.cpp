#include "kademlia/node/KadNode.h"

namespace Kademlia
{
CKadNode::CKadNode(std::unique_ptr<IKadNodeContext> nodeContext) : context(std::move(nodeContext)), engine(*context, udpFirewallTester) {}
} // namespace Kademlia
