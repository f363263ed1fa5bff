#include "web/mobile/ListenMVSocket.h"

#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"
#include "web/mobile/MVSocket.h"

#include <arpa/inet.h>

namespace
{
constexpr int LISTEN_BACKLOG = 5;
}

CListenMVSocket::CListenMVSocket(CMVServer* server) : owner(server) {}

CListenMVSocket::~CListenMVSocket() = default;

bool CListenMVSocket::Start(uint16_t port)
{
    return Create(port, SOCK_STREAM, FD_ACCEPT, CPreferenceStore::GetBindAddrA()) && Listen(LISTEN_BACKLOG);
}

uint16_t CListenMVSocket::GetPort() const
{
    sockaddr_in address{};
    return GetSockName(address) ? ntohs(address.sin_port) : 0;
}

void CListenMVSocket::OnAccept(int error)
{
    if (error != 0)
        return;
    auto socket = std::make_unique<CMVSocket>(owner);
    if (!Accept(*socket))
        return;
    socket->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
    sockets.push_back(std::move(socket));
}

void CListenMVSocket::Process()
{
    const uint32_t now = CClock::GetTickCount();
    for (auto it = sockets.begin(); it != sockets.end();)
    {
        if ((*it)->IsClosed())
        {
            it = sockets.erase(it);
            continue;
        }
        (*it)->ShutDownWhenDue(now);
        ++it;
    }
}
