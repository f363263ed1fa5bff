#pragma once

#include "TestWait.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QString>
#include <QUdpSocket>

#include <cstdint>

// The other side of the wire: a plain UDP socket on loopback that sends and reads datagrams byte by byte.
class CUdpPeer final
{
public:
    explicit CUdpPeer(const char* address = "127.0.0.1") { socket.bind(QHostAddress(QString::fromLatin1(address)), 0); }

    uint16_t Port() const { return socket.localPort(); }
    void Send(const QByteArray& datagram, uint16_t to) { socket.writeDatagram(datagram, QHostAddress::LocalHost, to); }
    // The next datagram, or a null array when none comes within the bound.
    QByteArray Receive(int boundMs = 5000)
    {
        if (!WaitUntil([this] { return socket.hasPendingDatagrams(); }, boundMs))
            return {};
        return socket.receiveDatagram().data();
    }

private:
    QUdpSocket socket;
};
