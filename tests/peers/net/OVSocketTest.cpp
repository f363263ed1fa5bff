#include "peers/net/OVSocket.h"

#include "LogCapture.h"
#include "TestNames.h"
#include "TestProxies.h"
#include "core/settings/PreferenceStore.h"
#include "peers/SocketErrorCode.h"
#include "peers/net/PacketSocketPair.h"
#include "platform/Clock.h"
#include "platform/net/AsyncProxySocketLayer.h"

#include <gtest/gtest.h>

namespace
{
// A raw writer connected to a packet socket that the acceptor took.
struct SReceivingPair
{
    CTestAcceptor<CTestPacketSocket> acceptor;
    CRecordingSocket writer;

    CTestPacketSocket& Receiver() { return *acceptor.accepted.front(); }

    bool Connect()
    {
        const uint16_t port = acceptor.Listen();
        if (port == 0 || !writer.Create())
            return false;
        writer.Connect("127.0.0.1", port);
        return WaitUntil([&] { return writer.connectError == 0 && !acceptor.accepted.empty(); });
    }
};

struct SFramingCase
{
    const char* name;
    int payloadSize;
    bool byteByByte;
};

const SFramingCase framingCases[] = {
    {"EmptyAtOnce", 0, false},
    {"EmptyByteByByte", 0, true},
    {"OneByteAtOnce", 1, false},
    {"OneByteByteByByte", 1, true},
    {"TenKiBAtOnce", 10240, false},
    {"TenKiBByteByByte", 10240, true},
    {"TwoMillionAtOnce", 2000000, false},
    {"TwoMillionByteByByte", 2000000, true},
};

class OVSocketFraming : public ::testing::TestWithParam<SFramingCase>
{
};
} // namespace

// Three packets back to back (the protocols the framing knows), read whole or one byte per read: the budget of
// one byte makes every read stop inside a header or a payload. The held-back read is resumed at once, as the
// download bucket does, so that two million reads do not each wait for the event loop.
TEST_P(OVSocketFraming, PacketsArriveIdenticalWhateverTheReadSize)
{
    const SFramingCase& c = GetParam();
    SReceivingPair pair;
    ASSERT_TRUE(pair.Connect());
    CTestPacketSocket& receiver = pair.Receiver();
    if (c.byteByByte)
        receiver.SetDownloadLimit(0);
    const QByteArray first = PayloadPattern(c.payloadSize, 1);
    const QByteArray second = PayloadPattern(c.payloadSize, 2);
    pair.writer.Write(Frame(PROT_EDONKEY, 0x01, first) + Frame(PROT_EXTENDED, 0x40, second) +
                      Frame(PROT_PACKED, 0x41, QByteArray("z")));
    QDeadlineTimer deadline(120000);
    while (receiver.packets.size() < 3 && !deadline.hasExpired())
    {
        if (c.byteByByte)
            for (int i = 0; i < 4096; ++i)
            {
                receiver.SetDownloadLimit(1);
                receiver.ResumeReceive();
            }
        QCoreApplication::processEvents(QEventLoop::AllEvents, c.byteByByte ? 0 : 50);
    }
    ASSERT_EQ(receiver.packets.size(), 3u);
    EXPECT_EQ(receiver.packets[0].protocol, PROT_EDONKEY);
    EXPECT_EQ(receiver.packets[0].opcode, 0x01);
    EXPECT_TRUE(receiver.packets[0].payload == first);
    EXPECT_EQ(receiver.packets[1].protocol, PROT_EXTENDED);
    EXPECT_EQ(receiver.packets[1].opcode, 0x40);
    EXPECT_TRUE(receiver.packets[1].payload == second);
    EXPECT_EQ(receiver.packets[2].protocol, PROT_PACKED);
    EXPECT_EQ(receiver.packets[2].payload, "z");
    EXPECT_TRUE(receiver.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Payloads, OVSocketFraming, ::testing::ValuesIn(framingCases), ByCaseName());

namespace
{
struct SBadFrameCase
{
    const char* name;
    QByteArray header; // the bad frame's first six bytes
    int error;
};

QByteArray Header(uint8_t protocol, uint32_t length, uint8_t opcode)
{
    return Frame(protocol, opcode, {}).left(1) + QByteArray::fromRawData(reinterpret_cast<const char*>(&length), 4) +
           QByteArray(1, char(opcode));
}

const SBadFrameCase badFrames[] = {
    {"LengthZero", Header(PROT_EDONKEY, 0, 0x01), ERR_TOOBIG},
    {"PayloadOneOverTheLimit", Header(PROT_EXTENDED, 2000002, 0x01), ERR_TOOBIG},
    {"LengthAllOnes", Header(PROT_EDONKEY, 0xFFFFFFFF, 0x01), ERR_TOOBIG},
    {"UnknownProtocol", Header(0xE4, 10, 0x01), ERR_WRONGHEADER},
    {"ZeroProtocol", Header(0x00, 10, 0x01), ERR_WRONGHEADER},
};

class OVSocketBadFrame : public ::testing::TestWithParam<SBadFrameCase>
{
};
} // namespace

// The packet before the bad frame was complete and is delivered; nothing from the bad frame on, and the
// connection ends.
TEST_P(OVSocketBadFrame, EndsTheConnectionWithItsErrorCode)
{
    const SBadFrameCase& c = GetParam();
    SReceivingPair pair;
    ASSERT_TRUE(pair.Connect());
    pair.writer.Write(Frame(PROT_EDONKEY, 0x01, "good") + c.header + QByteArray(16, 'x') +
                      Frame(PROT_EDONKEY, 0x02, "after"));
    ASSERT_TRUE(WaitUntil([&] { return !pair.Receiver().errors.empty(); }));
    EXPECT_EQ(pair.Receiver().errors, std::vector<int>{c.error});
    ASSERT_EQ(pair.Receiver().packets.size(), 1u);
    EXPECT_EQ(pair.Receiver().packets[0].payload, "good");
    ASSERT_TRUE(WaitUntil([&] { return pair.writer.closeError >= 0; }));
}

INSTANTIATE_TEST_SUITE_P(Frames, OVSocketBadFrame, ::testing::ValuesIn(badFrames), ByCaseName());

// The handler of a packet lifts the limit that cut the read short in the next packet's header, as a download
// that ends its session does. What the limit held back is read after the handler's read is done, not into the
// middle of it.
TEST(OVSocket, LiftingTheLimitWhileAPacketIsHandledReadsTheRestAfterIt)
{
    SReceivingPair pair;
    ASSERT_TRUE(pair.Connect());
    CTestPacketSocket& receiver = pair.Receiver();
    const QByteArray first = Frame(PROT_EDONKEY, 0x01, PayloadPattern(100, 1));
    const QByteArray second = PayloadPattern(5000, 2);
    receiver.SetDownloadLimit(uint32_t(first.size() + 3));
    receiver.onPacket = [&receiver]
    {
        if (receiver.packets.size() == 1)
            receiver.DisableDownloadLimit();
    };
    pair.writer.Write(first + Frame(PROT_EXTENDED, 0x40, second) + Frame(PROT_PACKED, 0x41, QByteArray("z")));
    ASSERT_TRUE(WaitUntil([&] { return receiver.packets.size() >= 3 || !receiver.errors.empty(); }));
    EXPECT_TRUE(receiver.errors.empty());
    ASSERT_EQ(receiver.packets.size(), 3u);
    EXPECT_EQ(receiver.packets[1].opcode, 0x40);
    EXPECT_TRUE(receiver.packets[1].payload == second);
    EXPECT_EQ(receiver.packets[2].payload, "z");
}

TEST(OVSocket, PayloadOfExactlyTheLimitIsAccepted)
{
    CTestPacketSocket socket;
    const QByteArray payload = PayloadPattern(int(COVSocket::MAX_PACKET_SIZE), 3);
    socket.Feed(Frame(PROT_EDONKEY, 0x46, payload));
    ASSERT_EQ(socket.packets.size(), 1u);
    EXPECT_TRUE(socket.packets[0].payload == payload);
    EXPECT_TRUE(socket.errors.empty());
}

TEST(OVSocket, HeaderSplitAcrossReadsIsKept)
{
    CTestPacketSocket socket;
    const QByteArray frame = Frame(PROT_EXTENDED, 0x60, "split");
    for (int cut = 1; cut < 6; ++cut)
    {
        socket.packets.clear();
        socket.Feed(frame.left(cut));
        EXPECT_TRUE(socket.packets.empty());
        socket.Feed(frame.mid(cut));
        ASSERT_EQ(socket.packets.size(), 1u) << cut;
        EXPECT_EQ(socket.packets[0].payload, "split");
    }
}

namespace
{
// The one clock, frozen before the sockets are made and released after they are gone.
struct SFrozenClock
{
    SFrozenClock() { CClock::Freeze(1000000, 1700000000); }
    ~SFrozenClock() { CClock::Release(); }
};

// Sends on the frozen clock: every tick rule below is exact.
class OVSocketSend : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pair.Connect()); }

    QByteArray WaitForWire(int size)
    {
        WaitUntil([&] { return pair.Reader().received.size() >= size; });
        return pair.Reader().received;
    }

    SFrozenClock clock;
    SSendingPair pair;
};

struct SSendStep
{
    uint32_t maxBytes;
    uint32_t minFragment;
    bool onlyControl;
    uint32_t advanceMs; // before the call
    uint32_t file;      // expected file-data bytes written
    uint32_t control;   // expected control bytes written
};

struct SSendCase
{
    const char* name;
    int filePayload;    // queued first, 0 for none
    int controlPayload; // queued after it, 0 for none; control is queued before the steps unless lateControl
    bool lateControl;   // the control packet is queued after the first step
    std::vector<SSendStep> steps;
    bool controlFirstOnWire;
};

class OVSocketSendTable : public OVSocketSend, public ::testing::WithParamInterface<SSendCase>
{
};

const SSendCase sendCases[] = {
    {"ControlGoesBeforeFileData", 1000, 50, false, {{100000, 0, false, 0, 1006, 56}}, true},
    {"OnlyControlLeavesFileDataQueued",
     1000,
     50,
     false,
     {{100000, 0, true, 0, 0, 56}, {100000, 0, false, 0, 1006, 0}},
     true},
    {"MaxBytesRoundedUpToWholeFragments",
     5000,
     0,
     false,
     {{1000, 1300, false, 0, 1300, 0}, {100000, 0, false, 0, 3706, 0}},
     false},
    {"FileDataInProgressHoldsControlAtAFragmentBoundary",
     5000,
     50,
     true,
     {{1300, 1300, false, 0, 1300, 0},
      {10000, 1300, true, 0, 0, 0},
      // After more than a second without a write one more fragment of the file data may go.
      {10000, 1300, true, 1001, 1300, 0},
      {10000, 1300, true, 0, 0, 0},
      {100000, 1300, false, 0, 2406, 56}},
     false},
};
} // namespace

TEST_P(OVSocketSendTable, QueuesAndFragments)
{
    const SSendCase& c = GetParam();
    const QByteArray filePayload = PayloadPattern(c.filePayload, 5);
    const QByteArray controlPayload = PayloadPattern(c.controlPayload, 6);
    if (c.filePayload)
        pair.sender.SendPacket(MakePacket(0x46, filePayload, PROT_EDONKEY, true), true, false, uint32_t(c.filePayload));
    if (c.controlPayload && !c.lateControl)
        pair.sender.SendPacket(MakePacket(0x01, controlPayload));
    uint32_t total = 0;
    for (size_t i = 0; i < c.steps.size(); ++i)
    {
        const SSendStep& step = c.steps[i];
        CClock::Advance(step.advanceMs);
        const SendResult result = pair.sender.Send(step.maxBytes, step.minFragment, step.onlyControl);
        EXPECT_TRUE(result.success) << i;
        EXPECT_EQ(result.sentFileBytes, step.file) << "step " << i;
        EXPECT_EQ(result.sentControlBytes, step.control) << "step " << i;
        total += result.sentFileBytes + result.sentControlBytes;
        if (i == 0 && c.controlPayload && c.lateControl)
            pair.sender.SendPacket(MakePacket(0x01, controlPayload));
    }
    const QByteArray file = c.filePayload ? Frame(PROT_EDONKEY, 0x46, filePayload) : QByteArray();
    const QByteArray control = c.controlPayload ? Frame(PROT_EDONKEY, 0x01, controlPayload) : QByteArray();
    EXPECT_EQ(total, uint32_t(file.size() + control.size()));
    EXPECT_TRUE(WaitForWire(int(total)) == (c.controlFirstOnWire ? control + file : file + control));
    EXPECT_EQ(pair.sender.TakeSentBytesPartFile(), uint64_t(file.size()));
    EXPECT_EQ(pair.sender.TakeSentBytesCompleteFile(), 0u);
    EXPECT_EQ(pair.sender.TakeSentPayload(), uint32_t(c.filePayload));
    EXPECT_FALSE(pair.sender.HasQueuedData());
}

INSTANTIATE_TEST_SUITE_P(Cases, OVSocketSendTable, ::testing::ValuesIn(sendCases), ByCaseName());

TEST_F(OVSocketSend, CopyOfAPacketKeptByTheCallerIsTheSamePacket)
{
    Packet* original = MakePacket(0x60, "extended", PROT_EXTENDED);
    pair.sender.SendPacket(original, false);
    original->GetPayload()[0] = 'X';
    delete original;
    pair.sender.Send(100000, 0, true);
    EXPECT_EQ(WaitForWire(14), Frame(PROT_EXTENDED, 0x60, "extended"));
}

TEST_F(OVSocketSend, SendNowWritesAtOnce)
{
    pair.sender.SendPacket(MakePacket(0x01, "now"), true, true, 0, true);
    EXPECT_EQ(WaitForWire(9), Frame(PROT_EDONKEY, 0x01, "now"));
}

TEST_F(OVSocketSend, BytesNeededNowKeepsTheFileDataOnSchedule)
{
    COVSocket& socket = pair.sender;
    EXPECT_EQ(socket.BytesNeededNow(), 0u);
    // Queued into an empty queue: accelerated, 45 s for the packet of 10006 bytes.
    socket.SendPacket(MakePacket(0x46, PayloadPattern(10000, 1)), true, false, 10000);
    socket.SendPacket(MakePacket(0x46, PayloadPattern(10000, 2)), true, false, 10000);
    const struct
    {
        uint32_t advanceMs;
        uint32_t sendBytes; // file data written before the question
        uint32_t expected;
    } steps[] = {
        {0, 0, 0},                                    // on schedule, asked for just now
        {0, 6000, 0},                                 // ahead of schedule
        {20001, 0, 1},                                // on schedule, but 20 s without a call: one byte
        {10000, 0, 4006 - 10006 * 14999 / 45000 + 1}, // behind: what should be gone by now, and one more
        {15000, 0, 4006},                             // 45 s since the last finished packet: all that is left
        {0, 4006, 0},                                 // finished; the next one was queued behind it and has 90 s
        {45000, 0, 10006 - 10006 * 45000 / 90000 + 1},
        {45000, 0, 10006},
    };
    for (const auto& step : steps)
    {
        CClock::Advance(step.advanceMs);
        if (step.sendBytes)
        {
            ASSERT_EQ(socket.Send(step.sendBytes, 0, false).sentFileBytes, step.sendBytes);
        }
        EXPECT_EQ(socket.BytesNeededNow(), step.expected) << step.advanceMs << " " << step.sendBytes;
    }
}

TEST_F(OVSocketSend, ControlWaitingBehindFileDataMakesItHurry)
{
    COVSocket& socket = pair.sender;
    socket.SendPacket(MakePacket(0x46, PayloadPattern(100, 1)), true, false, 100);
    socket.SendPacket(MakePacket(0x46, PayloadPattern(10000, 2)), true, false, 10000);
    // The first one finishes (the second now has 90 s) and one byte of the second goes.
    ASSERT_EQ(socket.Send(107, 0, false).sentFileBytes, 107u);
    CClock::Advance(50000);
    EXPECT_EQ(socket.BytesNeededNow(), 10005 - 10006 * 40000 / 90000 + 1);
    socket.SendPacket(MakePacket(0x01, "c"));
    EXPECT_EQ(socket.BytesNeededNow(), 10005u);
}

TEST_F(OVSocketSend, ClosedSocketTakesNoPackets)
{
    pair.Reader().Close();
    ASSERT_TRUE(WaitUntil([&] { return pair.sender.closed; }));
    EXPECT_EQ(pair.sender.GetSocketState(), COVSocket::SS_Disconnected);
    pair.sender.SendPacket(MakePacket(0x01, "late"));
    std::vector<COVSocket::SFileDataPacket> block;
    block.push_back({std::unique_ptr<Packet>(MakePacket(0x46, "late data")), 9});
    pair.sender.SendFileData(std::move(block));
    const SendResult result = pair.sender.Send(1000, 0, false);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(pair.sender.HasQueuedData());
    EXPECT_EQ(pair.sender.BytesNeededNow(), 0u);
}

// The upload thread writes a large file packet while the peer reads slowly: "would block" is not an error, the
// socket reports itself blocked until its write notification, and every byte arrives.
TEST(OVSocket, WouldBlockWaitsForTheWriteNotification)
{
    SSendingPair pair;
    ASSERT_TRUE(pair.Connect());
    const int small = 4096;
    ASSERT_TRUE(pair.sender.SetSockOpt(SO_SNDBUF, &small, sizeof small));
    const QByteArray payload = PayloadPattern(1500000, 9);
    pair.sender.SendPacket(MakePacket(0x46, payload), true, false, uint32_t(payload.size()));
    bool sawBlocked = false;
    std::atomic<bool> done{false};
    std::thread uploader(
        [&]
        {
            for (int i = 0; i < 200000 && pair.sender.HasQueuedData(); ++i)
            {
                if (pair.sender.IsSendBlocked())
                {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                EXPECT_TRUE(pair.sender.SendAllQueuedData(65536, 0).success);
                sawBlocked = sawBlocked || pair.sender.IsSendBlocked();
            }
            done = true;
        });
    const bool arrived =
        WaitUntil([&] { return done && pair.Reader().received.size() >= payload.size() + 6; }, 60000);
    uploader.join();
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(pair.Reader().received == Frame(PROT_EDONKEY, 0x46, payload));
    EXPECT_TRUE(sawBlocked);
}

TEST(OVSocket, FullErrorMessage)
{
    CTestPacketSocket socket;
    EXPECT_EQ(socket.GetFullErrorMessage(0), "");
    EXPECT_EQ(socket.GetFullErrorMessage(WSAECONNREFUSED), "Error 10061: Connection refused");
}

namespace
{
// The proxy settings of one test, put back afterwards.
class CProxySettings final
{
public:
    CProxySettings(int type, uint16_t port, const QByteArray& user, const QByteArray& password)
    {
        CPreferenceStore::SetValue(EPref::ProxyEnableProxy, 1);
        CPreferenceStore::SetValue(EPref::ProxyType, type);
        CPreferenceStore::SetValue(EPref::ProxyName, QStringLiteral("127.0.0.1"));
        CPreferenceStore::SetValue(EPref::ProxyPort, port);
        CPreferenceStore::SetValue(EPref::ProxyEnablePassword, user.isEmpty() ? 0 : 1);
        CPreferenceStore::SetValue(EPref::ProxyUser, QString::fromLatin1(user));
        CPreferenceStore::SetValue(EPref::ProxyPassword, QString::fromLatin1(password));
    }
    ~CProxySettings()
    {
        for (const auto& [id, value] : saved)
            CPreferenceStore::SetValue(id, value);
    }
    CProxySettings(const CProxySettings&) = delete;
    CProxySettings& operator=(const CProxySettings&) = delete;

private:
    const std::vector<std::pair<EPref, QVariant>> saved = []
    {
        std::vector<std::pair<EPref, QVariant>> values;
        for (EPref id : {EPref::ProxyEnableProxy, EPref::ProxyType, EPref::ProxyName, EPref::ProxyPort,
                         EPref::ProxyEnablePassword, EPref::ProxyUser, EPref::ProxyPassword, EPref::Verbose})
            values.emplace_back(id, CPreferenceStore::GetValue(id));
        return values;
    }();
};
} // namespace

// Packets go through the proxy that the settings name.
TEST(OVSocket, ConnectsThroughTheProxyOfTheSettings)
{
    CTestProxy proxy(CTestProxy::EKind::Microsocks, "carol", "proxy-pw-1");
    ASSERT_TRUE(proxy.IsReady());
    CProxySettings settings(CAsyncProxySocketLayer::PROXYTYPE_SOCKS5, proxy.GetPort(), "carol", "proxy-pw-1");
    CTestAcceptor<CTestPacketSocket> acceptor;
    const uint16_t port = acceptor.Listen();
    CTestPacketSocket client;
    ASSERT_TRUE(client.Create());
    client.Connect("127.0.0.1", port);
    ASSERT_TRUE(WaitUntil([&] { return client.connectError >= 0 && !acceptor.accepted.empty(); }));
    ASSERT_EQ(client.connectError, 0);
    ASSERT_TRUE(WaitUntil([&] { return client.GetSocketState() == COVSocket::SS_Connected; }));
    client.SendPacket(MakePacket(0x01, "via proxy"), true, true, 0, true);
    ASSERT_TRUE(WaitUntil([&] { return !acceptor.accepted.front()->packets.empty(); }));
    EXPECT_EQ(acceptor.accepted.front()->packets[0].payload, "via proxy");
}

// A login the proxy refuses ends in the proxy's text, logged and in the error message; the password is in no
// log line.
TEST(OVSocket, RefusedProxyLoginReachesTheErrorText)
{
    CTestProxy proxy(CTestProxy::EKind::Microsocks, "carol", "proxy-pw-1");
    ASSERT_TRUE(proxy.IsReady());
    const QByteArray wrong = "wrong-pw-4711";
    CProxySettings settings(CAsyncProxySocketLayer::PROXYTYPE_SOCKS5, proxy.GetPort(), "carol", wrong);
    CPreferenceStore::SetValue(EPref::Verbose, 1);
    CLogCapture log;
    CTestPacketSocket client;
    ASSERT_TRUE(client.Create());
    client.Connect("127.0.0.1", CTestProxy::FreePort());
    ASSERT_TRUE(WaitUntil([&] { return client.connectError >= 0; }));
    EXPECT_EQ(client.connectError, WSAECONNABORTED);
    EXPECT_FALSE(client.IsProxyConnectFailed());
    EXPECT_EQ(client.GetFullErrorMessage(client.connectError), "Proxy authentication failed");
    EXPECT_TRUE(log.Contains("Proxy-Error: Proxy authentication failed"));
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains(QString::fromLatin1(wrong))) << line.toStdString();
}

TEST(OVSocket, ProxyNotReachedIsMarked)
{
    CProxySettings settings(CAsyncProxySocketLayer::PROXYTYPE_HTTP10, CTestProxy::FreePort(), "", "");
    CPreferenceStore::SetValue(EPref::Verbose, 1);
    CTestPacketSocket client;
    ASSERT_TRUE(client.Create());
    client.Connect("127.0.0.1", 4662);
    ASSERT_TRUE(WaitUntil([&] { return client.connectError >= 0; }));
    EXPECT_TRUE(client.IsProxyConnectFailed());
    EXPECT_EQ(client.GetFullErrorMessage(client.connectError),
              "Proxy connection failed: Error 10061: Connection refused");
}
