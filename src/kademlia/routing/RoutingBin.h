#pragma once

#include "core/crypto/KadUInt128.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace Kademlia
{
class CContact;
class CRoutingTable;

// Contacts ordered by their distance to a target, nearest first.
using ContactMap = std::map<CKadUInt128, CContact*>;
using ContactArray = std::vector<CContact*>;

// The k-bucket of one leaf zone: at most K contacts, the one unheard of for longest in front. It keeps the table's
// counts per address and per /24 so that one host or one network cannot fill the table: one contact per address,
// ten per /24 in the table and two per /24 in one bin (LAN addresses are exempt from the subnet limits).
class CRoutingBin final
{
public:
    static constexpr uint32_t K = 10;
    static constexpr uint32_t MAX_CONTACTS_SUBNET_TABLE = 10;
    static constexpr uint32_t MAX_CONTACTS_SUBNET_BIN = 2;

    explicit CRoutingBin(CRoutingTable& table);
    // Lowers the counts of the contacts still held and frees them.
    ~CRoutingBin();
    CRoutingBin(const CRoutingBin&) = delete;
    CRoutingBin& operator=(const CRoutingBin&) = delete;

    // True when the bin took the contact (contact is then empty); false leaves it with the caller.
    bool AddContact(std::unique_ptr<CContact>& contact);
    // Unlinks the contact and hands it back; unless keepTracking, its address no longer counts.
    std::unique_ptr<CContact> RemoveContact(CContact* contact, bool keepTracking = false);
    // Every contact, their addresses no longer counted: a split or a merge hands them to other bins.
    std::vector<std::unique_ptr<CContact>> TakeContacts();
    void PushToBottom(CContact* contact);
    // The contact with this ID was heard from.
    void SetAlive(CContact* contact);

    CContact* GetContact(const CKadUInt128& id) const;
    // A port of 0 matches any.
    CContact* GetContact(uint32_t ip, uint16_t port, bool tcpPort) const;
    CContact* GetOldest() const;
    CContact* GetRandomContact(uint32_t maxType, uint32_t minKadVersion) const;
    // The verified contacts of at most maxType nearest the target, at most maxRequired of them; with inUse,
    // every contact left in the result is held (in-use count raised) for the caller.
    void GetClosestTo(uint32_t maxType, const CKadUInt128& target, uint32_t maxRequired, ContactMap& result,
                      bool emptyFirst = true, bool inUse = false) const;
    void GetEntries(ContactArray& result, bool emptyFirst = true) const;
    // Contacts of at least minVersion and those below.
    void GetNumContacts(uint32_t& inRange, uint32_t& below, uint8_t minVersion) const;
    uint32_t GetSize() const { return uint32_t(entries.size()); }
    uint32_t GetRemaining() const { return K - GetSize(); }
    void SetAllContactsVerified();

    // True when the IP was changed or already equal; a change that would break the limits is refused.
    bool ChangeContactIPAddress(CContact* contact, uint32_t newIP);
    // Whether a contact at this address (host order) may enter the table.
    bool CheckGlobalIPLimits(uint32_t ip, uint16_t port, bool log) const;

private:
    void AdjustGlobalTracking(uint32_t ip, bool increase);
    std::list<std::unique_ptr<CContact>>::iterator Find(const CContact* contact);

    CRoutingTable& table;
    std::list<std::unique_ptr<CContact>> entries;
};
} // namespace Kademlia
