/*
 * Gives the zones and bins of one node their clock, public address and view, and takes in contacts
 * that lost their place. Discard takes such a contact off the view, then frees or parks it.
 * FreeReleasedContacts later frees the parked ones whose in-use count fell to 0.
 */
#include "kademlia/routing/RoutingTable.h"

#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/Contact.h"

#include <QtEndian>

#include <algorithm>

namespace Kademlia
{
CRoutingTable::CRoutingTable(CKadEngine& kadEngine, const IKadNodeContext& nodeContext, const CKadUInt128& id,
                             QString file)
    : engine(kadEngine), context(nodeContext), ownID(id), fileName(std::move(file))
{
}

// Defined here because freeing the parked contacts needs the complete CContact type.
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

bool CRoutingTable::IsOwnAddress(uint32_t ip) const
{
    const CKadPrefs* prefs = engine.GetPrefs();
    // The client side's address is in network order and is swapped before comparing.
    return (prefs && prefs->GetIPAddress() == ip) || qFromBigEndian(context.GetPublicIP()) == ip;
}

void CRoutingTable::Park(std::unique_ptr<CContact> contact)
{
    parked.push_back(std::move(contact));
}

void CRoutingTable::Discard(std::unique_ptr<CContact> contact)
{
    if (!contact)
        return;
    UnshowContact(*contact);
    // A contact that is not parked is freed when the parameter goes out of scope.
    if (contact->InUse())
        Park(std::move(contact));
}

void CRoutingTable::ShowContact(CContact& contact) const
{
    if (!contact.IsShown())
        contact.SetShown(engine.GetView().AddContact(contact));
}

void CRoutingTable::UnshowContact(CContact& contact) const
{
    if (!contact.IsShown())
        return;
    contact.SetShown(false);
    engine.GetView().RemoveContact(contact);
}

void CRoutingTable::ContactChanged(const CContact& contact) const
{
    if (contact.IsShown())
        engine.GetView().UpdateContactItem(contact);
}

void CRoutingTable::FreeReleasedContacts()
{
    std::erase_if(parked, [](const std::unique_ptr<CContact>& contact) { return !contact->InUse(); });
}
} // namespace Kademlia
