/*
 * Exercises the asynchronous socket over loopback: transfers, repeated notifications, closing,
 * connect errors, a sender on another thread, a layer and datagrams. Several tests build an
 * SLoopbackPair, write through one end and compare what the other end recorded. Results come in
 * through the sockets' notifications, which run while a test waits, so a check that follows a
 * started operation needs WaitUntil before it. To show that something does not happen, a test runs
 * events for a fixed time and then looks again.
 */
#include "platform/net/AsyncSocketEx.h"

#include "TestWait.h"
#include "TestBytes.h"
#include "TestNames.h"
#include "core/text/ErrorText.h"
#include "platform/net/AsyncSocketExLayer.h"
#include "platform/net/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// A connected pair on loopback: `client` connected to the socket that `listener` accepted.
struct SLoopbackPair
{
    CRecordingSocket listener;
    CRecordingSocket client;

    // Valid only after Connect returned true, and only as long as the accepted socket lives;
    // before that the vector is empty.
    CRecordingSocket& Server() { return *listener.accepted.front(); }

    bool Connect(int readSize = 65536)
    {
        // Has to be set before the connection comes in: OnAccept copies the listener's value to
        // the accepted socket.
        listener.readSize = readSize;
        client.readSize = readSize;
        const uint16_t port = ListenOnLoopback(listener);
        if (port == 0 || !client.Create())
            return false;
        if (client.Connect("127.0.0.1", port) || WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        return WaitUntil([&] { return client.connectError == 0 && !listener.accepted.empty(); });
    }
};

// Byte i is i * 7 + i / 251, cut to eight bits: byte 0 is 0, byte 1 is 7, byte 256 is 1792 + 1,
// which gives 1. Without the second term the pattern would repeat every 256 bytes, and a lost or
// swapped block of that size could go unnoticed.
QByteArray Pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

struct STransferCase
{
    const char* name;
    int size;
    int readSize;
};

class AsyncSocketExTransfer : public ::testing::TestWithParam<STransferCase>
{
};

const STransferCase transferCases[] = {
    {"OneByte", 1, 1},
    {"TenKiBByteByByte", 10240, 1},
    {"TenKiBAtOnce", 10240, 65536},
    {"TwoMillionAtOnce", 2000000, 65536},
};
} // namespace

// Both directions at once, with a send buffer small enough that the writer meets "would block" and must wait for
// its write notification.
TEST_P(AsyncSocketExTransfer, BytesArriveIdenticalInBothDirections)
{
    const STransferCase& c = GetParam();
    SLoopbackPair pair;
    ASSERT_TRUE(pair.Connect(c.readSize));
    const int small = 4096;
    ASSERT_TRUE(pair.client.SetSockOpt(SO_SNDBUF, &small, sizeof small));
    const QByteArray up = Pattern(c.size);
    const QByteArray down = up.right(c.size / 2 + 1);
    pair.client.Write(up);
    pair.Server().Write(down);
    ASSERT_TRUE(WaitUntil(
        [&] { return pair.Server().received.size() >= up.size() && pair.client.received.size() >= down.size(); }));
    EXPECT_EQ(pair.Server().received, up);
    EXPECT_EQ(pair.client.received, down);
    // Only this size is expected to outgrow the buffers; the small ones may go out without one
    // refused send.
    if (c.size == 2000000)
    {
        EXPECT_GT(pair.client.wouldBlockCount, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AsyncSocketExTransfer, ::testing::ValuesIn(transferCases), ByCaseName());

TEST(AsyncSocketEx, NotificationComesAgainOnlyAfterTheSocketRead)
{
    SLoopbackPair pair;
    ASSERT_TRUE(pair.Connect(1));
    CRecordingSocket& server = pair.Server();
    // A socket that does not read hears of the waiting data once, not in a busy stream of notifications.
    server.readOnNotify = false;
    pair.client.Write("waiting");
    ASSERT_TRUE(WaitUntil([&] { return server.receiveNotifications == 1; }));
    RunEventsFor(200);
    EXPECT_EQ(server.receiveNotifications, 1);
    // One byte a read: one notification a byte.
    server.readOnNotify = true;
    // The manual Receive below takes the w and so re-arms the notification; the six bytes of
    // "aiting" then cost one notification each. readOnNotify has to be on by now, or the next
    // notification would pass without a read and the stream would stall.
    server.receiveNotifications = 0;
    char byte = 0;
    ASSERT_EQ(server.Receive(&byte, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return server.received == "aiting"; }));
    EXPECT_EQ(server.receiveNotifications, 6);
}

TEST(AsyncSocketEx, PeerCloseComesAfterTheLastData)
{
    SLoopbackPair pair;
    ASSERT_TRUE(pair.Connect(3));
    // With three bytes a read the ten bytes take four reads (3, 3, 3, 1), so the peer's close can
    // be waiting while data is left. Reporting it early would cut off the end.
    pair.client.Write("last words");
    pair.client.Close();
    ASSERT_TRUE(WaitUntil([&] { return pair.Server().closeError >= 0; }));
    EXPECT_EQ(pair.Server().closeError, 0);
    EXPECT_EQ(pair.Server().received, "last words");
}

TEST(AsyncSocketEx, ShutDownReadingDropsWhatThePeerStillSendsAndCloses)
{
    SLoopbackPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.client.Write("read");
    ASSERT_TRUE(WaitUntil([&] { return pair.Server().received == "read"; }));
    // The first four bytes must be in before this, or the shutdown could drop them too.
    ASSERT_TRUE(pair.Server().ShutDown(SHUT_RD));
    pair.client.Write(Pattern(200000));
    ASSERT_TRUE(WaitUntil([&] { return pair.Server().closeError >= 0; }));
    EXPECT_EQ(pair.Server().closeError, 0);
    RunEventsFor(200);
    EXPECT_EQ(pair.Server().received, "read");
    char byte = 0;
    // Zero is the end of the stream; an open socket without data would give SOCKET_ERROR and
    // WSAEWOULDBLOCK.
    EXPECT_EQ(pair.Server().Receive(&byte, 1), 0);
}

TEST(AsyncSocketEx, ResetByPeerClosesWithItsError)
{
    SLoopbackPair pair;
    ASSERT_TRUE(pair.Connect());
    // Lingering switched on with a time of zero makes Close send a reset instead of an orderly
    // end.
    const linger abort{1, 0};
    ASSERT_TRUE(pair.client.SetSockOpt(SO_LINGER, &abort, sizeof abort));
    pair.client.Close();
    ASSERT_TRUE(WaitUntil([&] { return pair.Server().closeError >= 0; }));
    EXPECT_EQ(pair.Server().closeError, WSAECONNRESET);
}

TEST(AsyncSocketEx, SocketDeletedInsideItsOwnNotification)
{
    SLoopbackPair pair;
    ASSERT_TRUE(pair.Connect());
    bool deleted = false;
    // The closure lives in the socket it deletes: nothing of it is touched after the reset.
    pair.Server().afterClose = [&deleted, &pair](CRecordingSocket&)
    {
        deleted = true;
        // The vector keeps an empty pointer in its place, so pair.Server() must not be called
        // after this.
        pair.listener.accepted.front().reset();
    };
    pair.client.Write("bye");
    pair.client.Close();
    ASSERT_TRUE(WaitUntil([&] { return deleted; }));
    // Nothing queued for the deleted socket may run afterwards.
    RunEventsFor(100);
}

struct SConnectFailure
{
    const char* name;
    const char* host;
    bool closedPort;
    int error;
};

class AsyncSocketExConnectFailure : public ::testing::TestWithParam<SConnectFailure>
{
};

// Names under .invalid are reserved never to resolve, so the last row fails in the lookup, before
// its port matters.
const SConnectFailure connectFailures[] = {
    {"Refused", "127.0.0.1", true, WSAECONNREFUSED},
    {"NameRefused", "localhost", true, WSAECONNREFUSED},
    {"UnknownHost", "no-such-host.invalid", false, WSAHOST_NOT_FOUND},
};

TEST_P(AsyncSocketExConnectFailure, ReportedByOnConnect)
{
    const SConnectFailure& c = GetParam();
    uint16_t port = 9;
    if (c.closedPort)
    {
        // A port that was just free on loopback: bound, read and released again.
        CAsyncSocketEx probe;
        ASSERT_TRUE(probe.Create(0, SOCK_STREAM, 0, "127.0.0.1"));
        sockaddr_in local{};
        probe.GetSockName(local);
        port = ntohs(local.sin_port);
    }
    CRecordingSocket client;
    ASSERT_TRUE(client.Create());
    // Even an unknown host is not reported here: Connect only starts, and the lookup's error comes
    // through OnConnect like a refusal.
    EXPECT_FALSE(client.Connect(c.host, port));
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(WaitUntil([&] { return client.connectError >= 0; }));
    EXPECT_EQ(client.connectError, c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, AsyncSocketExConnectFailure, ::testing::ValuesIn(connectFailures), ByCaseName());

TEST(AsyncSocketEx, CallErrorsAreSocketErrorNumbers)
{
    CRecordingSocket listener;
    const uint16_t port = ListenOnLoopback(listener);
    ASSERT_NE(port, 0);
    CAsyncSocketEx second;
    EXPECT_FALSE(second.Create(port, SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);

    CAsyncSocketEx notCreated;
    char byte = 0;
    EXPECT_EQ(notCreated.Send(&byte, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    SLoopbackPair pair;
    ASSERT_TRUE(pair.Connect());
    EXPECT_EQ(pair.client.Receive(&byte, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    EXPECT_EQ(GetSystemErrorMessage(WSAECONNREFUSED), "Connection refused");
    EXPECT_EQ(GetSystemErrorMessage(WSAEWOULDBLOCK, true), "Error 10035: Resource temporarily unavailable");
    EXPECT_FALSE(GetSystemErrorText(WSAHOST_NOT_FOUND).isEmpty());
}

// The upload thread sends while the main thread runs the loop: a send that would block arms the write
// notification on the socket's own thread, and OnSend tells the sender to go on.
TEST(AsyncSocketEx, SendFromAnotherThreadWaitsForTheWriteNotification)
{
    struct CThreadedSender final : CAsyncSocketEx
    {
        // Written by OnSend on the loop's thread and read by the sending thread, hence atomic. It
        // counts instead of flagging, so the sender can tell a new notification from an old one.
        std::atomic<int> writable{0};
        int connectError = -1;
        void OnConnect(int error) override { connectError = error; }
        void OnSend(int) override { ++writable; }
    };
    CRecordingSocket listener;
    const uint16_t port = ListenOnLoopback(listener);
    ASSERT_NE(port, 0);
    CThreadedSender sender;
    ASSERT_TRUE(sender.Create());
    const int small = 4096;
    ASSERT_TRUE(sender.SetSockOpt(SO_SNDBUF, &small, sizeof small));
    sender.Connect("127.0.0.1", port);
    ASSERT_TRUE(WaitUntil([&] { return sender.connectError == 0 && !listener.accepted.empty(); }));

    const QByteArray data = Pattern(1 << 20);
    std::atomic<bool> finished{false};
    std::atomic<int> waits{0};
    std::thread thread(
        [&]
        {
            qsizetype offset = 0;
            while (offset < data.size())
            {
                // Must be taken before Send. Read after a refused Send, it could already include
                // the notification that answers that refusal, and the loop below would wait in
                // vain for another.
                const int seen = sender.writable;
                const int sent = sender.Send(data.constData() + offset, int(data.size() - offset));
                if (sent > 0)
                {
                    offset += sent;
                    continue;
                }
                if (WSAGetLastError() != WSAEWOULDBLOCK)
                    break;
                ++waits;
                // Bounded: a lost notification ends the loop and fails the comparison below.
                for (int i = 0; i < 20000 && sender.writable == seen; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (sender.writable == seen)
                    break;
            }
            finished = true;
        });
    const bool done =
        WaitUntil([&] { return finished && listener.accepted.front()->received.size() >= data.size(); });
    // The join has to come before the ASSERT: returning from the test with a joinable std::thread
    // would end the whole program.
    thread.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(listener.accepted.front()->received, data);
    EXPECT_GT(waits.load(), 0);
}

namespace
{
// Flips every byte on its way down and back up: stands for any layer that rewrites the stream.
class CFlipLayer final : public CAsyncSocketExLayer
{
protected:
    // Works on a copy because the caller's buffer is const and is offered again if the send is
    // refused. Each byte maps to one byte, so the count from SendNext is also the count of the
    // caller's bytes.
    int Send(const void* buffer, int length, int flags) override
    {
        QByteArray flipped(static_cast<const char*>(buffer), length);
        for (char& byte : flipped)
            byte = char(~byte);
        return SendNext(flipped.constData(), length, flags);
    }
    int Receive(void* buffer, int length, int flags) override
    {
        // The count may be 0 or SOCKET_ERROR, which is negative: the loop then does nothing and
        // the value passes up unchanged.
        const int count = ReceiveNext(buffer, length, flags);
        for (int i = 0; i < count; ++i)
            static_cast<char*>(buffer)[i] = char(~static_cast<char*>(buffer)[i]);
        return count;
    }
};
} // namespace

TEST(AsyncSocketEx, LayerSitsBetweenTheSocketAndTheWire)
{
    CRecordingSocket listener;
    const uint16_t port = ListenOnLoopback(listener);
    ASSERT_NE(port, 0);
    CRecordingSocket client;
    CFlipLayer layer;
    ASSERT_TRUE(client.Create());
    ASSERT_TRUE(client.AddLayer(&layer));
    client.Connect("127.0.0.1", port);
    ASSERT_TRUE(WaitUntil([&] { return client.connectError == 0 && !listener.accepted.empty(); }));
    // Seven bytes: the p is no hex digit, so the second escape ends before it. The accepted socket
    // has no layer, so it sees them flipped, and its own FE FD reach the client as 01 02.
    client.Write("\x01\x02plain");
    listener.accepted.front()->Write("\xFE\xFD");
    ASSERT_TRUE(
        WaitUntil([&] { return listener.accepted.front()->received.size() == 7 && client.received.size() == 2; }));
    QByteArray expected = "\x01\x02plain";
    for (char& byte : expected)
        byte = char(~byte);
    EXPECT_EQ(listener.accepted.front()->received, expected);
    EXPECT_EQ(client.received, "\x01\x02");
    // With the layer gone the next byte crosses as it is: x arrives as 0x78, not as 0x87.
    client.RemoveAllLayers();
    client.Write("x");
    ASSERT_TRUE(WaitUntil([&] { return listener.accepted.front()->received.size() == 8; }));
    EXPECT_EQ(listener.accepted.front()->received.back(), 'x');
}

TEST(AsyncSocketEx, DatagramsBothWays)
{
    struct CDatagramSocket final : CAsyncSocketEx
    {
        QByteArray last;
        uint16_t fromPort = 0;
        void OnReceive(int) override
        {
            char buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const int count = ReceiveFrom(buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&from), &length);
            // Zero counts as success here: an empty datagram must still replace the old content of
            // last.
            if (count >= 0)
            {
                last = QByteArray(buffer, count);
                fromPort = ntohs(from.sin_port);
            }
        }
    };
    CDatagramSocket a;
    CDatagramSocket b;
    ASSERT_TRUE(a.Create(0, SOCK_DGRAM, FD_READ | FD_WRITE, "127.0.0.1"));
    ASSERT_TRUE(b.Create(0, SOCK_DGRAM, FD_READ | FD_WRITE, "127.0.0.1"));
    sockaddr_in aName{};
    sockaddr_in bName{};
    a.GetSockName(aName);
    b.GetSockName(bName);
    ASSERT_EQ(a.SendTo("ping", 4, reinterpret_cast<sockaddr*>(&bName), sizeof bName), 4);
    ASSERT_TRUE(WaitUntil([&] { return !b.last.isEmpty(); }));
    EXPECT_EQ(b.last, "ping");
    EXPECT_EQ(b.fromPort, ntohs(aName.sin_port));
    // An empty datagram is a datagram, not the end of a stream.
    ASSERT_EQ(b.SendTo("", 0, reinterpret_cast<sockaddr*>(&aName), sizeof aName), 0);
    // Nothing has reached this socket yet, so last is still empty and the wait would end before
    // the datagram came. Setting it after SendTo is early enough, as notifications run only during
    // the wait.
    a.last = "unset";
    ASSERT_TRUE(WaitUntil([&] { return a.last.isEmpty(); }));
}
