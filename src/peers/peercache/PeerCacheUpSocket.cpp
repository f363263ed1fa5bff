/*
 * Serves the requests that the cache makes over the uploader's connection. The peer judges each
 * request: with 200 its upload supplies the data, with another status an empty answer goes out
 * from here. The cache is expected only to ask, so a response or a response body throws.
 */
#include "peers/peercache/PeerCacheUpSocket.h"

#include "core/io/RawPacket.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "peers/client/UpDownClient.h"
#include "peers/http/HttpHeaderValue.h"
#include "peers/upload/UploadBandwidthThrottler.h"


namespace
{
constexpr uint32_t ERROR_ANSWER_TIMEOUT_MS = 30000;
} // namespace

CPeerCacheUpSocket::CPeerCacheUpSocket(CListenSocket& owner, CUpDownClient* owningPeer)
    : CPeerCacheSocket(owner, owningPeer)
{
}

CPeerCacheUpSocket::~CPeerCacheUpSocket()
{
    LeaveThrottler();
    // Called here, while the overrides of this class still apply: DetachClient relies on
    // IsPeersSocket, which is pure virtual in the base class.
    DetachClient();
}

bool CPeerCacheUpSocket::IsPeersSocket() const
{
    return peer->GetCacheUpSocket() == this;
}

// Leaves the throttler's file sockets before the peer forgets the socket. When the peer already
// holds another upload socket, neither step runs, but the peer is still returned.
CUpDownClient* CPeerCacheUpSocket::DetachClient()
{
    CUpDownClient* const linked = peer;
    if (linked && IsPeersSocket())
    {
        if (theApp.uploadBandwidthThrottler)
            theApp.uploadBandwidthThrottler->RemoveFileSocket(this);
        linked->ForgetCacheSocket(this);
    }
    return linked;
}

void CPeerCacheUpSocket::OnFileDataLow()
{
    if (peer)
        peer->TopUpUploadPackets();
}

bool CPeerCacheUpSocket::ProcessHttpResponse()
{
    if (!peer)
        throw QStringLiteral("CPeerCacheUpSocket::ProcessHttpResponse - No client attached to HTTP socket");
    const unsigned status = ReadHttpStatus(GetHeaderLines());
    throw QStringLiteral("Unexpected HTTP status code \"%1\"").arg(status);
}

bool CPeerCacheUpSocket::ProcessHttpResponseBody(const uint8_t* /*data*/, uint32_t /*length*/)
{
    throw QStringLiteral("Unexpected HTTP body in response received");
}

bool CPeerCacheUpSocket::ProcessHttpRequest()
{
    if (!peer)
        throw QStringLiteral("Unexpected HTTP request received");
    const uint32_t status = peer->HandleCacheUpRequest(GetHeaderLines());
    if (status == 200)
    {
        // Reset with each accepted request, so that a further range on the same connection does
        // not inherit the flag from the one before.
        peer->SetCacheHttpHeaderSent(false);
        SetHttpState(HttpAwaitingResponse);
        ClearHttpHeaders();
        return true;
    }
    const QByteArray answer = "HTTP/1.0 " + QByteArray::number(status) + "\r\nContent-Length: 0\r\n\r\n";
    auto packet = std::make_unique<CRawPacket>(answer);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    // The socket takes over the packet, so its size is counted beforehand. The answer waits in the
    // control queue; returning true without disconnecting lets it go out, and the timeout set
    // below bounds the silence that follows.
    SendPacket(packet.release(), true, true);
    SetHttpState(HttpNone);
    ClearHttpHeaders();
    SetTimeOut(ERROR_ANSWER_TIMEOUT_MS);
    return true;
}
