#include "LogCapture.h"
#include "TestNames.h"
#include "core/io/FileException.h"
#include "MobileTestPhone.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"
#include "web/mobile/MVData.h"
#include "web/mobile/MVPacket.h"
#include "web/mobile/MVServer.h"
#include "web/mobile/ListenMVSocket.h"
#include "web/mobile/MVSocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// A running server with no password: every request but a login gets the session error 3, which is answer
// enough for the request rules here.
class MVTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CPreferenceStore::SetValue(EPref::MobileEnabled, 1);
        CPreferenceStore::SetValue(EPref::MobilePort, 0);
        CPreferenceStore::SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        CClock::Freeze(7000000, 1700000000);
        ASSERT_TRUE(server.StartServer());
        port = server.GetPort();
    }

    static QByteArray StatusBody() { return CTestPhone::Body(MVOP_STATUS_REQUEST, 0x1234); }

    CMVServer server;
    uint16_t port = 0;
};

TEST_F(MVTransportTest, ARequestSplitWithTheBlankLineInTheSecondPieceIsAnsweredOnce)
{
    CTestPhone phone(port);
    const QByteArray request = CTestPhone::Post(StatusBody());
    const qsizetype blank = request.indexOf("\r\n\r\n");
    ASSERT_TRUE(phone.Send(request.left(blank + 2)));
    EXPECT_TRUE(phone.ReceivesNothingFor(300));
    ASSERT_TRUE(phone.Send(request.mid(blank + 2)));
    EXPECT_EQ(phone.ReadAnswer(), Bytes({MVOP_SESSION_ERROR}));
    EXPECT_TRUE(phone.ReceivesNothingFor(300)) << "answered once";
}

TEST_F(MVTransportTest, OfTwoPipelinedRequestsTheSecondWaitsForMoreData)
{
    CTestPhone phone(port);
    ASSERT_TRUE(phone.Send(CTestPhone::Post(StatusBody()) + CTestPhone::Post(StatusBody())));
    EXPECT_EQ(phone.ReadAnswer(), Bytes({MVOP_SESSION_ERROR}));
    EXPECT_TRUE(phone.ReceivesNothingFor(300));
    // More bytes bring the second one out (the new byte stays for a request to come).
    ASSERT_TRUE(phone.Send("P"));
    EXPECT_EQ(phone.ReadAnswer(), Bytes({MVOP_SESSION_ERROR}));
}

// Requests that get no answer at all, or the one the table gives.
struct RuleCase
{
    const char* name;
    QByteArray request;
    std::optional<QByteArray> answer;
};

class MVRequestRuleTest : public MVTransportTest, public ::testing::WithParamInterface<RuleCase>
{
};

TEST_P(MVRequestRuleTest, AnswersAsTheRulesSay)
{
    const RuleCase& c = GetParam();
    CTestPhone phone(port);
    ASSERT_TRUE(phone.Send(c.request));
    if (c.answer)
        EXPECT_EQ(phone.ReadAnswer(), c.answer);
    else
        EXPECT_TRUE(phone.ReceivesNothingFor(800)) << phone.Received().toHex().data();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MVRequestRuleTest,
    ::testing::Values(
        RuleCase{"GetIsIgnored", "GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\n" + CTestPhone::Body(5, 0x1234),
                 std::nullopt},
        RuleCase{"LowerCasePostIsIgnored", "post / HTTP/1.1\r\nContent-Length: 3\r\n\r\n" + CTestPhone::Body(5, 0x1234),
                 std::nullopt},
        RuleCase{"WithoutALengthTheBodyIsWhatCameWithTheHeader",
                 "POST / HTTP/1.1\r\nHost: phone\r\n\r\n" + CTestPhone::Body(5, 0x1234), Bytes({MVOP_SESSION_ERROR})},
        RuleCase{"TheLengthLineInAnyCase", "POST / HTTP/1.1\r\ncOnTeNt-LeNgTh:3\r\n\r\n" + CTestPhone::Body(5, 0x1234),
                 Bytes({MVOP_SESSION_ERROR})},
        RuleCase{"LineFeedsOnly", "POST / HTTP/1.1\nContent-Length: 3\n\n" + CTestPhone::Body(5, 0x1234),
                 Bytes({MVOP_SESSION_ERROR})},
        // Shorter than the opcode and session: the malformed-request answer.
        RuleCase{"EmptyBody", CTestPhone::Post({}), Bytes({MVOP_BAD_REQUEST})},
        RuleCase{"OpcodeAlone", CTestPhone::Post(Bytes({5})), Bytes({MVOP_BAD_REQUEST})},
        RuleCase{"OpcodeAndHalfASession", CTestPhone::Post(Bytes({5, 0x34})), Bytes({MVOP_BAD_REQUEST})},
        // A login without its payload is no login at all.
        RuleCase{"LoginWithoutPayload", CTestPhone::Post(Bytes({1, 0, 0})), std::nullopt}),
    ByCaseName());

TEST_F(MVTransportTest, ATruncatedPayloadIsLoggedAsCorruptInVerboseMode)
{
    CPreferenceStore::SetMobilePassword(QStringLiteral("pw"));
    CPreferenceStore::SetValue(EPref::Verbose, 1);
    CLogCapture log;
    CTestPhone phone(port);
    // The version, then a password of 9 bytes of which 2 came.
    ASSERT_TRUE(phone.Send(CTestPhone::Post(CTestPhone::Body(MVOP_LOGIN_REQUEST, 0, Bytes({155, 9, 'p', 'w'})))));
    EXPECT_TRUE(phone.ReceivesNothingFor(800));
    EXPECT_TRUE(log.Contains(QStringLiteral("Corrupt MobileVrix Packet received")));
}

TEST_F(MVTransportTest, ABodyPastTheBoundClosesTheConnectionUnanswered)
{
    // Announced only, or sent whole.
    for (const QByteArray& request : {QByteArray("POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n"),
                                      CTestPhone::Post(StatusBody() + QByteArray(MV_MAX_BODY_LENGTH, 'x'))})
    {
        CTestPhone phone(port);
        // The whole request may not get in before the server closes.
        phone.Send(request);
        EXPECT_TRUE(phone.WaitForEnd()) << request.left(50).data();
        EXPECT_TRUE(phone.Received().isEmpty()) << phone.Received().data();
    }
    // A body at the bound is still read (and its session refused).
    CTestPhone phone(port);
    ASSERT_TRUE(phone.Send(CTestPhone::Post(StatusBody() + QByteArray(MV_MAX_BODY_LENGTH - 3, 'x'))));
    EXPECT_EQ(phone.ReadAnswer(), Bytes({MVOP_SESSION_ERROR}));
}

TEST_F(MVTransportTest, AHeaderWithoutEndPastTheBoundClosesTheConnection)
{
    CTestPhone phone(port);
    phone.Send("POST / HTTP/1.1\r\nX: " + QByteArray(MV_MAX_HEADER_LENGTH, 'h'));
    EXPECT_TRUE(phone.WaitForEnd());
    EXPECT_TRUE(phone.Received().isEmpty());
}

TEST_F(MVTransportTest, TheSendingSideShutsDownASecondAfterTheAnswer)
{
    CTestPhone phone(port);
    ASSERT_TRUE(phone.Send(CTestPhone::Post(StatusBody())));
    ASSERT_EQ(phone.ReadAnswer(), Bytes({MVOP_SESSION_ERROR}));
    CClock::Advance(999);
    server.Process();
    EXPECT_FALSE(phone.WaitForEnd(300));
    CClock::Advance(1);
    server.Process();
    EXPECT_TRUE(phone.WaitForEnd());
}

// A connection whose request came whole but that stays open is closed once it has been idle for the bound.
TEST_F(MVTransportTest, AnIdleConnectionIsClosedAfterItsTime)
{
    CTestPhone phone(port);
    // A whole request that gets no answer.
    ASSERT_TRUE(phone.Send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(phone.ReceivesNothingFor(100));
    CClock::Advance(MV_IDLE_TIMEOUT_MS - 1);
    server.Process();
    EXPECT_FALSE(phone.WaitForEnd(200)) << "closed early";
    CClock::Advance(1);
    server.Process();
    EXPECT_TRUE(phone.WaitForEnd());
}

// A request must be whole within its time, however the phone spreads its bytes: the header within ten seconds of
// the accept, the body at a minimum rate. In time it is answered; too late the connection is closed unanswered.
TEST_F(MVTransportTest, ARequestMustArriveWithinItsTime)
{
    const QByteArray body = StatusBody() + QByteArray(40957, 'x'); // 40960 bytes: ten more seconds
    const QByteArray request = CTestPhone::Post(body);
    const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
    const struct
    {
        const char* what;
        QByteArray first;
        QByteArray rest;
        uint32_t passMs;
        bool answered;
    } cases[] = {
        {"nothing sent for ten seconds", {}, request, 10000, false},
        {"a header trickling for ten seconds", request.left(20), request.mid(20), 10000, false},
        {"a header completed in time", request.left(20), request.mid(20), 9999, true},
        {"a body below the minimum rate", request.left(headEnd + 5), request.mid(headEnd + 5), 20000, false},
        {"a body at the minimum rate", request.left(headEnd + 5), request.mid(headEnd + 5), 19999, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTestPhone phone(port);
        ASSERT_TRUE(phone.IsConnected());
        if (!c.first.isEmpty())
        {
            ASSERT_TRUE(phone.Send(c.first));
        }
        EXPECT_TRUE(phone.ReceivesNothingFor(100));
        CClock::Advance(c.passMs);
        server.Process();
        if (c.answered)
        {
            ASSERT_TRUE(phone.Send(c.rest));
            EXPECT_EQ(phone.ReadAnswer(), Bytes({MVOP_SESSION_ERROR}));
        }
        else
        {
            EXPECT_TRUE(phone.WaitForEnd());
            EXPECT_TRUE(phone.Received().isEmpty());
        }
    }
}

// The next request on a connection has its own time from its first byte: a phone that sent one request cannot
// trickle the header of the next for ever, a byte within each idle period.
TEST_F(MVTransportTest, TheNextRequestOnAConnectionMustArriveWithinItsTime)
{
    const struct
    {
        const char* what;
        uint32_t passMs;
        bool closed;
    } cases[] = {
        {"a second header trickling for ten seconds", 10000, true},
        {"a second header still within its time", 9999, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTestPhone phone(port);
        // A whole request that gets no answer, long after the accept.
        CClock::Advance(9000);
        server.Process();
        ASSERT_TRUE(phone.Send("GET / HTTP/1.1\r\n\r\n"));
        EXPECT_TRUE(phone.ReceivesNothingFor(100));
        CClock::Advance(5000);
        server.Process();
        ASSERT_TRUE(phone.Send("POST / HT"));
        EXPECT_TRUE(phone.ReceivesNothingFor(100));
        CClock::Advance(c.passMs);
        server.Process();
        EXPECT_EQ(phone.WaitForEnd(c.closed ? 10000 : 300), c.closed);
    }
}

// One address holds a share of the connections: past it, its new ones are closed at once while another address
// is still served.
TEST_F(MVTransportTest, OneAddressHoldsAShareOfTheConnections)
{
    const uint32_t holder = htonl(0x7F000002);
    std::vector<std::unique_ptr<CTestPhone>> held;
    for (size_t i = 0; i < MV_MAX_CONNECTIONS_PER_ADDRESS; ++i)
    {
        held.push_back(std::make_unique<CTestPhone>(port, holder));
        ASSERT_TRUE(held.back()->Send("POST / HTTP/1.1\r\n"));
        EXPECT_TRUE(held.back()->ReceivesNothingFor(50));
    }
    CTestPhone refused(port, holder);
    refused.Send(CTestPhone::Post(StatusBody()));
    EXPECT_TRUE(refused.WaitForEnd());
    EXPECT_TRUE(refused.Received().isEmpty());
    CTestPhone other(port);
    ASSERT_TRUE(other.Send(CTestPhone::Post(StatusBody())));
    EXPECT_EQ(other.ReadAnswer(), Bytes({MVOP_SESSION_ERROR}));
}

// Past the cap a new connection is closed at once with one log line for the flood; the open ones are still
// served, and once some have gone new ones are taken again.
TEST_F(MVTransportTest, AFloodOfConnectionsIsCappedWithOneLogLine)
{
    CLogCapture log;
    std::vector<std::unique_ptr<CTestPhone>> phones;
    for (size_t i = 0; i < MV_MAX_CONNECTIONS; ++i)
    {
        // Each address within its share.
        phones.push_back(
            std::make_unique<CTestPhone>(port, htonl(0x7F000010 + uint32_t(i / MV_MAX_CONNECTIONS_PER_ADDRESS))));
        ASSERT_TRUE(phones.back()->IsConnected());
        // An answer shows the connection was taken; the phones keep their side open.
        ASSERT_TRUE(phones.back()->Send(CTestPhone::Post(StatusBody())));
        ASSERT_EQ(phones.back()->ReadAnswer(), Bytes({MVOP_SESSION_ERROR})) << i;
    }
    const QString line =
        QStringLiteral("MobileVrix: %1 connections are open, further ones are refused").arg(MV_MAX_CONNECTIONS);
    EXPECT_FALSE(log.Contains(line));
    for (int extra = 0; extra < 3; ++extra)
    {
        CTestPhone refused(port, htonl(0x7F000020));
        ASSERT_TRUE(refused.IsConnected());
        refused.Send(CTestPhone::Post(StatusBody()));
        EXPECT_TRUE(refused.WaitForEnd()) << extra;
        EXPECT_TRUE(refused.Received().isEmpty());
    }
    EXPECT_EQ(log.lines.filter(line).size(), 1) << log.lines.join(u'\n').toStdString();

    phones.pop_back();
    phones.pop_back();
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            server.Process();
            CTestPhone again(port);
            again.Send(CTestPhone::Post(StatusBody()));
            return again.ReadAnswer(1000) == Bytes({MVOP_SESSION_ERROR});
        },
        10000));
}

TEST(MVPacket, WritesIntegersLittleEndianAndStringsCutTo255Bytes)
{
    CMVPacket packet(MVOP_STATUS_ANSWER);
    packet.WriteUInt16(0x0102);
    packet.WriteUInt32(0x03040506);
    packet.WriteUInt64(0x0708090A0B0C0D0EULL);
    packet.WriteString(QString(300, u'a'));
    const QByteArray& data = packet.GetData();
    ASSERT_EQ(data.size(), 1 + 2 + 4 + 8 + 1 + 255);
    EXPECT_EQ(data.left(15).toHex(), Bytes({6, 2, 1, 6, 5, 4, 3, 0xE, 0xD, 0xC, 0xB, 0xA, 9, 8, 7}).toHex());
    EXPECT_EQ(uint8_t(data.at(15)), 255);
    EXPECT_EQ(data.mid(16), QByteArray(255, 'a'));
}

TEST(MVPacket, StringsAreInTheLocalCodePageBothWays)
{
    CMVPacket packet(MVOP_LOGIN_ANSWER);
    packet.WriteString(QStringLiteral("Müller €"));
    EXPECT_EQ(packet.GetData().toHex(), Bytes({2, 8, 'M', 0xFC, 'l', 'l', 'e', 'r', ' ', 0x80}).toHex());

    const QByteArray payload = packet.GetData().mid(1) + Bytes({0x34, 0x12, 0x07});
    CMVData data(reinterpret_cast<const unsigned char*>(payload.constData()), size_t(payload.size()));
    EXPECT_EQ(data.ReadString(), QStringLiteral("Müller €"));
    EXPECT_EQ(data.ReadUInt16(), 0x1234);
    EXPECT_EQ(data.ReadByte(), 7);
    EXPECT_THROW(data.ReadByte(), CFileException);
}
} // namespace
