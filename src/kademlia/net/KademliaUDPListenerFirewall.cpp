#include "kademlia/net/KademliaUDPListener.h"

#include "core/log/Log.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/node/KadClientSide.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/KadAddress.h"

// The TCP firewall check (someone connects to our client port), the buddy of a firewalled node and the callbacks
// the buddy relays. The TCP side of all three is the client list's; these are their datagrams.
namespace Kademlia
{
namespace
{
// A buddy is searched under the searcher's ID with every bit inverted.
CKadUInt128 Inverted(const CKadUInt128& id)
{
    CKadUInt128 inverted(id);
    inverted.Xor(CKadUInt128(true));
    return inverted;
}
} // namespace

void CKademliaUDPListener::SendFirewallCheckRequest(uint32_t ip, uint16_t port, KadUDPKeyPair senderKey,
                                                    uint8_t contactVersion)
{
    IKadClientSide& clientSide = context.GetClientSide();
    if (contactVersion < 7)
    {
        uint8_t payload[2];
        CByteIO out(payload, sizeof payload);
        out.WriteUInt16(context.GetClientTCPPort());
        SendPayload(payload, sizeof payload, KADEMLIA_FIREWALLED_REQ, ip, port, senderKey, nullptr);
    }
    else
    {
        uint8_t payload[19];
        CByteIO out(payload, sizeof payload);
        out.WriteUInt16(context.GetClientTCPPort());
        out.WriteUInt128(Prefs().GetClientHash());
        out.WriteUInt8(clientSide.GetOwnConnectOptions());
        SendPayload(payload, sizeof payload, KADEMLIA_FIREWALLED2_REQ, ip, port, senderKey, nullptr);
    }
    clientSide.NoteKadFirewallCheckIP(ip);
}

void CKademliaUDPListener::ProcessFirewalledRequest(const SKadPacketIn& packet, bool secondGeneration)
{
    CByteIO in(packet.data, packet.length);
    const uint16_t tcpPort = in.ReadUInt16();
    CKadUInt128 userHash(0u);
    uint8_t connectOptions = 0;
    if (secondGeneration)
    {
        userHash = in.ReadUInt128();
        connectOptions = in.ReadUInt8();
    }
    const CContact contact(context.GetClock(), userHash, Prefs().GetKadID(), packet.ip, packet.port, tcpPort, 0,
                           KadUDPKeyPair{}, false);
    if (!context.GetClientSide().AddKadFirewallRequest(contact, connectOptions))
        return;
    uint8_t answer[4];
    CByteIO out(answer, sizeof answer);
    out.WriteUInt32(packet.ip);
    SendPayload(answer, sizeof answer, KADEMLIA_FIREWALLED_RES, packet.ip, packet.port, packet.senderKey, nullptr);
}

void CKademliaUDPListener::Process_KADEMLIA_FIREWALLED_REQ(const SKadPacketIn& packet)
{
    ProcessFirewalledRequest(packet, false);
}

void CKademliaUDPListener::Process_KADEMLIA_FIREWALLED2_REQ(const SKadPacketIn& packet)
{
    ProcessFirewalledRequest(packet, true);
}

void CKademliaUDPListener::Process_KADEMLIA_FIREWALLED_RES(const SKadPacketIn& packet)
{
    if (!context.GetClientSide().IsKadFirewallCheckIP(packet.ip))
        throw QStringLiteral("Received unrequested firewall response packet in %1")
            .arg(QLatin1String("Kademlia::CKademliaUDPListener::Process_KADEMLIA_FIREWALLED_RES"));
    CByteIO in(packet.data, packet.length);
    const uint32_t seenIP = in.ReadUInt32();
    if (seenIP != Prefs().GetIPAddress())
        Prefs().SetIPAddress(seenIP);
    Prefs().IncRecheckIP();
}

void CKademliaUDPListener::Process_KADEMLIA_FIREWALLED_ACK_RES(const SKadPacketIn& packet)
{
    // Only a node we asked, once per check: two acknowledgements make us count as reachable, so anyone able to
    // send two empty datagrams could otherwise talk us out of seeking a buddy.
    if (!context.GetClientSide().AcknowledgeKadFirewallCheck(packet.ip))
    {
        WriteDebugLogWarning("Unrequested KADEMLIA_FIREWALLED_ACK_RES from %s", KadIPToString(packet.ip));
        return;
    }
    Prefs().IncFirewalled();
}

void CKademliaUDPListener::Process_KADEMLIA_FINDBUDDY_REQ(const SKadPacketIn& packet)
{
    IKadClientSide& clientSide = context.GetClientSide();
    CKadUDPFirewallTester& udpTester = engine.GetUDPFirewallTester();
    // Only a node that others can reach both ways is of use as a buddy, and we keep one at a time.
    if (Prefs().GetFirewalled() || udpTester.IsUDPFirewalled(true) || !udpTester.IsVerified() ||
        clientSide.GetBuddyStatus() == 2)
        return;
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 buddyID = in.ReadUInt128();
    const CKadUInt128 userHash = in.ReadUInt128();
    const uint16_t tcpPort = in.ReadUInt16();
    const CContact contact(context.GetClock(), userHash, Prefs().GetKadID(), packet.ip, packet.port, tcpPort, 0,
                           KadUDPKeyPair{}, false);
    if (!clientSide.IncomingBuddy(contact, buddyID))
        return;
    uint8_t answer[35];
    CByteIO out(answer, sizeof answer);
    out.WriteUInt128(buddyID);
    out.WriteUInt128(Prefs().GetClientHash());
    out.WriteUInt16(context.GetClientTCPPort());
    if (packet.senderKey.key != 0 && packet.senderKey.ip != 0)
        out.WriteUInt8(clientSide.GetOwnConnectOptions());
    SendPayload(answer, out.GetUsed(), KADEMLIA_FINDBUDDY_RES, packet.ip, packet.port, packet.senderKey, nullptr);
}

void CKademliaUDPListener::Process_KADEMLIA_FINDBUDDY_RES(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    if (Inverted(in.ReadUInt128()) != Prefs().GetKadID())
        return;
    const CKadUInt128 userHash = in.ReadUInt128();
    const uint16_t tcpPort = in.ReadUInt16();
    const uint8_t connectOptions = packet.length > 34 ? in.ReadUInt8() : 0;
    const CContact contact(context.GetClock(), userHash, Prefs().GetKadID(), packet.ip, packet.port, tcpPort, 0,
                           KadUDPKeyPair{}, false);
    context.GetClientSide().RequestBuddy(contact, connectOptions);
}

void CKademliaUDPListener::Process_KADEMLIA_CALLBACK_REQ(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 buddyID = in.ReadUInt128();
    const CKadUInt128 fileID = in.ReadUInt128();
    const uint16_t tcpPort = in.ReadUInt16();
    // Without a buddy the request is not for us: dropped without a word.
    if (context.GetClientSide().RelayCallback(buddyID, fileID, packet.ip, tcpPort) ==
        IKadClientSide::ECallbackRelay::NoSocket)
        throw QStringLiteral("Kademlia::CKademliaUDPListener::Process_KADEMLIA_CALLBACK_REQ: Buddy has no valid "
                             "socket.");
}
} // namespace Kademlia
