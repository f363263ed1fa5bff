#include "servers/connection/ServerConnect.h"

#include "core/app/OvrixApp.h"
#include "core/io/Packet.h"
#include "core/settings/PreferenceStore.h"
#include "platform/net/AsyncSocketEx.h"
#include "servers/catalog/Server.h"

#include <cstring>
#include <vector>

void CServerConnect::SendUDPPacket(Packet* packet, const CServer* server, bool deleteAfter)
{
    const std::unique_ptr<Packet> owned(deleteAfter ? packet : nullptr);
    if (!packet || !server || !theApp.IsConnected())
        return;
    if (!udpSocket)
    {
        udpSocket = std::make_unique<CAsyncSocketEx>();
        if (!udpSocket->Create(uint16_t(thePrefs.GetInt(EPref::ServerUDPPort)), SOCK_DGRAM, 0,
                               CPreferenceStore::GetBindAddrA()))
        {
            udpSocket.reset();
            return;
        }
    }
    std::vector<uint8_t> datagram(Packet::UDP_HEADER_SIZE + packet->GetSize());
    datagram[0] = packet->GetProtocol();
    datagram[1] = packet->GetOpcode();
    if (packet->GetSize() > 0)
        std::memcpy(datagram.data() + 2, packet->GetPayload(), packet->GetSize());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = server->GetIP();
    to.sin_port = htons(uint16_t(server->GetPort() + CServer::UDP_PORT_OFFSET));
    udpSocket->SendTo(datagram.data(), int(datagram.size()), reinterpret_cast<const sockaddr*>(&to), sizeof to);
}
