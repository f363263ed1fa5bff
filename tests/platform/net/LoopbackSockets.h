#pragma once

#include "platform/net/AsyncSocketEx.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

// A socket of the kit that records its notifications, keeps what it received, and writes out what it was given
// whenever the socket can take more.
class CRecordingSocket : public CAsyncSocketEx
{
public:
    // Bytes read per Receive call: 1 reads byte by byte, a large value everything at once.
    int readSize = 65536;
    bool readOnNotify = true;
    QByteArray received;
    QByteArray toSend;
    int connectError = -1;
    int closeError = -1;
    int wouldBlockCount = 0;
    int receiveNotifications = 0;
    bool sendNotified = false;
    std::vector<std::unique_ptr<CRecordingSocket>> accepted;
    std::function<void(CRecordingSocket&)> afterClose;

    void Write(const QByteArray& bytes)
    {
        toSend += bytes;
        Flush();
    }
    void Flush()
    {
        while (!toSend.isEmpty())
        {
            const int sent = Send(toSend.constData(), int(std::min<qsizetype>(toSend.size(), 1 << 20)));
            if (sent == SOCKET_ERROR)
            {
                if (WSAGetLastError() == WSAEWOULDBLOCK)
                    ++wouldBlockCount;
                return;
            }
            toSend.remove(0, sent);
        }
    }

protected:
    void OnConnect(int error) override { connectError = error; }
    void OnSend(int) override
    {
        sendNotified = true;
        Flush();
    }
    void OnReceive(int) override
    {
        ++receiveNotifications;
        if (!readOnNotify)
            return;
        QByteArray buffer(readSize, Qt::Uninitialized);
        // Reads once per notification: the next notification comes when more waits.
        const int count = Receive(buffer.data(), readSize);
        if (count > 0)
            received.append(buffer.constData(), count);
    }
    void OnAccept(int) override
    {
        auto socket = std::make_unique<CRecordingSocket>();
        if (Accept(*socket))
        {
            socket->readSize = readSize;
            socket->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE);
            accepted.push_back(std::move(socket));
        }
    }
    void OnClose(int error) override
    {
        closeError = error;
        if (afterClose)
            afterClose(*this);
    }
};

// A listening socket on a free loopback port.
inline uint16_t ListenOnLoopback(CAsyncSocketEx& listener)
{
    if (!listener.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1") || !listener.Listen())
        return 0;
    sockaddr_in local{};
    listener.GetSockName(local);
    return ntohs(local.sin_port);
}
