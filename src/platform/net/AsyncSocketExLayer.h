#pragma once

#include "platform/net/AsyncSocketEx.h"

#include <QByteArray>

#include <cstdint>

// One layer of a socket's chain. Calls from above (Connect, Send, Receive, Close) and notifications from below
// (On...) pass through unchanged unless a layer overrides them; a layer hands a notification on with TriggerEvent
// and a call on with the ...Next operations.
class CAsyncSocketExLayer
{
public:
    CAsyncSocketExLayer() = default;
    virtual ~CAsyncSocketExLayer();
    CAsyncSocketExLayer(const CAsyncSocketExLayer&) = delete;
    CAsyncSocketExLayer& operator=(const CAsyncSocketExLayer&) = delete;

    CAsyncSocketEx* GetSocket() const { return socket; }

protected:
    friend class CAsyncSocketEx;
    template <typename Target> friend void DispatchSocketEvent(Target& target, long event, int error);

    virtual bool Connect(const QByteArray& host, uint16_t port) { return ConnectNext(host, port); }
    virtual bool Connect(const sockaddr* address, socklen_t length) { return ConnectNext(address, length); }
    virtual int Send(const void* buffer, int length, int flags) { return SendNext(buffer, length, flags); }
    virtual int Receive(void* buffer, int length, int flags) { return ReceiveNext(buffer, length, flags); }
    // The chain is being taken apart or the socket closes.
    virtual void Close() {}

    virtual void OnReceive(int error) { TriggerEvent(FD_READ, error); }
    virtual void OnSend(int error) { TriggerEvent(FD_WRITE, error); }
    virtual void OnConnect(int error) { TriggerEvent(FD_CONNECT, error); }
    virtual void OnAccept(int error) { TriggerEvent(FD_ACCEPT, error); }
    virtual void OnClose(int error) { TriggerEvent(FD_CLOSE, error); }

    bool ConnectNext(const QByteArray& host, uint16_t port);
    bool ConnectNext(const sockaddr* address, socklen_t length);
    int SendNext(const void* buffer, int length, int flags = 0);
    int ReceiveNext(void* buffer, int length, int flags = 0);
    // Hands a notification to the layer above or the socket, after the current notification returned.
    void TriggerEvent(long event, int error);
    // Reports to the socket's OnLayerCallback.
    int DoLayerCallback(int type, int code, intptr_t param, const char* text);

private:
    void Dispatch(long event, int error);

    CAsyncSocketEx* socket = nullptr;
    CAsyncSocketExLayer* above = nullptr;
    CAsyncSocketExLayer* below = nullptr;
};
