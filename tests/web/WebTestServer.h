#pragma once

#include "TestFiles.h"
#include "TestWait.h"
#include "web/net/WebSockets.h"
#include "web/server/WebServer.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A file with the folders above it.
inline void WriteFileMakingFolders(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    WriteFile(path, bytes);
}

// A web server of the test's own, listening on a free loopback port, with a web folder and template of its own.
class CWebTestServer final
{
public:
    CWebTestServer()
    {
        settings.enabled = true;
        settings.port = 0;
        settings.bindAddress = QStringLiteral("127.0.0.1");
        settings.webFolder = dir.filePath(QStringLiteral("web"));
        settings.templateFile = dir.filePath(QStringLiteral("web/Ovrix.tmpl"));
        settings.useShippedFiles = true;
        QDir().mkpath(settings.webFolder);
    }
    ~CWebTestServer() { Stop(); }
    CWebTestServer(const CWebTestServer&) = delete;
    CWebTestServer& operator=(const CWebTestServer&) = delete;

    // Starts with the settings as they are now; the port is known once the listener is bound.
    void Start()
    {
        settings.enabled = true;
        server.ApplySettings(settings);
        server.StartServer();
        ASSERT_TRUE(server.IsRunning());
        ASSERT_TRUE(WaitUntil([] { return GetWebSocketsPort() != 0; }));
        port = GetWebSocketsPort();
    }
    void Stop()
    {
        settings.enabled = false;
        server.ApplySettings(settings);
        server.StartServer();
    }
    QString WebFile(const QString& name) const { return settings.webFolder + u'/' + name; }

    QTemporaryDir dir;
    CWebServer::Settings settings;
    CWebServer server;
    uint16_t port = 0;
};

// A raw TCP client on loopback: sends bytes as given and reads until the server's FIN, every wait bounded.
class CRawWebClient final
{
public:
    // sourceIp (network byte order): an address of loopback other than 127.0.0.1 to connect from, 0 for any.
    explicit CRawWebClient(uint16_t port, uint32_t sourceIp = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sourceIp != 0)
        {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = sourceIp;
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0)
                return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // Takes over a connected descriptor (one end of a socket pair).
    struct Adopt
    {
        int fd;
    };
    explicit CRawWebClient(Adopt adopt) : fd(adopt.fd), connected(true) {}
    ~CRawWebClient() { ::close(fd); }
    CRawWebClient(const CRawWebClient&) = delete;
    CRawWebClient& operator=(const CRawWebClient&) = delete;

    // False once the server closed or reset the connection.
    bool Send(const QByteArray& bytes)
    {
        qsizetype offset = 0;
        while (offset < bytes.size())
        {
            const ssize_t sent = ::send(fd, bytes.constData() + offset, size_t(bytes.size() - offset), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            offset += sent;
        }
        return true;
    }
    void HalfClose() { ::shutdown(fd, SHUT_WR); }
    // Everything until the FIN (fin set) or until the bound passes.
    QByteArray ReadAll(int boundMilliseconds = 20000)
    {
        QByteArray all;
        char piece[65536];
        for (;;)
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, boundMilliseconds) <= 0)
                return all;
            const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
            if (got <= 0)
            {
                fin = got == 0;
                reset = got < 0;
                return all;
            }
            all.append(piece, got);
        }
    }

    int fd = -1;
    bool connected = false;
    bool fin = false;
    bool reset = false;
};

inline QByteArray Exchange(uint16_t port, const QByteArray& request, uint32_t sourceIp = 0)
{
    CRawWebClient client(port, sourceIp);
    EXPECT_TRUE(client.connected);
    client.Send(request);
    QByteArray reply = client.ReadAll();
    EXPECT_TRUE(client.fin || client.reset);
    return reply;
}

// The exchange on a thread of its own while the main thread runs its event loop: the request layer's calls to
// the main window are queued to it.
inline QByteArray ExchangeWhileRunningEvents(uint16_t port, const QByteArray& request, uint32_t sourceIp = 0)
{
    QByteArray reply;
    std::atomic<bool> done{false};
    std::thread client(
        [&]
        {
            reply = Exchange(port, request, sourceIp);
            done = true;
        });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 60000));
    client.join();
    return reply;
}
