#include "web/mobile/ListenMVSocket.h"

#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "platform/Clock.h"
#include "web/mobile/MVSocket.h"

#include <algorithm>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace
{
constexpr int LISTEN_BACKLOG = 5;
constexpr uint32_t STRING_MOBILE_CONNECTIONS_REFUSED = 62105;
} // namespace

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
    const auto open =
        size_t(std::count_if(sockets.begin(), sockets.end(), [](const auto& socket) { return !socket->IsClosed(); }));
    if (open >= MV_MAX_CONNECTIONS)
    {
        // Taken off the queue and closed, so that the phone learns at once; said once a flood.
        CMVSocket refused(nullptr);
        if (Accept(refused))
            refused.Close();
        if (!refusing)
            WriteLogWarning(FormatPrintf(LoadResourceString(STRING_MOBILE_CONNECTIONS_REFUSED), unsigned(open)));
        refusing = true;
        return;
    }
    refusing = false;
    auto socket = std::make_unique<CMVSocket>(owner);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    if (!Accept(*socket, reinterpret_cast<sockaddr*>(&peer), &peerLength))
        return;
    if (CountOpenFrom(peer.sin_addr.s_addr) >= MV_MAX_CONNECTIONS_PER_ADDRESS)
    {
        socket->Close();
        return;
    }
    socket->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
    sockets.push_back(std::move(socket));
}

size_t CListenMVSocket::CountOpenFrom(uint32_t ip) const
{
    return size_t(std::count_if(sockets.begin(), sockets.end(),
                                [ip](const auto& socket)
                                {
                                    sockaddr_in peer{};
                                    return !socket->IsClosed() && socket->GetPeerName(peer) &&
                                           peer.sin_addr.s_addr == ip;
                                }));
}

void CListenMVSocket::Process()
{
    const uint32_t now = CClock::GetTickCount();
    const uint64_t now64 = CClock::GetTickCount64();
    for (auto it = sockets.begin(); it != sockets.end();)
    {
        if ((*it)->IsClosed())
        {
            it = sockets.erase(it);
            continue;
        }
        if ((*it)->IsIdle(now))
        {
            if (thePrefs.GetBool(EPref::Verbose))
                WriteDebugLog("MobileVrix connection idle for %u s, closed", unsigned(MV_IDLE_TIMEOUT_MS / 1000));
            (*it)->ShutDown(SHUT_RDWR);
            it = sockets.erase(it);
            continue;
        }
        if ((*it)->IsRequestLate(now64))
        {
            if (thePrefs.GetBool(EPref::Verbose))
                WriteDebugLog("MobileVrix request not complete in time, connection closed");
            (*it)->ShutDown(SHUT_RDWR);
            it = sockets.erase(it);
            continue;
        }
        (*it)->ShutDownWhenDue(now);
        ++it;
    }
}
