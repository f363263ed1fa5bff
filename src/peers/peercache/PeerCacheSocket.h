#pragma once

#include "peers/http/HttpClientReqSocket.h"

// A connection to the provider's cache made for one peer's transfer. It belongs to that peer without being its
// peer connection: the peer keeps it in a field of its own, and activity on it keeps the peer connection alive.
class CPeerCacheSocket : public CHttpClientReqSocket
{
public:
    CPeerCacheSocket(CListenSocket& owner, CUpDownClient* peer);
    ~CPeerCacheSocket() override;

    CUpDownClient* LinkedClient() const override { return peer; }
    void SafeDelete() override;
    // Unlinks the socket from its peer and returns the peer (null when it had none).
    virtual CUpDownClient* DetachClient();
    // Opens the connection to the cache (address in network order); false when no socket could be made.
    bool ConnectTo(uint32_t ip, uint16_t port);

protected:
    void OnReceive(int error) override;
    void OnSend(int error) override;
    // The peer, when this socket is still its socket of the kind.
    virtual bool IsPeersSocket() const = 0;

    CUpDownClient* peer = nullptr;

private:
    void KeepPeerConnectionAlive(int error) const;
};
