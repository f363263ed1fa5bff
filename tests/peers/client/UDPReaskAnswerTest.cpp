#include "LogCapture.h"
#include "TestServices.h"
#include "TestNames.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "files/partfile/DownloadFixture.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace
{
constexpr uint32_t LOOPBACK = 0x0100007F;

// A source waiting in the peer's queue, with the hello data the tests choose.
class CQueuedSource final : public CUpDownClient
{
public:
    CQueuedSource(CPartFile& file, uint16_t port, uint8_t version) : CUpDownClient(&file, 4662, LOOPBACK, 0, 0, true)
    {
        SetIP(LOOPBACK);
        udpPort = port;
        udpVersion = version;
        const uint8_t hash[16] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                                  0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40};
        SetUserHash(hash);
        SetDownloadState(DS_ONQUEUE);
        SetRemoteQueueRank(42);
    }
    void SetReaskPending(bool pending) { reaskPending = pending; }
};

struct SAnswerCase
{
    const char* name;
    uint8_t udpVersion;
    bool pending;
    uint8_t opcode;
    QByteArray payload;
    uint16_t rank;      // the source's rank afterwards
    bool queueFull;     // the source's remote-queue-full flag afterwards
    bool stillSource;   // the download keeps the source
    const char* logged; // null: nothing asked for
};

// The peer's answers to our re-ask reach the source they are for, found by address and UDP port.
class UDPReaskAnswerTest : public DownloadTest, public ::testing::WithParamInterface<SAnswerCase>
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        thePrefs.SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        peer.bind(QHostAddress::LocalHost, 0);
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        thePrefs.SetValue(EPref::UDPPort, probe.localPort());
        probe.close();
        services.Make(&CServiceRegistry::uploadBandwidthThrottler);
        services.Make(&CServiceRegistry::clientlist);
        services.Make(&CServiceRegistry::clientudp);
        ASSERT_TRUE(theApp.clientudp->Create());
    }
    void TearDown() override
    {
        services.Remove(&CServiceRegistry::clientudp);
        for (CUpDownClient* client : theApp.clientlist->GetClients())
            if (CPartFile* file = client->GetRequestFile())
                file->GetSourceList().remove(client);
        services.Remove(&CServiceRegistry::clientlist);
        services.Remove(&CServiceRegistry::downloadqueue);
        services.Remove(&CServiceRegistry::uploadBandwidthThrottler);
        DownloadTest::TearDown();
    }

    QUdpSocket peer;
    CLogCapture log;
};

// A download of one part: a complete source's status is a part count of 0.
const SAnswerCase ANSWER_CASES[] = {
    {"Ack", 3, true, 0x91, QByteArray::fromHex("0500"), 5, false, true, nullptr},
    {"AckWithStatus", 4, true, 0x91,
     QByteArray::fromHex("0000"
                         "0700"),
     7, false, true, nullptr},
    {"QueueFull", 3, true, 0x93, {}, 0, true, true, nullptr},
    {"FileNotFound", 3, true, 0x92, {}, 42, false, false, nullptr},
    {"AckNotAskedFor", 3, false, 0x91, QByteArray::fromHex("0500"), 42, false, true,
     "Received UDP Packet (OP_REASKACK) which was not requested (pendingflag == false); Ignored packet"},
    {"FullNotAskedFor",
     3,
     false,
     0x93,
     {},
     42,
     false,
     true,
     "Received UDP Packet (OP_QUEUEFULL) which was not requested (pendingflag == false); Ignored packet"},
};

TEST_P(UDPReaskAnswerTest, ReachesTheSource)
{
    const SAnswerCase& c = GetParam();
    CPartFile& file = Add(u"wanted.bin"_s, 1000000);
    // The dispatch finds the downloads through the application, as in the running program.
    services.Lend(&CServiceRegistry::downloadqueue, *queue);
    auto* source = new CQueuedSource(file, peer.localPort(), c.udpVersion);
    theApp.clientlist->AddClient(source);
    file.GetSourceList().push_back(source);
    source->SetReaskPending(c.pending);
    const bool wasFull = source->IsRemoteQueueFull();

    const QByteArray datagram = QByteArray(1, char(0xC5)) + char(c.opcode) + c.payload;
    peer.writeDatagram(datagram, QHostAddress::LocalHost, theApp.clientudp->GetConnectedPort());
    if (!c.stillSource)
    {
        ASSERT_TRUE(WaitUntil([&] { return file.GetSourceList().empty(); }, 5000));
        // Offered again for this download by a server or an exchange, the peer is refused; other downloads
        // may still ask it.
        CQueuedSource again(file, peer.localPort(), c.udpVersion);
        EXPECT_TRUE(file.GetDeadSources().IsMarkedDead(again));
        EXPECT_FALSE(theApp.clientlist->GetGlobalDeadSourceList().IsMarkedDead(again));
        return;
    }
    if (c.logged)
    {
        ASSERT_TRUE(WaitUntil([&] { return log.Contains(QString::fromLatin1(c.logged)); }, 5000))
            << log.lines.join('\n').toStdString();
        EXPECT_EQ(source->IsRemoteQueueFull(), wasFull);
    }
    else
    {
        ASSERT_TRUE(WaitUntil([&] { return !source->IsReaskPending(); }, 5000));
        EXPECT_EQ(source->IsRemoteQueueFull(), c.queueFull);
    }
    EXPECT_EQ(source->GetRemoteQueueRank(), c.rank);
    EXPECT_EQ(source->GetDownloadState(), DS_ONQUEUE);
    EXPECT_EQ(file.GetSourceList().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UDPReaskAnswerTest, ::testing::ValuesIn(ANSWER_CASES), ByCaseName());
} // namespace
