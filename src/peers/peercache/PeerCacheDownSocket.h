#pragma once

#include "peers/peercache/PeerCacheSocket.h"

// The downloader's connection to the cache: one GET for one block, whose answer is checked by the peer and whose
// body goes into the download like the data of any HTTP source.
class CPeerCacheDownSocket final : public CPeerCacheSocket
{
public:
    CPeerCacheDownSocket(CListenSocket& owner, CUpDownClient* peer);
    ~CPeerCacheDownSocket() override;

    bool ProcessHttpResponse() override;
    bool ProcessHttpResponseBody(const uint8_t* data, uint32_t length) override;
    bool ProcessHttpRequest() override;

protected:
    bool IsPeersSocket() const override;
    void OnClose(int error) override;
    // A refused answer is a failed cache download of the peer, not a failure of the peer itself.
    void OnHttpFault(const QString& error) override;
};
