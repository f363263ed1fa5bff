/*
 * Plays a raw TCP peer against the program's own listen socket in the same process and checks
 * three things: the packet that comes back, the line that is logged and whether the connection
 * survives. A test connects, in most cases says hello and takes the hello answer off the wire,
 * then sends packets as protocol byte, opcode and payload. Because one connection is handled in
 * order, a packet with a known answer sent last proves that the ones before it were handled. A
 * derived fixture adds one shared file and must share it after the base has started and unshare it
 * before the base stops.
 */
#include "../client/ClientFixture.h"
#include "LogCapture.h"
#include "LoopbackCapture.h"
#include "LoopbackListener.h"
#include "RawPeer.h"
#include "SmallSharedFile.h"
#include "TestNames.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "core/registry/ServiceRegistry.h"
#include "files/known/KnownFile.h"
#include "core/settings/PreferenceStore.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadBandwidthThrottler.h"
#include "platform/Clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace
{
constexpr uint8_t ED2K = 0xE3;
constexpr uint8_t EXT = 0xC5;
// Data under this protocol byte has to inflate before it can be read; the one use here sends plain
// text to make that fail.
constexpr uint8_t PACKED = 0xD4;

// Misc options 1: UTF-8 strings and hash-tree version 1; misc options 2: large files.
const std::vector<SHelloTag> PEER_TAGS{TextTag(0x01, "raw peer"), IntTag(0x11, 60),
                                       IntTag(0xFA, (1u << 29) | (1u << 28)), IntTag(0xFE, 1u << 4),
                                       IntTag(0xFB, 0xC500)};

// The leading 16 is the length of the user hash that follows. Peers made with the same seed have
// the same user hash, so to the program a second connection with the default seed is the same user
// coming back.
QByteArray HelloPayload(uint8_t seed = 0x21)
{
    return QByteArray(1, char(16)) + HelloBody(PeerHash(14, 111, seed), 0, 4662, PEER_TAGS);
}

// Sixteen equal bytes, the full length of a file ID: UnknownHash(3) is 0x03 sixteen times.
// Requests built with it pass the size checks and fail, if at all, on the lookup.
QByteArray UnknownHash(uint8_t seed)
{
    return QByteArray(16, char(seed));
}

// Our own program's side of the connections, in this process: listen socket, client list and the throttler that
// sends the answers.
class ClientPacketDispatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        // The reset comes before the Verbose setting, which it would otherwise undo.
        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::Verbose, 1);
        ASSERT_TRUE(listen.Start());
    }
    void TearDown() override
    {
        // Connections end before the settings go back, so no socket is served under changed
        // settings.
        listen.Stop();
        CPreferenceStore::SetDefaults();
    }

    // Uses EXPECT because googletest's ASSERT macros need a function that returns void. The caller
    // owns the connection, and destroying it hangs up.
    std::unique_ptr<CRawPeer> Connect()
    {
        auto peer = std::make_unique<CRawPeer>(listen.Port());
        EXPECT_TRUE(peer->IsConnected());
        return peer;
    }
    // A peer that has said hello and heard the answer.
    std::unique_ptr<CRawPeer> Greeted(uint8_t seed = 0x21)
    {
        // Taking the 0x4C answer off here leaves the stream empty, so a test's next Receive() gets
        // the reply to its own packet.
        auto peer = Connect();
        EXPECT_TRUE(peer->Send(ED2K, 0x01, HelloPayload(seed)));
        CRawPeer::SPacket answer;
        EXPECT_TRUE(peer->ReceiveOpcode(0x4C, answer)) << "hello answer";
        return peer;
    }

    QTemporaryDir config;
    CLogCapture log;
    CLoopbackListener listen;
};

struct SFaultCase
{
    // Becomes part of the test name through ByCaseName(). googletest wants such names unique and
    // made of letters, digits and underscores.
    const char* name;
    // Whether the hello exchange is completed before the faulty packet is sent.
    bool greeted;
    uint8_t protocol;
    uint8_t opcode;
    QByteArray payload;
    // Text that must turn up in the captured log.
    const char* logged;
};

class ClientPacketFaultTest : public ClientPacketDispatchTest, public ::testing::WithParamInterface<SFaultCase>
{
};

// Most rows miss a size by a little. A file ID has 16 bytes, so 15 and 17 are both tried. A
// message announces 4 characters and carries 3. The truncated hello announces a 16-byte hash and
// carries 10. A part request needs 16 + 6 * 4 = 40 bytes, so 20 bytes end after the first offset.
// The rows before the hello are refused for their timing instead.
const SFaultCase FAULT_CASES[] = {
    {"RequestBeforeHello", false, ED2K, 0x4F, UnknownHash(1), "Asks for something without saying hello"},
    {"ExtendedBeforeHello", false, EXT, 0x9E, UnknownHash(1), "Unknown clients sends extended protocol packet"},
    {"HelloAnswerBeforeHello", false, ED2K, 0x4C, {}, "Asks for something without saying hello"},
    // The framing refuses a protocol byte it does not know before any handler sees it.
    {"UnknownProtocol", true, 0x00, 0x4F, UnknownHash(1), "Wrong header"},
    {"TruncatedHello", false, ED2K, 0x01, QByteArray(1, char(16)) + QByteArray(10, 'A'),
     "Invalid or corrupted packet received"},
    {"MessageLengthTooLarge", true, ED2K, 0x4E, CFixtureBytes().U16(4).Raw("abc").data, "invalid message packet"},
    {"MessageWithoutLength", true, ED2K, 0x4E, QByteArray(1, 'a'), "invalid message packet"},
    {"ShortFileRequest", true, ED2K, 0x4F, QByteArray(15, 'x'), "Invalid OP_REQUESTFILENAME packet size"},
    {"LongFileRequest", true, ED2K, 0x4F, QByteArray(17, 'x'), "Invalid OP_REQUESTFILENAME packet size"},
    {"ShortNameRequest", true, ED2K, 0x58, QByteArray(10, 'x'), "Invalid OP_REQUESTFILENAME packet size"},
    {"LongNotFound", true, ED2K, 0x48, QByteArray(17, 'x'), "Invalid OP_REQUESTFILENAME packet size"},
    {"LongHashSetRequest", true, ED2K, 0x51, QByteArray(17, 'x'), "Invalid OP_HASHSETREQUEST packet size"},
    {"TruncatedPartRequest", true, ED2K, 0x47, QByteArray(20, 'x'), "Invalid or corrupted packet received"},
    {"UnknownHashSet", true, ED2K, 0x51, UnknownHash(3), "Requested file not found (SendHashsetPacket)"},
    {"PublicIpAnswerOfFiveBytes", true, EXT, 0x98, QByteArray(5, 'x'), "Invalid OP_REQUESTFILENAME packet size"},
    {"EmptyCaptchaResult", true, EXT, 0xA6, {}, "invalid size (OP_QUEUERANKING)"},
    {"ShortSourceRequest", true, EXT, 0x81, QByteArray(15, 'x'), "invalid size (OP_QUEUERANKING)"},
    {"AnswerForNoDownload", true, EXT, 0x93, UnknownHash(4) + QByteArray(1, char(0x50)),
     "Wrong file ID sent (OP_MULTIPACKETANSWER; reqfile==NULL)"},
    {"TruncatedMultiPacket", true, EXT, 0xA4, UnknownHash(4) + QByteArray(3, 'x'),
     "Invalid or corrupted packet received"},
    {"TruncatedChangeClientId", true, ED2K, 0x4D, QByteArray(6, 'x'), "Invalid or corrupted packet received"},
};

TEST_P(ClientPacketFaultTest, IsLoggedAndEndsTheConnection)
{
    const SFaultCase& fault = GetParam();
    auto peer = fault.greeted ? Greeted() : Connect();
    ASSERT_TRUE(peer->Send(fault.protocol, fault.opcode, fault.payload));
    // The close shows that the packet has been dealt with, so the log and the socket list can be
    // read straight after.
    EXPECT_TRUE(peer->WaitForClose());
    EXPECT_TRUE(log.Contains(QString::fromLatin1(fault.logged))) << log.lines.join('\n').toStdString();
    // The socket is only marked; the listen socket deletes it later.
    ASSERT_EQ(listen->GetSockets().size(), 1u);
    EXPECT_TRUE(listen->GetSockets().front()->IsMarkedForDeletion());
    // The socket has already let go of its client while it is still listed, so whoever walks the
    // list has to expect a null client.
    EXPECT_EQ(listen->GetSockets().front()->GetClient(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientPacketFaultTest, ::testing::ValuesIn(FAULT_CASES), ByCaseName());

// An extended packet before the hello normally ends the connection, as the ExtendedBeforeHello row
// shows; this opcode is the exception.
TEST_F(ClientPacketDispatchTest, PortTestIsAnsweredWithoutHelloAndTheConnectionStays)
{
    auto peer = Connect();
    ASSERT_TRUE(peer->Send(EXT, 0xFE, QByteArray(1, char(0x12))));
    CRawPeer::SPacket answer;
    ASSERT_TRUE(peer->Receive(answer));
    // The request came under the extended protocol byte, but the reply goes out under the plain
    // one with the same opcode and payload.
    EXPECT_EQ(answer.protocol, ED2K);
    EXPECT_EQ(answer.opcode, 0xFE);
    EXPECT_EQ(answer.payload, QByteArray(1, char(0x12)));
    EXPECT_TRUE(listen->GetSockets().front()->IsPortTestConnection());
    EXPECT_FALSE(peer->IsClosed());
}

// The counterpart to the fault table: these packets are odd too, yet none may cost the peer its
// connection. All go over one connection, so a single close anywhere fails the test.
TEST_F(ClientPacketDispatchTest, HarmlessOddPacketsLeaveTheConnectionOpen)
{
    auto peer = Greeted();
    // Packed data that does not inflate, an opcode nobody knows, a part request without a block, and one whose
    // only block ends before it starts.
    ASSERT_TRUE(peer->Send(PACKED, 0x92, "not zlib at all"));
    ASSERT_TRUE(peer->Send(ED2K, 0x33, "?"));
    ASSERT_TRUE(peer->Send(EXT, 0xEE, "?"));
    // The 24 bytes after the hash are three start offsets followed by three end offsets, four
    // bytes each. All zeros means three empty blocks.
    ASSERT_TRUE(peer->Send(ED2K, 0x47, UnknownHash(7) + QByteArray(24, 0)));
    // Starts are 500, 0, 0 and ends 100, 0, 0, so block 0 runs from 500 to 100, a length of -400.
    ASSERT_TRUE(
        peer->Send(ED2K, 0x47, UnknownHash(7) + CFixtureBytes().U32(500).U32(0).U32(0).U32(100).U32(0).U32(0).data));
    // One character more than the 450 allowed. The length field is truthful, so the text is cut
    // rather than refused as in the MessageLengthTooLarge row.
    ASSERT_TRUE(peer->Send(ED2K, 0x4E, CFixtureBytes().U16(451).Raw(QByteArray(451, 'm')).data));
    // 64-bit offsets whose difference does not fit a signed 64-bit number.
    ASSERT_TRUE(peer->Send(EXT, 0xA3,
                           UnknownHash(7) + CFixtureBytes().U32(1).U32(0x80000000).U32(0).U32(0).U32(0).U32(0).data +
                               CFixtureBytes().U32(0xFFFFFFFF).U32(0x7FFFFFFF).U32(0).U32(0).U32(0).U32(0).data));
    // Still there: a request for a file we do not have is answered.
    ASSERT_TRUE(peer->Send(ED2K, 0x4F, UnknownHash(8)));
    CRawPeer::SPacket answer;
    ASSERT_TRUE(peer->ReceiveOpcode(0x48, answer));
    EXPECT_EQ(answer.payload, UnknownHash(8));
    EXPECT_FALSE(peer->IsClosed());

    EXPECT_TRUE(log.Contains("Failed to decompress client TCP packet"));
    EXPECT_TRUE(log.Contains("Client requests invalid 0. file block 500-100 (-400 bytes)"))
        << log.lines.join('\n').toStdString();
    // Each offset is sent as low half, then high half. The start is 0x8000000000000001, or 2^63 +
    // 1, and the end is 0x7FFFFFFFFFFFFFFF, or 2^63 - 1. The true difference of -2 appears only if
    // the subtraction wraps as unsigned and is then read as signed.
    EXPECT_TRUE(
        log.Contains("Client requests invalid 0. file block 9223372036854775809-9223372036854775807 (-2 bytes)"))
        << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.lines.filter("Client requests invalid").size(), 2) << "a block of zeros is not worth a line";
    EXPECT_TRUE(log.Contains("exceeds limit by 1 chars, truncated."));
}

TEST_F(ClientPacketDispatchTest, PublicAddressIsToldOnRequestAndAnUnaskedAnswerIsIgnored)
{
    auto peer = Greeted();
    // Nobody asked this peer for our address: its answer changes nothing.
    ASSERT_TRUE(peer->Send(EXT, 0x98, CFixtureBytes().U32(0x04030201).data));
    ASSERT_TRUE(peer->Send(EXT, 0x97));
    CRawPeer::SPacket answer;
    ASSERT_TRUE(peer->Receive(answer));
    EXPECT_EQ(answer.protocol, EXT);
    EXPECT_EQ(answer.opcode, 0x98);
    EXPECT_EQ(answer.payload, Bytes({127, 0, 0, 1}));
    // The unasked answer had a valid length of four bytes, so it was not dropped for its size; had
    // it been believed, this would no longer be 0.
    EXPECT_EQ(theApp.GetPublicIP(), 0u);
}

TEST_F(ClientPacketDispatchTest, SixUnknownFileRequestsDropTheConnectionAndTheSecondSuchConnectionIsBanned)
{
    // The first part of the address sits in the lowest byte: 0x7F, 0, 0, 1.
    const uint32_t loopback = 0x0100007F;
    for (int connection = 1; connection <= 2; ++connection)
    {
        SCOPED_TRACE(connection);
        auto peer = Greeted();
        // Status and name requests count alike; only the status request is told that the file is not here.
        for (uint8_t request = 1; request <= 6; ++request)
        {
            EXPECT_FALSE(peer->IsClosed()) << "after " << int(request - 1) << " requests";
            // Requests 1, 3 and 5 ask for the status, 2, 4 and 6 for the name. The sixth, which
            // ends the connection, is therefore one without an answer to wait for.
            ASSERT_TRUE(peer->Send(ED2K, request % 2 ? 0x4F : 0x58, UnknownHash(request)));
            if (request % 2)
            {
                CRawPeer::SPacket answer;
                ASSERT_TRUE(peer->ReceiveOpcode(0x48, answer));
                EXPECT_EQ(answer.payload, UnknownHash(request));
            }
        }
        EXPECT_TRUE(peer->WaitForClose());
        // False after the first connection and true after the second, so the first drop has to be
        // remembered beyond the life of its socket.
        EXPECT_EQ(theApp.clientlist->IsBannedIP(loopback), connection == 2);
    }
    EXPECT_TRUE(log.Contains("FileReq flood"));
    // A banned address is closed as soon as it connects.
    auto again = Connect();
    EXPECT_TRUE(again->WaitForClose());
}

// A banned peer is read no more, and its next connection is refused with a log line that names it.
TEST_F(ClientPacketDispatchTest, ABannedPeerIsNamedWhenItsNextConnectionIsRefused)
{
    auto peer = Greeted();
    ASSERT_EQ(listen->GetSockets().size(), 1u);
    CUpDownClient* client = listen->GetSockets().front()->GetClient();
    ASSERT_NE(client, nullptr);
    // Kept when its connection ends, as a source waiting in its queue is.
    client->SetDownloadState(DS_ONQUEUE);
    client->Ban(QStringLiteral("test reason"));
    EXPECT_TRUE(client->IsBanned());
    EXPECT_TRUE(log.Contains(QStringLiteral("Banned: test reason; 127.0.0.1 'raw peer'")));
    // The refusal must log exactly this text, so anything that alters the client's description
    // after this point breaks the comparison at the end.
    const QString description = client->DbgGetClientInfo();
    ASSERT_TRUE(peer->Send(EXT, 0x97));
    CRawPeer::SPacket answer;
    EXPECT_FALSE(peer->ReceiveOpcode(0x98, answer, 2000)) << "nothing it sends is read";

    // The first connection is still open here; the refusal concerns the new one, before it has
    // sent a byte.
    CRawPeer again(listen.Port());
    ASSERT_TRUE(again.IsConnected());
    EXPECT_TRUE(WaitUntil([&] { return again.IsClosed(); }));
    EXPECT_TRUE(log.Contains(QStringLiteral("Rejecting connection attempt of banned client 127.0.0.1 ") + description))
        << log.lines.join(u'\n').toStdString();
}

// With one small shared file.
class SharedFileDispatchTest : public ClientPacketDispatchTest
{
protected:
    void SetUp() override
    {
        ClientPacketDispatchTest::SetUp();
        ASSERT_TRUE(shared.Share(config.path()));
        hash = shared.hash;
    }
    void TearDown() override
    {
        shared.Unshare();
        ClientPacketDispatchTest::TearDown();
    }
    // Looks at the first socket, which is the right one as long as a test opens a single
    // connection. Null if there is no socket or its client is gone.
    CUpDownClient* PeerObject() const
    {
        return listen->GetSockets().empty() ? nullptr : listen->GetSockets().front()->GetClient();
    }
    // A source request of the second form, then a public-address request whose answer shows that the first
    // packet was handled.
    void AskForSources(CRawPeer& peer)
    {
        ASSERT_TRUE(peer.Send(EXT, 0x83, CFixtureBytes().U8(4).U16(0).Raw(hash).data));
        ASSERT_TRUE(peer.Send(EXT, 0x97));
        CRawPeer::SPacket answer;
        ASSERT_TRUE(peer.ReceiveOpcode(0x98, answer));
    }

    CSmallSharedFile shared;
    QByteArray hash;
};

TEST_F(SharedFileDispatchTest, SourceRequestsOfACompleteFileAreAnsweredOnceInTwoHours)
{
    // Frozen before the greeting, so request times compare exactly and time moves only through
    // Advance().
    CClock::Freeze(50000000, 1750000000);
    auto peer = Greeted();
    CUpDownClient* client = PeerObject();
    ASSERT_NE(client, nullptr);
    AskForSources(*peer);
    EXPECT_EQ(client->GetLastSourceRequest(), 50000000u) << "the first request is always answered";
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(client->GetUploadFileID()), 16), hash);

    struct SStep
    {
        uint64_t after;
        bool answered;
    };
    // Counted from the last answered request; a file that is no download waits 7,200,000 ms less the allowance.
    for (const SStep step : {SStep{600000, false}, SStep{7177950, false}, SStep{7177951, true}})
    {
        const uint32_t last = client->GetLastSourceRequest();
        // Moves to the step's distance from the last answered request, not from the previous step.
        // The advances are 600,000, then 7,177,950 - 600,000 = 6,577,950, then 1. The allowance is
        // thus 22,050 ms, and a wait of exactly 7,177,950 is still too short.
        CClock::Advance(step.after - (GetTickCount() - last));
        AskForSources(*peer);
        // A refused request leaves the stored time alone, so a changed time stands for an answer.
        EXPECT_EQ(client->GetLastSourceRequest() != last, step.answered) << step.after;
    }
    CClock::Release();
}

TEST_F(SharedFileDispatchTest, MultiPacketOfOnlyASourceRequestGetsNoMultiPacketAnswer)
{
    auto peer = Greeted();
    ASSERT_TRUE(peer->Send(EXT, 0x92, hash + CFixtureBytes().U8(0x83).U8(4).U16(0).data));
    ASSERT_TRUE(peer->Send(EXT, 0x92, hash + QByteArray(1, char(0x4F))));
    CRawPeer::SPacket answer;
    // Takes the very next packet whatever its opcode, so an answer to the first request could not
    // slip by.
    ASSERT_TRUE(peer->Receive(answer));
    EXPECT_EQ(answer.opcode, 0x93) << "the status request's answer comes first";
    // An answer to the source request would carry opcode 0x93 as well; the payload is what tells
    // them apart. It holds the file ID, the status sub-opcode 0x50 and a 16-bit part count of 0,
    // which stands for a complete file.
    EXPECT_EQ(answer.payload, hash + Bytes({0x50, 0, 0}));
    ASSERT_NE(PeerObject(), nullptr);
    EXPECT_NE(PeerObject()->GetLastSourceRequest(), 0u) << "the source request was taken";
}

TEST_F(SharedFileDispatchTest, HashTreeRootIsNotToldToAPeerWithoutHashTrees)
{
    // Hash-tree version 0 in the peer's options.
    const std::vector<SHelloTag> tags{TextTag(0x01, "old peer"), IntTag(0x11, 60), IntTag(0xFA, 1u << 28),
                                      IntTag(0xFB, 0xC500)};
    auto peer = Connect();
    ASSERT_TRUE(peer->Send(ED2K, 0x01, QByteArray(1, char(16)) + HelloBody(PeerHash(1, 2), 0, 4662, tags)));
    CRawPeer::SPacket answer;
    ASSERT_TRUE(peer->ReceiveOpcode(0x4C, answer));
    ASSERT_TRUE(peer->Send(EXT, 0x9E, hash));
    // The address request marks the end: if its answer is the next packet, the root request before
    // it got none.
    ASSERT_TRUE(peer->Send(EXT, 0x97));
    ASSERT_TRUE(peer->Receive(answer));
    EXPECT_EQ(answer.opcode, 0x98) << "no root before the address answer";
}

// Our rating and comment reach a peer that takes comments (misc options bits 4-7) with the file name answer, once
// per file it asks for; tshark's dissector reads every packet of the exchange.
TEST_F(SharedFileDispatchTest, OurRatingAndCommentGoToAPeerThatTakesComments)
{
    shared.file->SetFileComment(QStringLiteral("sch\u00f6n"));
    shared.file->SetFileRating(4);
    // Started before the peer connects, so that the capture holds the hello as well.
    CLoopbackCapture capture(listen.Port(), config.filePath(QStringLiteral("comment.pcapng")));
    ASSERT_TRUE(capture.IsStarted());
    const std::vector<SHelloTag> tags{TextTag(0x01, "commenting peer"), IntTag(0x11, 60),
                                      IntTag(0xFA, (1u << 28) | (1u << 4)), IntTag(0xFB, 0xC500)};
    auto peer = Connect();
    ASSERT_TRUE(peer->Send(ED2K, 0x01, QByteArray(1, char(16)) + HelloBody(PeerHash(14, 111, 0x44), 0, 4662, tags)));
    CRawPeer::SPacket answer;
    ASSERT_TRUE(peer->ReceiveOpcode(0x4C, answer));

    ASSERT_TRUE(peer->Send(ED2K, 0x58, hash));
    ASSERT_TRUE(peer->ReceiveOpcode(0x59, answer));
    ASSERT_TRUE(peer->Receive(answer));
    EXPECT_EQ(answer.protocol, EXT);
    ASSERT_EQ(answer.opcode, 0x61);
    const QByteArray text = QStringLiteral("sch\u00f6n").toUtf8();
    // The o with two dots takes two bytes in UTF-8, so the text has 6 bytes and the payload 1 + 4
    // + 6 = 11. A length counted in characters would say 5.
    EXPECT_EQ(answer.payload, CFixtureBytes().U8(4).U32(uint32_t(text.size())).Raw(text).data)
        << "rating, 32-bit length, UTF-8 for a peer of UTF-8 strings";

    // Asked again for the same file, the peer has heard it already.
    ASSERT_TRUE(peer->Send(ED2K, 0x58, hash));
    ASSERT_TRUE(peer->ReceiveOpcode(0x59, answer));
    ASSERT_TRUE(peer->Send(EXT, 0x97));
    // The address answer following directly on the second name answer shows that the comment was
    // not sent again.
    ASSERT_TRUE(peer->Receive(answer));
    EXPECT_EQ(answer.opcode, 0x98);

    shared.file->SetFileComment(QString());
    shared.file->SetFileRating(0);
    peer.reset();
    // Waits until our side has noticed the hang-up, so the capture is not stopped in the middle of
    // the exchange.
    ASSERT_TRUE(WaitUntil([&] { return listen->GetSockets().front()->IsMarkedForDeletion(); }));
    EXPECT_TRUE(capture.StopAndReadField(QStringLiteral("_ws.malformed")).isEmpty());
    EXPECT_TRUE(capture.ReadField(QStringLiteral("edonkey.message.type")).contains(QStringLiteral("0x61")));
}
} // namespace
