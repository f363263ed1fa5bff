/*
 * Carries calls down a chain of layers and notifications up it. A ...Next operation goes to the
 * layer below or, from the last layer, to the socket's raw call; TriggerEvent leaves a
 * notification with the socket for later delivery. A layer outside a chain has no socket: its
 * calls fail with WSAENOTSOCK and its notifications are dropped.
 */
#include "platform/net/AsyncSocketExLayer.h"

CAsyncSocketExLayer::~CAsyncSocketExLayer()
{
    // A chain with a hole cannot carry anything: the socket goes on without layers.
    if (socket)
        socket->DetachLayers();
}

bool CAsyncSocketExLayer::ConnectNext(const QByteArray& host, uint16_t port)
{
    // The comma expression sets the error number first and then yields the failure value for the
    // return.
    if (!socket)
        return WSASetLastError(WSAENOTSOCK), false;
    return below ? below->Connect(host, port) : socket->RawConnect(host, port);
}

bool CAsyncSocketExLayer::ConnectNext(const sockaddr* address, socklen_t length)
{
    if (!socket)
        return WSASetLastError(WSAENOTSOCK), false;
    return below ? below->Connect(address, length) : socket->RawConnect(address, length);
}

int CAsyncSocketExLayer::SendNext(const void* buffer, int length, int flags)
{
    if (!socket)
        return WSASetLastError(WSAENOTSOCK), SOCKET_ERROR;
    return below ? below->Send(buffer, length, flags) : socket->RawSend(buffer, length, flags);
}

int CAsyncSocketExLayer::ReceiveNext(void* buffer, int length, int flags)
{
    if (!socket)
        return WSASetLastError(WSAENOTSOCK), SOCKET_ERROR;
    return below ? below->Receive(buffer, length, flags) : socket->RawReceive(buffer, length, flags);
}

void CAsyncSocketExLayer::TriggerEvent(long event, int error)
{
    if (socket)
        socket->PostEvent(this, event, error);
}

int CAsyncSocketExLayer::DoLayerCallback(int type, int code, intptr_t param, const char* text)
{
    // Without a socket the answer is 0, while the socket's default handler answers 1.
    return socket ? socket->OnLayerCallback(this, type, code, param, text) : 0;
}

void CAsyncSocketExLayer::Dispatch(long event, int error)
{
    DispatchSocketEvent(*this, event, error);
}
