#pragma once

#include "peers/peercache/PeerCacheSocket.h"

// The uploader's connection to the cache, opened with the push id of a downloader's query: the cache asks over it
// for the ranges it lacks, and the upload sends them here.
class CPeerCacheUpSocket final : public CPeerCacheSocket
{
public:
    CPeerCacheUpSocket(CListenSocket& owner, CUpDownClient* peer);
    ~CPeerCacheUpSocket() override;

    CUpDownClient* DetachClient() override;
    bool ProcessHttpResponse() override;
    bool ProcessHttpResponseBody(const uint8_t* data, uint32_t length) override;
    bool ProcessHttpRequest() override;

protected:
    bool IsPeersSocket() const override;
    // The slot's queue of data runs low: the peer fills it at once.
    void OnFileDataLow() override;
    // A fault here is no failure of a download from the peer.
    void OnHttpFault(const QString& error) override { Disconnect(error); }
};
