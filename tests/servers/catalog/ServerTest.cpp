#include "ServerMetBytes.h"
#include "TestNames.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/FileException.h"
#include "core/io/SafeMemFile.h"
#include "servers/catalog/Server.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ServerMetBytes;

namespace
{
// Applies the tags to a record made from an address entry.
CServer WithTags(const QByteArrayList& tags)
{
    // Starts from a real address and port, so the cases can show whether a tag replaces them or
    // leaves them alone.
    CServer server(ServerMet_Struct{Address(80, 1, 2, 3), 4661, uint32_t(tags.size())});
    QByteArray bytes;
    for (const QByteArray& tag : tags)
        bytes += tag;
    CSafeMemFile file(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
    for (qsizetype i = 0; i < tags.size(); ++i)
        server.AddTagFromFile(file);
    // A skipped tag must still be read in full, or the next one would start in the middle of its
    // value. EXPECT is used because ASSERT returns without a value, which a function returning a
    // record does not allow.
    EXPECT_EQ(file.GetPosition(), uint64_t(bytes.size())) << "every tag is read to its end, known or not";
    return server;
}

// The public address the application reports, put back after the test.
struct SPublicIP
{
    explicit SPublicIP(uint32_t ip) { theApp.SetPublicIP(ip); }
    // Sets 0, which stands for no public address, whatever was there before; the end of the key
    // test counts on that.
    ~SPublicIP() { theApp.SetPublicIP(0); }
};
} // namespace

TEST(Server, AddressTextIsAnAddressOrAHostName)
{
    // All bits set is also what common address parsers return for bad text, so this address must
    // not be mistaken for a host name.
    const CServer broadcast(4661, QStringLiteral("255.255.255.255"));
    EXPECT_EQ(broadcast.GetIP(), 0xFFFFFFFFu);
    EXPECT_FALSE(broadcast.HasDynIP());
    EXPECT_EQ(broadcast.GetAddress(), u"255.255.255.255");

    const CServer dotted(4242, QStringLiteral("80.1.2.3"));
    EXPECT_EQ(dotted.GetIP(), Address(80, 1, 2, 3));
    EXPECT_EQ(dotted.GetPort(), 4242);
    EXPECT_EQ(dotted.GetFullIP(), u"80.1.2.3");

    // Text that is no address is kept as a host name, and the IP stays 0 until SetIP supplies one.
    const CServer named(4661, QStringLiteral("list.example.org"));
    EXPECT_EQ(named.GetIP(), 0u);
    EXPECT_EQ(named.GetFullIP(), u"0.0.0.0");
    EXPECT_EQ(named.GetAddress(), u"list.example.org");
    EXPECT_EQ(named.GetPreference(), 0u);
    EXPECT_EQ(named.GetFailedCount(), 0u);
    EXPECT_TRUE(named.GetListName().isEmpty());

    CServer resolved = named;
    resolved.SetIP(Address(1, 2, 3, 4));
    EXPECT_EQ(resolved.GetFullIP(), u"1.2.3.4");
    EXPECT_EQ(resolved.GetAddress(), u"list.example.org") << "a host name stays the address once resolved";
}

// One row of the table: the tags are applied in the order given, and check then sees the record
// that results.
struct STagCase
{
    const char* name;
    QByteArrayList tags;
    std::function<void(const CServer&)> check;
};

class ServerTags : public ::testing::TestWithParam<STagCase>
{
};

TEST_P(ServerTags, Apply)
{
    // The temporary record lives until check has returned, so passing it by reference is fine.
    GetParam().check(WithTags(GetParam().tags));
}

// Types used in the rows: 1 is 16 raw bytes, 2 a text with its length, 3, 8 and 9 are integers of
// 32, 16 and 8 bits, and 0x15 is a text of five bytes whose length lies in the type. An integer
// version holds the major part in the upper 16 bits: 17u << 16 | 34 reads 17.34, and 1u << 16 | 5
// reads 1.05 because the minor part is padded to two digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerTags,
    ::testing::Values(
        STagCase{"IntegersInEveryWidth",
                 {IdTag(9, 0x0C, U8(77)), IdTag(8, 0x87, U16(60000)), IntTag(0x88, 7000), CompactTag(9, 0x89, U8(12)),
                  IntTag(0x0D, 3), IdTag(8, 0x0E, U16(2)), IntTag(0x90, 1234567), IntTag(0x92, 0x73B), IntTag(0x94, 55),
                  IntTag(0x95, 0xCAFEBABE), IntTag(0x96, 0x01020304), IntTag(0x97, 0x12345), IdTag(8, 0x98, U16(4673))},
                 [](const CServer& s)
                 {
                     EXPECT_EQ(s.GetPing(), 77u);
                     EXPECT_EQ(s.GetMaxUsers(), 60000u);
                     EXPECT_EQ(s.GetSoftFiles(), 7000u);
                     EXPECT_EQ(s.GetHardFiles(), 12u);
                     EXPECT_EQ(s.GetFailedCount(), 3u);
                     EXPECT_EQ(s.GetPreference(), 2u);
                     EXPECT_EQ(s.GetLastPingedTime(), 1234567u);
                     EXPECT_EQ(s.GetUDPFlags(), 0x73Bu);
                     EXPECT_EQ(s.GetLowIDUsers(), 55u);
                     // Forced with true, because the key's address from tag 0x96 is not our public
                     // address and the plain call would give 0.
                     EXPECT_EQ(s.GetServerKeyUDP(true), 0xCAFEBABEu);
                     EXPECT_EQ(s.GetServerKeyUDPIP(), 0x01020304u);
                     // 0x12345 loses its top digit and becomes 0x2345.
                     EXPECT_EQ(s.GetObfuscationPortTCP(), 0x2345) << "only the low 16 bits";
                     EXPECT_EQ(s.GetObfuscationPortUDP(), 4673);
                 }},
        STagCase{"FirstNameAndDescriptionWin",
                 {StrTag(0x01, "First"), StrTag(0x01, "Second"), StrTag(0x0B, "About"), IdTag(0x15, 0x0B, "Other")},
                 [](const CServer& s)
                 {
                     EXPECT_EQ(s.GetListName(), u"First");
                     // "Other" comes after "About" in another text type, and is still only a
                     // second description.
                     EXPECT_EQ(s.GetDescription(), u"About");
                 }},
        STagCase{"VersionAsIntegerAndText",
                 {IntTag(0x91, 17u << 16 | 34)},
                 [](const CServer& s) { EXPECT_EQ(s.GetVersion(), u"17.34"); }},
        STagCase{"VersionIntegerReplacesText",
                 {StrTag(0x91, "v1"), StrTag(0x91, "v2"), IntTag(0x91, 1u << 16 | 5)},
                 [](const CServer& s) { EXPECT_EQ(s.GetVersion(), u"1.05"); }},
        STagCase{"HostNameDropsTheAddress",
                 {StrTag(0x85, "dyn.example.org"), StrTag(0x85, "later.example.org")},
                 [](const CServer& s)
                 {
                     EXPECT_EQ(s.GetDynIP(), u"dyn.example.org");
                     EXPECT_EQ(s.GetIP(), 0u);
                     EXPECT_EQ(s.GetFullIP(), u"0.0.0.0");
                 }},
        STagCase{"EmptyHostNameKeepsTheAddress",
                 {StrTag(0x85, "")},
                 [](const CServer& s) { EXPECT_EQ(s.GetIP(), Address(80, 1, 2, 3)); }},
        STagCase{"NamedCountsIgnoreCase",
                 {NamedTag(3, "USERS", U32(1500)), NamedTag(9, "Files", U8(200)), NamedTag(2, "users", Str("x"))},
                 [](const CServer& s)
                 {
                     // The later "users" tag holds a text, so it must not disturb the 1500 already
                     // stored.
                     EXPECT_EQ(s.GetUsers(), 1500u);
                     EXPECT_EQ(s.GetFiles(), 200u);
                 }},
        STagCase{"WrongTypesAndOtherIdsAreSkipped",
                 {IdTag(2, 0x0C, Str("fast")), IntTag(0x01, 5), StrTag(0x93, "aux ports"), IntTag(0x0F, 9999),
                  IntTag(0x10, 1), IntTag(0x42, 1), IdTag(1, 0x0B, QByteArray(16, 'h'))},
                 [](const CServer& s)
                 {
                     EXPECT_EQ(s.GetPing(), 0u);
                     EXPECT_TRUE(s.GetListName().isEmpty());
                     EXPECT_TRUE(s.GetDescription().isEmpty());
                     // The integer tags 0x0F and 0x10 in this row must not get through to the port
                     // or the address.
                     EXPECT_EQ(s.GetPort(), 4661) << "port and address come from the fixed part";
                     EXPECT_EQ(s.GetIP(), Address(80, 1, 2, 3));
                 }},
        STagCase{"Utf8NameWithMark",
                 {StrTag(0x01, "\xEF\xBB\xBF"
                               "Caf\xC3\xA9")},
                 [](const CServer& s) { EXPECT_EQ(s.GetListName(), QString::fromUtf8("Café")); }}),
    ByCaseName());

TEST(Server, ShortTagThrows)
{
    // A whole integer tag is 8 bytes: type, two bytes of name length, id and four of value.
    // Cutting at 6 leaves a good header with half a value.
    const QByteArray cut = IntTag(0x0C, 5).left(6);
    CSafeMemFile file(reinterpret_cast<const unsigned char*>(cut.constData()), size_t(cut.size()));
    CServer server(4661, QStringLiteral("80.1.2.3"));
    EXPECT_THROW(server.AddTagFromFile(file), CFileException);
}

TEST(Server, UdpKeyHoldsOnlyForTheAddressItWasGivenFor)
{
    CServer server(4661, QStringLiteral("80.1.2.3"));
    {
        SPublicIP publicIP(Address(93, 1, 1, 1));
        server.SetServerKeyUDP(0x11223344);
        EXPECT_EQ(server.GetServerKeyUDPIP(), Address(93, 1, 1, 1));
        EXPECT_EQ(server.GetServerKeyUDP(), 0x11223344u);
        // The address changes but the key does not: the plain call now gives 0, while true returns
        // the stored key regardless.
        theApp.SetPublicIP(Address(93, 2, 2, 2));
        EXPECT_EQ(server.GetServerKeyUDP(), 0u);
        EXPECT_EQ(server.GetServerKeyUDP(true), 0x11223344u);
    }
    // Taken while we had no public address: never valid without force.
    server.SetServerKeyUDP(0x55);
    EXPECT_EQ(server.GetServerKeyUDPIP(), 0u);
    // The stored address and the current public address are both 0 here, and that match must not
    // make the key valid.
    EXPECT_EQ(server.GetServerKeyUDP(), 0u);
    EXPECT_EQ(server.GetServerKeyUDP(true), 0x55u);
}

TEST(Server, ObfuscatedTcpNeedsAPortAndAFlag)
{
    struct SCase
    {
        uint16_t port;
        uint32_t udpFlags;
        uint32_t tcpFlags;
        bool supported;
    };
    // Bit 0x400 in either set of flags is enough, but never without a port. 0x200 and 0x3FB have
    // other bits set and leave 0x400 clear, so they must not count.
    const SCase cases[] = {
        {0, 0x400, 0x400, false}, {4662, 0, 0, false},     {4662, 0x400, 0, true},
        {4662, 0, 0x400, true},   {4662, 0x200, 0, false}, {4662, 0, 0x3FB, false},
    };
    for (const SCase& c : cases)
    {
        CServer server(4661, QStringLiteral("80.1.2.3"));
        server.SetObfuscationPortTCP(c.port);
        server.SetUDPFlags(c.udpFlags);
        server.SetTCPFlags(c.tcpFlags);
        EXPECT_EQ(server.SupportsObfuscatedTCP(), c.supported)
            << c.port << " " << std::hex << c.udpFlags << " " << c.tcpFlags;
    }
}
