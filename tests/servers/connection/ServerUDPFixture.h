#pragma once

#include "LogCapture.h"
#include "TestServices.h"
#include "ScriptedServer.h"
#include "TestBytes.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "files/partfile/DownloadFixture.h"
#include "peers/list/ClientList.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/connection/UDPSocket.h"
#include "servers/search/SearchResults.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

inline constexpr uint32_t LOOPBACK = 0x0100007F; // 127.0.0.1, first byte lowest

// A datagram socket on loopback standing for a server's UDP side; its TCP port is four below.
class CUdpServerSide final
{
public:
    explicit CUdpServerSide(const char* address = "127.0.0.1")
    {
        socket.bind(QHostAddress(QString::fromLatin1(address)), 0);
    }

    uint16_t Port() const { return socket.localPort(); }
    uint16_t TcpPort() const { return uint16_t(Port() - CServer::UDP_PORT_OFFSET); }
    void Send(const QByteArray& datagram, uint16_t to) { socket.writeDatagram(datagram, QHostAddress::LocalHost, to); }
    QByteArray Receive(int boundMs = 10000)
    {
        if (!WaitUntil([this] { return socket.hasPendingDatagrams(); }, boundMs))
            return {};
        return socket.receiveDatagram().data();
    }

private:
    QUdpSocket socket;
};

inline QByteArray Datagram(uint8_t opcode, const QByteArray& payload = {}, uint8_t protocol = PROT_EDONKEY)
{
    return QByteArray(1, char(protocol)) + char(opcode) + payload;
}

inline QByteArray Hash(uint8_t seed)
{
    QByteArray hash(16, '\0');
    for (int i = 0; i < 16; ++i)
        hash[i] = char(seed + i);
    return hash;
}

inline QByteArray Le32(uint32_t value)
{
    return Bytes({int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF), int(value >> 24)});
}

// One block of a found-sources answer: the file hash, a count byte, six bytes per source.
inline QByteArray SourceBlock(const QByteArray& hash, const std::vector<std::pair<uint32_t, uint16_t>>& sources)
{
    QByteArray block = hash + char(sources.size());
    for (const auto& [id, port] : sources)
        block += Le32(id) + char(port & 0xFF) + char(port >> 8);
    return block;
}

class ServerUDPTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        ASSERT_TRUE(config.isValid());
        thePrefs.SetValue(EPref::Port, CPreferenceStore::GetRandomTCPPort());
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        thePrefs.SetValue(EPref::Nick, QStringLiteral("tester"));
        thePrefs.SetValue(EPref::Verbose, 1);
        thePrefs.SetValue(EPref::Reconnect, 0);
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::serverlist, config.path());
        services.Make(&CServiceRegistry::searchlist, config.path());
        services.Lend(&CServiceRegistry::downloadqueue, *queue);
        // Taken down before the queue: the sources leave their downloads with the client list.
        services.Make(&CServiceRegistry::clientlist);
        theApp.SetPublicIP(0);
    }
    void TearDown() override
    {
        services.TakeDown();
        theApp.SetPublicIP(0);
        DownloadTest::TearDown();
    }

    CServerConnect& Connection()
    {
        if (!theApp.serverconnect)
            services.Make(&CServiceRegistry::serverconnect);
        return *theApp.serverconnect;
    }
    CUDPSocket& Socket()
    {
        CUDPSocket* socket = Connection().GetUDPSocket();
        EXPECT_NE(socket, nullptr);
        return *socket;
    }
    // By name: the catalog takes no loopback address. With an address, the record holds it as if a look-up had
    // given it.
    CServer* AddServer(uint16_t port, uint32_t ip = 0, const QString& name = QStringLiteral("localhost"))
    {
        auto server = std::make_unique<CServer>(port, name);
        server->SetListName(QStringLiteral("server %1").arg(port));
        CServer* listed = server.get();
        EXPECT_TRUE(theApp.serverlist->AddServer(server, true));
        if (ip != 0)
            listed->SetIP(ip);
        return listed;
    }
    // Logs in to a scripted server: connected, with its address as our public one.
    bool LogIn(const CScriptedServer& server)
    {
        Connection().ConnectToServer(AddServer(server.Port()), false, true);
        return WaitUntil([&] { return Connection().IsConnected(); });
    }
    uint16_t OurPort() { return Socket().GetBoundPort(); }
    QTemporaryDir config;
    CLogCapture log;
};
