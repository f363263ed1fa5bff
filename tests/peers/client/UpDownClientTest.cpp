/*
 * Checks what a client object works out from a peer's data: its software and version, id kind,
 * hash validity, connect options, identity against another peer and debug texts. The tests fill a
 * client through setters, with no connection, and read the getters. The software table runs one
 * test per row and must set a name before IdentifyClientSoftware; the other tables are loops
 * inside one test. Hybrid ids are in host order and addresses in network order, so expectations
 * convert between them.
 */
#include "ClientFixture.h"
#include "TestNames.h"
#include "core/text/Localisation.h"

#include <QtEndian>

namespace
{
// The version word of the extended-version tag without the client code: major, minor, update.
constexpr uint32_t Version(uint32_t major, uint32_t minor, uint32_t update)
{
    // Nothing is masked: minor has seven bits and update three, so values from 128 or 8 on would
    // spill into the next field. Version(0, 49, 2) is 49 x 1024 + 2 x 128 = 50432.
    return (major << 17) | (minor << 10) | (update << 7);
}

struct SSoftwareCase
{
    const char* name;
    std::array<uint8_t, 16> hash;
    // True reads the version as the packed word of Version(), false as a plain decimal number
    // whose split depends on the software.
    bool extended;
    uint8_t compatible;
    // 0x99 leads to the version word. Another nonzero byte is itself the version, its hex digits
    // read as decimal: 0x42 gives 0.42 and 42000. With 0 no version is reported, even if the word
    // holds 77.
    uint8_t extVersion;
    uint32_t version;
    // Wins over the extended protocol: the ExtendedHybrid row sets both and is still identified as
    // the hybrid.
    bool hybrid;
    bool mldonkey;
    EClientSoftware code;
    const char* text;
    // major x 100000 + minor x 1000 + update x 100, so versions compare as numbers: 1.2.3 gives
    // 102300. The major counts as sent even where the text shows another: 3.5 is printed as v2.05
    // but stays 305000.
    uint32_t comparable;
};

const auto PLAIN = PeerHash(1, 2);
const auto OWN_KIND = PeerHash(14, 111);
const auto OLD_KIND = PeerHash(13, 110);
const auto ML_KIND = PeerHash('M', 'L');

class SoftwareTable : public ClientTest, public ::testing::WithParamInterface<SSoftwareCase>
{
};

TEST_P(SoftwareTable, IdentifiesSoftwareAndVersion)
{
    const SSoftwareCase& c = GetParam();
    CTestClient client;
    client.SetUserHash(c.hash.data());
    client.SetName(QStringLiteral("peer"));
    client.SetIdentity(c.extended, c.compatible, c.extVersion, c.version, c.hybrid, c.mldonkey);
    client.IdentifyClientSoftware();
    EXPECT_EQ(client.GetClientSoft(), c.code);
    EXPECT_EQ(client.GetClientSoftVer(), QString::fromLatin1(c.text));
    EXPECT_EQ(client.GetVersion(), c.comparable);
}

// The hybrid rows pin down how a plain number is split, where a small step changes the layout:
// 10309 is 1.3.9 but 10310 is 0.31, and 1012 is 1.1.2 but 1025 is 0.25. In packed words the own
// kind prints the update as a letter, 0 as a and 2 as c, while other codes print a third number.
INSTANTIATE_TEST_SUITE_P(
    Client, SoftwareTable,
    ::testing::Values(
        SSoftwareCase{"OwnKindLetterUpdate", PLAIN, true, 0, 0x99, Version(0, 5, 0), false, false, SO_OVRIX,
                      "Ovrix v0.5a", 5000},
        SSoftwareCase{"OwnKindCurrent", PLAIN, true, 0, 0x99, Version(0, 49, 2), false, false, SO_OVRIX, "Ovrix v0.49c",
                      49200},
        SSoftwareCase{"ThreeNumbersForZOvoz", PLAIN, true, 3, 0x99, Version(0, 5, 0), false, false, SO_ZOVOZ,
                      "zOvoz v0.5.0", 5000},
        SSoftwareCase{"ThreeNumbersForAnUpdate", PLAIN, true, 1, 0x99, Version(1, 2, 3), false, false, SO_CDONKEY,
                      "cDonkey v1.2.3", 102300},
        SSoftwareCase{"LphantShortMinor", PLAIN, true, 20, 0x99, Version(3, 5, 0), false, false, SO_LPHANT,
                      "lphant v2.05", 305000},
        SSoftwareCase{"LphantLongMinor", PLAIN, true, 20, 0x99, Version(3, 12, 0), false, false, SO_LPHANT,
                      "lphant v2.12", 312000},
        SSoftwareCase{"ShareazaOldCode", PLAIN, true, 40, 0x99, Version(2, 1, 0), false, false, SO_SHAREAZA,
                      "Shareaza v2.1", 201000},
        SSoftwareCase{"XVrix", PLAIN, true, 2, 0x99, Version(1, 1, 0), false, false, SO_XVRIX, "xVrix v1.1", 101000},
        SSoftwareCase{"UnknownCodeIsCompat", PLAIN, true, 77, 0x99, Version(0, 3, 0), false, false, SO_XVRIX,
                      "Ovrix Compat v0.3", 3000},
        SSoftwareCase{"CodeTenIsMLdonkey", PLAIN, true, 10, 0x99, Version(2, 9, 0), false, false, SO_MLDONKEY,
                      "MLdonkey v2.9", 209000},
        SSoftwareCase{"ExtendedHybrid", PLAIN, true, 0, 0x99, Version(0, 3, 0), true, false, SO_EDONKEYHYBRID,
                      "eDonkeyHybrid v0.3", 3000},
        SSoftwareCase{"InfoPacketVersionByte", PLAIN, true, 0, 0x42, 0, false, false, SO_OVRIX, "Ovrix v0.42", 42000},
        SSoftwareCase{"NoVersionByte", PLAIN, true, 0, 0, 77, false, false, SO_OVRIX, "Ovrix", 0},
        SSoftwareCase{"OwnHashWithoutExtendedProtocol", OWN_KIND, false, 0, 0, 60, false, false, SO_OVRIX, "Ovrix", 0},
        SSoftwareCase{"HybridThreeDigitUpdate", PLAIN, false, 0, 0, 10309, true, false, SO_EDONKEYHYBRID,
                      "eDonkeyHybrid v1.3.9", 103900},
        SSoftwareCase{"HybridPastThreeDigits", PLAIN, false, 0, 0, 10310, true, false, SO_EDONKEYHYBRID,
                      "eDonkeyHybrid v0.31", 31000},
        SSoftwareCase{"HybridLargeNumber", PLAIN, false, 0, 0, 200005, true, false, SO_EDONKEYHYBRID,
                      "eDonkeyHybrid v1.0.5", 100500},
        SSoftwareCase{"HybridFourDigitsLow", PLAIN, false, 0, 0, 1012, true, false, SO_EDONKEYHYBRID,
                      "eDonkeyHybrid v1.1.2", 101200},
        SSoftwareCase{"HybridFourDigitsHigh", PLAIN, false, 0, 0, 1025, true, false, SO_EDONKEYHYBRID,
                      "eDonkeyHybrid v0.25", 25000},
        SSoftwareCase{"HybridThreeDigits", PLAIN, false, 0, 0, 105, true, false, SO_EDONKEYHYBRID,
                      "eDonkeyHybrid v0.10.5", 10500},
        SSoftwareCase{"HybridSmall", PLAIN, false, 0, 0, 50, true, false, SO_EDONKEYHYBRID, "eDonkeyHybrid v0.50",
                      50000},
        SSoftwareCase{"MLdonkeyByMarker", PLAIN, false, 0, 0, 60, false, true, SO_MLDONKEY, "MLdonkey v0.60", 60000},
        SSoftwareCase{"MLdonkeyByHash", ML_KIND, false, 0, 0, 60, false, false, SO_MLDONKEY, "MLdonkey v0.60", 60000},
        SSoftwareCase{"OldOwnKindByHash", OLD_KIND, false, 0, 0, 44, false, false, SO_OLDOVRIX, "Old Ovrix v0.44",
                      44000},
        SSoftwareCase{"PlainEDonkey", PLAIN, false, 0, 0, 60, false, false, SO_EDONKEY, "eDonkey v0.60", 60000}),
    ByCaseName());

TEST_F(ClientTest, WithoutANameTheSoftwareStaysUnknown)
{
    CTestClient client;
    client.SetUserHash(PLAIN.data());
    client.SetIdentity(true, 0, 0x99, Version(0, 49, 2));
    client.IdentifyClientSoftware();
    EXPECT_EQ(client.GetClientSoft(), SO_UNKNOWN);
    // Still the packed word 50432, not the comparable 49200 that identification would have put in
    // its place.
    EXPECT_EQ(client.GetVersion(), Version(0, 49, 2)) << "nothing else changes";
}

// No hash is set, as the extended identity alone settles the software. The mod shows up without a
// second IdentifyClientSoftware, so it is added when the text is asked for.
TEST_F(ClientTest, SoftwareWithModNamesTheModInBrackets)
{
    CTestClient client;
    client.SetName(QStringLiteral("peer"));
    client.SetIdentity(true, 0, 0x99, Version(0, 49, 2));
    client.IdentifyClientSoftware();
    EXPECT_EQ(client.GetSoftwareWithMod(), QStringLiteral("Ovrix v0.49c"));
    client.SetModVersion(QStringLiteral("Tesk+ Public"));
    EXPECT_EQ(client.GetSoftwareWithMod(), QStringLiteral("Ovrix v0.49c [Tesk+ Public]"));
}

// The border is 16777216, the address 1.0.0.0. An id from there on stands for the peer's address;
// a smaller one is a number handed out by a server and gives no address to connect to, so
// GetConnectIP is 0.
TEST_F(ClientTest, SourceIdsAreHighFromTheFirstAddressOfTheHighRange)
{
    struct
    {
        uint32_t id;
        // Says that the id comes in network order. A high id is then swapped into the hybrid form,
        // a low one is kept: both rows with 16777215 expect the same results.
        bool ed2kID;
        bool low;
        uint32_t hybrid;
        uint32_t connectIP;
    } const cases[] = {
        {16777216, false, false, 16777216, qToBigEndian(16777216u)},
        {16777215, false, true, 16777215, 0},
        {16777215, true, true, 16777215, 0},
        {PEER_IP, true, false, qFromBigEndian(PEER_IP), PEER_IP},
    };
    for (const auto& c : cases)
    {
        CUpDownClient client(nullptr, 4662, c.id, 0, 0, c.ed2kID);
        EXPECT_EQ(client.HasLowID(), c.low) << c.id;
        EXPECT_EQ(client.GetUserIDHybrid(), c.hybrid) << c.id;
        EXPECT_EQ(client.GetConnectIP(), c.connectIP) << c.id;
        EXPECT_EQ(client.GetUserPort(), 4662);
        EXPECT_EQ(client.GetDownloadState(), DS_NONE);
        EXPECT_EQ(client.GetUploadState(), US_NONE);
        EXPECT_EQ(client.GetClientSoft(), SO_UNKNOWN);
    }
}

TEST_F(ClientTest, AHashIsValidOnlyWithOneOfItsFirstFourBytesSet)
{
    CTestClient client;
    EXPECT_FALSE(client.HasValidHash());
    std::array<uint8_t, 16> hash{};
    // Twelve set bytes behind four zero ones: a check over the whole hash would accept this one.
    hash.fill(0xFF);
    hash[0] = hash[1] = hash[2] = hash[3] = 0;
    client.SetUserHash(hash.data());
    EXPECT_FALSE(client.HasValidHash()) << "later bytes do not count";
    hash[3] = 1;
    client.SetUserHash(hash.data());
    EXPECT_TRUE(client.HasValidHash());
    // Null clears the stored hash instead of leaving the valid one in place.
    client.SetUserHash(nullptr);
    EXPECT_FALSE(client.HasValidHash());
}

// Bit 0 is support, bit 1 request and bit 2 requirement, and each counts only together with those
// below it: 0x07 sets all three, 0x05 just support, 0x06 none. Bit 3 is the direct callback; it
// needs none of the others but is dropped when the second argument is false.
TEST_F(ClientTest, ConnectOptionsAndTheObfuscationLadder)
{
    struct
    {
        uint8_t options;
        bool direct;
        bool supports, requests, required, directFlag;
    } const cases[] = {
        {0x00, true, false, false, false, false}, {0x01, true, true, false, false, false},
        {0x03, true, true, true, false, false},   {0x07, true, true, true, true, false},
        {0x06, true, false, false, false, false}, // asking without supporting means nothing
        {0x05, true, true, false, false, false},  // requiring without requesting means nothing
        {0x08, true, false, false, false, true},  {0x08, false, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        CTestClient client;
        client.SetConnectOptions(c.options, c.direct);
        EXPECT_EQ(client.SupportsCryptLayer(), c.supports) << int(c.options);
        EXPECT_EQ(client.RequestsCryptLayer(), c.requests) << int(c.options);
        EXPECT_EQ(client.RequiresCryptLayer(), c.required) << int(c.options);
        EXPECT_EQ(client.GetFlag(CUpDownClient::FLAG_DIRECT_UDP_CALLBACK), c.directFlag) << int(c.options);
    }

    // The flag alone is not enough: the callback also needs a valid hash and a Kademlia port. They
    // are added one at a time, and the answer turns only with the last.
    CTestClient client;
    client.SetConnectOptions(0x08, true);
    EXPECT_FALSE(client.SupportsDirectUDPCallback()) << "no hash and no Kademlia port";
    client.SetUserHash(PLAIN.data());
    EXPECT_FALSE(client.SupportsDirectUDPCallback());
    client.SetKadPort(4672);
    EXPECT_TRUE(client.SupportsDirectUDPCallback());
}

// If both peers have a hash and it is not ignored, it alone decides. Otherwise an equal address
// needs an equal TCP or Kademlia port beside it. With no address known, an equal high id is
// enough, while an equal low id also needs the same server.
TEST_F(ClientTest, SamePeerByHashElseByAddressAndPorts)
{
    const auto hashA = PeerHash(1, 1, 0x10);
    const auto hashB = PeerHash(1, 1, 0x40);
    // A null hash leaves the client without one, and 0 for ip or kad means unknown. Two unknown
    // Kademlia ports are no match: TCP ports 1 and 2 with kad 0 on both sides give different
    // peers.
    auto make = [](const std::array<uint8_t, 16>* hash, uint32_t id, uint32_t ip, uint16_t port, uint16_t kad)
    {
        auto client = std::make_unique<CTestClient>();
        if (hash)
            client->SetUserHash(hash->data());
        client->SetUserIDHybrid(id);
        client->SetIP(ip);
        client->SetUserPort(port);
        client->SetKadPort(kad);
        return client;
    };
    const uint32_t high = qFromBigEndian(PEER_IP);
    struct
    {
        const char* what;
        std::unique_ptr<CTestClient> a, b;
        bool same, sameIgnoringHash;
    } cases[] = {
        {"same hash, other address", make(&hashA, high, PEER_IP, 1, 0), make(&hashA, 5, OTHER_IP, 2, 0), true, false},
        {"other hash, same address", make(&hashA, high, PEER_IP, 1, 0), make(&hashB, high, PEER_IP, 1, 0), false, true},
        {"no hash, same address and port", make(nullptr, high, PEER_IP, 1, 0), make(&hashB, high, PEER_IP, 1, 0), true,
         true},
        {"no hash, other TCP port, same Kademlia port", make(nullptr, high, PEER_IP, 1, 9),
         make(nullptr, high, PEER_IP, 2, 9), true, true},
        {"no hash, other TCP port", make(nullptr, high, PEER_IP, 1, 0), make(nullptr, high, PEER_IP, 2, 0), false,
         false},
        {"high id, address unknown, same id", make(nullptr, high, 0, 1, 0), make(nullptr, high, 0, 1, 0), true, true},
        {"low id on one server", make(nullptr, 77, 0, 1, 0), make(nullptr, 77, 0, 1, 0), false, false},
        {"low id, same address and port", make(nullptr, 77, PEER_IP, 1, 0), make(nullptr, 78, PEER_IP, 1, 0), true,
         true},
    };
    for (auto& c : cases)
    {
        EXPECT_EQ(c.a->IsSamePeer(*c.b, false), c.same) << c.what;
        EXPECT_EQ(c.a->IsSamePeer(*c.b, true), c.sameIgnoringHash) << c.what;
    }

    // The table calls this same pair different, because a low id is unique only within one server
    // and no server is set there. Equal server address and port make them one peer.
    auto lowA = make(nullptr, 77, 0, 1, 0);
    auto lowB = make(nullptr, 77, 0, 1, 0);
    for (CTestClient* low : {lowA.get(), lowB.get()})
    {
        low->SetServerIP(OTHER_IP);
        low->SetServerPort(4661);
    }
    EXPECT_TRUE(lowA->IsSamePeer(*lowB, true)) << "a low id is the same peer on the same server";
}

TEST_F(ClientTest, DebugDescriptionsAndStateTexts)
{
    CTestClient client;
    client.SetName(QStringLiteral("peer"));
    client.SetUserIDHybrid(qFromBigEndian(PEER_IP));
    client.SetIP(PEER_IP);
    EXPECT_EQ(client.GetDebugDescription(), QStringLiteral("127.0.0.1 'peer' (,None/None/None)"));
    // The argument pads the address to 15 characters, the length of the longest dotted address, so
    // that the names line up.
    EXPECT_EQ(client.GetDebugDescription(true), QStringLiteral("127.0.0.1       'peer' (,None/None/None)"));

    // An id this small makes it a low-id client, so the description now leads with id@server and
    // puts the peer's own address in brackets.
    client.SetUserIDHybrid(1234);
    client.SetServerIP(OTHER_IP);
    client.SetDownloadState(DS_WAITCALLBACKKAD);
    client.SetKadState(KS_FWCHECKCONNECTINGUDP);
    EXPECT_EQ(client.GetDebugDescription(),
              QStringLiteral("1234@127.0.0.2 (127.0.0.1) 'peer' (,WaitCallbackKad/None/FwCheckConnectingUDP)"));
    // With no address the bracketed part is left out rather than shown as zeros.
    client.SetIP(0);
    client.ChangeUploadState(US_BANNED);
    EXPECT_EQ(client.GetDebugDescription(),
              QStringLiteral("1234@127.0.0.2 'peer' (,WaitCallbackKad/Banned/FwCheckConnectingUDP)"));

    EXPECT_STREQ(DbgGetDownloadStateName(15), "*Unknown*");
    EXPECT_STREQ(DbgGetUploadStateName(5), "*Unknown*");
    EXPECT_STREQ(DbgGetKadStateName(11), "*Unknown*");

    // The client is still waiting for its callback and banned from the steps above. Loading the
    // expected texts by number keeps the test independent of their wording.
    EXPECT_EQ(client.GetDownloadStateText(), LoadResourceString(1299));
    EXPECT_EQ(client.GetUploadStateText(), LoadResourceString(486));
    client.SetDownloadState(DS_NONE);
    client.ChangeUploadState(US_NONE);
    EXPECT_TRUE(client.GetDownloadStateText().isEmpty());
    EXPECT_TRUE(client.GetUploadStateText().isEmpty());
}
} // namespace
