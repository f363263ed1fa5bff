#include "web/net/WebConnection.h"

#include "WebTestServer.h"

#include <thread>
#include <vector>

namespace
{
const QByteArray LOGIN_REPLY_START =
    "HTTP/1.1 200 OK\r\nServer: Ovrix\r\nConnection: close\r\nContent-Type: text/html\r\n";

TEST(WebTransport, RequestTargetOfGetPostAndOtherMethods)
{
    struct Case
    {
        QByteArray header;
        QByteArray body;
        QByteArray target;
    };
    const Case cases[] = {
        {"GET /?w=server HTTP/1.1\r\nHost: x\r\n\r\n", {}, "/?w=server"},
        {"GET /logo.gif HTTP/1.1\r\n\r\n", {}, "/logo.gif"},
        {"  GET / HTTP/1.0\r\n\r\n", {}, {}},
        {"GET /x\r\nHost: a b\r\n\r\n", {}, "/x"},
        {"GET\r\n\r\n", {}, "GET"},
        {"POST /ignored HTTP/1.1\r\nContent-Length: 14\r\n\r\n", " w=password&p=x \r\n", "?w=password&p=x"},
        {"HEAD / HTTP/1.1\r\n\r\n", {}, {}},
        {"PUT /x HTTP/1.1\r\n\r\n", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebRequestTarget(c.header, c.body), c.target) << c.header.toStdString();
}

TEST(WebTransport, StaticFileTargetsByEndingWithoutDotDot)
{
    for (const char* yes : {"/logo.gif", "/images/A.GIF", "/a.jpg", "/b.JPEG", "/c.png", "/d.ico", "/s.css", "/x.js",
                            "/e.bmp", "/%2e%2e/x.css", "//etc/hostname.css"})
        EXPECT_TRUE(IsStaticFileTarget(yes)) << yes;
    for (const char* no : {"/../x.gif", "/a/..gif", ".gif", "/img/logo.gif?x", "/?w=log", "/x.jsx", "/x.tmpl", ""})
        EXPECT_FALSE(IsStaticFileTarget(no)) << no;
}

// The reader on a real socket pair: the request is processed once, when its last byte arrives.
TEST(WebTransport, BodyInTwoPiecesIsProcessedOnceAfterTheSecond)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    CWebTestServer web;
    web.server.ApplySettings(web.settings);
    WebConnection connection(&web.server, pair[0], -1);
    const QByteArray first = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nw=pa";
    WebSocketOnReceived(connection, first.constData(), size_t(first.size()));
    EXPECT_TRUE(connection.canSend) << "processed before the body was complete";
    WebSocketOnReceived(connection, "ssword", 6);
    EXPECT_FALSE(connection.canSend);
    EXPECT_TRUE(connection.valid);
    // Whatever follows the one request of a connection is ignored.
    WebSocketOnReceived(connection, "GET / HTTP/1.1\r\n\r\n", 18);
    WebSocketFlushQueue(connection);
    CRawWebClient reader(CRawWebClient::Adopt{pair[1]});
    const QByteArray reply = reader.ReadAll();
    EXPECT_TRUE(reader.fin);
    EXPECT_TRUE(reply.startsWith(LOGIN_REPLY_START));
    EXPECT_EQ(reply.count("HTTP/1.1"), 1);
    ::close(pair[0]);
}

TEST(WebTransport, BodyEndedByTheHalfCloseAndPipelinedRequestsAnsweredOnce)
{
    CWebTestServer web;
    web.Start();
    {
        CRawWebClient client(web.port);
        client.Send("POST / HTTP/1.1\r\n\r\nw=logout");
        client.HalfClose();
        const QByteArray reply = client.ReadAll();
        EXPECT_TRUE(client.fin);
        EXPECT_TRUE(reply.startsWith(LOGIN_REPLY_START));
    }
    CRawWebClient client(web.port);
    client.Send("GET / HTTP/1.1\r\n\r\nGET /styles/ovrix.css HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n");
    client.HalfClose();
    const QByteArray reply = client.ReadAll();
    EXPECT_TRUE(client.fin);
    EXPECT_TRUE(reply.startsWith(LOGIN_REPLY_START));
    EXPECT_EQ(reply.count("HTTP/1.1 "), 1);
}

TEST(WebTransport, RequestsPastTheBoundsCloseTheConnectionWithoutReply)
{
    CWebTestServer web;
    web.Start();
    struct Case
    {
        const char* name;
        QByteArray request;
    };
    const Case cases[] = {
        {"header without end", "GET /" + QByteArray(int(WEB_MAX_HEADER_LENGTH) + 10, 'a')},
        {"long header with end", "GET / HTTP/1.1\r\nX: " + QByteArray(int(WEB_MAX_HEADER_LENGTH), 'b') + "\r\n\r\n"},
        {"body past the bound", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"},
        {"length past 32 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"},
    };
    for (const Case& c : cases)
    {
        CRawWebClient client(web.port);
        client.Send(c.request);
        EXPECT_EQ(client.ReadAll(), QByteArray()) << c.name;
        EXPECT_TRUE(client.fin || client.reset) << c.name;
    }
    // A negative length reads as no length: the request is answered.
    EXPECT_TRUE(Exchange(web.port, "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n").startsWith(LOGIN_REPLY_START));
}

TEST(WebTransport, EndlessSenderIsClosedWhileOthersAreServed)
{
    CWebTestServer web;
    web.Start();
    CRawWebClient flooder(web.port);
    ASSERT_TRUE(flooder.Send("GET /"));
    std::thread flood(
        [&flooder]
        {
            const QByteArray filler(65536, 'A');
            for (int i = 0; i < 64 && flooder.Send(filler); ++i)
            {
            }
        });
    EXPECT_TRUE(Exchange(web.port, "GET / HTTP/1.1\r\n\r\n").startsWith(LOGIN_REPLY_START));
    flood.join();
    flooder.ReadAll();
    EXPECT_TRUE(flooder.fin || flooder.reset);
}

TEST(WebTransport, StoppingWithFiftyOpenConnectionsEndsEveryThread)
{
    CWebTestServer web;
    web.Start();
    std::vector<std::unique_ptr<CRawWebClient>> clients;
    for (int i = 0; i < 50; ++i)
    {
        clients.push_back(std::make_unique<CRawWebClient>(web.port));
        ASSERT_TRUE(clients.back()->connected);
        clients.back()->Send(i % 2 ? QByteArray("GET / HT") : QByteArray());
    }
    ASSERT_TRUE(WaitUntil([] { return GetWebConnectionCount() == 50; }));
    web.Stop();
    EXPECT_FALSE(web.server.IsRunning());
    EXPECT_EQ(GetWebConnectionCount(), 0);
    EXPECT_EQ(GetWebSocketsPort(), 0);
    for (auto& client : clients)
    {
        client->ReadAll();
        EXPECT_TRUE(client->fin || client->reset);
    }
}

TEST(WebTransport, DisabledInterfaceClosesConnectionsSilently)
{
    CWebTestServer web;
    web.Start();
    web.settings.enabled = false;
    web.server.ApplySettings(web.settings); // the listener still runs until the server object follows the setting
    EXPECT_EQ(Exchange(web.port, "GET / HTTP/1.1\r\n\r\n"), QByteArray());
}
} // namespace
