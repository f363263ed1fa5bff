/*
 * Sends a server UDP packet only while a network is connected, and settles the packet's ownership
 * before that check.
 */
#include "servers/connection/ServerConnect.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "servers/connection/UDPSocket.h"

bool CServerConnect::SendUDPPacket(Packet* packet, const CServer* server, bool deleteAfter, uint16_t port,
                                   const uint8_t* raw, uint32_t rawLength)
{
    // Owned from the start, so it is freed even when nothing is sent.
    const std::unique_ptr<Packet> owned(deleteAfter ? packet : nullptr);
    if (server && udpSocket && theApp.IsConnected())
        udpSocket->SendPacket(packet, *server, port, raw, rawLength);
    return true;
}
