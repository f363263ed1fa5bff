/*
 * Connects a recording socket through the proxy layer to proxies run by CTestProxy and checks what
 * reaches the socket above the layer: a working stream, or a layer code together with a socket
 * error. Tests that use a proxy call SetProxy first, then Create, AddLayer and Connect in that
 * order. They share ExpectConnection, which starts the connect, waits for OnConnect and then
 * checks either the failure or the bytes in both directions. Where a connection should work, the
 * far end is a CRecordingSocket listening on loopback.
 */
#include "platform/net/AsyncProxySocketLayer.h"

#include "TestWait.h"
#include "TestNames.h"
#include "TestProxies.h"
#include "platform/net/LoopbackSockets.h"

#include <gtest/gtest.h>

namespace
{
using EKind = CTestProxy::EKind;
using Layer = CAsyncProxySocketLayer;

// Records the proxy layer's reports beside what CRecordingSocket keeps.
class CProxyClient final : public CRecordingSocket
{
public:
    int layerCode = -1;
    intptr_t layerParam = 0;
    QByteArray layerText;

protected:
    int OnLayerCallback(const CAsyncSocketExLayer*, int type, int code, intptr_t param, const char* text) override
    {
        // Only the last layer-specific report is kept. The text is copied, so tests can read it
        // after the callback has returned; a null text leaves layerText empty.
        if (type == LAYERCALLBACK_LAYERSPECIFIC)
        {
            layerCode = code;
            layerParam = param;
            layerText = text ? QByteArray(text) : QByteArray();
        }
        return 1;
    }
};

struct SProxyCase
{
    const char* name;
    EKind kind;
    const char* serverUser; // the login the proxy wants (empty: none)
    const char* serverPassword;
    int type;
    const char* target; // host name or address the proxy is asked for
    const char* user;   // what the client gives (null: no authentication)
    const char* password;
    int failure; // the layer's code, or -1 when the connection works
};

// Plain SOCKS4 carries only an IPv4 address, so its localhost row works only if the name is
// resolved on the client's side. For SOCKS5 and HTTP alike a wrong password must give
// PROXYERROR_AUTHFAILED and a missing login PROXYERROR_AUTHREQUIRED. The colon in the microsocks
// password is an ordinary character, as SOCKS5 sends user and password with their lengths.
const SProxyCase proxyCases[] = {
    {"Socks4Dante", EKind::DanteOpen, "", "", Layer::PROXYTYPE_SOCKS4, "127.0.0.1", nullptr, nullptr, -1},
    {"Socks4DanteNameLookedUpHere", EKind::DanteOpen, "", "", Layer::PROXYTYPE_SOCKS4, "localhost", nullptr, nullptr,
     -1},
    {"Socks4aScriptName", EKind::Socks4aScript, "", "", Layer::PROXYTYPE_SOCKS4A, "localhost", nullptr, nullptr, -1},
    {"Socks4aScriptAddress", EKind::Socks4aScript, "", "", Layer::PROXYTYPE_SOCKS4A, "127.0.0.1", nullptr, nullptr, -1},
    {"Socks5DanteName", EKind::DanteOpen, "", "", Layer::PROXYTYPE_SOCKS5, "localhost", nullptr, nullptr, -1},
    {"Socks5Microsocks", EKind::Microsocks, "", "", Layer::PROXYTYPE_SOCKS5, "127.0.0.1", nullptr, nullptr, -1},
    {"Socks5MicrosocksLogin", EKind::Microsocks, "alice", "pa55:word", Layer::PROXYTYPE_SOCKS5, "localhost", "alice",
     "pa55:word", -1},
    {"Socks5MicrosocksWrongPassword", EKind::Microsocks, "alice", "pa55:word", Layer::PROXYTYPE_SOCKS5, "127.0.0.1",
     "alice", "wrong-secret", Layer::PROXYERROR_AUTHFAILED},
    {"Socks5MicrosocksLoginMissing", EKind::Microsocks, "alice", "pa55:word", Layer::PROXYTYPE_SOCKS5, "127.0.0.1",
     nullptr, nullptr, Layer::PROXYERROR_AUTHREQUIRED},
    {"Http10Tinyproxy", EKind::Tinyproxy, "", "", Layer::PROXYTYPE_HTTP10, "127.0.0.1", nullptr, nullptr, -1},
    {"Http11TinyproxyLogin", EKind::Tinyproxy, "bob", "open-sesame", Layer::PROXYTYPE_HTTP11, "localhost", "bob",
     "open-sesame", -1},
    {"HttpTinyproxyWrongPassword", EKind::Tinyproxy, "bob", "open-sesame", Layer::PROXYTYPE_HTTP11, "127.0.0.1", "bob",
     "wrong-secret", Layer::PROXYERROR_AUTHFAILED},
    {"HttpTinyproxyLoginMissing", EKind::Tinyproxy, "bob", "open-sesame", Layer::PROXYTYPE_HTTP10, "127.0.0.1", nullptr,
     nullptr, Layer::PROXYERROR_AUTHREQUIRED},
};

class AsyncProxySocketLayerTest : public ::testing::TestWithParam<SProxyCase>
{
};

// Connects `client` through `layer` to `target`:`port` and, when it works, checks that bytes pass both ways
// unchanged with the accepted side (`listener`).
void ExpectConnection(CProxyClient& client, CRecordingSocket& listener, const QByteArray& target, uint16_t port,
                      int failure)
{
    // Connect only starts the work: false with WSAEWOULDBLOCK is the normal answer. A failed
    // ASSERT leaves this helper but not the test that called it.
    ASSERT_FALSE(client.Connect(target, port));
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // connectError starts at -1 and OnConnect sets it, so zero or more means an outcome has come,
    // good or bad.
    ASSERT_TRUE(WaitUntil([&] { return client.connectError >= 0; }));
    if (failure >= 0)
    {
        EXPECT_EQ(client.layerCode, failure);
        EXPECT_NE(client.connectError, 0);
        EXPECT_TRUE(listener.accepted.empty());
        return;
    }
    ASSERT_EQ(client.connectError, 0) << client.layerCode << " " << client.layerText.toStdString();
    // The client's OnConnect and the listener's OnAccept are separate notifications;
    // accepted.front() is valid only once the second has run.
    ASSERT_TRUE(WaitUntil([&] { return !listener.accepted.empty(); }));
    CRecordingSocket& server = *listener.accepted.front();
    // One Send may not take all 100000 bytes; Write keeps the rest in toSend and OnSend goes on
    // with it while WaitUntil runs. The 22 in the wait is the length of the answer's text.
    const QByteArray up(100000, 'u');
    client.Write(up);
    server.Write("answer from the target");
    ASSERT_TRUE(WaitUntil([&] { return server.received.size() >= up.size() && client.received.size() >= 22; }));
    EXPECT_EQ(server.received, up);
    EXPECT_EQ(client.received, "answer from the target");
}
} // namespace

TEST_P(AsyncProxySocketLayerTest, ConnectsThroughARealProxy)
{
    const SProxyCase& c = GetParam();
    CTestProxy proxy(c.kind, c.serverUser, c.serverPassword);
    ASSERT_TRUE(proxy.IsReady());
    CRecordingSocket listener;
    const uint16_t targetPort = ListenOnLoopback(listener);
    ASSERT_NE(targetPort, 0);

    CProxyClient client;
    Layer layer;
    // A null user selects the overload without a login; against a proxy that wants one, this is
    // what leads to PROXYERROR_AUTHREQUIRED.
    if (c.user)
        layer.SetProxy(c.type, "127.0.0.1", proxy.GetPort(), c.user, c.password);
    else
        layer.SetProxy(c.type, "127.0.0.1", proxy.GetPort());
    ASSERT_TRUE(client.Create());
    ASSERT_TRUE(client.AddLayer(&layer));
    ExpectConnection(client, listener, c.target, targetPort, c.failure);
    // The layer's report must not quote the password. Rows without one are left out, since a null
    // needle would count as found in any text.
    if (c.password)
    {
        EXPECT_FALSE(client.layerText.contains(c.password));
    }
}

INSTANTIATE_TEST_SUITE_P(Proxies, AsyncProxySocketLayerTest, ::testing::ValuesIn(proxyCases), ByCaseName());

// The proxy checks the login against the system's accounts.
TEST(AsyncProxySocketLayer, DanteChecksTheSystemLogin)
{
    const QByteArray password = "dante-pw-7";
    CTestSystemUser account(password);
    if (!account.IsReady())
        GTEST_SKIP() << "needs root to create a throwaway account";
    CTestProxy proxy(EKind::DanteLogin);
    ASSERT_TRUE(proxy.IsReady());
    for (const QByteArray& given : {password, QByteArray("not-the-password")})
    {
        SCOPED_TRACE(given.toStdString());
        CRecordingSocket listener;
        const uint16_t targetPort = ListenOnLoopback(listener);
        CProxyClient client;
        Layer layer;
        layer.SetProxy(Layer::PROXYTYPE_SOCKS5, "127.0.0.1", proxy.GetPort(), account.GetName(), given);
        ASSERT_TRUE(client.Create());
        ASSERT_TRUE(client.AddLayer(&layer));
        ExpectConnection(client, listener, "127.0.0.1", targetPort,
                         given == password ? -1 : int(Layer::PROXYERROR_AUTHFAILED));
    }
}

TEST(AsyncProxySocketLayer, ProxyNotReachedReportsTheSocketError)
{
    const uint16_t closedPort = CTestProxy::FreePort();
    CRecordingSocket listener;
    CProxyClient client;
    Layer layer;
    layer.SetProxy(Layer::PROXYTYPE_SOCKS5, "127.0.0.1", closedPort);
    ASSERT_TRUE(client.Create());
    ASSERT_TRUE(client.AddLayer(&layer));
    // The connect to the proxy itself is refused, so port 80 is never asked for, and the listener,
    // which was not even created, only fills the parameter.
    ExpectConnection(client, listener, "127.0.0.1", 80, Layer::PROXYERROR_NOCONN);
    EXPECT_EQ(client.connectError, WSAECONNREFUSED);
    EXPECT_EQ(client.layerParam, WSAECONNREFUSED);
}

TEST(AsyncProxySocketLayer, TargetRefusedIsARequestFailure)
{
    struct SCase
    {
        EKind kind;
        int type;
    };
    for (const SCase c :
         {SCase{EKind::DanteOpen, Layer::PROXYTYPE_SOCKS4}, SCase{EKind::Microsocks, Layer::PROXYTYPE_SOCKS5},
          SCase{EKind::Tinyproxy, Layer::PROXYTYPE_HTTP10}})
    {
        SCOPED_TRACE(c.type);
        CTestProxy proxy(c.kind);
        ASSERT_TRUE(proxy.IsReady());
        CRecordingSocket listener;
        CProxyClient client;
        Layer layer;
        layer.SetProxy(c.type, "127.0.0.1", proxy.GetPort());
        ASSERT_TRUE(client.Create());
        ASSERT_TRUE(client.AddLayer(&layer));
        // The proxy is reachable, and it is its answer that reports the closed target port. So the
        // layer says PROXYERROR_REQUESTFAILED and the socket error is WSAECONNABORTED, not the
        // WSAECONNREFUSED of an unreachable proxy.
        ExpectConnection(client, listener, "127.0.0.1", CTestProxy::FreePort(), Layer::PROXYERROR_REQUESTFAILED);
        EXPECT_EQ(client.connectError, WSAECONNABORTED);
    }
}

TEST(AsyncProxySocketLayer, StatusTexts)
{
    // Codes 3 and 6 share one text, and 9, which has no text of its own, falls back to the number.
    const struct
    {
        int code;
        const char* text;
    } cases[] = {
        {0, "No proxy error"},
        {1, "Proxy connection failed"},
        {2, "Proxy request failed"},
        {3, "Proxy authentication required"},
        {4, "Proxy authentication not supported"},
        {5, "Proxy authentication failed"},
        {6, "Proxy authentication required"},
        {7, "Proxy hostname not resolved"},
        {8, "Proxy listen socket created"},
        {9, "Proxy-Error: 9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAsyncProxySocketLayer::GetErrorText(c.code), c.text) << c.code;
}

// Without SetProxy the call fails at once with WSAEINVAL, where a started attempt would leave
// WSAEWOULDBLOCK; the layer does not fall back to a direct connection.
TEST(AsyncProxySocketLayer, WithoutAProxyNothingConnects)
{
    CProxyClient client;
    Layer layer;
    ASSERT_TRUE(client.Create());
    ASSERT_TRUE(client.AddLayer(&layer));
    EXPECT_FALSE(client.Connect("127.0.0.1", 80));
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}
