/*
 * Answers other nodes' lookup requests from the routing table and takes in the answers to our own.
 * A request is checked for the ID it was meant for, then answered with the closest contacts. An
 * answer is first compared with the open challenges, which use ordinary lookup packets to prove a
 * node's address; otherwise its contacts are filtered one by one and go to the firewall tester or,
 * with the routing table's consent, to the search. Both generations share the code, with a kad2
 * flag choosing opcodes, keys and the meaning of a record's last byte.
 */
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
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/KadAddress.h"

#include <QtEndian>

namespace Kademlia
{
namespace
{
// A 16-byte target and a one-byte contact count.
constexpr uint32_t ANSWER_HEADER_SIZE = 17;
// The low five bits of a request's count byte say how many contacts it wants.
constexpr uint8_t COUNT_MASK = 0x1F;
// The masked count is at most 31, so the answer buffer sized with this has room for every contact
// asked for.
constexpr uint8_t MAX_ANSWER_CONTACTS = 32;
constexpr uint8_t CHALLENGE_CONTACTS = 2;
// Contacts an answer names: no worse than type 2, so that only nodes heard from lately are passed on.
constexpr uint32_t ANSWER_MAX_TYPE = 2;
constexpr uint16_t DNS_PORT = 53;
// Port 53 is refused for contacts up to this version: one of version 5 is dropped, one of version
// 6 kept.
constexpr uint8_t LAST_VERSION_WITHOUT_DNS_CHECK = 5;
} // namespace

// Sends a lookup for a random target that names the contact's ID as the intended receiver. A node
// answers only if that ID is its own, and the echoed target shows that it got the request at this
// address.
void CKademliaUDPListener::SendLegacyChallenge(uint32_t ip, uint16_t port, const CKadUInt128& contactID, bool kad2)
{
    // One open challenge per address: a second could be answered by the first's reply.
    if (HasActiveLegacyChallenge(ip))
        return;
    CKadUInt128 challenge;
    challenge.SetValueRandom();
    // Zero is reserved for the ping challenge, whose pong carries no ID to compare.
    if (challenge == 0u)
        challenge = 1u;
    uint8_t payload[33];
    CByteIO out(payload, sizeof payload);
    out.WriteUInt8(CHALLENGE_CONTACTS);
    out.WriteUInt128(challenge);
    out.WriteUInt128(contactID);
    const uint8_t opcode = kad2 ? KADEMLIA2_REQ : KADEMLIA_REQ;
    SendPayload(payload, sizeof payload, opcode, ip, port, KadUDPKeyPair{}, nullptr);
    // The opcode is stored too, so that only an answer of the same generation can settle the
    // challenge.
    AddLegacyChallenge(contactID, challenge, ip, opcode);
}

// Legacy nodes learn our details from their lookups: while our TCP port is checked, they are asked to test it and
// greeted back.
void CKademliaUDPListener::GreetLegacyAsker(const SKadPacketIn& packet)
{
    if (!Prefs().GetRecheckIP())
        return;
    SendFirewallCheckRequest(packet.ip, packet.port, KadUDPKeyPair{}, 0);
    SendOwnDetails(KADEMLIA_HELLO_REQ, packet.ip, packet.port, 0, KadUDPKeyPair{}, nullptr, false);
}

void CKademliaUDPListener::AnswerLookupRequest(const SKadPacketIn& packet, bool kad2)
{
    CByteIO in(packet.data, packet.length);
    // The upper three bits are ignored: 0xE2 asks for 2 contacts, while 0xE0 asks for none and is
    // rejected.
    const uint8_t count = in.ReadUInt8() & COUNT_MASK;
    if (count == 0)
        throw QString::asprintf("***NOTE: Received wrong type (0x%02x) in %s", count,
                                kad2 ? "Kademlia::CKademliaUDPListener::Process_KADEMLIA2_REQ"
                                     : "Kademlia::CKademliaUDPListener::Process_KADEMLIA_REQ");
    const CKadUInt128 target = in.ReadUInt128();
    // Kademlia measures distance as the XOR of two IDs; the routing zone needs ours to the target
    // to find its way to the closest contacts.
    CKadUInt128 distance(Prefs().GetKadID());
    distance.Xor(target);
    // A request meant for the node that had our address before us is not ours to answer.
    if (in.ReadUInt128() != Prefs().GetKadID())
        return;

    ContactMap closest;
    engine.GetRoutingZone()->GetClosestTo(ANSWER_MAX_TYPE, target, distance, count, closest);
    uint8_t answer[ANSWER_HEADER_SIZE + CONTACT_RECORD_SIZE * MAX_ANSWER_CONTACTS];
    CByteIO out(answer, sizeof answer);
    out.WriteUInt128(target);
    out.WriteUInt8(uint8_t(closest.size()));
    // The records must keep this field order, as TakeLookupAnswer reads them back the same way.
    for (const auto& [contactDistance, contact] : closest)
    {
        out.WriteUInt128(contact->GetClientID());
        out.WriteUInt32(contact->GetIPAddress());
        out.WriteUInt16(contact->GetUDPPort());
        out.WriteUInt16(contact->GetTCPPort());
        out.WriteUInt8(kad2 ? contact->GetVersion() : contact->GetType());
    }
    if (kad2)
        SendPayload(answer, out.GetUsed(), KADEMLIA2_RES, packet.ip, packet.port, packet.senderKey, nullptr);
    else
        SendPayload(answer, out.GetUsed(), KADEMLIA_RES, packet.ip, packet.port, KadUDPKeyPair{}, nullptr);
}

// The greeting goes out before the payload is parsed, so a request that is then rejected or
// ignored has still been greeted.
void CKademliaUDPListener::Process_KADEMLIA_REQ(const SKadPacketIn& packet)
{
    GreetLegacyAsker(packet);
    AnswerLookupRequest(packet, false);
}

void CKademliaUDPListener::Process_KADEMLIA2_REQ(const SKadPacketIn& packet)
{
    AnswerLookupRequest(packet, true);
}

// The order of checks matters: challenges first, then the size, then the search's own limit, and
// only then the contacts. An answer to a challenge never reaches the searches, which know nothing
// of its random target.
void CKademliaUDPListener::TakeLookupAnswer(const SKadPacketIn& packet, bool kad2)
{
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 target = in.ReadUInt128();
    const uint8_t count = in.ReadUInt8();
    CRoutingZone& routing = *engine.GetRoutingZone();

    // The answer to a challenge only proves that the node is at its address.
    CKadUInt128 challenged;
    if (IsLegacyChallenge(target, packet.ip, kad2 ? KADEMLIA2_REQ : KADEMLIA_REQ, challenged))
    {
        if (!routing.VerifyContact(challenged, packet.ip))
            WriteDebugLog(kad2 ? "Kad: KADEMLIA2_RES: Unable to find valid sender in routing table (sender: %s)"
                               : "Kad: KADEMLIA_RES: Unable to find valid sender in routing table (sender: %s)",
                          KadIPToString(packet.ip));
        return;
    }
    // The count must account for the whole packet: two contacts make 17 + 2 * 25 = 67 bytes.
    if (packet.length != ANSWER_HEADER_SIZE + CONTACT_RECORD_SIZE * count)
        throw QStringLiteral("***NOTE: Received wrong size (%1) packet in %2")
            .arg(packet.length)
            .arg(kad2 ? QStringLiteral("Kademlia::CKademliaUDPListener::Process_KADEMLIA2_RES")
                      : QStringLiteral("Kademlia::CKademliaUDPListener::Process_KADEMLIA_RES"));

    CSearchManager& searches = engine.GetSearchManager();
    if (const CSearch* search = searches.GetSearch(target); search && search->IsOversizedAnswer(count, packet.ip))
        return;
    CKadUDPFirewallTester& tester = engine.GetUDPFirewallTester();
    // The nodes a firewall-check lookup finds are test partners, not lookup results.
    const bool firewallCheck = kad2 && tester.GetUDPCheckClientsNeeded() && searches.IsFWCheckUDPSearch(target);
    const bool log = context.GetLogFilteredIPs();
    const IKadClock& nodeClock = context.GetClock();
    LookupContactList results;
    uint32_t ignored = 0;
    for (uint8_t i = 0; i < count; ++i)
    {
        // All fields are read before any check can skip the contact; otherwise the next record
        // would start at the wrong byte.
        const CKadUInt128 id = in.ReadUInt128();
        const uint32_t ip = in.ReadUInt32();
        const uint16_t udpPort = in.ReadUInt16();
        const uint16_t tcpPort = in.ReadUInt16();
        const uint8_t last = in.ReadUInt8();
        const uint8_t version = kad2 ? last : 0;
        // Nodes name the asker among the nodes near a target it is near to; it never asks itself.
        if (id == Prefs().GetKadID() || routing.GetTable().IsOwnAddress(ip))
            continue;
        QString filter;
        if (kad2)
        {
            // Addresses are kept in host byte order here, while the range check and the IP filter
            // are given network order.
            if (!IsRoutableIPPort(qToBigEndian(ip), udpPort))
            {
                if (log)
                    WriteDebugLog("Ignored kad contact (IP=%s) - Bad IP", KadIPToString(ip));
                continue;
            }
            const bool dnsPort = udpPort == DNS_PORT && version <= LAST_VERSION_WITHOUT_DNS_CHECK;
            if (context.IsIPFiltered(qToBigEndian(ip), filter))
            {
                if (log && !dnsPort)
                    WriteDebugLog("Ignored kad contact (IP=%s:%u) - IP filter (%s)", KadIPToString(ip), udpPort,
                                  filter);
                continue;
            }
            if (dnsPort)
            {
                if (log)
                    WriteDebugLog("Ignored kad contact (IP=%s:%u) - Bad port (Kad2_Res)", KadIPToString(ip), udpPort);
                continue;
            }
            if (firewallCheck)
            {
                // The contact bypasses both the routing table and the results, so a firewall-check
                // lookup may end with an empty list.
                tester.AddPossibleTestContact(id, ip, udpPort, tcpPort, target, version, KadUDPKeyPair{}, false);
                continue;
            }
        }
        else
        {
            if (!IsRoutableIPPort(qToBigEndian(ip), udpPort) || udpPort == DNS_PORT)
            {
                if (log)
                    WriteDebugLog("Ignored kad contact (IP=%s:%u) - Bad IP or Port (Kad_Res)", KadIPToString(ip),
                                  udpPort);
                continue;
            }
            if (context.IsIPFiltered(qToBigEndian(ip), filter))
            {
                if (log)
                    WriteDebugLog("Ignored kad contact (IP=%s) - IP filter (%s)", KadIPToString(ip), filter);
                continue;
            }
        }
        // Hearsay from another node proves nothing, so the contact enters unverified and without a
        // key.
        bool verified = false;
        const bool added =
            routing.Add(id, ip, udpPort, tcpPort, kad2 ? version : 2, KadUDPKeyPair{}, verified, false, false, false);
        auto contact =
            std::make_unique<CContact>(nodeClock, id, target, ip, udpPort, tcpPort, version, KadUDPKeyPair{}, false);
        // A contact the table did not add may still serve the search if it is acceptable. One that
        // fails both tests is freed at the end of this pass and counted; those filtered out above
        // are not in that count.
        if (added || routing.IsAcceptableContact(contact.get()))
            results.push_back(std::move(contact));
        else
            ++ignored;
    }
    if (ignored > 0)
        WriteDebugLogWarning("Ignored %u bad contacts in routing answer from %s", ignored, KadIPToString(packet.ip));
    // Called even when no contact is left, so the search still learns that this node has answered.
    searches.ProcessResponse(target, packet.ip, packet.port, std::move(results));
}

void CKademliaUDPListener::Process_KADEMLIA_RES(const SKadPacketIn& packet)
{
    GreetLegacyAsker(packet);
    TakeLookupAnswer(packet, false);
}

void CKademliaUDPListener::Process_KADEMLIA2_RES(const SKadPacketIn& packet)
{
    TakeLookupAnswer(packet, true);
}
} // namespace Kademlia
