#include "kademlia/routing/RoutingTable.h"

#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/routing/Contact.h"

#include <algorithm>

namespace Kademlia
{
CRoutingTable::CRoutingTable(CKadEngine& kadEngine, const IKadNodeContext& nodeContext, const CKadUInt128& id,
                             QString file)
    : engine(kadEngine), context(nodeContext), ownID(id), fileName(std::move(file))
{
}

CRoutingTable::~CRoutingTable() = default;

time_t CRoutingTable::Now() const
{
    return context.GetClock().GetTime();
}

bool CRoutingTable::LogFilteredIPs() const
{
    return context.GetLogFilteredIPs();
}

uint32_t CRoutingTable::GetPublicIP() const
{
    return context.GetPublicIP();
}

void CRoutingTable::Park(std::unique_ptr<CContact> contact)
{
    parked.push_back(std::move(contact));
}

void CRoutingTable::Discard(std::unique_ptr<CContact> contact)
{
    if (contact && contact->InUse())
        Park(std::move(contact));
}

void CRoutingTable::FreeReleasedContacts()
{
    std::erase_if(parked, [](const std::unique_ptr<CContact>& contact) { return !contact->InUse(); });
}
} // namespace Kademlia
