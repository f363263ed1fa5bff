#include "peers/EncryptedDatagramSocket.h"

#include "LogCapture.h"
#include "ObfuscationReference.h"
#include "TestNames.h"
#include "core/settings/PreferenceStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Our own and the peer's identities all differ, so a datagram keyed with the wrong one does not
// open by chance.
const QByteArray OWN_HASH = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray PEER_HASH = QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");
const QByteArray OWN_KAD_ID = QByteArray::fromHex("6b6164206964206f66206f7572206f77");
const QByteArray PEER_KAD_ID = QByteArray::fromHex("7468656972206b616420696420686572");
// The first part of the address is in the lowest byte: 0x050012C6 is C6 12 00 05 in memory, which
// reads 198.18.0.5.
constexpr uint32_t OUR_IP = 0x050012C6;    // 198.18.0.5
constexpr uint32_t SENDER_IP = 0x090012C6; // 198.18.0.9
// The same two addresses as hex text in byte order, the form the reference takes. They have to
// change together with the numbers above.
const char* const OUR_IP_BYTES = "c6120005";
const char* const SENDER_IP_BYTES = "c6120009";
constexpr uint32_t SERVER_KEY = 0xCAFEBABE;
const QByteArray DATAGRAM = QByteArray::fromHex("e49a0102030405060708");

uint32_t VerifyKeyFor(uint32_t ip)
{
    // Setting the low bit keeps the key from ever being zero. For SENDER_IP, 0x090012C6 gives
    // 0x535A489C and then 0x535A489D, which is the 1398425757 expected in one of the log lines
    // below.
    return (ip ^ 0x5A5A5A5Au) | 1u;
}

// The client and server sockets' obfuscation with this test's identity.
class CTestDatagramSocket final : public CEncryptedDatagramSocket
{
public:
    // Read anew whenever the socket asks for its keys, so a test sets it before decoding.
    bool kadRunning = true;

protected:
    SDatagramCryptKeys GetDatagramCryptKeys() const override
    {
        SDatagramCryptKeys keys;
        keys.publicIP = OUR_IP;
        keys.kadRunning = kadRunning;
        // Copies all 16 bytes in the order they have in OWN_KAD_ID.
        std::copy(OWN_KAD_ID.begin(), OWN_KAD_ID.end(), keys.kadID.begin());
        keys.udpVerifyKey = VerifyKeyFor;
        return keys;
    }
};

const uint8_t* Raw(const QByteArray& bytes)
{
    // Borrowed from the array, which has to stay alive and unchanged while the pointer is in use.
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

std::unique_ptr<uint8_t[]> Copy(const QByteArray& bytes)
{
    auto buffer = std::make_unique<uint8_t[]>(size_t(bytes.size()));
    std::memcpy(buffer.get(), bytes.constData(), size_t(bytes.size()));
    return buffer;
}

class EncryptedDatagramSocketTest : public ::testing::Test
{
protected:
    // Runs before each test. The preferences are static and outlive a test, and one test below
    // switches a setting off, so each begins from the defaults and then sets the hash.
    EncryptedDatagramSocketTest()
    {
        CPreferenceStore::SetDefaults();
        UserHash hash{};
        std::copy(OWN_HASH.begin(), OWN_HASH.end(), hash.begin());
        CPreferenceStore::SetUserHash(hash);
    }
};

// One way of keying an outgoing datagram, along with what the reference should find in it.
struct SOutgoingCase
{
    const char* name;
    const char* kind; // as the reference names it
    bool isKad;
    // Null when no hash or ID is handed over, as for servers and for Kad datagrams keyed by the
    // receiver's verify key.
    const QByteArray* target;
    uint32_t receiverVerifyKey;
    int markerBits; // the low two bits the marker must carry; -1: bit 0 set, bit 1 free
};

class DatagramsWeMake : public EncryptedDatagramSocketTest, public ::testing::WithParamInterface<SOutgoingCase>
{
};

TEST_P(DatagramsWeMake, AreOpenedByTheReference)
{
    const SOutgoingCase& c = GetParam();
    CTestDatagramSocket socket;
    CScriptedRandom random;
    // The two queued bytes 34 12 have to come back from the reference as key part 0x1234, low byte
    // first.
    random.Queue(QByteArray::fromHex("3412"));
    socket.SetRandomSource(random.Source());
    auto buffer = Copy(DATAGRAM);
    const uint32_t length =
        QByteArray(c.kind) == "toServer"
            ? socket.ObfuscateServerDatagram(buffer, uint32_t(DATAGRAM.size()), SERVER_KEY)
            : socket.ObfuscateClientDatagram(buffer, uint32_t(DATAGRAM.size()), c.target ? Raw(*c.target) : nullptr,
                                             c.isKad, c.receiverVerifyKey, 0xA1B2C3D4);
    // The header takes eight bytes: marker, two of key part, four of magic value and the padding
    // length. Kad adds two verify keys of four bytes each, so ten bytes of data become 18 or 26.
    ASSERT_EQ(length, DATAGRAM.size() + (c.isKad ? 16 : 8));
    const QByteArray wire(reinterpret_cast<const char*>(buffer.get()), qsizetype(length));
    // The reference plays the receiver here. It therefore gets the peer's hash and ID as its own,
    // and our address as that of the sender.
    const QJsonObject opened = RunObfuscationReference({{"command", "datagram-open"},
                                                        {"kind", c.kind},
                                                        {"datagram", Hex(wire)},
                                                        {"userHash", Hex(PEER_HASH)},
                                                        {"senderIP", OUR_IP_BYTES},
                                                        {"kadId", Hex(PEER_KAD_ID)},
                                                        {"verifyKey", qint64(c.receiverVerifyKey)},
                                                        {"serverKey", qint64(SERVER_KEY)}});
    const bool server = QByteArray(c.kind) == "toServer";
    EXPECT_EQ(opened["magic"].toInteger(), server ? 0x13EF24D5 : 0x395F2EC1);
    EXPECT_EQ(opened["keyPart"].toInt(), 0x1234);
    EXPECT_EQ(opened["paddingLength"].toInt(), 0);
    EXPECT_EQ(FromHex(opened["payload"]), DATAGRAM);
    const int marker = opened["marker"].toInt();
    // An eD2k marker just needs bit 0 set. Kad uses both low bits, 0 for the node ID and 2 for the
    // verify key. Server markers carry no such bits, so the value in that row is not looked at.
    if (c.markerBits < 0)
    {
        EXPECT_EQ(marker & 1, 1);
    }
    else if (!server)
    {
        EXPECT_EQ(marker & 3, c.markerBits);
    }
    // Verify keys travel in Kad datagrams alone.
    if (c.isKad)
    {
        EXPECT_EQ(opened["receiverVerifyKey"].toInteger(), c.receiverVerifyKey);
        EXPECT_EQ(opened["senderVerifyKey"].toInteger(), 0xA1B2C3D4);
    }
}

// The first Kad row hands over both a node ID and a verify key, and the ID is expected to win. The
// second has no ID and falls back to the verify key.
const SOutgoingCase outgoingCases[] = {
    {"Ed2k", "ed2k", false, &PEER_HASH, 0, -1},
    {"KadByNodeId", "kadId", true, &PEER_KAD_ID, 0x11223344, 0},
    {"KadByVerifyKey", "kadVerify", true, nullptr, 0x11223344, 2},
    {"ToServer", "toServer", false, nullptr, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Kinds, DatagramsWeMake, ::testing::ValuesIn(outgoingCases), ByCaseName());

// One incoming datagram, made by the reference or given as bytes, with what our decoder has to do
// with it.
struct SIncomingCase
{
    const char* name;
    QJsonObject make; // the reference's datagram-make request; empty with `raw`
    const char* raw;  // a datagram given byte by byte
    bool kadRunning;
    bool fromServer;
    // Just the key our side decodes with. The reference uses SERVER_KEY regardless, so a 0 here
    // stands for a server whose key we lack.
    uint32_t serverKey;
    const char* payload; // what comes out; null: the datagram stays as it came
    const char* logLine; // a debug line that must be written, or null
};

class DatagramsWeReceive : public EncryptedDatagramSocketTest, public ::testing::WithParamInterface<SIncomingCase>
{
};

TEST_P(DatagramsWeReceive, OpenOrStayAsTheyCame)
{
    const SIncomingCase& c = GetParam();
    CLogCapture log;
    CTestDatagramSocket socket;
    socket.kadRunning = c.kadRunning;
    QByteArray datagram = QByteArray::fromHex(c.raw ? c.raw : "");
    if (!c.make.isEmpty())
    {
        // The parameter is const, so the request is completed in a copy. The table holds what
        // differs between the cases, and our identity is added here.
        QJsonObject request = c.make;
        request["command"] = "datagram-make";
        request["userHash"] = Hex(OWN_HASH);
        request["senderIP"] = SENDER_IP_BYTES;
        request["kadId"] = Hex(OWN_KAD_ID);
        request["serverKey"] = qint64(SERVER_KEY);
        // Such a sender keys with the verify key we give out for its address, so it is computed
        // the same way our socket does it.
        if (request["kind"] == "kadVerify")
            request["verifyKey"] = qint64(VerifyKeyFor(SENDER_IP));
        datagram = FromHex(RunObfuscationReference(request)["datagram"]);
    }
    // Decoding works in place, so this copy is what gets changed, while `datagram` keeps the
    // original to compare with. The non-const data() call below gives the copy its own storage.
    QByteArray buffer = datagram;
    auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
    uint8_t* payload = nullptr;
    // Both keys start at 7, so that a decoder which leaves them untouched is told from one that
    // sets them to 0.
    uint32_t receiverKey = 7;
    uint32_t senderKey = 7;
    const uint32_t length = c.fromServer ? socket.DeobfuscateServerDatagram(bytes, uint32_t(buffer.size()), &payload,
                                                                            c.serverKey, SENDER_IP)
                                         : socket.DeobfuscateClientDatagram(bytes, uint32_t(buffer.size()), &payload,
                                                                            SENDER_IP, &receiverKey, &senderKey);
    // A datagram that cannot be opened is handed on whole: full length, payload at the very start,
    // and no byte altered by the attempts to decrypt it.
    if (c.payload == nullptr)
    {
        EXPECT_EQ(length, datagram.size());
        EXPECT_EQ(payload, bytes);
        EXPECT_EQ(buffer, datagram);
    }
    else
    {
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(payload), qsizetype(length)),
                  QByteArray::fromHex(c.payload));
        // The payload is a pointer into the same buffer, behind header and padding and reaching
        // exactly to the end. Nothing is allocated for the caller to free.
        EXPECT_TRUE(payload > bytes && payload + length == bytes + buffer.size());
    }
    // Cases with raw bytes have no kind; the lookup then yields an empty text and they take the
    // other branch.
    if (c.make["kind"].toString().startsWith("kad") && c.payload != nullptr)
    {
        EXPECT_EQ(receiverKey, 0x01020304u);
        EXPECT_EQ(senderKey, 0x05060708u);
    }
    else if (!c.fromServer)
    {
        // Client datagrams without verify keys, and those that were not opened, must report 0 for
        // both. The server call has no such outputs, so its cases are left out.
        EXPECT_EQ(receiverKey, 0u);
        EXPECT_EQ(senderKey, 0u);
    }
    if (c.logLine)
    {
        EXPECT_TRUE(log.Contains(QString::fromLatin1(c.logLine))) << log.lines.join('\n').toStdString();
    }
}

// Payload and padding are hex text. The verify keys are filled in for all kinds, though the test
// expects them back just from Kad datagrams.
QJsonObject Make(const char* kind, int marker, const char* payload, const char* padding = "")
{
    return {{"kind", kind},
            {"marker", marker},
            {"keyPart", 0xBEEF},
            {"payload", payload},
            {"padding", padding},
            {"receiverVerifyKey", 0x01020304},
            {"senderVerifyKey", 0x05060708}};
}

// Takes the request by value and returns the changed copy. It is used to put in a wrong magic
// value or a padding length that does not match the padding.
QJsonObject With(QJsonObject request, const char* key, qint64 value)
{
    request[key] = value;
    return request;
}

// The marker's low bits name the likely key: 0x4B has bit 0 set for eD2k, 0x40 stands for the node
// ID and 0x42 for the verify key. They are a hint and not a verdict, so rows with misleading bits
// still open, and two of them must log the mismatch. In the 0x1F row the low four bits give 15,
// which matches the 15 bytes of padding.
const SIncomingCase incomingCases[] = {
    {"Ed2k", Make("ed2k", 0x4B, "e34c0102", "a0a1a2"), nullptr, true, false, 0, "e34c0102", nullptr},
    // 0xE3 is no client datagram's protocol byte: such a marker is tried as obfuscated.
    {"Ed2kMarkerE3", Make("ed2k", 0xE3, "c54c"), nullptr, false, false, 0, "c54c", nullptr},
    {"Ed2kMarkedLikeKadNodeId", Make("ed2k", 0x40, "c54c"), nullptr, true, false, 0, "c54c", nullptr},
    {"KadByNodeId", Make("kadId", 0x40, "e420aabb"), nullptr, true, false, 0, "e420aabb", nullptr},
    {"KadByVerifyKey", Make("kadVerify", 0x42, "e420aabb", "00"), nullptr, true, false, 0, "e420aabb", nullptr},
    {"KadNodeIdWithRecvKeyBit", Make("kadId", 0x42, "e420"), nullptr, true, false, 0, "e420",
     "with wrong key marker bits (kad packet, nodeid key, recvkey bit)"},
    {"KadWithEd2kBit", Make("kadVerify", 0x43, "e420"), nullptr, true, false, 0, "e420",
     "with wrong key marker bits (kad packet, ed2k bit)"},
    {"FromServer", Make("fromServer", 0x10, "e39600", "0102"), nullptr, false, true, SERVER_KEY, "e39600", nullptr},
    // Only the low four bits of a server's padding length count.
    {"FromServerPaddingByte1F",
     With(Make("fromServer", 0x10, "e39600", "000102030405060708090a0b0c0d0e"), "paddingByte", 0x1F), nullptr, false,
     true, SERVER_KEY, "e39600", nullptr},

    {"WrongMagic", With(Make("ed2k", 0x4B, "e34c0102"), "magic", 0x395F2EC2), nullptr, false, false, 0, nullptr,
     "Obfuscated packet expected but magicvalue mismatch on UDP packet from clientIP: 198.18.0.9, Possible RecvKey: 0"},
    {"WrongMagicWhileKadRuns", With(Make("ed2k", 0x4B, "e34c0102"), "magic", 0), nullptr, true, false, 0, nullptr,
     "Possible RecvKey: 1398425757"},
    {"PaddingLargerThanTheDatagram", With(Make("ed2k", 0x4B, "e34c01"), "paddingByte", 3), nullptr, false, false, 0,
     nullptr, "Invalid obfuscated UDP packet from clientIP: 198.18.0.9, Paddingsize (3) larger than received bytes"},
    {"KadVerifyKeysWithoutPayload", Make("kadId", 0x40, ""), nullptr, true, false, 0, nullptr,
     "Obfuscated Kad packet with mismatching size (verify keys missing) received from clientIP: 198.18.0.9"},
    // Without Kademlia only the eD2k key is tried.
    {"KadWhileKademliaIsNotRunning", Make("kadId", 0x40, "e420aabb"), nullptr, false, false, 0, nullptr,
     "magicvalue mismatch"},
    {"PlainKadDatagram", {}, "e420aabbccddeeff0011", true, false, 0, nullptr, nullptr},
    {"PlainEd2kDatagram", {}, "c5920102030405060708", true, false, 0, nullptr, nullptr},
    {"NoLongerThanAHeader", {}, "4b0102030405060708", true, false, 0, nullptr, nullptr},
    {"ServerWrongMagic", With(Make("fromServer", 0x10, "e39600"), "magic", 0), nullptr, false, true, SERVER_KEY,
     nullptr, "Obfuscated packet expected but magicvalue mismatch on UDP packet from ServerIP: 198.18.0.9"},
    {"ServerPaddingLargerThanTheDatagram", With(Make("fromServer", 0x10, "e39600"), "paddingByte", 0x0F), nullptr,
     false, true, SERVER_KEY, nullptr,
     "Invalid obfuscated UDP packet from ServerIP: 198.18.0.9, Paddingsize (15) larger than received bytes"},
    {"ServerDatagramWithoutKey", Make("fromServer", 0x10, "e39600"), nullptr, false, true, 0, nullptr, nullptr},
    {"PlainServerDatagram", {}, "e39600010203040506070809", false, true, SERVER_KEY, nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Cases, DatagramsWeReceive, ::testing::ValuesIn(incomingCases), ByCaseName());

// A sender may key by our ID as the hello carries it or by its 16 bytes in hash order; both open, nothing else does.
TEST_F(EncryptedDatagramSocketTest, KadNodeIDKeyOpensInEitherWordOrder)
{
    // Turns each group of four bytes round and keeps the order of the groups: the leading 6b 61 64
    // 20 becomes 20 64 61 6b.
    QByteArray hashOrder;
    for (int word = 0; word < 4; ++word)
        for (int byte = 3; byte >= 0; --byte)
            hashOrder += OWN_KAD_ID[4 * word + byte];
    // Turning all 16 bytes round also swaps the order of the groups. That is a third form, and the
    // decoder must not accept it.
    QByteArray reversed = OWN_KAD_ID;
    std::reverse(reversed.begin(), reversed.end());
    const struct
    {
        const char* form;
        QByteArray id;
        bool opens;
    } cases[] = {{"as carried", OWN_KAD_ID, true}, {"hash order", hashOrder, true}, {"reversed", reversed, false}};
    for (const auto& c : cases)
    {
        QJsonObject request = Make("kadId", 0x40, "e420aabb");
        request["command"] = "datagram-make";
        request["userHash"] = Hex(OWN_HASH);
        request["senderIP"] = SENDER_IP_BYTES;
        request["kadId"] = Hex(c.id);
        QByteArray buffer = FromHex(RunObfuscationReference(request)["datagram"]);
        CLogCapture log;
        CTestDatagramSocket socket;
        uint8_t* payload = nullptr;
        uint32_t receiverKey = 0;
        uint32_t senderKey = 0;
        const uint32_t length =
            socket.DeobfuscateClientDatagram(reinterpret_cast<uint8_t*>(buffer.data()), uint32_t(buffer.size()),
                                             &payload, SENDER_IP, &receiverKey, &senderKey);
        // A refused datagram comes back whole with the payload at its start, so the comparison
        // works in both outcomes and just has to agree with `opens`.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(payload), qsizetype(length)) ==
                      QByteArray::fromHex("e420aabb"),
                  c.opens)
            << c.form;
        // The mismatch line may appear only after every key has failed. An ID that opens in its
        // second form must not leave one behind.
        EXPECT_EQ(log.Contains(QStringLiteral("magicvalue mismatch")), !c.opens) << c.form;
        EXPECT_EQ(receiverKey, c.opens ? 0x01020304u : 0u) << c.form;
    }
}

TEST_F(EncryptedDatagramSocketTest, ServerDatagramsStayPlainWithoutObfuscationSupport)
{
    // Switched off after the fixture has set the defaults, and for both directions, since the same
    // preferences serve the call that sends and the one that receives.
    CPreferenceStore::SetValue(EPref::CryptLayerSupported, 0);
    CTestDatagramSocket socket;
    auto buffer = Copy(DATAGRAM);
    const uint32_t length = socket.ObfuscateServerDatagram(buffer, uint32_t(DATAGRAM.size()), SERVER_KEY);
    QByteArray wire(reinterpret_cast<const char*>(buffer.get()), qsizetype(length));
    const QByteArray sent = wire;
    uint8_t* payload = nullptr;
    EXPECT_EQ(socket.DeobfuscateServerDatagram(reinterpret_cast<uint8_t*>(wire.data()), length, &payload, SERVER_KEY,
                                               SENDER_IP),
              length);
    // The decoder is given a server key and still must not touch a single byte.
    EXPECT_EQ(wire, sent);
}

TEST_F(EncryptedDatagramSocketTest, KadDatagramWithoutAnyReceiverKeyStaysPlain)
{
    CTestDatagramSocket socket;
    auto buffer = Copy(DATAGRAM);
    const uint8_t* before = buffer.get();
    const QByteArray zeroId(16, '\0');
    EXPECT_EQ(socket.ObfuscateClientDatagram(buffer, uint32_t(DATAGRAM.size()), Raw(zeroId), true, 0, 5),
              DATAGRAM.size());
    // The same address means the buffer was not swapped for a larger one: the datagram stays where
    // it was, with its old length.
    EXPECT_EQ(buffer.get(), before);
    EXPECT_EQ(std::memcmp(buffer.get(), DATAGRAM.constData(), size_t(DATAGRAM.size())), 0);
}

// A marker never looks like a plain datagram's protocol byte; after 128 such draws it is 0x01.
TEST_F(EncryptedDatagramSocketTest, MarkersAreNeverProtocolBytes)
{
    struct Case
    {
        const char* name;
        bool server;
        const QByteArray* target;
        uint32_t receiverVerifyKey;
        // The random bytes handed out for the marker, in order, before the fixed bits are put in.
        std::vector<int> draws;
        int marker;
    };
    const QByteArray noId(16, '\0');
    // What counts is the value after the fixed bits are set. In the first row A2, C4 and E4 become
    // A3, C5 and E5 and are drawn again, and 20 becomes 21 and stays. For the node ID, E5 and E7
    // both turn into E4 and B3 into B0. For the verify key, B0 and B1 both give B2, and D7 gives
    // D6. The rows with 200 equal draws hold more than the limit, so it is the limit that ends
    // them and not an empty queue.
    const Case cases[] = {
        {"eD2k: 0xA3, 0xC5, 0xE5 once bit 0 is set", false, &PEER_HASH, 0, {0xA2, 0xC4, 0xE4, 0x20}, 0x21},
        {"eD2k: always plain", false, &PEER_HASH, 0, std::vector<int>(200, 0xA2), 0x01},
        {"Kad node ID: 0xE4 once the low bits are cleared", false, &PEER_KAD_ID, 1, {0xE5, 0xE7, 0xB3}, 0xB0},
        {"Kad verify key: 0xB2 once bit 1 is set", false, &noId, 9, {0xB0, 0xB1, 0xD7}, 0xD6},
        {"server: only 0xE3 is drawn again", true, nullptr, 0, {0xE3, 0xC5}, 0xC5},
        {"server: always 0xE3", true, nullptr, 0, std::vector<int>(200, 0xE3), 0x01},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTestDatagramSocket socket;
        // Made anew for each case, so that draws left over from one do not reach the next.
        CScriptedRandom random;
        for (const int v : c.draws)
            random.QueueByte(v);
        socket.SetRandomSource(random.Source());
        auto buffer = Copy(DATAGRAM);
        // Server rows have no target and must not reach the other call, which dereferences it.
        // There, any target other than PEER_HASH itself, compared by address, makes it a Kad
        // datagram.
        if (c.server)
            socket.ObfuscateServerDatagram(buffer, uint32_t(DATAGRAM.size()), SERVER_KEY);
        else
            socket.ObfuscateClientDatagram(buffer, uint32_t(DATAGRAM.size()), Raw(*c.target), c.target != &PEER_HASH,
                                           c.receiverVerifyKey, 0);
        EXPECT_EQ(buffer[0], c.marker);
        // Counts the one-byte draws: four for the first row, and 128 where 200 were on offer.
        EXPECT_EQ(random.Draws(1), std::min<size_t>(c.draws.size(), 128));
    }
}

// Our own datagrams of every kind come back whole through our own decoder, with the pool's random draws.
TEST_F(EncryptedDatagramSocketTest, OwnDatagramsRoundTrip)
{
    // No random source is set, so markers and key parts vary from round to round. One socket can
    // play both sides because the datagrams are addressed to its own node ID.
    CTestDatagramSocket sender;
    for (int i = 0; i < 64; ++i)
    {
        // Adds i bytes of value i, so the data grows from 10 to 73 bytes over the loop.
        const QByteArray data = DATAGRAM + QByteArray(i, char(i));
        auto buffer = Copy(data);
        const uint32_t length = sender.ObfuscateClientDatagram(buffer, uint32_t(data.size()), Raw(OWN_KAD_ID), true,
                                                               0x0A0B0C0D, 0x01020304);
        uint8_t* payload = nullptr;
        uint32_t receiverKey = 0;
        uint32_t senderKey = 0;
        const uint32_t opened =
            sender.DeobfuscateClientDatagram(buffer.get(), length, &payload, SENDER_IP, &receiverKey, &senderKey);
        // Ends the test at the first length that fails instead of repeating the same error for the
        // rest.
        ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(payload), qsizetype(opened)), data);
        // The two keys differ, so a decoder that mixed up receiver and sender would be noticed.
        EXPECT_EQ(receiverKey, 0x0A0B0C0Du);
        EXPECT_EQ(senderKey, 0x01020304u);
    }
}
} // namespace
