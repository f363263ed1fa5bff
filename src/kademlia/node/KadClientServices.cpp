#include "kademlia/node/KadClientServices.h"

#include "kademlia/node/KadNodeContext.h"

namespace Kademlia
{
IKadClientServices& IKadNodeContext::GetClientServices() const
{
    // Answers nothing and keeps nothing, so one serves every node without a client side.
    static IKadClientServices none;
    return none;
}
} // namespace Kademlia
