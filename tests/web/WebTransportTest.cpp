/*
 * Sends raw bytes over local sockets to check how the web server cuts a request out of the stream,
 * which requests it refuses and when it closes a connection. Two tests call the target functions
 * directly and one feeds a WebConnection by hand; the others start a CWebTestServer and reach it
 * through CRawWebClient or Exchange. The server answers beside the test, so a step that depends on
 * its progress first waits on GetWebConnectionCount, GetWebHeldRequestBytes or GetWebSocketsPort.
 * These and CClock are shared by the whole process, so a test must leave no connection or frozen
 * clock behind for the next.
 */
#include "web/net/WebConnection.h"

#include "WebTestServer.h"
#include "platform/Clock.h"

#include <thread>
#include <vector>

namespace
{
// Compared as a prefix, so further headers and the page itself may change without touching these
// tests.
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
    // A POST yields its trimmed body behind a question mark and its path is dropped. The body is
    // taken as handed over, not cut to Content-Length: the first 14 bytes of " w=password&p=x "
    // would lose the final x, yet the expected target has it. Leading spaces before GET and
    // methods other than GET and POST give an empty target, while a lone "GET" comes back as the
    // target itself.
    const Case cases[] = {
        {"GET /?w=server HTTP/1.1\r\nHost: x\r\n\r\n", {}, "/?w=server"},
        {"GET /logo.gif HTTP/1.1\r\n\r\n", {}, "/logo.gif"},
        {"  GET / HTTP/1.0\r\n\r\n", {}, {}},
        {"GET /x\r\nHost: a b\r\n\r\n", {}, "/x"},
        {"GET\r\n\r\n", {}, "GET"},
        {"POST /ignored HTTP/1.1\r\nContent-Length: 14\r\n\r\n", " w=password&p=x \r\n", "?w=password&p=x"},
        {"POST / HTTP/1.1\r\n\r\n", "w=\xc3\xa9&x=\xff", "?w=\xc3\xa9&x=\xff"}, // each byte one character
        {"HEAD / HTTP/1.1\r\n\r\n", {}, {}},
        {"PUT /x HTTP/1.1\r\n\r\n", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebTargetAddress(WebRequestTarget(c.header, c.body)), QString::fromLatin1(c.target))
            << c.header.toStdString();
}

TEST(WebTransport, StaticFileTargetsByEndingWithoutDotDot)
{
    // The ending is matched without regard to case. Percent escapes are not decoded here, so
    // "/%2e%2e/x.css" holds no ".." for this check and passes.
    for (const char* yes : {"/logo.gif", "/images/A.GIF", "/a.jpg", "/b.JPEG", "/c.png", "/d.ico", "/s.css", "/x.js",
                            "/e.bmp", "/%2e%2e/x.css", "//etc/hostname.css"})
        EXPECT_TRUE(IsStaticFileTarget(QString::fromLatin1(yes))) << yes;
    // Two dots in a row refuse a target wherever they stand, even inside a name as in "/a/..gif".
    // A query after the ending, or a longer ending such as ".jsx", makes it a page request rather
    // than a file.
    for (const char* no : {"/../x.gif", "/a/..gif", ".gif", "/img/logo.gif?x", "/?w=log", "/x.jsx", "/x.tmpl", ""})
        EXPECT_FALSE(IsStaticFileTarget(QString::fromLatin1(no))) << no;
}

// The reader on a real socket pair: the request is processed once, when its last byte arrives.
TEST(WebTransport, BodyInTwoPiecesIsProcessedOnceAfterTheSecond)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Declared before the connection, which keeps a pointer to its server, so that it is destroyed
    // after it.
    CWebTestServer web;
    // Settings are applied without StartServer: no listener is needed, since the test plays the
    // socket thread and hands the bytes over itself.
    web.server.ApplySettings(web.settings);
    WebConnection connection(&web.server, pair[0], -1);
    // The header announces 10 bytes and 4 of them, "w=pa", come along; the 6 of "ssword" complete
    // the body.
    const QByteArray first = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nw=pa";
    WebSocketOnReceived(connection, first.constData(), size_t(first.size()));
    EXPECT_TRUE(connection.canSend) << "processed before the body was complete";
    WebSocketOnReceived(connection, "ssword", 6);
    // canSend drops once the reply has been queued, which makes it the sign that the request was
    // processed.
    EXPECT_FALSE(connection.canSend);
    EXPECT_TRUE(connection.valid);
    // Whatever follows the one request of a connection is ignored.
    WebSocketOnReceived(connection, "GET / HTTP/1.1\r\n\r\n", 18);
    // Nothing reaches the other end of the pair before this, because the reply waits in the
    // connection's queue.
    WebSocketFlushQueue(connection);
    CRawWebClient reader(CRawWebClient::Adopt{pair[1]});
    const QByteArray reply = reader.ReadAll();
    // pair[0] is still open here, so the end of stream must come from the connection shutting down
    // its sending side, not from a close.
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
        // Without a Content-Length the server cannot know where the body ends, so the half-close
        // that follows is what completes the request.
        client.Send("POST / HTTP/1.1\r\n\r\nw=logout");
        client.HalfClose();
        const QByteArray reply = client.ReadAll();
        EXPECT_TRUE(client.fin);
        EXPECT_TRUE(reply.startsWith(LOGIN_REPLY_START));
    }
    CRawWebClient client(web.port);
    // Three whole requests in one send: the first is answered and the other two are dropped with
    // the connection.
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
    // The first header never ends; the second does end, but at 19 + WEB_MAX_HEADER_LENGTH + 4
    // bytes it is past the bound all the same. 1048577 is one byte more than 1 MiB, and the
    // twenty-digit length must not wrap round to a small number that would be accepted.
    const Case cases[] = {
        {"header without end", "GET /" + QByteArray(int(WEB_MAX_HEADER_LENGTH) + 10, 'a')},
        {"long header with end", "GET / HTTP/1.1\r\nX: " + QByteArray(int(WEB_MAX_HEADER_LENGTH), 'b') + "\r\n\r\n"},
        {"body past the bound", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"},
        {"length past 32 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"},
    };
    for (const Case& c : cases)
    {
        CRawWebClient client(web.port);
        // The result is not checked, because the server may close while the bytes are still being
        // sent.
        client.Send(c.request);
        EXPECT_EQ(client.ReadAll(), QByteArray()) << c.name;
        // Closing a socket that still has unread input makes TCP send a reset instead of a FIN, so
        // either one counts as closed.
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
            // At most 64 pieces of 64 KiB, 4 MiB in all; the loop ends sooner when Send reports
            // that the server has closed.
            for (int i = 0; i < 64 && flooder.Send(filler); ++i)
            {
            }
        });
    EXPECT_TRUE(Exchange(web.port, "GET / HTTP/1.1\r\n\r\n").startsWith(LOGIN_REPLY_START));
    // The thread uses flooder by reference, so it has to end before this thread reads from the
    // same client.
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
        // Each address within its share of the connections.
        clients.push_back(std::make_unique<CRawWebClient>(web.port, htonl(0x7F000010 + uint32_t(i / 25))));
        ASSERT_TRUE(clients.back()->connected);
        // Odd clients leave half a request line behind and even ones send nothing, so threads are
        // stopped both in mid-request and before the first byte.
        clients.back()->Send(i % 2 ? QByteArray("GET / HT") : QByteArray());
    }
    // A finished connect says only that the kernel took the connection; the count shows that the
    // server has accepted all fifty.
    ASSERT_TRUE(WaitUntil([] { return GetWebConnectionCount() == 50; }));
    web.Stop();
    EXPECT_FALSE(web.server.IsRunning());
    // Read without waiting: Stop must not return before the connections are gone.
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
// Every case starts a request, lets the clock pass a time and sends the rest: in time it is answered, too late the
// connection was closed without a reply.
TEST(WebTransport, ARequestMustArriveWithinItsTimeOnTheClock)
{
    struct Case
    {
        const char* name;
        QByteArray start;
        QByteArray rest;
        // How far the frozen clock is moved between start and rest.
        uint64_t passMs;
        bool answered;
    };
    const QByteArray bigBody(1024 * 1024, 'x');
    const QByteArray bigHead = "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(bigBody.size()) + "\r\n\r\n";
    // 1 MiB at the minimum rate: 256 s after the ten of the header.
    const uint64_t bigBodyTime = 10000 + 256000;
    // Each limit is tried 100 ms to either side: 9900 and 10100 around the ten seconds of the
    // header, 265900 and 266100 around the 266000 of the large body. 1048576 bytes in 256 s come
    // to 4096 bytes per second.
    const Case cases[] = {
        {"header lines trickling, completed in time", "GET / HTTP/1.1\r\nX-A: 1\r\n", "\r\n", 9900, true},
        {"header lines trickling past ten seconds", "GET / HTTP/1.1\r\nX-A: 1\r\n", "\r\n", 10100, false},
        {"silent connection past ten seconds", "", "GET / HTTP/1.1\r\n\r\n", 10100, false},
        {"body at the minimum rate", bigHead + bigBody.left(1000), bigBody.mid(1000), bigBodyTime - 100, true},
        {"body below the minimum rate", bigHead + bigBody.left(1000), bigBody.mid(1000), bigBodyTime + 100, false},
    };
    for (const Case& c : cases)
    {
        // Frozen before the server starts, so that the accept is stamped with this time and real
        // delays in the test do not count.
        CClock::Freeze(1000000, 1700000000);
        CWebTestServer web;
        web.Start();
        CRawWebClient client(web.port);
        ASSERT_TRUE(client.Send(c.start)) << c.name;
        // The time runs from the accept, the body's from its header: both must have been seen first.
        ASSERT_TRUE(WaitUntil([] { return GetWebConnectionCount() == 1; })) << c.name;
        // True for the two body cases alone: their start is the 44 bytes of bigHead plus 1000, the
        // others are 24 and 0 bytes long. Held bytes above zero show that the header was read and
        // the body's time has begun.
        if (c.start.size() > bigHead.size())
        {
            ASSERT_TRUE(WaitUntil([] { return GetWebHeldRequestBytes() > 0; })) << c.name;
        }
        CClock::Advance(c.passMs);
        if (!c.answered)
        {
            // The close is awaited before the rest goes out; otherwise the late bytes could arrive
            // before the server had looked at the clock.
            ASSERT_TRUE(WaitUntil([] { return GetWebConnectionCount() == 0; })) << c.name;
        }
        client.Send(c.rest);
        const QByteArray reply = client.ReadAll();
        EXPECT_EQ(reply.startsWith(LOGIN_REPLY_START), c.answered) << c.name;
        // A late request must get no bytes at all, not merely some other reply.
        EXPECT_TRUE(c.answered || reply.isEmpty()) << c.name;
        CClock::Release();
    }
}

TEST(WebTransport, OneAddressHoldsAShareOfTheConnectionsAndOthersAreServed)
{
    CWebTestServer web;
    web.Start();
    const uint32_t holder = htonl(0x7F000002);
    std::vector<std::unique_ptr<CRawWebClient>> held;
    // Each request lacks the blank line that ends its header, so all 32 connections stay open and
    // fill the address's share.
    for (int i = 0; i < 32; ++i)
    {
        held.push_back(std::make_unique<CRawWebClient>(web.port, holder));
        ASSERT_TRUE(held.back()->connected);
        held.back()->Send("GET / HTTP/1.1\r\n");
    }
    ASSERT_TRUE(WaitUntil([] { return GetWebConnectionCount() == 32; }));
    // One more from the same address is closed at once; a browser elsewhere is served.
    CRawWebClient extra(web.port, holder);
    EXPECT_TRUE(extra.ReadAll().isEmpty());
    EXPECT_TRUE(extra.fin || extra.reset);
    EXPECT_TRUE(Exchange(web.port, "GET / HTTP/1.1\r\n\r\n").startsWith(LOGIN_REPLY_START));
    EXPECT_TRUE(Exchange(web.port, "GET / HTTP/1.1\r\n\r\n", htonl(0x7F000003)).startsWith(LOGIN_REPLY_START));
    // The slots come back with the connections.
    held.clear();
    ASSERT_TRUE(WaitUntil([] { return GetWebConnectionCount() == 0; }));
    EXPECT_TRUE(Exchange(web.port, "GET / HTTP/1.1\r\n\r\n", holder).startsWith(LOGIN_REPLY_START));
}

TEST(WebTransport, ABurstOfLargeRequestsHoldsBoundedMemoryAndGivesItBack)
{
    CWebTestServer web;
    web.Start();
    const QByteArray head = "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n";
    std::vector<std::unique_ptr<CRawWebClient>> clients;
    for (int i = 0; i < 60; ++i)
    {
        // Fifteen connections from each of four addresses, below the 32 one address may hold, so
        // that memory is the limit met here.
        clients.push_back(std::make_unique<CRawWebClient>(web.port, htonl(0x7F000010 + uint32_t(i % 4))));
        ASSERT_TRUE(clients.back()->connected);
        // Only 1000 bytes of the announced 1 MiB are sent: the request stays unfinished, and its
        // memory is counted from the announced length.
        ASSERT_TRUE(clients.back()->Send(head + QByteArray(1000, 'x')));
    }
    // Those that fit are held whole; the others learn at once that the program cannot take them now.
    const size_t charge = 1048576 * (1 + WEB_BODY_COPIES_WHILE_ANSWERED) + size_t(head.size()) - WEB_FREE_REQUEST_BYTES;
    // Rounded down, since a request that fits only in part is refused.
    const int fit = int(WEB_MAX_HELD_REQUEST_BYTES / charge);
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            int replies = 0;
            for (const auto& client : clients)
            {
                // With a zero timeout poll just asks whether something has arrived. Requests that
                // are held stay silent, so each readable socket is a refused one.
                pollfd p{client->fd, POLLIN, 0};
                replies += ::poll(&p, 1, 0) == 1;
            }
            return replies == 60 - fit;
        }));
    EXPECT_LE(GetWebHeldRequestBytes(), WEB_MAX_HELD_REQUEST_BYTES);
    // Guards against a server that keeps within the bound by refusing nearly everything.
    EXPECT_GT(GetWebHeldRequestBytes(), WEB_MAX_HELD_REQUEST_BYTES / 2);
    int unavailable = 0;
    for (const auto& client : clients)
    {
        pollfd p{client->fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1)
            unavailable += client->ReadAll(1000).startsWith("HTTP/1.1 503 Service Unavailable\r\n");
    }
    EXPECT_EQ(unavailable, 60 - fit);
    clients.clear();
    ASSERT_TRUE(WaitUntil([] { return GetWebConnectionCount() == 0; }));
    EXPECT_EQ(GetWebHeldRequestBytes(), 0u);
}

TEST(WebTransport, AChangedPortTakesEffectAtOnce)
{
    CWebTestServer web;
    web.Start();
    const uint16_t before = web.port;
    // A port the kernel hands out now and that is free again once the probe's listener is gone.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the kernel choose a free one at bind; getsockname then reads
    // it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(listener);
    web.settings.port = ntohs(address.sin_port);
    // No StartServer follows: applying the settings must be enough to move the running listener.
    web.server.ApplySettings(web.settings);
    ASSERT_TRUE(WaitUntil([&] { return GetWebSocketsPort() == web.settings.port; }));
    EXPECT_TRUE(Exchange(web.settings.port, "GET / HTTP/1.1\r\n\r\n").startsWith(LOGIN_REPLY_START));
    // web.port was read in Start and still holds the old number, where nothing may be listening
    // any more.
    CRawWebClient old(before);
    EXPECT_FALSE(old.connected);
}
} // namespace
