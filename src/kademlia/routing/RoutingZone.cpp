/*
 * Forms a binary tree over the XOR distance to the own ID: leaves hold a bin of contacts, inner
 * zones two subzones. Adding and finding by ID follow one distance bit per level. A full leaf near
 * the own ID splits, and Consolidate merges thinly filled leaves again. The root owns the shared
 * table and starts the reading and writing of the contact file. On leaves, the big timer starts a
 * lookup in the zone's range, and the small timer drops expired contacts and probes the one in
 * front.
 */
#include "kademlia/routing/RoutingZone.h"

#include "core/log/Log.h"
#include "core/net/NetworkHelpers.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingTable.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/utils/KadAddress.h"

#include <QtEndian>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace Kademlia
{
// The table reference binds to what ownedTable points to, so ownedTable must be initialised before
// it.
CRoutingZone::CRoutingZone(CKadEngine& engine, const IKadNodeContext& context, const CKadUInt128& ownID,
                           QString fileName)
    : ownedTable(std::make_unique<CRoutingTable>(engine, context, ownID, std::move(fileName))), table(*ownedTable)
{
    Init(nullptr, 0, CKadUInt128(0u));
}

// Borrows the root's table, so a subzone must not outlive the root.
CRoutingZone::CRoutingZone(CRoutingZone* super, uint32_t zoneLevel, const CKadUInt128& index, CRoutingTable& shared)
    : table(shared)
{
    Init(super, zoneLevel, index);
}

CRoutingZone::~CRoutingZone()
{
    // Only a root with a file name writes, and it does so while the tree still holds its contacts.
    if (!superZone && !table.GetFileName().isEmpty())
        writeFile();
    StopTimer();
    // Contacts of the bins go before the table that counts them.
    bin.reset();
    subZones[0].reset();
    subZones[1].reset();
}

void CRoutingZone::Init(CRoutingZone* super, uint32_t zoneLevel, const CKadUInt128& index)
{
    superZone = super;
    level = zoneLevel;
    zoneIndex = index;
    bin = std::make_unique<CRoutingBin>(table);
    // Offset by a part of the zone index, so that zones need not all probe in the same second.
    nextSmallTimer = table.Now() + zoneIndex.GetChunk(3);
    StartTimer();
    // Comes last, when the root has its bin and can take contacts.
    if (!superZone && !table.GetFileName().isEmpty())
        readFile();
}

void CRoutingZone::StartTimer()
{
    // Also runs when a merge turns the zone back into a leaf, which then waits 10 seconds anew.
    nextBigTimer = table.Now() + 10;
    table.GetEngine().AddEvent(this);
}

void CRoutingZone::StopTimer()
{
    table.GetEngine().RemoveEvent(this);
}

bool CRoutingZone::IsNear() const
{
    // A small index means that the distances in the zone begin with zero bits, so it lies close to
    // the own ID. Zones at low levels count as near whatever their index.
    return zoneIndex < NEAR_INDEX || level < NEAR_LEVEL;
}

bool CRoutingZone::CanSplit() const
{
    // A far zone stays a single bin of 10 however many nodes it could hold, so the table grows
    // finer only towards the own ID.
    return level <= MAX_SPLIT_LEVEL && IsNear() && bin && bin->GetSize() == CRoutingBin::K;
}

std::unique_ptr<CRoutingZone> CRoutingZone::GenSubZone(unsigned side)
{
    // The index is the path of distance bits from the root: index 2 at level 2 has the children 4
    // and 5 at level 3.
    CKadUInt128 index(zoneIndex);
    index.ShiftLeft(1);
    if (side)
        index.Add(1u);
    return std::unique_ptr<CRoutingZone>(new CRoutingZone(this, level + 1, index, table));
}

void CRoutingZone::Split()
{
    StopTimer();
    subZones[0] = GenSubZone(0);
    subZones[1] = GenSubZone(1);
    // Taking the contacts also lowers their address counts. Without that, each one would be
    // refused by its new bin as a duplicate address.
    std::vector<std::unique_ptr<CContact>> contacts = bin->TakeContacts();
    bin.reset();
    for (std::unique_ptr<CContact>& contact : contacts)
    {
        // The path down to this zone used the bits before level, so this bit picks the half. Add
        // and LeafFor go by the same bit, which is how a contact is found again.
        const unsigned side = contact->GetDistance().GetBitNumber(level);
        if (!subZones[side]->bin->AddContact(contact))
            table.Discard(std::move(contact));
    }
}

uint32_t CRoutingZone::Consolidate()
{
    if (IsLeaf())
        return 0;
    // Works from the bottom up: a subzone that merges here becomes a leaf and can be merged with
    // its sibling in the same call.
    uint32_t merged = 0;
    for (const std::unique_ptr<CRoutingZone>& sub : subZones)
        if (!sub->IsLeaf())
            merged += sub->Consolidate();
    if (!subZones[0]->IsLeaf() || !subZones[1]->IsLeaf() ||
        subZones[0]->bin->GetSize() + subZones[1]->bin->GetSize() >= MERGE_BELOW)
        return merged;

    bin = std::make_unique<CRoutingBin>(table);
    std::vector<std::unique_ptr<CContact>> contacts;
    for (std::unique_ptr<CRoutingZone>& sub : subZones)
    {
        sub->StopTimer();
        // The contacts are moved out before the subzone is reset, since its bin would free
        // whatever it still held.
        for (std::unique_ptr<CContact>& contact : sub->bin->TakeContacts())
            contacts.push_back(std::move(contact));
        sub.reset();
    }
    // The merged bin applies its own subnet limit: two contacts of one /24 from each half make
    // four, of which two are kept and two discarded, LAN addresses aside.
    for (std::unique_ptr<CContact>& contact : contacts)
        if (!bin->AddContact(contact))
            table.Discard(std::move(contact));
    StartTimer();
    return merged + 1;
}

// True means the bin took the contact. On false it stays with the caller, and update tells the
// rest: it is still true only if a known contact was refreshed. outIpVerified is written only in
// that case.
bool CRoutingZone::Add(std::unique_ptr<CContact>& contact, bool& update, bool& outIpVerified)
{
    if (!IsLeaf())
        return subZones[contact->GetDistance().GetBitNumber(level)]->Add(contact, update, outIpVerified);

    CContact* stored = bin->GetContact(contact->GetClientID());
    if (stored)
    {
        if (!update)
            return false;
        // Once the stored entry has a key for our public address, an update must bring the same
        // one. Otherwise anybody who knows the ID could redirect the entry. An entry whose key
        // value is 0 accepts any sender key.
        const uint32_t publicIP = table.GetPublicIP();
        const uint32_t storedKey = stored->GetUDPKey().GetKeyValue(publicIP);
        const uint32_t newKey = contact->GetUDPKey().GetKeyValue(publicIP);
        if (storedKey != 0 && storedKey != newKey)
        {
            WriteDebugLogWarning("Kad: Sender (%s) tried to update contact entry but failed to provide the proper "
                                 "sender key (Sent Empty: %s) for the entry (%s) - denying update",
                                 KadIPToString(contact->GetIPAddress()), newKey == 0 ? "Yes" : "No",
                                 KadIPToString(stored->GetIPAddress()));
            update = false;
            return false;
        }
        if (stored->GetVersion() >= 1 && stored->GetVersion() <= 5 && stored->GetReceivedHelloPacket())
        {
            // An old node that greeted us cannot prove a changed address: keep what it told us itself.
            if (stored->GetIPAddress() == contact->GetIPAddress() && stored->GetTCPPort() == contact->GetTCPPort() &&
                stored->GetVersion() == contact->GetVersion() && stored->GetUDPPort() == contact->GetUDPPort())
            {
                outIpVerified = stored->IsIpVerified();
                bin->SetAlive(stored);
            }
            else
            {
                WriteDebugLog("Rejected value update for legacy kad2 contact (%s -> %s, %u -> %u)",
                              KadIPToString(stored->GetIPAddress()), KadIPToString(contact->GetIPAddress()),
                              stored->GetVersion(), contact->GetVersion());
                update = false;
            }
            return false;
        }
        // The version first: a refused update must not move the contact to the sender's address either.
        if (contact->GetVersion() < stored->GetVersion() ||
            !bin->ChangeContactIPAddress(stored, contact->GetIPAddress()))
        {
            update = false;
            return false;
        }
        // The address has been changed by now and nothing below can fail, so the remaining details
        // follow without a way back.
        stored->SetUDPPort(contact->GetUDPPort());
        stored->SetTCPPort(contact->GetTCPPort());
        stored->SetVersion(contact->GetVersion());
        stored->SetUDPKey(contact->GetUDPKey());
        // A changed address has just cleared the stored flag, so an earlier verification survives
        // only if the address stayed the same.
        stored->SetIpVerified(stored->IsIpVerified() || contact->IsIpVerified());
        outIpVerified = stored->IsIpVerified();
        bin->SetAlive(stored);
        if (contact->GetReceivedHelloPacket())
            stored->SetReceivedHelloPacket();
        return false;
    }
    if (bin->GetRemaining() > 0)
    {
        // The contact is new, so even a successful add must not be reported as an update.
        update = false;
        return bin->AddContact(contact);
    }
    if (CanSplit())
    {
        // This zone is an inner one after the split, so the repeated call goes down to a half. If
        // all ten contacts fell into that half, it splits again, until there is room or CanSplit
        // refuses.
        Split();
        return Add(contact, update, outIpVerified);
    }
    update = false;
    return false;
}

bool CRoutingZone::Add(const CKadUInt128& id, uint32_t ip, uint16_t udpPort, uint16_t tcpPort, uint8_t version,
                       KadUDPKeyPair udpKey, bool& ipVerified, bool update, bool fromFile, bool fromHello)
{
    // Never ourselves, under our ID or at our address.
    if (id == table.GetOwnID() || table.IsOwnAddress(ip))
        return false;
    // ipVerified goes in as the state of the new contact and may come back as that of the stored
    // one. A contact that is not taken is freed on return.
    auto contact = std::make_unique<CContact>(table.GetContext().GetClock(), id, table.GetOwnID(), ip, udpPort, tcpPort,
                                              version, udpKey, ipVerified);
    // Uses up the one-time flag, so a contact read from the file gets no additional newer hello
    // from the small timer.
    if (fromFile)
        contact->CheckIfKad2();
    if (fromHello)
        contact->SetReceivedHelloPacket();
    // update stays set only when a known contact took the new details.
    return Add(contact, update, ipVerified) || update;
}

bool CRoutingZone::PassesFilters(uint32_t ip, uint16_t udpPort, uint8_t version, bool fromFile) const
{
    const bool log = table.LogFilteredIPs();
    QString description;
    // The filter expects network order, hence the swap. The fromFile flag changes only the log
    // text, not the decision.
    if (table.GetContext().IsIPFiltered(qToBigEndian(ip), description))
    {
        if (log)
            WriteDebugLog(fromFile ? "Ignored kad contact (IP=%s:%u)--read known.dat -- - IP filter (%s)"
                                   : "Ignored kad contact (IP=%s:%u) - IP filter (%s)",
                          KadIPToString(ip), udpPort, description);
        return false;
    }
    // Port 53 is the DNS port; only contacts of version 6 or higher may use it.
    if (udpPort == 53 && version <= 5)
    {
        if (log)
            WriteDebugLog(fromFile ? "Ignored kad contact (IP=%s:%u)--read known.dat"
                                   : "Ignored kad contact (IP=%s:%u)",
                          KadIPToString(ip), udpPort);
        return false;
    }
    return true;
}

bool CRoutingZone::AddUnfiltered(const CKadUInt128& id, uint32_t ip, uint16_t udpPort, uint16_t tcpPort,
                                 uint8_t version, KadUDPKeyPair udpKey, bool& ipVerified, bool update, bool fromHello)
{
    // Address and port are tested before the filter and the table see them. On refusal ipVerified
    // keeps the caller's value.
    if (!IsRoutableIPPort(qToBigEndian(ip), udpPort))
    {
        if (table.LogFilteredIPs())
            WriteDebugLog("Ignored kad contact (IP=%s) - Bad IP", KadIPToString(ip));
        return false;
    }
    if (!PassesFilters(ip, udpPort, version, false))
        return false;
    return Add(id, ip, udpPort, tcpPort, version, udpKey, ipVerified, update, false, fromHello);
}

CRoutingBin& CRoutingZone::LeafFor(const CKadUInt128& distance) const
{
    // Walks the same distance bits as Add, so it ends at the leaf where a contact at this distance
    // would be stored.
    const CRoutingZone* zone = this;
    while (!zone->IsLeaf())
        zone = zone->subZones[distance.GetBitNumber(zone->level)].get();
    return *zone->bin;
}

bool CRoutingZone::IsAcceptableContact(const CContact* contact) const
{
    // A known ID with a verified address is accepted only at that address and UDP port; an
    // unverified entry proves nothing against the newcomer. An unknown ID has to fit the address
    // limits.
    if (const CContact* known = GetContact(contact->GetClientID()))
        return !known->IsIpVerified() ||
               (known->GetIPAddress() == contact->GetIPAddress() && known->GetUDPPort() == contact->GetUDPPort());
    // The choice of leaf does not affect the answer, as CheckGlobalIPLimits reads only table-wide
    // counts.
    return LeafFor(contact->GetDistance()).CheckGlobalIPLimits(contact->GetIPAddress(), contact->GetUDPPort(), false);
}

bool CRoutingZone::VerifyContact(const CKadUInt128& id, uint32_t ip)
{
    // True means that the ID is stored at this address, even if it was verified before. A
    // different address changes nothing.
    CContact* contact = GetContact(id);
    if (!contact || contact->GetIPAddress() != ip)
        return false;
    if (contact->IsIpVerified())
        WriteDebugLogWarning("Kad: VerifyContact: Sender already verified (sender: %s)", KadIPToString(ip));
    else
    {
        contact->SetIpVerified(true);
        table.ContactChanged(*contact);
    }
    return true;
}

CContact* CRoutingZone::GetContact(const CKadUInt128& id) const
{
    CKadUInt128 distance(table.GetOwnID());
    distance.Xor(id);
    return LeafFor(distance).GetContact(id);
}

CContact* CRoutingZone::GetContact(uint32_t ip, uint16_t port, bool tcpPort) const
{
    if (IsLeaf())
        return bin->GetContact(ip, port, tcpPort);
    // The tree is ordered by ID, so an address gives no hint of the side and both may have to be
    // searched.
    if (CContact* found = subZones[0]->GetContact(ip, port, tcpPort))
        return found;
    return subZones[1]->GetContact(ip, port, tcpPort);
}

CContact* CRoutingZone::GetRandomContact(uint32_t maxType, uint32_t minKadVersion) const
{
    if (IsLeaf())
        return bin->GetRandomContact(maxType, minKadVersion);
    // A coin toss picks the half to try first; the other serves only when that one has no fitting
    // contact.
    const unsigned first = unsigned(std::rand()) & 1u;
    if (CContact* found = subZones[first]->GetRandomContact(maxType, minKadVersion))
        return found;
    return subZones[first ^ 1u]->GetRandomContact(maxType, minKadVersion);
}

void CRoutingZone::GetClosestTo(uint32_t maxType, const CKadUInt128& target, const CKadUInt128& distance,
                                uint32_t maxRequired, ContactMap& result, bool emptyFirst, bool inUse) const
{
    if (IsLeaf())
    {
        bin->GetClosestTo(maxType, target, maxRequired, result, emptyFirst, inUse);
        return;
    }
    // distance must be the target XOR the own ID, as the zones are ordered by distance to the own
    // ID. Contacts that share its bit here are nearer to the target than all those in the other
    // half, so that half is asked only when too few were found. It must not empty the result
    // again.
    const unsigned near = distance.GetBitNumber(level);
    subZones[near]->GetClosestTo(maxType, target, distance, maxRequired, result, emptyFirst, inUse);
    if (result.size() < maxRequired)
        subZones[near ^ 1u]->GetClosestTo(maxType, target, distance, maxRequired, result, false, inUse);
}

uint32_t CRoutingZone::getBoostStrapContacts(ContactArray& result, uint32_t maxRequired) const
{
    result.clear();
    ContactArray top;
    // Collects from the upper levels across the whole ID space rather than from the zones around
    // the own ID, then cuts the list at maxRequired.
    TopDepth(int(FILE_TOP_DEPTH), top);
    for (CContact* contact : top)
    {
        if (result.size() >= maxRequired)
            break;
        result.push_back(contact);
    }
    return uint32_t(result.size());
}

void CRoutingZone::TopDepth(int depth, ContactArray& result, bool emptyFirst) const
{
    // Where the tree goes deeper than depth, one random leaf stands for the whole branch. Depth 0
    // gives one bin, depth 2 at most four and so up to 40 contacts. Only the first branch may
    // empty the result, or it would lose what the others added.
    if (IsLeaf())
        bin->GetEntries(result, emptyFirst);
    else if (depth < 1)
        RandomBin()->bin->GetEntries(result, emptyFirst);
    else
    {
        subZones[0]->TopDepth(depth - 1, result, emptyFirst);
        subZones[1]->TopDepth(depth - 1, result, false);
    }
}

const CRoutingZone* CRoutingZone::RandomBin() const
{
    // Each step is a coin toss, so a leaf three levels down is reached once in eight walks on
    // average, however many contacts it holds.
    const CRoutingZone* zone = this;
    while (!zone->IsLeaf())
        zone = zone->subZones[unsigned(std::rand()) & 1u].get();
    return zone;
}

uint32_t CRoutingZone::GetNumContacts() const
{
    if (IsLeaf())
        return bin->GetSize();
    return subZones[0]->GetNumContacts() + subZones[1]->GetNumContacts();
}

void CRoutingZone::GetNumContacts(uint32_t& inRange, uint32_t& below, uint8_t minVersion) const
{
    if (IsLeaf())
    {
        bin->GetNumContacts(inRange, below, minVersion);
        return;
    }
    subZones[0]->GetNumContacts(inRange, below, minVersion);
    subZones[1]->GetNumContacts(inRange, below, minVersion);
}

void CRoutingZone::SetAllContactsVerified()
{
    if (IsLeaf())
    {
        bin->SetAllContactsVerified();
        return;
    }
    subZones[0]->SetAllContactsVerified();
    subZones[1]->SetAllContactsVerified();
}

uint32_t CRoutingZone::EstimateCount() const
{
    if (!IsLeaf())
        return 0;
    // A tree full down to this level would have 2^level bins of 10 contacts each, so level 3 would
    // give 80.
    if (level < NEAR_LEVEL)
        return (1u << level) * CRoutingBin::K;
    // Needs three zones above this one, so NEAR_LEVEL must not be less than 3. Their common
    // ancestor gives a wider sample than a single bin.
    const CRoutingZone* top = superZone->superZone->superZone;
    const float contacts = float(top->GetNumContacts());
    CKadEngine& engine = table.GetEngine();
    CKadPrefs* prefs = engine.GetPrefs();
    float modifier = 0.0f;
    if (engine.GetUDPFirewallTester().IsUDPFirewalled(true))
        modifier = 1.4f;
    else if (prefs && prefs->StatsGetFirewalledRatio(true) > 0.0f)
        modifier = prefs->StatsGetFirewalledRatio(true) + 1.0f;
    const CRoutingZone* root = this;
    while (root->superZone)
        root = root->superZone;
    const float share = prefs ? prefs->StatsGetKadV8Ratio(*root) : 0.0f;
    // Weights the firewall modifier by the share of newer nodes and uses 1.2 for the rest: a share
    // of 0.5 with modifier 1.4 gives 0.7 + 0.6 = 1.3. Without either figure it is 1.2 throughout.
    const float factor = share > 0.0f && modifier > 0.0f ? share * modifier + (1.0f - share) * 1.2f : 1.2f;
    // At level 10 with 20 contacts under the ancestor and factor 1.2 this is 256 * 10 * 1 * 1.2 =
    // 3072. ldexp also copes with levels at which a 32-bit shift would overflow.
    const float estimate = std::ldexp(1.0f, int(level) - 2) * 10.0f * (contacts / 20.0f) * factor;
    // Converting a float beyond the range of uint32_t is undefined, so large estimates are capped
    // first.
    if (estimate >= float(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return uint32_t(estimate);
}

bool CRoutingZone::OnBigTimer()
{
    if (!IsLeaf())
        return false;
    // A far zone is looked up only while it holds at most two contacts: with three, 7 places
    // remain, which is less than 8. A near zone is looked up at any size.
    if (!IsNear() && bin->GetRemaining() < CRoutingBin::K - 2)
        return false;
    RandomLookup();
    return true;
}

void CRoutingZone::RandomLookup() const
{
    // Moves the index to the top bits, where it is the prefix of the distances in this zone: index
    // 5 at level 3 puts 101 in front. The XOR with the own ID then turns the distance into a node
    // ID to search for.
    CKadUInt128 prefix(zoneIndex);
    prefix.ShiftLeft(128 - level);
    CKadUInt128 target(prefix, level);
    target.Xor(table.GetOwnID());
    table.GetEngine().GetSearchManager().FindNode(target, false);
}

void CRoutingZone::OnSmallTimer()
{
    if (!IsLeaf())
        return;
    const time_t now = table.Now();
    ContactArray entries;
    // Works on a copy of the pointers, so that removing a contact from the bin does not disturb
    // the loop.
    bin->GetEntries(entries);
    for (CContact* contact : entries)
    {
        if (contact->GetType() == CContact::TYPE_DROPPING)
        {
            // An expired contact that a lookup still holds stays in the bin, and a later round
            // removes it.
            if (contact->GetExpireTime() > 0 && contact->GetExpireTime() <= now && !contact->InUse())
            {
                bin->RemoveContact(contact);
                continue;
            }
        }
        // A contact without an expiry gets the current time. The test below then still counts it
        // as unexpired, so it is not probed before a later round.
        if (contact->GetExpireTime() == 0)
            contact->SetExpireTime(now);
    }

    // Read from the bin again, since the loop may have freed the contact that was in front.
    CContact* oldest = bin->GetOldest();
    if (!oldest)
        return;
    // A contact not yet due goes to the back, so that the next round looks at another one. One
    // about to be dropped is not probed again.
    if (oldest->GetExpireTime() >= now || oldest->GetType() == CContact::TYPE_DROPPING)
    {
        bin->PushToBottom(oldest);
        return;
    }
    // Aged before the probe: a new contact of type 3 becomes type 4 with 120 seconds left. An
    // answer that reaches SetAlive renews it; without one, the loop above removes it after that
    // time.
    oldest->CheckingType();
    table.ContactChanged(*oldest);
    CKademliaUDPListener* listener = table.GetEngine().GetUDPListener();
    if (!listener)
        return;
    const uint32_t ip = oldest->GetIPAddress();
    const uint16_t port = oldest->GetUDPPort();
    const uint8_t version = oldest->GetVersion();
    // The version decides the hello: from 6 on it carries the node's key and ID, from 2 to 5 it
    // goes without them.
    if (version >= 6)
    {
        const CKadUInt128 id = oldest->GetClientID();
        listener->SendOwnDetails(KADEMLIA2_HELLO_REQ, ip, port, version, oldest->GetUDPKey(), &id, false);
        if (version >= 8)
        {
            // The hello carries our firewall state, so the node's answer counts towards the statistics.
            CKadPrefs* prefs = table.GetEngine().GetPrefs();
            prefs->StatsIncUDPFirewalledNodes(false);
            prefs->StatsIncTCPFirewalledNodes(false);
        }
    }
    else if (version >= 2)
        listener->SendOwnDetails(KADEMLIA2_HELLO_REQ, ip, port, version, KadUDPKeyPair{}, nullptr, false);
    else
    {
        listener->SendOwnDetails(KADEMLIA_HELLO_REQ, ip, port, 0, KadUDPKeyPair{}, nullptr, false);
        // A node of version 0 or 1 is also sent the newer hello, but just once, as CheckIfKad2
        // clears its flag.
        if (oldest->CheckIfKad2())
            listener->SendOwnDetails(KADEMLIA2_HELLO_REQ, ip, port, 1, KadUDPKeyPair{}, nullptr, false);
    }
}
} // namespace Kademlia
