/*
 * Ties a cache connection to its peer through a link that is separate from the client link of the
 * base class, and lets traffic here restart the idle timer of the peer's own connection.
 */
#include "peers/peercache/PeerCacheSocket.h"

#include "peers/client/UpDownClient.h"

#include <netinet/in.h>

CPeerCacheSocket::CPeerCacheSocket(CListenSocket& owner, CUpDownClient* owningPeer)
    : CHttpClientReqSocket(owner), peer(owningPeer)
{
}

CPeerCacheSocket::~CPeerCacheSocket() = default;

void CPeerCacheSocket::SafeDelete()
{
    // The peer is told first, while the link is still set; clearing it last makes the DetachClient
    // call in the destructor do nothing.
    DetachClient();
    CHttpClientReqSocket::SafeDelete();
    peer = nullptr;
}

CUpDownClient* CPeerCacheSocket::DetachClient()
{
    CUpDownClient* const linked = peer;
    if (linked && IsPeersSocket())
        linked->ForgetCacheSocket(this);
    return linked;
}

bool CPeerCacheSocket::ConnectTo(uint32_t ip, uint16_t port)
{
    if (!Create())
        return false;
    // Marks the connect as under way, which gives it the longer limit in CheckInactivity.
    // Connect's result is not returned.
    SetConnectionState(SS_Half);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = ip;
    Connect(reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    return true;
}

void CPeerCacheSocket::KeepPeerConnectionAlive(int error) const
{
    if (error == 0 && peer && peer->GetSocket())
        peer->GetSocket()->RestartTimeoutTimer();
}

void CPeerCacheSocket::OnReceive(int error)
{
    KeepPeerConnectionAlive(error);
    CHttpClientReqSocket::OnReceive(error);
}

void CPeerCacheSocket::OnSend(int error)
{
    KeepPeerConnectionAlive(error);
    CHttpClientReqSocket::OnSend(error);
}
