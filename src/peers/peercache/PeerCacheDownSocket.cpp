/*
 * Hands the cache's answer to the peer, which checks the header lines and takes the body into its
 * download. A close or fault is reported to the peer only while this is still its download socket,
 * so a replaced socket stays silent. An answer without a peer, or a request from the cache,
 * throws.
 */
#include "peers/peercache/PeerCacheDownSocket.h"

#include "peers/client/UpDownClient.h"

CPeerCacheDownSocket::CPeerCacheDownSocket(CListenSocket& owner, CUpDownClient* owningPeer)
    : CPeerCacheSocket(owner, owningPeer)
{
}

CPeerCacheDownSocket::~CPeerCacheDownSocket()
{
    LeaveThrottler();
    DetachClient();
}

bool CPeerCacheDownSocket::IsPeersSocket() const
{
    return peer->GetCacheDownSocket() == this;
}

void CPeerCacheDownSocket::OnClose(int error)
{
    DisableDownloadLimit();
    // Taken before the base call, because closing can end in SafeDelete, which clears peer, and
    // the peer must still be told afterwards.
    CUpDownClient* const noted = peer && IsPeersSocket() ? peer : nullptr;
    CPeerCacheSocket::OnClose(error);
    if (noted)
        noted->OnCacheDownClosed(error);
}

void CPeerCacheDownSocket::OnHttpFault(const QString& error)
{
    CUpDownClient* const noted = peer && IsPeersSocket() ? peer : nullptr;
    Disconnect(error);
    if (noted)
        noted->OnCacheDownRefused(error);
}

bool CPeerCacheDownSocket::ProcessHttpResponse()
{
    if (!peer)
        throw QStringLiteral("CPeerCacheDownSocket::ProcessHttpResponse - No client attached to HTTP socket");
    return peer->HandleCacheDownResponse(GetHeaderLines());
}

bool CPeerCacheDownSocket::ProcessHttpResponseBody(const uint8_t* data, uint32_t length)
{
    if (!peer)
        throw QStringLiteral("CPeerCacheDownSocket::ProcessHttpResponseBody - No client attached to HTTP socket");
    peer->HandleDownloadBody(data, length);
    return true;
}

bool CPeerCacheDownSocket::ProcessHttpRequest()
{
    throw QStringLiteral("Unexpected HTTP request received");
}
