/*
 * Carries Kad datagrams between the client's UDP socket and the node's handlers. ProcessPacket
 * filters an incoming datagram by port, ban and flood limit, finds its opcode's row through
 * FindRule, applies that row's size and request checks and only then calls the handler; a breach
 * of the table's rules leaves as a thrown QString. Outgoing data funnels through Send, which
 * records receiver and opcode in the tracking list of the base class. Incoming answers are matched
 * against that same list, so a request sent around Send would have its tracked answer rejected.
 * Addresses are in host order throughout.
 */
#include "kademlia/net/KademliaUDPListener.h"

#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/node/KadClientSearcher.h"
#include "kademlia/node/KadClientSide.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/KadAddress.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagNames.h"
#include "platform/net/HostLookup.h"

#include <cstring>

namespace Kademlia
{
namespace
{
// Ample for the one user, SendOwnDetails: 22 fixed bytes and at most two small integer tags.
constexpr uint32_t PREBUILT_BUFFER = 1024;
} // namespace

// How the dispatch checks an opcode before its handler reads a field.
enum class ESizeRule : uint8_t
{
    Any, // the handler relies on its reads
    // Both sizes count the payload without the 2-byte header, so a 4-byte datagram has size 2
    // here.
    Exactly,
    AtLeast,
};

// One row of the dispatch table. It is nested in the class, so a row can hold a pointer to a
// private handler.
struct CKademliaUDPListener::SOpcodeRule
{
    uint8_t opcode;
    // The opcode's identifier as text; appended to "Process_" it gives the handler name used in
    // error texts.
    const char* name;
    ESizeRule sizeRule;
    // Payload bytes; ignored under ESizeRule::Any.
    uint32_t size;
    // The requests this answers (0xFF: none); it counts only when one of them went to the sender.
    uint8_t tracked[3];
    // The size is checked after the request.
    bool trackedFirst;
    // The request stays on record for further answers.
    bool keepRecord;
    // None: a family whose handlers are not part of the node yet; the datagram is taken and dropped.
    Handler handler;
};

namespace
{
// Marks an unused request slot. Slots are filled from the front, because an empty first slot alone
// means that no request is needed.
constexpr uint8_t NONE = 0xFF;
} // namespace

// The # operator takes the opcode as it is spelled in the row, so the logged name cannot drift
// from the constant.
#define KAD_RULE(opcode, rule, size, t0, t1, t2, first, keep, handler)                                                 \
    {                                                                                                                  \
        opcode, #opcode, ESizeRule::rule, size, {t0, t1, t2}, first, keep, handler                                     \
    }

// Looks up the checks and the handler for an opcode; null means the protocol has no such opcode.
const CKademliaUDPListener::SOpcodeRule* CKademliaUDPListener::FindRule(uint8_t opcode)
{
    using L = CKademliaUDPListener;
    // A new opcode needs a row here as well as its handler. Fixed sizes follow from what the
    // handler reads without asking: KADEMLIA_FIREWALLED2_REQ takes a port, a hash and an options
    // byte, 2 + 16 + 1 = 19. AtLeast leaves room for optional trailing fields, such as the 35th
    // byte of KADEMLIA_FINDBUDDY_RES. The two firewall answers name no request because their
    // handlers ask the client side whether the sender was one of the nodes being checked.
    static const SOpcodeRule rules[] = {
        KAD_RULE(KADEMLIA_BOOTSTRAP_REQ, Exactly, CONTACT_RECORD_SIZE, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_BOOTSTRAP_REQ),
        KAD_RULE(KADEMLIA2_BOOTSTRAP_REQ, Any, 0, NONE, NONE, NONE, false, false, &L::Process_KADEMLIA2_BOOTSTRAP_REQ),
        KAD_RULE(KADEMLIA_BOOTSTRAP_RES, AtLeast, 27, KADEMLIA_BOOTSTRAP_REQ, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_BOOTSTRAP_RES),
        KAD_RULE(KADEMLIA2_BOOTSTRAP_RES, Any, 0, KADEMLIA2_BOOTSTRAP_REQ, NONE, NONE, false, false,
                 &L::Process_KADEMLIA2_BOOTSTRAP_RES),
        KAD_RULE(KADEMLIA_HELLO_REQ, Exactly, CONTACT_RECORD_SIZE, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_HELLO_REQ),
        KAD_RULE(KADEMLIA2_HELLO_REQ, Any, 0, NONE, NONE, NONE, false, false, &L::Process_KADEMLIA2_HELLO_REQ),
        KAD_RULE(KADEMLIA_HELLO_RES, Exactly, CONTACT_RECORD_SIZE, KADEMLIA_HELLO_REQ, NONE, NONE, true, false,
                 &L::Process_KADEMLIA_HELLO_RES),
        KAD_RULE(KADEMLIA2_HELLO_RES, Any, 0, KADEMLIA2_HELLO_REQ, NONE, NONE, false, false,
                 &L::Process_KADEMLIA2_HELLO_RES),
        KAD_RULE(KADEMLIA_REQ, Exactly, 33, NONE, NONE, NONE, false, false, &L::Process_KADEMLIA_REQ),
        KAD_RULE(KADEMLIA2_REQ, Any, 0, NONE, NONE, NONE, false, false, &L::Process_KADEMLIA2_REQ),
        KAD_RULE(KADEMLIA2_HELLO_RES_ACK, AtLeast, 17, KADEMLIA2_HELLO_RES, NONE, NONE, false, false,
                 &L::Process_KADEMLIA2_HELLO_RES_ACK),
        KAD_RULE(KADEMLIA_RES, AtLeast, 17, KADEMLIA_REQ, NONE, NONE, false, false, &L::Process_KADEMLIA_RES),
        KAD_RULE(KADEMLIA2_RES, Any, 0, KADEMLIA2_REQ, NONE, NONE, false, false, &L::Process_KADEMLIA2_RES),
        KAD_RULE(KADEMLIA_SEARCH_REQ, AtLeast, 17, NONE, NONE, NONE, false, false, &L::Process_KADEMLIA_SEARCH_REQ),
        KAD_RULE(KADEMLIA_SEARCH_NOTES_REQ, AtLeast, 32, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_SEARCH_NOTES_REQ),
        KAD_RULE(KADEMLIA2_SEARCH_KEY_REQ, Any, 0, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA2_SEARCH_KEY_REQ),
        KAD_RULE(KADEMLIA2_SEARCH_SOURCE_REQ, Any, 0, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA2_SEARCH_SOURCE_REQ),
        KAD_RULE(KADEMLIA2_SEARCH_NOTES_REQ, Any, 0, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA2_SEARCH_NOTES_REQ),
        KAD_RULE(KADEMLIA_SEARCH_RES, AtLeast, 37, NONE, NONE, NONE, false, false, &L::Process_KADEMLIA_SEARCH_RES),
        KAD_RULE(KADEMLIA_SEARCH_NOTES_RES, AtLeast, 37, KADEMLIA_SEARCH_NOTES_REQ, NONE, NONE, false, true,
                 &L::Process_KADEMLIA_SEARCH_NOTES_RES),
        KAD_RULE(KADEMLIA2_SEARCH_RES, Any, 0, NONE, NONE, NONE, false, false, &L::Process_KADEMLIA2_SEARCH_RES),
        KAD_RULE(KADEMLIA_PUBLISH_REQ, AtLeast, 37, NONE, NONE, NONE, false, false, &L::Process_KADEMLIA_PUBLISH_REQ),
        KAD_RULE(KADEMLIA_PUBLISH_NOTES_REQ, AtLeast, 37, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_PUBLISH_NOTES_REQ),
        KAD_RULE(KADEMLIA2_PUBLISH_KEY_REQ, Any, 0, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA2_PUBLISH_KEY_REQ),
        KAD_RULE(KADEMLIA2_PUBLISH_SOURCE_REQ, Any, 0, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA2_PUBLISH_SOURCE_REQ),
        KAD_RULE(KADEMLIA2_PUBLISH_NOTES_REQ, Any, 0, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA2_PUBLISH_NOTES_REQ),
        KAD_RULE(KADEMLIA_PUBLISH_RES, AtLeast, 16, KADEMLIA_PUBLISH_REQ, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_PUBLISH_RES),
        KAD_RULE(KADEMLIA_PUBLISH_NOTES_RES, AtLeast, 16, KADEMLIA_PUBLISH_NOTES_REQ, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_PUBLISH_NOTES_RES),
        KAD_RULE(KADEMLIA2_PUBLISH_RES, Any, 0, KADEMLIA2_PUBLISH_KEY_REQ, KADEMLIA2_PUBLISH_SOURCE_REQ,
                 KADEMLIA2_PUBLISH_NOTES_REQ, false, false, &L::Process_KADEMLIA2_PUBLISH_RES),
        KAD_RULE(KADEMLIA_FIREWALLED_REQ, Exactly, 2, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_FIREWALLED_REQ),
        KAD_RULE(KADEMLIA_FINDBUDDY_REQ, AtLeast, 34, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_FINDBUDDY_REQ),
        KAD_RULE(KADEMLIA_CALLBACK_REQ, AtLeast, 34, NONE, NONE, NONE, false, false, &L::Process_KADEMLIA_CALLBACK_REQ),
        KAD_RULE(KADEMLIA_FIREWALLED2_REQ, AtLeast, 19, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_FIREWALLED2_REQ),
        KAD_RULE(KADEMLIA_FIREWALLED_RES, Exactly, 4, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_FIREWALLED_RES),
        KAD_RULE(KADEMLIA_FIREWALLED_ACK_RES, Exactly, 0, NONE, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_FIREWALLED_ACK_RES),
        KAD_RULE(KADEMLIA_FINDBUDDY_RES, AtLeast, 34, KADEMLIA_FINDBUDDY_REQ, NONE, NONE, false, false,
                 &L::Process_KADEMLIA_FINDBUDDY_RES),
        KAD_RULE(KADEMLIA2_PING, Any, 0, NONE, NONE, NONE, false, false, &L::Process_KADEMLIA2_PING),
        KAD_RULE(KADEMLIA2_PONG, AtLeast, 2, KADEMLIA2_PING, NONE, NONE, false, false, &L::Process_KADEMLIA2_PONG),
        KAD_RULE(KADEMLIA2_FIREWALLUDP, AtLeast, 3, NONE, NONE, NONE, false, false, &L::Process_KADEMLIA2_FIREWALLUDP),
    };
    // A linear scan in which the first match wins, so a second row for the same opcode would have
    // no effect.
    for (const SOpcodeRule& rule : rules)
        if (rule.opcode == opcode)
            return &rule;
    return nullptr;
}

#undef KAD_RULE

// Reads the name from the dispatch table, so an opcode without a row yields null and the caller
// must allow for it.
const char* CKademliaUDPListener::GetOpcodeName(uint8_t opcode)
{
    const SOpcodeRule* rule = FindRule(opcode);
    return rule ? rule->name : nullptr;
}

// The engine and the context are kept as references and must outlive the listener. The base class
// gets its clock and client side from the same context.
CKademliaUDPListener::CKademliaUDPListener(CKadEngine& kadEngine, const IKadNodeContext& nodeContext)
    : CPacketTracking(nodeContext.GetClock(), nodeContext.GetClientSide()), engine(kadEngine), context(nodeContext)
{
}

CKademliaUDPListener::~CKademliaUDPListener()
{
    // Nobody will answer the friends still waiting for a node's ID.
    const std::list<SFetchNodeID> pending = std::move(nodeIDRequests);
    // A moved-from list has no guaranteed content, hence the clear. The calls below walk the local
    // copy, so a requester that reaches back into the listener cannot disturb the loop.
    nodeIDRequests.clear();
    for (const SFetchNodeID& request : pending)
        request.requester->KadSearchNodeIDByIPResult(CKadClientSearcher::TIMED_OUT, nullptr);
}

// Dereferences without a check: the engine must hold its preferences whenever the listener sends
// or receives.
CKadPrefs& CKademliaUDPListener::Prefs() const
{
    return *engine.GetPrefs();
}

// The length must be at least 2: it is unsigned, and subtracting the header from less would wrap
// to a huge payload size.
void CKademliaUDPListener::ProcessPacket(const uint8_t* data, uint32_t length, uint32_t ip, uint16_t port,
                                         bool validReceiverKey, KadUDPKeyPair senderKey)
{
    // Nothing unobfuscated from the DNS port: it is the classic source of forged datagrams.
    if (port == 53 && (senderKey.key == 0 || senderKey.ip == 0))
        return;
    // A banned flooder must not keep the node counted as connected.
    if (context.GetClientSide().IsBannedIP(ip))
        return;
    // Set before the opcode is examined, so a datagram that is rejected further down still counts
    // as a sign of contact.
    Prefs().SetLastContact();
    engine.GetUDPFirewallTester().Connected();

    const uint8_t opcode = data[1];
    // Points into the caller's buffer without copying, so a handler must not keep the packet
    // beyond its call.
    const SKadPacketIn packet{data + 2, length - 2, ip, port, validReceiverKey, senderKey};
    // Over the flood limit the datagram is dropped silently, whereas the checks below throw.
    if (!InTrackListIsAllowedPacket(ip, opcode))
        return;
    const SOpcodeRule* rule = FindRule(opcode);
    if (!rule)
        throw QString::asprintf("Unknown opcode %02x", opcode);

    // Used only in the texts of the two checks.
    const QString handlerName = QStringLiteral("Kademlia::CKademliaUDPListener::Process_") + QLatin1String(rule->name);
    const auto checkSize = [&]
    {
        const bool fits =
            rule->sizeRule == ESizeRule::Any ||
            (rule->sizeRule == ESizeRule::Exactly ? packet.length == rule->size : packet.length >= rule->size);
        if (!fits)
            throw QStringLiteral("***NOTE: Received wrong size (%1) packet in %2").arg(packet.length).arg(handlerName);
    };
    // Passes when any one of the listed requests is on record for the sender's IP.
    // KADEMLIA2_PUBLISH_RES, for instance, may answer a key, source or notes publish. The port
    // plays no part in the match.
    const auto checkTracked = [&]
    {
        if (rule->tracked[0] == NONE)
            return;
        for (uint8_t request : rule->tracked)
            if (request != NONE && IsOnOutTrackList(ip, request, rule->keepRecord))
                return;
        throw QStringLiteral("***NOTE: Received unrequested response packet, size (%1) in %2")
            .arg(packet.length)
            .arg(handlerName);
    };
    // The order matters for a datagram that fails both checks: it decides which text is thrown.
    // With the size first, a malformed answer is also thrown out before the request record is
    // consulted.
    if (rule->trackedFirst)
    {
        checkTracked();
        checkSize();
    }
    else
    {
        checkSize();
        checkTracked();
    }
    if (rule->handler)
        (this->*rule->handler)(packet);
}

// No verify key is passed in either form. The legacy form goes through SendOwnDetails with version
// 0, which selects the contact record and ignores the target ID.
void CKademliaUDPListener::SendBootstrapRequest(uint32_t ip, uint16_t port, bool kad2, uint8_t kadVersion,
                                                const CKadUInt128* targetID)
{
    // The ID is passed on from version 6: a node of version 5 gets a null ID even if the caller
    // supplied one.
    if (kad2)
        SendEmptyPacket(KADEMLIA2_BOOTSTRAP_REQ, ip, port, KadUDPKeyPair{}, kadVersion >= 6 ? targetID : nullptr);
    else
        SendOwnDetails(KADEMLIA_BOOTSTRAP_REQ, ip, port, 0, KadUDPKeyPair{}, nullptr, false);
}

void CKademliaUDPListener::BootstrapFromHostName(const QString& host, uint16_t port)
{
    // Only the first character decides. A host name that begins with a digit is therefore not
    // looked up; it fails to parse as an address below and nothing is sent.
    if (!host.isEmpty() && host.front().isLetter())
    {
        // The guard is a member, so its destruction cancels the callback, which captures this and
        // would otherwise run on a dead listener.
        LookUpHost(host, hostLookupGuard,
                   [this, port](const QHostInfo& answer)
                   {
                       for (const QHostAddress& address : answer.addresses())
                           if (address.protocol() == QAbstractSocket::IPv4Protocol)
                           {
                               // Already in host order, unlike the parsed address below. Version 0
                               // and a null ID are passed because nothing is known about the node
                               // yet.
                               SendBootstrapRequest(address.toIPv4Address(), port, true, 0, nullptr);
                               return;
                           }
                   });
        // Nothing has been sent at this point; the request follows when the lookup answers.
        return;
    }
    // The parser yields network byte order, while the send methods expect host order. Text that
    // does not parse is ignored.
    if (const std::optional<uint32_t> address = ParseDottedIPv4(host))
        SendBootstrapRequest(qFromBigEndian(*address), port, true, 0, nullptr);
}

void CKademliaUDPListener::SendOwnDetails(uint8_t opcode, uint32_t ip, uint16_t port, uint8_t kadVersion,
                                          KadUDPKeyPair targetKey, const CKadUInt128* targetID, bool requestAckPacket)
{
    // The record is 16 + 4 + 2 + 2 + 1 = 25 bytes and has no place for tags, so the
    // acknowledgement wish is lost along with the key and the ID.
    if (kadVersion == 0)
    {
        uint8_t record[CONTACT_RECORD_SIZE];
        CByteIO out(record, sizeof record);
        out.WriteUInt128(Prefs().GetKadID());
        out.WriteUInt32(Prefs().GetIPAddress());
        out.WriteUInt16(Prefs().GetInternKadPort());
        out.WriteUInt16(context.GetClientTCPPort());
        out.WriteUInt8(0);
        SendPayload(record, sizeof record, opcode, ip, port, KadUDPKeyPair{}, nullptr);
        return;
    }

    uint8_t buffer[PREBUILT_BUFFER];
    CByteIO out(buffer, sizeof buffer);
    out.WriteUInt8(PROT_KAD);
    out.WriteUInt8(opcode);
    out.WriteUInt128(Prefs().GetKadID());
    out.WriteUInt16(context.GetClientTCPPort());
    out.WriteUInt8(KADEMLIA_VERSION);
    // Filled in only for version 8 and up. A node firewalled over UDP that also wants an
    // acknowledgement sends 0x01 | 0x04 = 0x05; with no bit set the tag is left out.
    uint8_t options = 0;
    if (kadVersion >= 8)
    {
        if (engine.GetUDPFirewallTester().IsUDPFirewalled(true))
            options |= 0x01;
        if (Prefs().GetFirewalled())
            options |= 0x02;
        if (requestAckPacket)
            options |= 0x04;
    }
    const bool sendPort = !Prefs().GetUseExternKadPort();
    // The count precedes the tags and must agree with the two conditions below, or the receiver
    // misreads the rest: port and options give 2, neither gives 0. A further tag has to be added
    // in both places.
    out.WriteUInt8(uint8_t((sendPort ? 1 : 0) + (options != 0 ? 1 : 0)));
    if (sendPort)
        out.writeTag(CKadTagUInt16(QByteArray(TAG_SOURCEUPORT), Prefs().GetInternKadPort()));
    if (options != 0)
        out.writeTag(CKadTagUInt8(QByteArray(TAG_KADMISCOPTIONS), options));

    // Towards older versions the key and ID are withheld even if the caller has them.
    if (kadVersion < 6)
    {
        SendPrebuiltPacket(buffer, out.GetUsed(), ip, port, KadUDPKeyPair{}, nullptr);
        return;
    }
    if (targetID && *targetID == 0u)
    {
        WriteDebugLogWarning("Sending hello response to crypt enabled Kad Node which provided an empty NodeID: %s (%u)",
                             KadIPToString(ip), kadVersion);
        // The hello still goes out with the verify key, just without an ID.
        targetID = nullptr;
    }
    SendPrebuiltPacket(buffer, out.GetUsed(), ip, port, targetKey, targetID);
}

// Copies the data into a packet of its own, so callers may pass buffers from their stack. 200
// bytes go out as they are, 201 are packed.
void CKademliaUDPListener::SendPayload(const uint8_t* data, uint32_t length, uint8_t opcode, uint32_t ip, uint16_t port,
                                       KadUDPKeyPair targetKey, const CKadUInt128* targetID)
{
    auto packet = std::make_unique<Packet>(opcode, length, PROT_KAD);
    // SendEmptyPacket passes a null pointer, which memcpy must not be given even for a length of
    // 0.
    if (length > 0)
        std::memcpy(packet->GetPayload(), data, length);
    Send(std::move(packet), length > PACK_THRESHOLD, ip, port, targetKey, targetID);
}

// Splits the buffer again: the opcode comes from its second byte, and the first is ignored, since
// the packet is built with PROT_KAD regardless.
void CKademliaUDPListener::SendPrebuiltPacket(const uint8_t* buffer, uint32_t length, uint32_t ip, uint16_t port,
                                              KadUDPKeyPair targetKey, const CKadUInt128* targetID)
{
    // Keeps the unsigned subtraction below from wrapping. Because the threshold is compared with
    // the whole length, a payload of 199 bytes is packed here (201 in all) but not in SendPayload.
    if (length < Packet::UDP_HEADER_SIZE)
        return;
    const uint32_t payloadLength = length - Packet::UDP_HEADER_SIZE;
    auto packet = std::make_unique<Packet>(buffer[1], payloadLength, PROT_KAD);
    if (payloadLength > 0)
        std::memcpy(packet->GetPayload(), buffer + Packet::UDP_HEADER_SIZE, payloadLength);
    // Here the header counts towards the threshold.
    Send(std::move(packet), length > PACK_THRESHOLD, ip, port, targetKey, targetID);
}

void CKademliaUDPListener::SendEmptyPacket(uint8_t opcode, uint32_t ip, uint16_t port, KadUDPKeyPair targetKey,
                                           const CKadUInt128* targetID)
{
    SendPayload(nullptr, 0, opcode, ip, port, targetKey, targetID);
}

// The last step of every send above; it takes ownership of the packet and hands it on to the
// context.
void CKademliaUDPListener::Send(std::unique_ptr<Packet> packet, bool pack, uint32_t ip, uint16_t port,
                                KadUDPKeyPair targetKey, const CKadUInt128* targetID)
{
    // Has to precede the move below, which gives the packet away. The request is thus on record
    // before any answer can arrive.
    AddTrackedOutPacket(ip, packet->GetOpcode());
    if (pack)
        packet->Pack();
    // The key is resolved at the moment of sending: if our public address has changed since the
    // key was received, GetKeyValue yields 0 and the datagram goes out without it.
    context.SendKadPacket(std::move(packet), ip, port, targetKey.GetKeyValue(context.GetPublicIP()), targetID);
}
} // namespace Kademlia
