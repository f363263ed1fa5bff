/*
 * Hands the response headers and body bytes of a download to the linked client and refuses
 * incoming requests. The QString exceptions thrown here are caught in the base class's
 * RawBytesReceived, which ends in a disconnect unless the socket is already marked for deletion.
 */
#include "peers/http/HttpClientDownSocket.h"

#include "peers/client/UpDownClient.h"

CHttpClientDownSocket::CHttpClientDownSocket(CListenSocket& owner) : CHttpClientReqSocket(owner) {}

CHttpClientDownSocket::~CHttpClientDownSocket()
{
    LeaveThrottler();
}

bool CHttpClientDownSocket::ProcessHttpResponse()
{
    CUpDownClient* linked = LinkedClient();
    if (!linked)
        throw QStringLiteral("CHttpClientDownSocket::ProcessHttpResponse - No client attached to HTTP socket");
    // False keeps the base class from entering the body state.
    return linked->HandleDownloadResponse(GetHeaderLines());
}

bool CHttpClientDownSocket::ProcessHttpResponseBody(const uint8_t* data, uint32_t length)
{
    CUpDownClient* linked = LinkedClient();
    if (!linked)
        throw QStringLiteral("CHttpClientDownSocket::ProcessHttpResponseBody - No client attached to HTTP socket");
    linked->HandleDownloadBody(data, length);
    return true;
}

bool CHttpClientDownSocket::ProcessHttpRequest()
{
    throw QStringLiteral("Unexpected HTTP request received");
}
