#include "servers/connection/ServerConnect.h"

#include "core/io/Packet.h"
#include "core/settings/PreferenceStore.h"
#include "platform/net/AsyncSocketEx.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace
{
uint32_t FindLocalIP()
{
    in_addr address{};
    const QByteArray bound = CPreferenceStore::GetBindAddrA();
    if (!bound.isEmpty() && inet_pton(AF_INET, bound.constData(), &address) == 1)
        return address.s_addr;

    std::array<char, 256> host{};
    if (gethostname(host.data(), host.size() - 1) != 0)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.data(), nullptr, &hints, &found) != 0 || !found)
        return 0;
    const uint32_t ip = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return ip;
}
} // namespace

CServerConnect::CServerConnect() : localIP(FindLocalIP()) {}

CServerConnect::~CServerConnect() = default;

bool CServerConnect::SendPacket(Packet* packet, bool deleteAfter)
{
    if (deleteAfter)
        delete packet;
    return false;
}
