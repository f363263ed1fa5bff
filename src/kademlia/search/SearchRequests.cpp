#include "kademlia/search/Search.h"

#include "kademlia/node/KadClientSearcher.h"
#include "kademlia/routing/Contact.h"

#include <QtEndian>

namespace Kademlia
{
// The request of each kind to a node near the target, and what the answers of the searching kinds give.
// Node lookups send nothing more; a special node lookup has found the node it looks for when the distance is 0.
void CSearch::StorePacket(CContact& contact, const CKadUInt128& distance)
{
    if (closestDistanceFound == 0u || distance < closestDistanceFound)
        closestDistanceFound = distance;
    switch (type)
    {
    case NODESPECIAL:
        if (distance == 0u)
        {
            if (CKadClientSearcher* waiting = requester)
            {
                requester = nullptr;
                waiting->KadSearchIPByNodeIDResult(CKadClientSearcher::FOUND, qToBigEndian(contact.GetIPAddress()),
                                                   contact.GetTCPPort());
            }
            PrepareToStop();
        }
        break;
    default:
        break;
    }
}

void CSearch::ProcessResult(const CKadUInt128& /*answer*/, TagList& info)
{
    info.clear();
}
} // namespace Kademlia
