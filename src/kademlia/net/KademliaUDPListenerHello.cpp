/*
 * Handles the datagrams by which nodes introduce themselves and prove their addresses: bootstrap,
 * hello, ping and firewall-check packets in both protocol generations. The hello handlers parse
 * the sender's record, offer it to the routing zone, answer, and then start whichever proof of
 * address the sender's version supports. That proof comes back in a later packet, so open
 * challenges are kept between calls. Hellos also serve callers who know only a node's address:
 * FindNodeIDByIP queues a request, which a matching hello or ExpireNodeIDRequests removes. Pings
 * and pongs double as votes on our external UDP port.
 */
#include "core/log/Log.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadClientSearcher.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/KadAddress.h"
#include "kademlia/utils/KadTagNames.h"

#include <algorithm>
#include <vector>

namespace Kademlia
{
namespace
{
// Splits second-generation nodes by how they prove an address: below 7 by a lookup challenge, at 7
// by the pong to a ping, from 8 on by acking our hello answer.
constexpr uint8_t VERSION_LEGACY_PING_CHALLENGE = 7;
constexpr uint8_t VERSION_OPTIONS = 8;
} // namespace

// The second-generation hello: the sender's ID, TCP port and version, then tags that may name the UDP port it
// listens on and its firewall state.
bool CKademliaUDPListener::AddHelloContact2(const SKadPacketIn& packet, uint16_t& port, uint8_t& version,
                                            bool& ipVerified, bool fromHelloRequest, bool* asksForAck,
                                            CKadUInt128& contactID)
{
    // The reads follow the wire order. The version has to be known before the tags, because it
    // decides whether the ack bit among them counts.
    CByteIO in(packet.data, packet.length);
    contactID = in.ReadUInt128();
    const uint16_t tcpPort = in.ReadUInt16();
    version = in.ReadUInt8();
    bool udpFirewalled = false;
    bool tcpFirewalled = false;
    for (uint8_t tags = in.ReadUInt8(); tags > 0; --tags)
    {
        const std::unique_ptr<CKadTag> tag = in.readTag();
        // Zero values are skipped along with foreign tags, so a port tag of 0 cannot replace the
        // port the caller preset from the datagram.
        if (tag->name.size() != 1 || !tag->IsInt() || tag->GetInt() == 0)
            continue;
        if (tag->CompareName(TAG_SOURCEUPORT) == 0)
            port = uint16_t(tag->GetInt());
        else if (tag->CompareName(TAG_KADMISCOPTIONS) == 0)
        {
            // The options are bit flags: a value of 5 means UDP firewalled (1) and ack wanted (4),
            // with TCP open because bit 2 is clear.
            udpFirewalled = (tag->GetInt() & 0x01) != 0;
            tcpFirewalled = (tag->GetInt() & 0x02) != 0;
            if (asksForAck && version >= VERSION_OPTIONS)
                *asksForAck = (tag->GetInt() & 0x04) != 0;
        }
    }
    // A friend waits for the ID of the node at this address.
    const auto waiting = std::find_if(nodeIDRequests.begin(), nodeIDRequests.end(),
                                      [&](const SFetchNodeID& request)
                                      { return request.ip == packet.ip && request.tcpPort == tcpPort; });
    // This comes before the firewall test below, so a node that is refused for the table still
    // delivers its ID to the waiting caller.
    if (waiting != nodeIDRequests.end())
    {
        // The pointer is copied out first because the erase invalidates the iterator. The entry is
        // gone before the callback runs, so the requester may queue a new request from there.
        CKadClientSearcher* requester = waiting->requester;
        nodeIDRequests.erase(waiting);
        WriteDebugLog("Result Addcontact: %s", contactID.ToHexString());
        uint8_t idBytes[16];
        contactID.ToByteArray(idBytes);
        requester->KadSearchNodeIDByIPResult(CKadClientSearcher::FOUND, idBytes);
    }
    // Only requests are counted, and only from versions that send the options tag; for older nodes
    // the two flags would merely hold their defaults.
    if (fromHelloRequest && version >= VERSION_OPTIONS)
    {
        Prefs().StatsIncUDPFirewalledNodes(udpFirewalled);
        Prefs().StatsIncTCPFirewalledNodes(tcpFirewalled);
    }
    // A node others cannot reach over UDP is no use in anybody's table.
    if (udpFirewalled)
        return false;
    // ipVerified goes in by reference. The callers look at it afterwards to decide whether a proof
    // of address is still needed.
    return engine.GetRoutingZone()->AddUnfiltered(contactID, packet.ip, port, tcpPort, version, packet.senderKey,
                                                  ipVerified, true, true);
}

// The legacy record: only the ID and the TCP port count, the address is the datagram's.
bool CKademliaUDPListener::AddHelloContact(CKadUInt128* contactID, const SKadPacketIn& packet, bool& ipVerified)
{
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 id = in.ReadUInt128();
    if (contactID)
        *contactID = id;
    // The discarded reads keep the cursor in step: four address bytes and two port bytes lie
    // before the TCP port. Trusting them instead of the datagram would let a sender enter somebody
    // else's address.
    in.ReadUInt32();
    in.ReadUInt16();
    const uint16_t tcpPort = in.ReadUInt16();
    in.ReadUInt8();
    return engine.GetRoutingZone()->AddUnfiltered(id, packet.ip, packet.port, tcpPort, 0, packet.senderKey, ipVerified,
                                                  true, true);
}

// Both generations share the contact records but frame them differently. The newer answer names us
// in its header and counts only the contacts; the legacy one has no header, so we are its last
// record and are counted too.
void CKademliaUDPListener::SendBootstrapContacts(const SKadPacketIn& packet, bool kad2)
{
    ContactArray contacts;
    engine.GetRoutingZone()->getBoostStrapContacts(contacts, BOOTSTRAP_ANSWER_CONTACTS);
    // Sized for the larger of both layouts. With 20 contacts of 25 bytes, the newer form needs 21
    // + 500 bytes and the legacy form 2 + 525; GetUsed() later gives the length really sent.
    std::vector<uint8_t> buffer(2 + 16 + 2 + 1 + 2 + CONTACT_RECORD_SIZE * (contacts.size() + 1));
    CByteIO out(buffer.data(), uint32_t(buffer.size()));
    if (kad2)
    {
        out.WriteUInt128(Prefs().GetKadID());
        out.WriteUInt16(context.GetClientTCPPort());
        out.WriteUInt8(KADEMLIA_VERSION);
        out.WriteUInt16(uint16_t(contacts.size()));
    }
    else
        out.WriteUInt16(uint16_t(contacts.size() + 1));
    for (const CContact* contact : contacts)
    {
        out.WriteUInt128(contact->GetClientID());
        out.WriteUInt32(contact->GetIPAddress());
        out.WriteUInt16(contact->GetUDPPort());
        out.WriteUInt16(contact->GetTCPPort());
        // The last byte of a record is the version in the newer protocol and the contact type in
        // the legacy one, which is why AddBootstrapContacts ignores it for legacy answers.
        out.WriteUInt8(kad2 ? contact->GetVersion() : contact->GetType());
    }
    if (kad2)
    {
        SendPayload(buffer.data(), out.GetUsed(), KADEMLIA2_BOOTSTRAP_RES, packet.ip, packet.port, packet.senderKey,
                    nullptr);
        return;
    }
    // Our own record, the one added to the legacy count above. It has to keep the field order of
    // the loop.
    out.WriteUInt128(Prefs().GetKadID());
    out.WriteUInt32(Prefs().GetIPAddress());
    out.WriteUInt16(Prefs().GetInternKadPort());
    out.WriteUInt16(context.GetClientTCPPort());
    out.WriteUInt8(0);
    SendPayload(buffer.data(), out.GetUsed(), KADEMLIA_BOOTSTRAP_RES, packet.ip, packet.port, KadUDPKeyPair{}, nullptr);
}

// Reads count records from the current position, so the caller must already have consumed
// everything before the first one.
void CKademliaUDPListener::AddBootstrapContacts(CDataIO& records, uint16_t count, bool kad2, bool verified)
{
    for (uint16_t i = 0; i < count; ++i)
    {
        const CKadUInt128 id = records.ReadUInt128();
        const uint32_t ip = records.ReadUInt32();
        const uint16_t udpPort = records.ReadUInt16();
        const uint16_t tcpPort = records.ReadUInt16();
        const uint8_t last = records.ReadUInt8();
        // A fresh copy for each contact: the routing zone may change the flag, and the outcome for
        // one must not carry over to the next.
        bool ipVerified = verified;
        engine.GetRoutingZone()->AddUnfiltered(id, ip, udpPort, tcpPort, kad2 ? last : 0, KadUDPKeyPair{}, ipVerified,
                                               false, false);
    }
}

// The legacy request carries the sender's record, so the sender is offered to the table before it
// is answered. The newer request is answered without reading any payload.
void CKademliaUDPListener::Process_KADEMLIA_BOOTSTRAP_REQ(const SKadPacketIn& packet)
{
    bool verified = false;
    AddHelloContact(nullptr, packet, verified);
    SendBootstrapContacts(packet, false);
}

void CKademliaUDPListener::Process_KADEMLIA2_BOOTSTRAP_REQ(const SKadPacketIn& packet)
{
    SendBootstrapContacts(packet, true);
}

void CKademliaUDPListener::Process_KADEMLIA_BOOTSTRAP_RES(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    const uint16_t count = in.ReadUInt16();
    // The size must match exactly, so a false count is dropped before any record is read: three
    // contacts need 2 + 3 * 25 = 77 bytes.
    if (packet.length != 2 + CONTACT_RECORD_SIZE * count)
        return;
    AddBootstrapContacts(in, count, false, false);
}

void CKademliaUDPListener::Process_KADEMLIA2_BOOTSTRAP_RES(const SKadPacketIn& packet)
{
    CRoutingZone& routing = *engine.GetRoutingZone();
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 id = in.ReadUInt128();
    const uint16_t tcpPort = in.ReadUInt16();
    const uint8_t version = in.ReadUInt8();
    // The first contacts of an empty table come from the one node we chose to ask: take them as verified.
    const bool assumeVerified = routing.GetNumContacts() == 0;
    // The emptiness test above has to precede this insert, as adding the sender could end that
    // state and cost the contacts it names their verified mark. While the bootstrap list has
    // entries, the sender itself is not added.
    if (engine.GetBootstrapList().empty())
    {
        bool verified = packet.validReceiverKey;
        routing.AddUnfiltered(id, packet.ip, packet.port, tcpPort, version, packet.senderKey, verified, true, false);
    }
    const uint16_t count = in.ReadUInt16();
    AddBootstrapContacts(in, count, true, assumeVerified);
}

// The sender is answered whether or not the table took it. A challenge follows only for a contact
// that was added and is still unverified, as there is nothing to verify otherwise.
void CKademliaUDPListener::Process_KADEMLIA_HELLO_REQ(const SKadPacketIn& packet)
{
    bool verified = false;
    CKadUInt128 id;
    const bool added = AddHelloContact(&id, packet, verified);
    SendOwnDetails(KADEMLIA_HELLO_RES, packet.ip, packet.port, 0, KadUDPKeyPair{}, nullptr, false);
    if (added && !verified)
        SendLegacyChallenge(packet.ip, packet.port, id, false);
    if (Prefs().GetRecheckIP())
        SendFirewallCheckRequest(packet.ip, packet.port, KadUDPKeyPair{}, 0);
}

void CKademliaUDPListener::Process_KADEMLIA_HELLO_RES(const SKadPacketIn& packet)
{
    bool verified = false;
    CKadUInt128 id;
    if (AddHelloContact(&id, packet, verified) && !verified)
        SendLegacyChallenge(packet.ip, packet.port, id, false);
}

void CKademliaUDPListener::Process_KADEMLIA2_HELLO_REQ(const SKadPacketIn& packet)
{
    // Preset with the datagram's source port. A port tag in the hello replaces it, and all replies
    // below then go to the port the node says it listens on.
    uint16_t port = packet.port;
    uint8_t version = 0;
    bool verified = packet.validReceiverKey;
    CKadUInt128 id;
    const bool added = AddHelloContact2(packet, port, version, verified, true, nullptr, id);
    // The last argument is true just when the contact is in the table without a proven address,
    // which is when an ack would be of use.
    SendOwnDetails(KADEMLIA2_HELLO_RES, packet.ip, port, version, packet.senderKey, &id, added && !verified);

    // One ping can do two jobs here: the pong proves the address and also reports our port. If a
    // challenge to this address is already open, the branch below may still ping for the port
    // alone.
    if (added && !verified && version == VERSION_LEGACY_PING_CHALLENGE && !HasActiveLegacyChallenge(packet.ip))
    {
        // Nodes of this version cannot ack a hello: their pong to our ping proves the address instead.
        AddLegacyChallenge(id, CKadUInt128(0u), packet.ip, KADEMLIA2_PING);
        SendEmptyPacket(KADEMLIA2_PING, packet.ip, port, packet.senderKey, nullptr);
    }
    else if (Prefs().FindExternKadPort(false) && version >= VERSION_OBFUSCATION)
        SendEmptyPacket(KADEMLIA2_PING, packet.ip, port, packet.senderKey, nullptr);
    // Older nodes have neither keys nor acks: they prove their address by naming their ID back.
    if (added && !verified && version < VERSION_LEGACY_PING_CHALLENGE)
        SendLegacyChallenge(packet.ip, port, id, true);
    if (Prefs().GetRecheckIP())
        SendFirewallCheckRequest(packet.ip, port, packet.senderKey, version);
}

void CKademliaUDPListener::Process_KADEMLIA2_HELLO_RES(const SKadPacketIn& packet)
{
    uint16_t port = packet.port;
    uint8_t version = 0;
    bool verified = packet.validReceiverKey;
    bool asksForAck = false;
    CKadUInt128 id;
    const bool added = AddHelloContact2(packet, port, version, verified, false, &asksForAck, id);
    // Stays false for versions below 8, whatever bits they set, so those take the challenge branch
    // if they are still unverified.
    if (asksForAck)
    {
        // The key holds while our public IP is what it was at reception, which it still is now; before we know our
        // address (0) that is as true, and a node we would not ack keeps us unverified until its next hello.
        if (packet.senderKey.key != 0)
        {
            // Our 16-byte ID and one zero byte. The ack handler below reads just the ID.
            uint8_t ack[17];
            CByteIO out(ack, sizeof ack);
            out.WriteUInt128(Prefs().GetKadID());
            out.WriteUInt8(0);
            SendPayload(ack, sizeof ack, KADEMLIA2_HELLO_RES_ACK, packet.ip, port, packet.senderKey, &id);
        }
        else
            WriteDebugLog("Kad: Process_KADEMLIA2_HELLO_RES: Remote clients demands ACK, but didn't sent any "
                          "Senderkey! (%s)",
                          KadIPToString(packet.ip));
    }
    else if (added && !verified && version < VERSION_LEGACY_PING_CHALLENGE)
        SendLegacyChallenge(packet.ip, port, id, true);
    if (Prefs().FindExternKadPort(false) && version >= VERSION_OBFUSCATION)
        SendEmptyPacket(KADEMLIA2_PING, packet.ip, port, packet.senderKey, nullptr);
    if (Prefs().GetRecheckIP())
        SendFirewallCheckRequest(packet.ip, port, packet.senderKey, version);
}

// The valid receiver key is the proof: it shows that the sender received what we sent to its
// address. Without it anyone could confirm a contact by naming its ID.
void CKademliaUDPListener::Process_KADEMLIA2_HELLO_RES_ACK(const SKadPacketIn& packet)
{
    if (!packet.validReceiverKey)
    {
        WriteDebugLog("Kad: Process_KADEMLIA2_HELLO_RES_ACK: Receiver key is invalid! (sender: %s)",
                      KadIPToString(packet.ip));
        return;
    }
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 id = in.ReadUInt128();
    if (!engine.GetRoutingZone()->VerifyContact(id, packet.ip))
        WriteDebugLog("Kad: Process_KADEMLIA2_HELLO_RES_ACK: Unable to find valid sender in routing table (sender: %s)",
                      KadIPToString(packet.ip));
}

// The pong tells the sender which source port its ping arrived from, which is how it learns its
// port as seen from outside.
void CKademliaUDPListener::Process_KADEMLIA2_PING(const SKadPacketIn& packet)
{
    uint8_t pong[2];
    CByteIO out(pong, sizeof pong);
    out.WriteUInt16(packet.port);
    SendPayload(pong, sizeof pong, KADEMLIA2_PONG, packet.ip, packet.port, packet.senderKey, nullptr);
}

void CKademliaUDPListener::Process_KADEMLIA2_PONG(const SKadPacketIn& packet)
{
    CKadUInt128 contactID;
    // The ping challenge was stored with ID 0, since a pong carries no ID; the address and opcode
    // find it, and contactID receives the node it was meant for.
    if (IsLegacyChallenge(CKadUInt128(0u), packet.ip, KADEMLIA2_PING, contactID) &&
        !engine.GetRoutingZone()->VerifyContact(contactID, packet.ip))
        WriteDebugLog("Kad: KADEMLIA2_PONG: Unable to find valid sender in routing table (sender: %s)",
                      KadIPToString(packet.ip));
    // Asked again after the vote is cast, because this very pong may be the one that settles the
    // port.
    if (Prefs().FindExternKadPort(false))
    {
        CByteIO in(packet.data, packet.length);
        Prefs().SetExternKadPort(in.ReadUInt16(), packet.ip);
        // The firewall test holds back its partners until the vote is over; a lookup that answered first must not
        // leave them waiting for the next recheck an hour later.
        if (!Prefs().FindExternKadPort(false))
            engine.GetUDPFirewallTester().QueryNextClient();
    }
}

// Every outcome reaches the tester, failures included, so that it can account for the partner.
// Port 4672 with error 0 gives (true, false, ip, 4672) if that port is ours; with error 1 it gives
// (false, true, ip, 0).
void CKademliaUDPListener::Process_KADEMLIA2_FIREWALLUDP(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    const uint8_t errorCode = in.ReadUInt8();
    const uint16_t port = in.ReadUInt16();
    bool open = false;
    if (port == 0 || (port != Prefs().GetExternalKadPort() && port != Prefs().GetInternKadPort()))
        WriteDebugLogWarning("Received UDP FirewallCheck on unexpected incoming port %u (%s)", port,
                             KadIPToString(packet.ip));
    else if (errorCode != 0)
        WriteDebugLog("Received UDP FirewallCheck packet from %s with incoming port %u with remote errorcode %u - "
                      "ignoring result",
                      KadIPToString(packet.ip), port, errorCode);
    else
    {
        WriteDebugLog("Received UDP FirewallCheck packet from %s with incoming port %u", KadIPToString(packet.ip),
                      port);
        open = true;
    }
    engine.GetUDPFirewallTester().ProcessCheckResult(open, !open, packet.ip, open ? port : 0);
}
// The answer arrives later through AddHelloContact2, matched by IP and TCP port. Returning true
// means only that the hello was handed over for sending.
bool CKademliaUDPListener::FindNodeIDByIP(CKadClientSearcher& requester, uint32_t ip, uint16_t tcpPort,
                                          uint16_t udpPort)
{
    WriteDebugLog("FindNodeIDByIP: Requesting NodeID from %s by sending KADEMLIA2_HELLO_REQ", KadIPToString(ip));
    SendOwnDetails(KADEMLIA2_HELLO_REQ, ip, udpPort, 1, KadUDPKeyPair{}, nullptr, false);
    // The list holds a plain pointer, so a requester that goes away early must first be removed
    // through ExpireNodeIDRequests.
    nodeIDRequests.push_back({ip, tcpPort, context.GetClock().GetTickCount() + NODE_ID_REQUEST_MS, &requester});
    return true;
}

// Does two jobs in one pass: it drops the given requester's entries without calling it back, and
// collects the others whose time has run out. With null only the timeouts are handled.
void CKademliaUDPListener::ExpireNodeIDRequests(const CKadClientSearcher* requester)
{
    const uint32_t now = context.GetClock().GetTickCount();
    std::vector<CKadClientSearcher*> timedOut;
    for (auto request = nodeIDRequests.begin(); request != nodeIDRequests.end();)
    {
        // The signed difference survives the wrap of the 32-bit tick counter: with expires at
        // 0xFFFFFFF0 and now at 0x10 it is 32, hence expired, where a plain comparison would say
        // the opposite.
        const bool expired = int32_t(now - request->expires) >= 0;
        if ((requester && request->requester == requester) || expired)
        {
            if (expired && request->requester != requester)
                timedOut.push_back(request->requester);
            request = nodeIDRequests.erase(request);
        }
        else
            ++request;
    }
    // Told only once the list is consistent: a requester may ask again from its callback.
    for (CKadClientSearcher* waiting : timedOut)
        waiting->KadSearchNodeIDByIPResult(CKadClientSearcher::TIMED_OUT, nullptr);
}

} // namespace Kademlia
