#include "kademlia/net/KademliaUDPListener.h"

#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/log/Log.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/KadAddress.h"
#include "kademlia/utils/KadTagInt.h"

#include <cstring>

namespace Kademlia
{
namespace
{
constexpr uint32_t PREBUILT_BUFFER = 1024;
} // namespace

CKademliaUDPListener::CKademliaUDPListener(const IKadNodeContext& nodeContext, CKadPrefs& kadPrefs,
                                           CKadUDPFirewallTester& udpFirewallTester)
    : CPacketTracking(nodeContext.GetClock()), context(nodeContext), prefs(kadPrefs), firewallTester(udpFirewallTester)
{
}

CKademliaUDPListener::~CKademliaUDPListener() = default;

void CKademliaUDPListener::SendOwnDetails(uint8_t opcode, uint32_t ip, uint16_t port, uint8_t kadVersion,
                                          KadUDPKeyPair targetKey, const CKadUInt128* targetID, bool requestAckPacket)
{
    if (kadVersion == 0)
    {
        uint8_t record[25];
        CByteIO out(record, sizeof record);
        out.WriteUInt128(prefs.GetKadID());
        out.WriteUInt32(prefs.GetIPAddress());
        out.WriteUInt16(prefs.GetInternKadPort());
        out.WriteUInt16(context.GetClientTCPPort());
        out.WriteUInt8(0);
        SendPayload(record, sizeof record, opcode, ip, port, KadUDPKeyPair{}, nullptr);
        return;
    }

    uint8_t buffer[PREBUILT_BUFFER];
    CByteIO out(buffer, sizeof buffer);
    out.WriteUInt8(PROT_KAD);
    out.WriteUInt8(opcode);
    out.WriteUInt128(prefs.GetKadID());
    out.WriteUInt16(context.GetClientTCPPort());
    out.WriteUInt8(KADEMLIA_VERSION);
    uint8_t options = 0;
    if (kadVersion >= 8)
    {
        if (firewallTester.IsUDPFirewalled(true))
            options |= 0x01;
        if (prefs.GetFirewalled())
            options |= 0x02;
        if (requestAckPacket)
            options |= 0x04;
    }
    const bool sendPort = !prefs.GetUseExternKadPort();
    out.WriteUInt8(uint8_t((sendPort ? 1 : 0) + (options != 0 ? 1 : 0)));
    if (sendPort)
        out.writeTag(CKadTagUInt16(QByteArray(1, char(TAG_SOURCEUPORT)), prefs.GetInternKadPort()));
    if (options != 0)
        out.writeTag(CKadTagUInt8(QByteArray(1, char(TAG_KADMISCOPTIONS)), options));

    if (kadVersion < 6)
    {
        SendPrebuiltPacket(buffer, out.GetUsed(), ip, port, KadUDPKeyPair{}, nullptr);
        return;
    }
    if (targetID && *targetID == 0u)
    {
        WriteDebugLogWarning("Sending hello response to crypt enabled Kad Node which provided an empty NodeID: %s (%u)",
                             KadIPToString(ip), kadVersion);
        targetID = nullptr;
    }
    SendPrebuiltPacket(buffer, out.GetUsed(), ip, port, targetKey, targetID);
}

void CKademliaUDPListener::SendPayload(const uint8_t* data, uint32_t length, uint8_t opcode, uint32_t ip,
                                       uint16_t port, KadUDPKeyPair targetKey, const CKadUInt128* targetID)
{
    auto packet = std::make_unique<Packet>(opcode, length, PROT_KAD);
    if (length > 0)
        std::memcpy(packet->GetPayload(), data, length);
    Send(std::move(packet), length > PACK_THRESHOLD, ip, port, targetKey, targetID);
}

void CKademliaUDPListener::SendPrebuiltPacket(const uint8_t* buffer, uint32_t length, uint32_t ip, uint16_t port,
                                              KadUDPKeyPair targetKey, const CKadUInt128* targetID)
{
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

void CKademliaUDPListener::Send(std::unique_ptr<Packet> packet, bool pack, uint32_t ip, uint16_t port,
                                KadUDPKeyPair targetKey, const CKadUInt128* targetID)
{
    AddTrackedOutPacket(ip, packet->GetOpcode());
    if (pack)
        packet->Pack();
    context.SendKadPacket(std::move(packet), ip, port, targetKey.GetKeyValue(context.GetPublicIP()), targetID);
}
} // namespace Kademlia
