#pragma once

#include "core/crypto/KadUInt128.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

namespace Kademlia
{
class CContact;
class CKadEngine;
class IKadNodeContext;

// What every zone and bin of one node's routing table shares: the own ID and file, the node's surroundings, and
// the counts of contacts per address and per /24 across the whole table. Kept per node so that nodes side by side
// in one process never see each other's contacts.
class CRoutingTable final
{
public:
    CRoutingTable(CKadEngine& engine, const IKadNodeContext& context, const CKadUInt128& ownID, QString fileName);
    ~CRoutingTable();
    CRoutingTable(const CRoutingTable&) = delete;
    CRoutingTable& operator=(const CRoutingTable&) = delete;

    CKadEngine& GetEngine() const { return engine; }
    const IKadNodeContext& GetContext() const { return context; }
    const CKadUInt128& GetOwnID() const { return ownID; }
    const QString& GetFileName() const { return fileName; }
    time_t Now() const;
    // Whether refused contacts are named in the debug log.
    bool LogFilteredIPs() const;
    // Our public address in network order, for the verify keys.
    uint32_t GetPublicIP() const;
    // Whether ip (host order) is our own address, as Kademlia or the client side knows it: never a contact.
    bool IsOwnAddress(uint32_t ip) const;

    // Contacts per address and per /24 (host order) across the table.
    std::map<uint32_t, uint32_t>& IPCounts() { return ipCounts; }
    std::map<uint32_t, uint32_t>& SubnetCounts() { return subnetCounts; }

    // A contact the table gave up while a lookup still holds it: kept until the lookup lets go, so that it never
    // touches freed memory.
    void Park(std::unique_ptr<CContact> contact);
    // Frees the parked contacts nobody holds any more.
    void FreeReleasedContacts();
    size_t GetParkedCount() const { return parked.size(); }
    // Frees the contact unless a lookup holds it, in which case it is parked; either way it leaves the view.
    void Discard(std::unique_ptr<CContact> contact);

    // The node's view learns of a contact that entered the table (a contact moved between bins is shown already),
    // left it, or changed.
    void ShowContact(CContact& contact) const;
    void UnshowContact(CContact& contact) const;
    void ContactChanged(const CContact& contact) const;

private:
    CKadEngine& engine;
    const IKadNodeContext& context;
    CKadUInt128 ownID;
    QString fileName;
    std::map<uint32_t, uint32_t> ipCounts;
    std::map<uint32_t, uint32_t> subnetCounts;
    std::vector<std::unique_ptr<CContact>> parked;
};
} // namespace Kademlia
