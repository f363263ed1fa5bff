/*
 * Holds the contacts of one leaf zone in a list whose front is the next to be probed, and keeps
 * the table-wide counts per address and per /24 in step with it. Contacts enter, leave and change
 * their address through methods that call AdjustGlobalTracking; changing an address directly on a
 * stored contact would leave the counts wrong. SetAlive moves a contact to the back once its node
 * was heard from. Queries hand out raw pointers while the bin keeps ownership.
 */
#include "kademlia/routing/RoutingBin.h"

#include "core/log/Log.h"
#include "core/net/NetworkHelpers.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingTable.h"
#include "kademlia/utils/KadAddress.h"

#include <QtEndian>

#include <cstdlib>

namespace Kademlia
{
namespace
{
// Clears the last octet of a host-order address: 0x01020304 becomes 0x01020300.
uint32_t Subnet(uint32_t ip)
{
    return ip & 0xFFFFFF00u;
}

bool IsLAN(uint32_t ip)
{
    // The helper takes network order, while contacts hold host order.
    return IsLANIP(qToBigEndian(ip));
}
} // namespace

CRoutingBin::CRoutingBin(CRoutingTable& routingTable) : table(routingTable) {}

CRoutingBin::~CRoutingBin()
{
    // The counts outlive the bin, so they are lowered here, before the list frees its contacts.
    for (const std::unique_ptr<CContact>& contact : entries)
    {
        table.UnshowContact(*contact);
        AdjustGlobalTracking(contact->GetIPAddress(), false);
    }
}

std::list<std::unique_ptr<CContact>>::iterator CRoutingBin::Find(const CContact* contact)
{
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->get() == contact)
            return it;
    return entries.end();
}

bool CRoutingBin::AddContact(std::unique_ptr<CContact>& contact)
{
    // One pass rules out a known ID and counts the entries in the same /24. With two of them here,
    // a third is refused unless it is a LAN address.
    uint32_t sameSubnets = 0;
    for (const std::unique_ptr<CContact>& entry : entries)
    {
        if (entry->GetClientID() == contact->GetClientID())
            return false;
        if (Subnet(entry->GetIPAddress()) == Subnet(contact->GetIPAddress()))
            ++sameSubnets;
    }
    if (!CheckGlobalIPLimits(contact->GetIPAddress(), contact->GetUDPPort(), true))
        return false;
    if (sameSubnets < MAX_CONTACTS_SUBNET_BIN || IsLAN(contact->GetIPAddress()))
    {
        // Tested before the counts are raised, so that a refused contact leaves no trace in them.
        if (entries.size() >= K)
            return false;
        AdjustGlobalTracking(contact->GetIPAddress(), true);
        entries.push_back(std::move(contact));
        table.ShowContact(*entries.back());
        return true;
    }
    if (table.LogFilteredIPs())
        WriteDebugLog("Ignored kad contact (IP=%s:%u) - too many contacts with the same subnet in RoutingBin",
                      KadIPToString(contact->GetIPAddress()), contact->GetUDPPort());
    return false;
}

std::unique_ptr<CContact> CRoutingBin::RemoveContact(CContact* contact, bool keepTracking)
{
    const auto it = Find(contact);
    // A contact this bin does not hold gives null and leaves counts and view untouched.
    if (it == entries.end())
        return nullptr;
    if (!keepTracking)
        AdjustGlobalTracking(contact->GetIPAddress(), false);
    table.UnshowContact(*contact);
    // Moved out first, as erasing the list entry would otherwise free the contact.
    std::unique_ptr<CContact> owned = std::move(*it);
    entries.erase(it);
    return owned;
}

std::vector<std::unique_ptr<CContact>> CRoutingBin::TakeContacts()
{
    std::vector<std::unique_ptr<CContact>> taken;
    for (std::unique_ptr<CContact>& contact : entries)
    {
        // Another bin's AddContact refuses an address that is still counted, so the counts must
        // drop before the contacts are handed on. The view is not told: the contacts stay marked
        // as shown and are not added to it twice.
        AdjustGlobalTracking(contact->GetIPAddress(), false);
        taken.push_back(std::move(contact));
    }
    entries.clear();
    return taken;
}

void CRoutingBin::PushToBottom(CContact* contact)
{
    const auto it = Find(contact);
    if (it != entries.end())
        entries.splice(entries.end(), entries, it);
}

void CRoutingBin::SetAlive(CContact* contact)
{
    // Matched by ID, so the argument may be another object for the same node. An unknown ID
    // changes nothing.
    CContact* stored = GetContact(contact->GetClientID());
    if (!stored)
        return;
    stored->UpdateType();
    PushToBottom(stored);
    table.ContactChanged(*stored);
}

CContact* CRoutingBin::GetContact(const CKadUInt128& id) const
{
    for (const std::unique_ptr<CContact>& contact : entries)
        if (contact->GetClientID() == id)
            return contact.get();
    return nullptr;
}

CContact* CRoutingBin::GetContact(uint32_t ip, uint16_t port, bool tcpPort) const
{
    for (const std::unique_ptr<CContact>& contact : entries)
    {
        if (contact->GetIPAddress() != ip)
            continue;
        const uint16_t contactPort = tcpPort ? contact->GetTCPPort() : contact->GetUDPPort();
        if (port == 0 || contactPort == port)
            return contact.get();
    }
    return nullptr;
}

CContact* CRoutingBin::GetOldest() const
{
    return entries.empty() ? nullptr : entries.front().get();
}

CContact* CRoutingBin::GetRandomContact(uint32_t maxType, uint32_t minKadVersion) const
{
    if (entries.empty())
        return nullptr;
    // Starts at a random position and takes the first fitting contact from there on. If none
    // follows, the last fitting one before it is used: with start 7 and fits at 2 and 5, the
    // contact at 5 is returned.
    const size_t start = size_t(std::rand() & 0xFFFF) % entries.size();
    CContact* lastFit = nullptr;
    size_t index = 0;
    for (const std::unique_ptr<CContact>& contact : entries)
    {
        if (contact->GetType() <= maxType && contact->GetVersion() >= minKadVersion)
        {
            if (index >= start)
                return contact.get();
            lastFit = contact.get();
        }
        ++index;
    }
    return lastFit;
}

void CRoutingBin::GetClosestTo(uint32_t maxType, const CKadUInt128& target, uint32_t maxRequired, ContactMap& result,
                               bool emptyFirst, bool inUse) const
{
    // Clearing the map does not lower any in-use count, so contacts held through an earlier result
    // must be released by the caller beforehand.
    if (emptyFirst)
        result.clear();
    if (entries.empty() || maxRequired == 0)
        return;
    for (const std::unique_ptr<CContact>& contact : entries)
    {
        if (contact->GetType() > maxType || !contact->IsIpVerified())
            continue;
        CKadUInt128 distance = contact->GetClientID();
        // The XOR distance is the map key, which keeps the nearest contact first: ID 5 and target
        // 6 give distance 3.
        distance.Xor(target);
        // A contact already in the map under this key is not held twice.
        if (result.emplace(distance, contact.get()).second && inUse)
            contact->IncUse();
    }
    // The list is not sorted by distance, so all fitting contacts go in first and the farthest are
    // cut afterwards. With maxRequired 2 and distances 9, 3 and 5, the one at 9 goes. Its in-use
    // count is lowered again, since the caller never sees it and could not release it.
    while (result.size() > maxRequired)
    {
        auto farthest = std::prev(result.end());
        if (inUse)
            farthest->second->DecUse();
        result.erase(farthest);
    }
}

void CRoutingBin::GetEntries(ContactArray& result, bool emptyFirst) const
{
    if (emptyFirst)
        result.clear();
    for (const std::unique_ptr<CContact>& contact : entries)
        result.push_back(contact.get());
}

void CRoutingBin::GetNumContacts(uint32_t& inRange, uint32_t& below, uint8_t minVersion) const
{
    for (const std::unique_ptr<CContact>& contact : entries)
    {
        if (contact->GetVersion() >= minVersion)
            ++inRange;
        else
            ++below;
    }
}

void CRoutingBin::SetAllContactsVerified()
{
    for (const std::unique_ptr<CContact>& contact : entries)
    {
        contact->SetIpVerified(true);
        table.ContactChanged(*contact);
    }
}

bool CRoutingBin::ChangeContactIPAddress(CContact* contact, uint32_t newIP)
{
    // The contact's own address is already counted, so without this test an unchanged address
    // would be refused as a duplicate below.
    if (contact->GetIPAddress() == newIP)
        return true;
    const bool log = table.LogFilteredIPs();
    if (table.IPCounts().contains(newIP))
    {
        if (log)
            WriteDebugLog("Rejected kad contact ip change on update (old IP=%s, requested IP=%s) - too many contacts "
                          "with the same IP (global)",
                          KadIPToString(contact->GetIPAddress()), KadIPToString(newIP));
        return false;
    }
    // A move within one /24 leaves the subnet counts as they were, so a full /24 does not block
    // it.
    if (Subnet(contact->GetIPAddress()) != Subnet(newIP) && !IsLAN(newIP))
    {
        const auto subnet = table.SubnetCounts().find(Subnet(newIP));
        if (subnet != table.SubnetCounts().end() && subnet->second >= MAX_CONTACTS_SUBNET_TABLE)
        {
            if (log)
                WriteDebugLog("Rejected kad contact ip change on update (old IP=%s, requested IP=%s) - too many "
                              "contacts with the same Subnet (global)",
                              KadIPToString(contact->GetIPAddress()), KadIPToString(newIP));
            return false;
        }
        // The contact itself is not among those counted, as its old address lies in another /24.
        uint32_t sameSubnets = 0;
        for (const std::unique_ptr<CContact>& entry : entries)
            if (Subnet(entry->GetIPAddress()) == Subnet(newIP))
                ++sameSubnets;
        if (sameSubnets >= MAX_CONTACTS_SUBNET_BIN)
        {
            if (log)
                WriteDebugLog("Rejected kad contact ip change on update (old IP=%s, requested IP=%s) - too many "
                              "contacts with the same Subnet (local)",
                              KadIPToString(contact->GetIPAddress()), KadIPToString(newIP));
            return false;
        }
    }
    // The old address is lowered first: in a /24 at its limit the count goes 10, 9, 10. Raising
    // first would meet the limit and log an inconsistency.
    AdjustGlobalTracking(contact->GetIPAddress(), false);
    contact->SetIPAddress(newIP);
    AdjustGlobalTracking(newIP, true);
    return true;
}

bool CRoutingBin::CheckGlobalIPLimits(uint32_t ip, uint16_t port, bool log) const
{
    // Looks at the table-wide counts only; the limit of two per bin is left to AddContact. The
    // port serves the log text.
    if (table.IPCounts().contains(ip))
    {
        if (log && table.LogFilteredIPs())
            WriteDebugLog("Ignored kad contact (IP=%s:%u) - too many contacts with the same IP (global)",
                          KadIPToString(ip), port);
        return false;
    }
    const auto subnet = table.SubnetCounts().find(Subnet(ip));
    // With nine contacts in the /24 a tenth passes; with ten the next is refused, unless it is a
    // LAN address.
    if (subnet == table.SubnetCounts().end() || subnet->second < MAX_CONTACTS_SUBNET_TABLE)
        return true;
    if (IsLAN(ip))
        return true;
    if (log && table.LogFilteredIPs())
        WriteDebugLog("Ignored kad contact (IP=%s:%u) - too many contacts with the same Subnet (global)",
                      KadIPToString(ip), port);
    return false;
}

void CRoutingBin::AdjustGlobalTracking(uint32_t ip, bool increase)
{
    std::map<uint32_t, uint32_t>& ips = table.IPCounts();
    std::map<uint32_t, uint32_t>& subnets = table.SubnetCounts();
    const auto ipEntry = ips.find(ip);
    if (increase)
    {
        // Callers test the address beforehand, so an entry found here means the counts are out of
        // step. It is still raised, so that each contact has its own decrease later.
        if (ipEntry != ips.end())
        {
            WriteDebugLogError("RoutingBin Global IP Tracking inconsitency on increase (%s)", KadIPToString(ip));
            ++ipEntry->second;
        }
        else
            ips.emplace(ip, 1);
        uint32_t& subnetCount = subnets[Subnet(ip)];
        if (subnetCount >= MAX_CONTACTS_SUBNET_TABLE && !IsLAN(ip))
            WriteDebugLogError("RoutingBin Global Subnet Tracking inconsitency on increase (%s)", KadIPToString(ip));
        ++subnetCount;
        return;
    }
    // An entry that reaches 0 is erased, because the limit checks only ask whether the address is
    // in the map: a zero left behind would bar that address from the table.
    if (ipEntry == ips.end())
        WriteDebugLogError("RoutingBin Global IP Tracking inconsitency on decrease (%s)", KadIPToString(ip));
    else if (--ipEntry->second == 0)
        ips.erase(ipEntry);
    const auto subnetEntry = subnets.find(Subnet(ip));
    if (subnetEntry == subnets.end())
        WriteDebugLogError("RoutingBin Global IP Subnet inconsitency on decrease (%s)", KadIPToString(ip));
    else if (--subnetEntry->second == 0)
        subnets.erase(subnetEntry);
}
} // namespace Kademlia
