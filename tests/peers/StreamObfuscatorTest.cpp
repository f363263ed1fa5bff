#include "LogCapture.h"
#include "ObfuscationReference.h"
#include "TestBytes.h"
#include "TestNames.h"
#include "core/settings/PreferenceStore.h"
#include "peers/SocketErrorCode.h"
#include "peers/StreamObfuscator.h"
#include "peers/StreamObfuscatorHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using State = CStreamObfuscator::EStreamState;

// The hash an outgoing connection is keyed with. It differs from OWN_HASH, so mixing up the two
// directions shows as a failed handshake.
const QByteArray PEER_HASH = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
// The hash the fixture stores in the preferences. A reference initiator has to use it to reach our
// receiving side.
const QByteArray OWN_HASH = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0");
// A packet as the framing below would hand it over: protocol, length, opcode, payload.
const QByteArray PACKET = QByteArray::fromHex("e30600000001c0ffee42aa");
// The first octet sits in the lowest byte: 0x7F is 127 and the top byte 0x01 is the final 1. The
// log checks below expect the address in that dotted form.
constexpr uint32_t PEER_IP = 0x0100007F; // 127.0.0.1

// The socket below the obfuscation: records every write, can take only part of one or refuse it.
class CWireHost final : public IStreamObfuscatorHost
{
public:
    // Mimics a non-blocking socket: returns the bytes taken, which may be fewer than offered, or
    // -1 when nothing fits. A refused write is not recorded, so writes.size() counts the
    // successful ones.
    int SendRaw(const uint8_t* data, int length) override
    {
        // Both limits apply and the smaller wins. With budget 7, maxPerWrite 5 and 20 bytes
        // offered, the first write takes 5, the second 2 and the third is refused.
        int taken = budget < 0 ? length : std::min(length, budget);
        if (maxPerWrite > 0)
            taken = std::min(taken, maxPerWrite);
        if (taken == 0 && length > 0)
            return -1;
        // A budget of -1 means no limit and must stay as it is. A positive one ends at exactly 0,
        // since taken was capped by it, and so cannot slip into the unlimited range.
        if (budget > 0)
            budget -= taken;
        writes.append(QByteArray(reinterpret_cast<const char*>(data), taken));
        wire.append(writes.back());
        return taken;
    }
    void OnObfuscationError(int errorCode) override { errors.push_back(errorCode); }
    uint32_t GetPeerIP() const override { return PEER_IP; }
    // The address is compared as well as the flag, so a caller that asks about some other address
    // gets no exemption.
    bool IsExpectingServerPortTest(uint32_t ip) const override { return serverPortTest && ip == PEER_IP; }
    bool IsKadFirewallCheckIP(uint32_t ip) const override { return kadFirewallCheck && ip == PEER_IP; }

    // The writes joined together, as the peer would see them. Tests compare this for content and
    // `writes` for how the bytes were grouped.
    QByteArray wire;
    QList<QByteArray> writes;
    std::vector<int> errors;
    int budget = -1;      // bytes the socket takes before it would block; -1 without end
    int maxPerWrite = -1; // a write takes at most this much, as a full send buffer does
    bool serverPortTest = false;
    bool kadFirewallCheck = false;
};

// Hands `bytes` to the obfuscation in reads cut at `cuts` and collects the payload it gives back.
QByteArray Feed(CStreamObfuscator& stream, const QByteArray& bytes, const std::vector<int>& cuts = {})
{
    // Cuts are offsets from the start of `bytes`, in rising order, not lengths. Cuts {1, 6} on 10
    // bytes give reads of 1, 5 and 4 bytes.
    QByteArray payload;
    int start = 0;
    std::vector<int> ends = cuts;
    ends.push_back(int(bytes.size()));
    for (const int end : ends)
    {
        // Receive() works in place, so it gets a copy of the slice. That leaves `bytes` intact and
        // lets a test feed the same answer again to the next stream.
        QByteArray read = bytes.mid(start, end - start);
        start = end;
        // A cut at 0 or at the end gives an empty slice, which is skipped so that Receive() is not
        // called with a length of 0.
        if (read.isEmpty())
            continue;
        const int n = stream.Receive(reinterpret_cast<uint8_t*>(read.data()), int(read.size()), int(read.size()));
        EXPECT_GE(n, 0);
        payload.append(read.left(std::max(n, 0)));
    }
    return payload;
}

// Whole, byte by byte, and every cut into two reads.
std::vector<std::vector<int>> SplitsOf(int size)
{
    // The first entry is an empty cut list, meaning one read. For size 3 the result is {}, {1},
    // {2}, {1, 2}.
    std::vector<std::vector<int>> splits{{}};
    std::vector<int> everyByte;
    for (int i = 1; i < size; ++i)
    {
        everyByte.push_back(i);
        splits.push_back({i});
    }
    splits.push_back(everyByte);
    return splits;
}

// Text for SCOPED_TRACE, so that a failure inside a loop tells which split caused it.
std::string Describe(const std::vector<int>& cuts)
{
    std::string text = "cuts:";
    for (const int c : cuts)
        text += " " + std::to_string(c);
    return text;
}

// What the packet socket does with one packet: encrypt once, then write through the layer.
int SendPayload(CStreamObfuscator& stream, QByteArray packet)
{
    // Encryption changes the buffer, which is why the packet is taken by value. It has to run once
    // per packet and before Send(), since both ends advance through the key stream together. While
    // a handshake is incomplete, tests expect Send() to return 0.
    stream.EncryptOutgoing(reinterpret_cast<uint8_t*>(packet.data()), size_t(packet.size()));
    return stream.Send(reinterpret_cast<const uint8_t*>(packet.constData()), int(packet.size()));
}

UserHash ToUserHash(const QByteArray& bytes)
{
    // Shorter input leaves the rest of the hash zero. Input must not be longer than UserHash,
    // because std::copy does not check the destination.
    UserHash hash{};
    std::copy(bytes.begin(), bytes.end(), hash.begin());
    return hash;
}

// GoogleTest builds a new fixture object per test, so the constructor's preference values hold at
// the start of each one whatever the test before it changed.
class StreamObfuscatorTest : public ::testing::Test
{
protected:
    StreamObfuscatorTest()
    {
        CPreferenceStore::SetDefaults();
        CPreferenceStore::SetUserHash(ToUserHash(OWN_HASH));
    }

    // An initiator towards PEER_HASH whose random draws are fixed: key part, marker, padding length and padding.
    std::unique_ptr<CStreamObfuscator> Initiator(CWireHost& host) const
    {
        // Draws are queued by block size: the order matters among the one-byte draws but not
        // between sizes. The local object may go away, because Source() shares ownership of the
        // queues.
        CScriptedRandom random;
        // Read as a little-endian number these bytes are 0x12345678, the keyPart handed to the
        // reference.
        random.Queue(QByteArray::fromHex("78563412"));
        random.QueueByte(0xE3); // a protocol byte is drawn again
        random.QueueByte(0x42);
        // The draw is 132, and 132 modulo 129 is 3, which must match the length of the padding
        // block queued next.
        random.QueueByte(129 + 3); // three bytes with the default bound of 128
        random.Queue(QByteArray::fromHex("aabbcc"));
        auto stream = std::make_unique<CStreamObfuscator>(host);
        stream->SetRandomSource(random.Source());
        stream->SetObfuscation(true, reinterpret_cast<const uint8_t*>(PEER_HASH.constData()), false);
        // Starts the handshake: when the helper returns, the hello has been offered to the host,
        // and the stream waits for the answer.
        stream->OnSend();
        return stream;
    }

    std::unique_ptr<CStreamObfuscator> Receiver(CWireHost& host) const
    {
        CScriptedRandom random;
        random.QueueByte(2); // padding length
        random.Queue(QByteArray::fromHex("5566"));
        auto stream = std::make_unique<CStreamObfuscator>(host);
        stream->SetRandomSource(random.Source());
        return stream;
    }

    // A server connection with the fixed exponent given (16 bytes, big-endian).
    static std::unique_ptr<CStreamObfuscator> ServerClient(CWireHost& host, const QByteArray& exponent,
                                                           int paddingLength = 5)
    {
        CScriptedRandom random;
        // The block is found only by a draw of the same size. An exponent that is not 16 bytes
        // long would stay in the queue, and the counting pattern would be used in its place.
        random.Queue(exponent);
        random.QueueByte(0x99);          // marker
        random.QueueByte(paddingLength); // below 16: its own value
        // The padding bytes are not queued. They come from the counting pattern, so they still
        // repeat from run to run.
        random.QueueByte(paddingLength); // the final message's padding length
        auto stream = std::make_unique<CStreamObfuscator>(host);
        stream->SetRandomSource(random.Source());
        // A server connection has no peer hash; the key comes from the exchange of public values,
        // so a null pointer is passed along with the server flag.
        stream->SetObfuscation(true, nullptr, true);
        stream->OnSend();
        return stream;
    }
};

TEST_F(StreamObfuscatorTest, InitiatorMatchesTheReferenceForEverySplitOfTheAnswer)
{
    CWireHost first;
    // Only the recorded hello is wanted here, so the returned stream is dropped at once.
    Initiator(first);
    const QByteArray hello = first.wire;
    const QJsonObject expected = RunObfuscationReference({{"command", "stream-initiator"},
                                                          {"userHash", Hex(PEER_HASH)},
                                                          {"marker", 0x42},
                                                          {"keyPart", 0x12345678},
                                                          {"padding", "aabbcc"}});
    EXPECT_EQ(Hex(hello), expected["hello"].toString());

    const QByteArray serverPayload = QByteArray::fromHex("c50300000002ff");
    // The reference answers this exact hello. The answer also fits the streams made in the loop,
    // because their scripted draws give them the same key part.
    const QJsonObject answer = RunObfuscationReference({{"command", "stream-receiver"},
                                                        {"userHash", Hex(PEER_HASH)},
                                                        {"fromInitiator", Hex(hello)},
                                                        {"replyPadding", "0102030405"},
                                                        {"replyPayload", Hex(serverPayload)}});
    ASSERT_TRUE(answer["magicOk"].toBool());
    EXPECT_EQ(answer["paddingLength"].toInt(), 3);
    const QByteArray reply = FromHex(answer["reply"]);

    for (const auto& cuts : SplitsOf(int(reply.size())))
    {
        SCOPED_TRACE(Describe(cuts));
        CWireHost host;
        auto stream = Initiator(host);
        // The hello is out but the answer is still missing, so payload must be held back.
        EXPECT_FALSE(stream->IsReadyForPayload());
        // Payload that rides behind the handshake answer reaches the packet layer decrypted.
        EXPECT_EQ(Feed(*stream, reply, cuts), serverPayload);
        EXPECT_EQ(stream->GetStreamState(), State::ECS_ENCRYPTING);
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(SendPayload(*stream, PACKET), PACKET.size());
        if (!cuts.empty() && cuts.size() < 2)
            continue; // the reference reads our payload after a whole and after a byte-by-byte answer
        // The wire holds our hello followed by the encrypted packet. The reference needs both, as
        // it derives the keys from the hello before it can read the payload.
        const QJsonObject seen = RunObfuscationReference(
            {{"command", "stream-receiver"}, {"userHash", Hex(PEER_HASH)}, {"fromInitiator", Hex(host.wire)}});
        EXPECT_EQ(FromHex(seen["payload"]), PACKET);
    }
}

TEST_F(StreamObfuscatorTest, ReceiverMatchesTheReferenceForEverySplitOfTheHello)
{
    const QJsonObject initiator = RunObfuscationReference({{"command", "stream-initiator"},
                                                           {"userHash", Hex(OWN_HASH)},
                                                           {"marker", 0x17},
                                                           {"keyPart", 0x0badf00d},
                                                           {"padding", "d0d1d2d3"},
                                                           {"payload", Hex(PACKET)}});
    const QByteArray hello = FromHex(initiator["hello"]);
    // Kept apart from the hello: payload that arrives before our answer is an error, as the bad
    // input cases below check.
    const QByteArray continuation = FromHex(initiator["payload"]);
    const QJsonObject expectedReply = RunObfuscationReference({{"command", "stream-receiver"},
                                                               {"userHash", Hex(OWN_HASH)},
                                                               {"fromInitiator", Hex(hello)},
                                                               {"replyPadding", "5566"}});
    for (const auto& cuts : SplitsOf(int(hello.size())))
    {
        SCOPED_TRACE(Describe(cuts));
        CWireHost host;
        auto stream = Receiver(host);
        EXPECT_EQ(Feed(*stream, hello, cuts), QByteArray());
        EXPECT_EQ(stream->GetStreamState(), State::ECS_ENCRYPTING);
        EXPECT_TRUE(host.errors.empty());
        // Nobody calls OnSend() here; the answer has to be written from within Receive() once the
        // last hello byte is in.
        EXPECT_EQ(Hex(host.wire), expectedReply["reply"].toString());
        // The reference encrypted this right after its hello, so it decrypts only if the key
        // stream stands at the right position after each split.
        EXPECT_EQ(Feed(*stream, continuation), PACKET);
    }

    // Now the other direction. The reference plays the same initiator, with the same marker and
    // key part, and reads our answer and the packet behind it.
    CWireHost host;
    auto stream = Receiver(host);
    Feed(*stream, hello);
    const QByteArray ours = QByteArray::fromHex("d40500000003112233");
    EXPECT_EQ(SendPayload(*stream, ours), ours.size());
    const QJsonObject seen = RunObfuscationReference({{"command", "stream-initiator"},
                                                      {"userHash", Hex(OWN_HASH)},
                                                      {"marker", 0x17},
                                                      {"keyPart", 0x0badf00d},
                                                      {"fromReceiver", Hex(host.wire)}});
    EXPECT_TRUE(seen["magicOk"].toBool());
    EXPECT_EQ(seen["methodSelected"].toInt(), 0);
    EXPECT_EQ(seen["paddingLength"].toInt(), 2);
    EXPECT_EQ(FromHex(seen["receivedPayload"]), ours);
}

// One key exchange with a server. The leading-zero rows matter because a number turned into bytes
// without its leading zeros would come out shorter than the fixed field.
struct ServerCase
{
    const char* name;
    const char* exponent;   // ours; empty: one whose public value starts with a zero byte
    bool sharedLeadingZero; // the reference picks its exponent so that the shared value starts with a zero byte
    const char* serverPadding;
};

class StreamObfuscatorServerTest : public StreamObfuscatorTest, public ::testing::WithParamInterface<ServerCase>
{
};

TEST_P(StreamObfuscatorServerTest, MatchesTheReferenceAndSendsTheFinalMessageWithTheFirstPayload)
{
    const ServerCase& c = GetParam();
    QByteArray exponent = QByteArray::fromHex(c.exponent);
    // The reference searches for a suitable exponent. The check of hello[1] below confirms that
    // the public value, which follows the marker byte, really starts with zero.
    if (exponent.isEmpty())
        exponent = FromHex(RunObfuscationReference({{"command", "find-exponent"}})["exponent"]);
    CWireHost first;
    ServerClient(first, exponent);
    const QByteArray hello = first.wire;
    // 103 bytes: marker, 96-byte public value, padding length and padding. A public value that
    // lost its leading zero would make this 102.
    ASSERT_EQ(hello.size(), 1 + 96 + 1 + 5);

    QJsonObject request{
        {"command", "stream-server"}, {"fromClient", Hex(hello)}, {"a", Hex(exponent)}, {"padding", c.serverPadding}};
    // Without "b" the reference picks its own exponent, which the row with the shared leading zero
    // depends on.
    if (!c.sharedLeadingZero)
        request["b"] = "c0ffee0123456789abcdef";
    const QJsonObject server = RunObfuscationReference(request);
    EXPECT_EQ(server["A"].toString(), server["expectedA"].toString());
    EXPECT_EQ(server["marker"].toInt(), 0x99);
    if (QByteArray(c.exponent).isEmpty())
    {
        EXPECT_EQ(hello[1], '\0');
    }
    // Makes sure the row tests what its name says, and does not pass on a shared value without the
    // zero.
    if (c.sharedLeadingZero)
    {
        EXPECT_TRUE(server["S"].toString().startsWith("00"));
    }
    const QByteArray reply = FromHex(server["reply"]);

    for (const auto& cuts : SplitsOf(int(reply.size())))
    {
        SCOPED_TRACE(Describe(cuts));
        CWireHost host;
        auto stream = ServerClient(host, exponent);
        EXPECT_EQ(Feed(*stream, reply, cuts), QByteArray());
        ASSERT_TRUE(host.errors.empty());
        // The negotiation is finished on the receiving side, but our last message is held back so
        // that it can share a write with the first packet. The stream must report itself ready, or
        // that packet would not be sent.
        EXPECT_EQ(stream->GetNegotiationStep(), CStreamObfuscator::STEP_SERVER_FINAL_WAITS);
        EXPECT_EQ(host.writes.size(), 1); // the final message waits for the first payload
        EXPECT_TRUE(stream->IsReadyForPayload());
    }

    CWireHost host;
    auto stream = ServerClient(host, exponent);
    Feed(*stream, reply);
    // The result counts the packet's bytes only. The final message written in front of it must not
    // show up in the number.
    EXPECT_EQ(SendPayload(*stream, PACKET), PACKET.size());
    ASSERT_EQ(host.writes.size(), 2);
    // 11 bytes of final message plus the 11 bytes of PACKET, so 22 in one write.
    EXPECT_EQ(host.writes[1].size(), 4 + 1 + 1 + 5 + PACKET.size()); // final message and payload in one write
    EXPECT_EQ(stream->GetNegotiationStep(), CStreamObfuscator::STEP_COMPLETE);
    request["fromClient"] = Hex(host.wire);
    // The second run must use the same server exponent as the first, including one the reference
    // chose itself; otherwise it would derive other keys and fail to read our bytes.
    request["b"] = server["b"];
    const QJsonObject seen = RunObfuscationReference(request);
    EXPECT_TRUE(seen["magicOk"].toBool());
    EXPECT_EQ(seen["methodSelected"].toInt(), 0);
    EXPECT_EQ(seen["paddingLength"].toInt(), 5);
    EXPECT_EQ(FromHex(seen["receivedPayload"]), PACKET);
}

const ServerCase SERVER_CASES[] = {
    {"Plain", "0123456789abcdef0011223344556677", false, "a0a1a2"},
    {"OwnValueWithLeadingZero", "", false, ""},
    {"SharedValueWithLeadingZero", "fedcba98765432100123456789abcdef", true, "b0"},
    // More than 16 bytes of server padding is only logged.
    {"LongServerPadding", "00000000000000000000000000000203", false,
     "000102030405060708090a0b0c0d0e0f101112131415161718"},
};
// The last argument names the tests. GoogleTest wants such names unique and made of letters,
// digits and underscores, so a new row's name has to follow that.
INSTANTIATE_TEST_SUITE_P(Cases, StreamObfuscatorServerTest, ::testing::ValuesIn(SERVER_CASES), ByCaseName());

TEST_F(StreamObfuscatorTest, MarkerIsNeverAProtocolByte)
{
    struct Case
    {
        std::vector<int> draws;
        int marker;
        size_t drawCount;
    };
    // The last two rows sit on either side of the limit: 127 rejections followed by a good 128th
    // draw are accepted, while a rejected 128th ends the search although 72 more values are
    // queued.
    std::vector<int> rejected127(127, 0xE3);
    rejected127.push_back(0x00);
    const Case cases[] = {
        {{0x42}, 0x42, 1},
        {{0xE3, 0xC5, 0xD4, 0x10}, 0x10, 4},
        {rejected127, 0x00, 128},
        {std::vector<int>(200, 0xD4), 0x01, 128}, // 128 rejected draws give 0x01
    };
    for (const Case& c : cases)
    {
        CScriptedRandom random;
        for (const int v : c.draws)
            random.QueueByte(v);
        EXPECT_EQ(CStreamObfuscator::DrawMarkerByte(random.Source()), c.marker);
        // Counting the draws shows that the loop stops at the first usable byte and does not go
        // past 128.
        EXPECT_EQ(random.Draws(1), c.drawCount);
    }
}

TEST_F(StreamObfuscatorTest, OurInitiatorAndReceiverTalkWithTheRandomPool)
{
    // Zero leaves no padding at all; 254 allows long padding whose length still fits in one byte.
    for (const int bound : {0, 254})
    {
        CPreferenceStore::SetValue(EPref::CryptTCPPaddingLength, bound);
        CWireHost a;
        CWireHost b;
        CStreamObfuscator initiator(a);
        CStreamObfuscator receiver(b);
        // Both ends live in one process and share the preferences, so the receiver's hash is
        // OWN_HASH and the initiator has to aim at that.
        initiator.SetObfuscation(true, reinterpret_cast<const uint8_t*>(OWN_HASH.constData()), false);
        initiator.OnSend();
        EXPECT_EQ(Feed(receiver, a.wire), QByteArray());
        EXPECT_EQ(Feed(initiator, b.wire), QByteArray());
        ASSERT_TRUE(initiator.IsReadyForPayload() && receiver.IsReadyForPayload());
        // Drops the handshake bytes, so that what follows on both wires is encrypted payload
        // alone.
        a.wire.clear();
        b.wire.clear();
        // More than 65535 bytes, to catch a length kept in 16 bits, with changing content so that
        // shifted or repeated pieces are noticed.
        QByteArray big(70000, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7);
        SendPayload(initiator, big);
        SendPayload(receiver, PACKET);
        EXPECT_NE(a.wire, big); // nothing goes out in clear
        // The cuts give reads of 1, 5, 39994 and 30000 bytes, so decryption has to carry on across
        // reads of very different sizes.
        EXPECT_EQ(Feed(receiver, a.wire, {1, 6, 40000}), big);
        EXPECT_EQ(Feed(initiator, b.wire), PACKET);
        EXPECT_TRUE(a.errors.empty() && b.errors.empty());
    }
}

struct BadInputCase
{
    const char* name;
    const char* command; // the reference side that talks to us
    // Passed on to the reference as it is, except that the test also looks for "extra" itself.
    // Keys the test sets afterwards replace equal ones in here, so a row cannot use it to change
    // "payload", for example.
    QJsonObject tweak;   // what the reference changes in its handshake
    int error;           // what our side reports
};

class StreamObfuscatorBadInputTest : public StreamObfuscatorTest, public ::testing::WithParamInterface<BadInputCase>
{
};

// A handshake the reference garbles ends in the obfuscation error, and nothing reaches the packet layer.
TEST_P(StreamObfuscatorBadInputTest, EndsInTheErrorAndDeliversNothing)
{
    const BadInputCase& c = GetParam();
    CLogCapture log;
    CWireHost host;
    std::unique_ptr<CStreamObfuscator> stream;
    QJsonObject request = c.tweak;
    request["command"] = c.command;
    // Real payload rides along in both directions, so a handshake wrongly accepted would deliver
    // PACKET and fail the test.
    request["replyPayload"] = Hex(PACKET);
    request["payload"] = Hex(PACKET);
    if (QByteArray(c.command) == "stream-receiver")
    {
        CWireHost first;
        Initiator(first);
        // A second initiator with the same draws as the first, so the garbled answer to the first
        // hello is wrong only where the tweak made it so.
        stream = Initiator(host);
        request["userHash"] = Hex(PEER_HASH);
        request["fromInitiator"] = Hex(first.wire);
    }
    else if (QByteArray(c.command) == "stream-server")
    {
        CWireHost first;
        const QByteArray exponent = QByteArray::fromHex("0123456789abcdef0011223344556677");
        ServerClient(first, exponent);
        stream = ServerClient(host, exponent);
        request["fromClient"] = Hex(first.wire);
        request["b"] = "1234567";
    }
    else
    {
        stream = Receiver(host);
        request["userHash"] = Hex(OWN_HASH);
        request["marker"] = 0x17;
        request["keyPart"] = 7;
    }
    const QJsonObject answer = RunObfuscationReference(request);
    QByteArray bytes =
        FromHex(answer[answer.contains("reply") && QByteArray(c.command) != "stream-initiator" ? "reply" : "hello"]);
    if (QByteArray(c.command) == "stream-initiator" && c.tweak.contains("extra"))
        bytes += FromHex(answer["payload"]); // payload before our answer: more than a handshake
    // An initiator or server client has already written its hello by now, so the later check
    // compares with this size and not with zero.
    const qsizetype written = host.wire.size();
    EXPECT_EQ(Feed(*stream, bytes), QByteArray());
    // Exactly one report is expected; a second one for the same failure would also fail here.
    EXPECT_EQ(host.errors, std::vector<int>{c.error});
    EXPECT_FALSE(log.lines.isEmpty());
    if (c.tweak.contains("extra"))
        return; // the handshake itself was complete; the socket disconnects on the error
    EXPECT_FALSE(stream->IsObfuscating());
    // After the failure a packet must neither go out in clear nor be encrypted: Send() reports 0
    // and the wire keeps its size.
    EXPECT_EQ(SendPayload(*stream, PACKET), 0);
    EXPECT_EQ(host.wire.size(), written);
}

// The first magic does not fit in an int, so the literal is unsigned, which QJsonValue cannot take
// without ambiguity; the cast to qint64 settles it.
const BadInputCase BAD_INPUT_CASES[] = {
    {"ReceiverGetsWrongMagic", "stream-initiator", {{"magic", qint64(0x835E6FC5)}}, ERR_ENCRYPTION},
    {"ReceiverGetsPayloadBeforeAnswering", "stream-initiator", {{"extra", true}}, ERR_ENCRYPTION},
    {"InitiatorGetsWrongMagic", "stream-receiver", {{"magic", 0x12345678}}, ERR_ENCRYPTION},
    {"InitiatorGetsUnknownMethod", "stream-receiver", {{"methodSelected", 1}}, ERR_ENCRYPTION},
    {"ServerSendsWrongMagic", "stream-server", {{"magic", 0}}, ERR_ENCRYPTION},
};
INSTANTIATE_TEST_SUITE_P(Cases, StreamObfuscatorBadInputTest, ::testing::ValuesIn(BAD_INPUT_CASES), ByCaseName());

TEST_F(StreamObfuscatorTest, TruncatedHandshakeWaitsAndLetsNoPayloadThrough)
{
    const QJsonObject initiator = RunObfuscationReference({{"command", "stream-initiator"},
                                                           {"userHash", Hex(OWN_HASH)},
                                                           {"marker", 0x17},
                                                           {"keyPart", 1},
                                                           {"padding", "0102"}});
    const QByteArray hello = FromHex(initiator["hello"]);
    CWireHost host;
    auto stream = Receiver(host);
    // One byte short of complete. That is an unfinished handshake and not an error, so the stream
    // stays in negotiation and reports nothing.
    EXPECT_EQ(Feed(*stream, hello.left(hello.size() - 1)), QByteArray());
    EXPECT_EQ(stream->GetStreamState(), State::ECS_NEGOTIATING);
    EXPECT_FALSE(stream->IsReadyForPayload());
    EXPECT_EQ(SendPayload(*stream, PACKET), 0);
    EXPECT_TRUE(host.wire.isEmpty());
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(StreamObfuscatorTest, PlainIncomingConnections)
{
    // With encryption required, a plain connection passes only if the host vouches for the address
    // through one of the two exemptions.
    struct Case
    {
        const char* name;
        bool required;
        bool serverPortTest;
        bool kadFirewallCheck;
        bool accepted;
    };
    const Case cases[] = {
        {"plain allowed", false, false, false, true},
        {"obfuscation required", true, false, false, false},
        {"required but a server tests our port", true, true, false, true},
        {"required but a Kad firewall check", true, false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLogCapture log;
        CPreferenceStore::SetValue(EPref::CryptLayerRequested, c.required);
        CPreferenceStore::SetValue(EPref::CryptLayerRequired, c.required);
        CWireHost host;
        host.serverPortTest = c.serverPortTest;
        host.kadFirewallCheck = c.kadFirewallCheck;
        CStreamObfuscator stream(host);
        // The stream has not seen a byte yet. The first byte of PACKET, 0xE3, is a protocol byte
        // and not a possible marker, and that settles the connection as plain.
        ASSERT_EQ(stream.GetStreamState(), State::ECS_UNKNOWN);
        EXPECT_EQ(Feed(stream, PACKET), c.accepted ? PACKET : QByteArray());
        EXPECT_EQ(stream.GetStreamState(), State::ECS_NONE);
        EXPECT_EQ(host.errors, c.accepted ? std::vector<int>{} : std::vector<int>{ERR_ENCRYPTION_NOTALLOWED});
        // The note is expected only when an exemption overrode the setting: rows three and four,
        // not the first, where plain was allowed anyway. The two blanks before the dash belong to
        // the searched text.
        EXPECT_EQ(log.Contains("Incoming unencrypted firewallcheck connection permitted despite RequireEncryption "
                               "setting  - 127.0.0.1"),
                  c.required && c.accepted);
    }
}

TEST_F(StreamObfuscatorTest, PlainConnectionsStayPlain)
{
    {
        // We send first on an incoming connection: it is plain from then on.
        CLogCapture log;
        CWireHost host;
        CStreamObfuscator stream(host);
        EXPECT_EQ(SendPayload(stream, PACKET), PACKET.size());
        EXPECT_EQ(host.wire, PACKET);
        EXPECT_EQ(stream.GetStreamState(), State::ECS_NONE);
        EXPECT_TRUE(log.Contains("because of premature Send() (127.0.0.1)"));
        // 0x42 would open a handshake on an undecided connection. Here it must come through
        // unchanged, since our own plain packet already settled the state.
        const QByteArray marked = Bytes({0x42, 1, 2, 3, 4, 5});
        EXPECT_EQ(Feed(stream, marked), marked);
    }
    {
        // The peer of an outgoing connection that speaks before our handshake went out speaks plain.
        CLogCapture log;
        CWireHost host;
        CStreamObfuscator stream(host);
        // OnSend() is deliberately not called, so the hello is still unsent when the peer's bytes
        // arrive.
        stream.SetObfuscation(true, reinterpret_cast<const uint8_t*>(PEER_HASH.constData()), false);
        EXPECT_EQ(Feed(stream, PACKET), PACKET);
        EXPECT_EQ(stream.GetStreamState(), State::ECS_NONE);
        EXPECT_TRUE(log.Contains("CEncryptedStreamSocket Received data before sending on outgoing connection"));
    }
    {
        // Without obfuscation support even a marker byte is payload.
        CPreferenceStore::SetValue(EPref::CryptLayerSupported, 0);
        // The preference has to be set before the stream is built: the state is expected to be
        // ECS_NONE straight after construction.
        CWireHost host;
        CStreamObfuscator stream(host);
        EXPECT_EQ(stream.GetStreamState(), State::ECS_NONE);
        const QByteArray marked = Bytes({0x42, 1, 2, 3, 4, 5});
        EXPECT_EQ(Feed(stream, marked), marked);
        stream.SetObfuscation(false, nullptr, false);
        EXPECT_EQ(SendPayload(stream, PACKET), PACKET.size());
        EXPECT_EQ(host.wire, PACKET);
    }
}

TEST_F(StreamObfuscatorTest, HandshakeBytesTheSocketRefusedGoOutOnTheNextSend)
{
    // The complete hello for comparison; fixed draws make the blocked stream below produce the
    // same bytes.
    CWireHost full;
    Initiator(full);
    CWireHost host;
    // The socket takes the first 7 bytes and then blocks, so the rest has to be kept by the stream
    // and not be lost or sent twice.
    host.budget = 7;
    auto stream = Initiator(host);
    EXPECT_EQ(host.wire, full.wire.left(7));
    EXPECT_TRUE(stream->HasPendingSend());
    host.budget = 0; // still blocked
    stream->OnSend();
    EXPECT_EQ(host.wire, full.wire.left(7));
    host.budget = -1;
    stream->OnSend();
    EXPECT_EQ(host.wire, full.wire);
    EXPECT_FALSE(stream->HasPendingSend());
    stream->OnSend(); // nothing left to write
    // One write of 7 bytes and one with the rest. The refused attempt was not recorded, and the
    // extra OnSend() must not add another.
    EXPECT_EQ(host.writes.size(), 2);

    // A socket that takes a little at a time but never refuses gets everything at once: no write notification
    // would come for the rest.
    CWireHost narrow;
    // Five bytes per write without a refusal: the stream has to keep writing until the hello is
    // out or the socket returns -1, and not stop at the first short write.
    narrow.maxPerWrite = 5;
    stream = Initiator(narrow);
    EXPECT_EQ(narrow.wire, full.wire);
    EXPECT_FALSE(stream->HasPendingSend());
}
} // namespace
