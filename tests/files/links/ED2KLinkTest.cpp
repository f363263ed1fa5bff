/*
 * Runs eD2K links through CED2KLink::ParseLink and checks that each gives the expected link object
 * or throws the expected text. Two tables drive most of it, one for file links and one for server,
 * server list and nodes list links, each with its own parameterised fixture. File links are judged
 * under a frozen clock, because their source section can carry an expiry date. Separate tests
 * cover the source limit, the stored bytes of a source, the written form of a link, and a link
 * made by the rhash program.
 */
#include "TestFiles.h"
#include "TestTools.h"
#include "TestNames.h"
#include "core/io/SafeMemFile.h"
#include "files/links/ED2KLink.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace
{
// Upper case in the first half and lower case in the second, so one value shows that both are
// accepted and that GetLink writes capitals.
const QString HASH = u"0123456789ABCDEF0123456789abcdef"_s;
const QString PART_A = u"11111111111111111111111111111111"_s;
const QString PART_B = u"2222222222222222222222222222222f"_s;
// 32 Base32 characters, which stand for the 20 bytes of a SHA-1 hash. The digit 1 is not in that
// alphabet, so the table uses it as the bad character.
const QString AICH = u"6VZNHFX25EQGMKDRJ6ZM4AHXF2KPEJMP"_s;

QString FileLink(const QString& name, const QString& size, const QString& tail = u"|/"_s)
{
    return u"ed2k://|file|"_s + name + u'|' + size + u'|' + HASH + tail;
}

// One row of the file link table. Rows are filled by position, so a new field belongs at the end,
// with a default that suits the existing rows. The fields after error are looked at only when
// error is null, that is when the link has to parse.
struct FileLinkCase
{
    const char* what;
    QString text;
    bool canStoreLargeFiles = true;
    const char* error = nullptr;
    QString name = {};
    uint16_t addressSources = 0;
    // Sources whose host is a name, from the source section or from an s= option. They are kept in
    // a list of their own, since they have no address yet.
    int hostSources = 0;
    int partHashes = -1; // -1: no hash set
    bool aich = false;
};

class ED2KFileLinkTest : public ::testing::TestWithParam<FileLinkCase>
{
protected:
    void SetUp() override
    {
        // 2025-06-15 12:00 local time: expiry dates are judged against it.
        CClock::Freeze(1000, QDateTime(QDate(2025, 6, 15), QTime(12, 0)).toSecsSinceEpoch());
    }
    // The clock is shared by the whole process, so a frozen time would carry over into the tests
    // that run next.
    void TearDown() override { CClock::Release(); }
};

// The thrown text is kept and judged after the try block, so that a link that parses when it
// should not and one that throws when it should not both end in a clear failure naming the case.
TEST_P(ED2KFileLinkTest, ParsesOrRejects)
{
    const FileLinkCase& c = GetParam();
    std::unique_ptr<CED2KLink> link;
    std::optional<QString> error;
    try
    {
        link = CED2KLink::ParseLink(c.text, c.canStoreLargeFiles);
    }
    catch (const QString& text)
    {
        error = text;
    }
    if (c.error != nullptr)
    {
        // Has to stop the test here, because the next line dereferences the optional.
        ASSERT_TRUE(error.has_value()) << c.what;
        EXPECT_EQ(*error, QString::fromUtf8(c.error)) << c.what;
        EXPECT_EQ(link, nullptr);
        return;
    }
    // The message is built only when the assertion fails, and then error holds a text, so the
    // dereference is valid.
    ASSERT_FALSE(error.has_value()) << c.what << ": " << error->toStdString();
    CED2KFileLink* file = link->GetFileLink();
    ASSERT_NE(file, nullptr) << c.what;
    EXPECT_EQ(link->GetKind(), kFile);
    EXPECT_EQ(link->GetServerLink(), nullptr);
    EXPECT_EQ(file->GetName(), c.name) << c.what;

    if (c.addressSources == 0)
        EXPECT_EQ(file->SourcesList(), nullptr) << c.what;
    else
    {
        ASSERT_NE(file->SourcesList(), nullptr) << c.what;
        // Has to come before the first read, which moves the position. A consumer relies on
        // getting the list rewound to its start.
        EXPECT_EQ(file->SourcesList()->GetPosition(), 0u);
        EXPECT_EQ(file->SourcesList()->ReadUInt16(), c.addressSources) << c.what;
        // A 16-bit count, then 12 bytes for each source: two sources make 26 bytes.
        EXPECT_EQ(file->SourcesList()->GetLength(), 2u + 12u * c.addressSources);
    }
    EXPECT_EQ(static_cast<int>(file->HostnameSources().size()), c.hostSources) << c.what;

    if (c.partHashes < 0)
        EXPECT_EQ(file->HashSet(), nullptr) << c.what;
    else
    {
        ASSERT_NE(file->HashSet(), nullptr) << c.what;
        uint8_t fileHash[16];
        // The set starts with the hash of the file itself, then a 16-bit count, then the part
        // hashes. The reads must follow that order. With two part hashes the length is 16 + 2 + 32
        // = 50 bytes.
        file->HashSet()->ReadHash16(fileHash);
        EXPECT_EQ(0, memcmp(fileHash, file->GetHashKey().data(), 16));
        EXPECT_EQ(file->HashSet()->ReadUInt16(), c.partHashes) << c.what;
        EXPECT_EQ(file->HashSet()->GetLength(), 18u + 16u * c.partHashes);
    }
    EXPECT_EQ(file->HasValidAICHHash(), c.aich) << c.what;
}

// Expected when the outer form is wrong: another scheme, an unknown kind, no closing slash or an
// empty field before it. The ed2k prefix may be in capitals, but the kind may not. These texts are
// compared whole, so a reworded message in the parser has to be changed here too.
const char* const NOT_A_LINK = "Not an eD2K server or file link";
// Expected when the form is right but the contents describe no file: a name that is blank once
// unescaped, a size of 0 or a size that is not a number.
const char* const NOT_A_FILE = "Not a file link";
const char* const BAD_HASH = "Ill-formed hash";
// The bound is 2^38 = 274877906944 bytes. That size is already refused, and one byte less is
// accepted.
const char* const TOO_LARGE = "File larger than the supported size of the edonkey protocol (>=256GB)";
// Depends on the second argument of ParseLink. Without large file support 4290048000 bytes is the
// last accepted size, which is 441 parts of 9728000 bytes; one byte more throws this text.
const char* const NO_LARGE_FILES = "You cannot download this file because your filesystem doesn't supports files "
                                   "which are larger than 4GB, consider converting it to NTFS";

// Errors in the optional fields do not reject the link; they only drop what they touch. A bad part
// hash also ends the reading of options, so a good h= behind it is lost, while a malformed h=
// leaves an earlier good one in place. Ports run from 1 to 65535, which leaves one source of the
// five in the bad ports case. The clock stands at 250615: sources expiring on that day are gone,
// those with 250616 remain. Path separators in a name come through unchanged, so whoever builds a
// path from it must deal with them.
INSTANTIATE_TEST_SUITE_P(
    Links, ED2KFileLinkTest,
    ::testing::Values(
        FileLinkCase{"minimal", FileLink(u"a.txt"_s, u"10"_s), true, nullptr, u"a.txt"_s},
        FileLinkCase{"prefix in capitals", u"  ED2K://|file|a|1|"_s + HASH + u"|/ \n"_s, true, nullptr, u"a"_s},
        FileLinkCase{"kind in capitals", u"ed2k://|File|a|1|"_s + HASH + u"|/"_s, true, NOT_A_LINK},
        FileLinkCase{"other scheme", u"http://|file|a|1|"_s + HASH + u"|/"_s, true, NOT_A_LINK},
        FileLinkCase{"no closing slash", FileLink(u"a"_s, u"1"_s, u"|"_s), true, NOT_A_LINK},
        FileLinkCase{"closing slash missing entirely", FileLink(u"a"_s, u"1"_s, {}), true, NOT_A_LINK},
        FileLinkCase{"empty size field", u"ed2k://|file|a||"_s + HASH + u"|/"_s, true, NOT_A_LINK},
        FileLinkCase{"empty option field ends the fields", FileLink(u"a"_s, u"1"_s, u"|h=x||/"_s), true, NOT_A_LINK},
        FileLinkCase{"empty field after the closing slash", FileLink(u"a"_s, u"1"_s, u"|/||junk"_s), true, nullptr,
                     u"a"_s},
        FileLinkCase{"name of escaped blanks", FileLink(u"%20%20"_s, u"1"_s), true, NOT_A_FILE},
        FileLinkCase{"escaped UTF-8 name, control characters dropped", FileLink(u"%c3%a4%01b%0A"_s, u"1"_s), true,
                     nullptr, u"äb"_s},
        FileLinkCase{"hash of 31 characters", u"ed2k://|file|a|1|"_s + HASH.left(31) + u"|/"_s, true, BAD_HASH},
        FileLinkCase{"hash with a non-hex digit", u"ed2k://|file|a|1|"_s + HASH.left(31) + u"g|/"_s, true, BAD_HASH},
        FileLinkCase{"size 2^38", FileLink(u"a"_s, u"274877906944"_s), true, TOO_LARGE},
        FileLinkCase{"size 2^38 - 1", FileLink(u"a"_s, u"274877906943"_s), true, nullptr, u"a"_s},
        FileLinkCase{"size 0", FileLink(u"a"_s, u"0"_s), true, NOT_A_FILE},
        FileLinkCase{"size not a number", FileLink(u"a"_s, u"abc"_s), true, NOT_A_FILE},
        FileLinkCase{"4290048000 without large files", FileLink(u"a"_s, u"4290048000"_s), false, nullptr, u"a"_s},
        FileLinkCase{"4290048001 without large files", FileLink(u"a"_s, u"4290048001"_s), false, NO_LARGE_FILES},
        FileLinkCase{"4290048001 with large files", FileLink(u"a"_s, u"4290048001"_s), true, nullptr, u"a"_s},
        FileLinkCase{"two part hashes", FileLink(u"a"_s, u"9728001"_s, u"|p="_s + PART_A + u':' + PART_B + u"|/"_s),
                     true, nullptr, u"a"_s, 0, 0, 2},
        FileLinkCase{"part hashes with empty pieces and a trailing =",
                     FileLink(u"a"_s, u"9728001"_s, u"|p=:"_s + PART_A + u"::"_s + PART_B + u"=x|/"_s), true, nullptr,
                     u"a"_s, 0, 0, 2},
        FileLinkCase{"a bad part hash drops the set and later options",
                     FileLink(u"a"_s, u"1"_s, u"|p="_s + PART_A + u":123|h="_s + AICH + u"|/"_s), true, nullptr, u"a"_s,
                     0, 0, -1, false},
        FileLinkCase{"two p fields: no hash set, later options ignored",
                     FileLink(u"a"_s, u"1"_s, u"|p="_s + PART_A + u"|p="_s + PART_B + u"|h="_s + AICH + u"|/"_s), true,
                     nullptr, u"a"_s, 0, 0, -1, false},
        FileLinkCase{"AICH hash", FileLink(u"a"_s, u"1"_s, u"|h="_s + AICH + u"|/"_s), true, nullptr, u"a"_s, 0, 0, -1,
                     true},
        FileLinkCase{"AICH hash in lower case", FileLink(u"a"_s, u"1"_s, u"|h="_s + AICH.toLower() + u"|/"_s), true,
                     nullptr, u"a"_s, 0, 0, -1, true},
        FileLinkCase{"AICH hash of 31 characters", FileLink(u"a"_s, u"1"_s, u"|h="_s + AICH.left(31) + u"|/"_s), true,
                     nullptr, u"a"_s},
        FileLinkCase{"AICH hash with a bad character", FileLink(u"a"_s, u"1"_s, u"|h="_s + AICH.left(31) + u"1|/"_s),
                     true, nullptr, u"a"_s},
        FileLinkCase{"a malformed h= after a good one keeps it",
                     FileLink(u"a"_s, u"1"_s, u"|h="_s + AICH + u"|h=|h="_s + AICH.left(31) + u"|/"_s), true, nullptr,
                     u"a"_s, 0, 0, -1, true},
        FileLinkCase{"unknown and key-less options", FileLink(u"a"_s, u"1"_s, u"|x=1|plain|H="_s + AICH + u"|/"_s),
                     true, nullptr, u"a"_s},
        FileLinkCase{"URL source", FileLink(u"a"_s, u"1"_s, u"|s=http://example.org:8080/a.bin|/"_s), true, nullptr,
                     u"a"_s, 0, 1},
        FileLinkCase{"URL source without a host", FileLink(u"a"_s, u"1"_s, u"|s=nothing|s=|/"_s), true, nullptr,
                     u"a"_s},
        FileLinkCase{"address sources", FileLink(u"a"_s, u"1"_s, u"|/|sources,1.2.3.4:4662,5.6.7.8:1|/"_s), true,
                     nullptr, u"a"_s, 2},
        FileLinkCase{"low ID source", FileLink(u"a"_s, u"1"_s, u"|/|sources,1.2.3.0:4662|/"_s), true, nullptr, u"a"_s},
        FileLinkCase{"host name source", FileLink(u"a"_s, u"1"_s, u"|/|sources,somehost:4662|/"_s), true, nullptr,
                     u"a"_s, 0, 1},
        FileLinkCase{"bad ports and entries without a port",
                     FileLink(u"a"_s, u"1"_s, u"|/|sources,1.2.3.4:0,1.2.3.4:65536,1.2.3.4,x:y,9.9.9.9:65535|/"_s),
                     true, nullptr, u"a"_s, 1},
        FileLinkCase{"source section split by |", FileLink(u"a"_s, u"1"_s, u"|/|sources,1.2.3.4:1|,5.6.7.8:2|/"_s),
                     true, nullptr, u"a"_s, 2},
        FileLinkCase{"no sources keyword", FileLink(u"a"_s, u"1"_s, u"|/|1.2.3.4:1|/"_s), true, nullptr, u"a"_s},
        FileLinkCase{"expiry in the future", FileLink(u"a"_s, u"1"_s, u"|/|sources@250616,1.2.3.4:1|/"_s), true,
                     nullptr, u"a"_s, 1},
        FileLinkCase{"expiry today has passed", FileLink(u"a"_s, u"1"_s, u"|/|sources@250615,1.2.3.4:1|/"_s), true,
                     nullptr, u"a"_s},
        FileLinkCase{"expiry in month 13", FileLink(u"a"_s, u"1"_s, u"|/|sources@251301,1.2.3.4:1|/"_s), true, nullptr,
                     u"a"_s},
        FileLinkCase{"name with path separators and dot-dot", FileLink(u"..%2F..%2Fetc%5Cpasswd"_s, u"1"_s), true,
                     nullptr, u"../../etc\\passwd"_s}), ByCaseDescription());

TEST(ED2KFileLink, AddressSourcesStopAtTheLimitButHostNamesDoNot)
{
    QString section = u"sources"_s;
    for (int i = 0; i < 32800; ++i)
        section += QString::asprintf(",10.%d.%d.1:4662", i / 256, i % 256);
    // Stands behind the point where the address list is full; no host name is expected from it.
    section += u",late.example:1"_s;
    const auto link = CED2KLink::ParseLink(FileLink(u"a"_s, u"1"_s, u"|/|"_s + section + u"|/"_s));
    CSafeMemFile* sources = link->GetFileLink()->SourcesList();
    ASSERT_NE(sources, nullptr);
    // 32767 is the largest signed 16-bit number. The count has to match the entries really stored,
    // or a reader would run past the end of the list.
    EXPECT_EQ(sources->ReadUInt16(), 32767);
    EXPECT_EQ(sources->GetLength(), 2u + 12u * 32767);
    EXPECT_TRUE(link->GetFileLink()->HostnameSources().empty());
}

// Mixes the three ways to name a source in one link, to show which list each lands in and what is
// stored for it.
TEST(ED2KFileLink, SourceEntriesHoldAddressPortAndNoServer)
{
    const auto link = CED2KLink::ParseLink(
        FileLink(u"a"_s, u"1"_s, u"|s=https://mirror.example/x|/|sources,1.2.3.4:4662,peer.example:9|/"_s));
    CSafeMemFile* sources = link->GetFileLink()->SourcesList();
    ASSERT_NE(sources, nullptr);
    EXPECT_EQ(sources->ReadUInt16(), 1);
    // 1.2.3.4 lies in memory as 01 02 03 04 and is stored so.
    uint8_t entry[12];
    // Reads on from just behind the count. A short read must end the test, since the rest of the
    // buffer would be uninitialised.
    ASSERT_EQ(sources->Read(entry, sizeof entry), sizeof entry);
    // Four address bytes, the port with its low byte first (4662 is 0x1236, so 36 12), then four
    // bytes of server address and two of server port, all zero.
    const uint8_t expected[12] = {1, 2, 3, 4, 0x36, 0x12, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(entry, expected, sizeof entry));

    const auto& hosts = link->GetFileLink()->HostnameSources();
    // front() and back() are undefined on an empty list, so the size is asserted first.
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts.front().hostName, u"mirror.example"_s);
    // A URL source keeps its full address in url and leaves the port at 0; a host from the source
    // section has a port and no url.
    EXPECT_EQ(hosts.front().port, 0);
    EXPECT_EQ(hosts.front().url, u"https://mirror.example/x"_s);
    EXPECT_EQ(hosts.back().hostName, u"peer.example"_s);
    EXPECT_EQ(hosts.back().port, 9);
    EXPECT_TRUE(hosts.back().url.isEmpty());
}

TEST(ED2KFileLink, TextFormEscapesNonAsciiAndParsesBack)
{
    // The size is over 4290048000 and no second argument is given, so this also shows that large
    // files are allowed by default.
    const auto link = CED2KLink::ParseLink(
        FileLink(u"a b%C3%A4%7F.txt"_s, u"4290048001"_s, u"|h="_s + AICH + u"|/|sources,1.2.3.4:1|/"_s));
    const QString text = link->GetLink();
    // The written link carries only name, size and hash; the AICH hash and the sources are left
    // out. Blanks stay as they are, while ä and the 7F character are escaped again and the hash is
    // put in capitals.
    EXPECT_EQ(text, u"ed2k://|file|a b%C3%A4%7F.txt|4290048001|0123456789ABCDEF0123456789ABCDEF|/"_s);
    const auto again = CED2KLink::ParseLink(text);
    EXPECT_EQ(again->GetFileLink()->GetName(), link->GetFileLink()->GetName());
    EXPECT_EQ(again->GetFileLink()->GetFileSize(), 4290048001u);
    EXPECT_EQ(again->GetFileLink()->GetHashKey(), link->GetFileLink()->GetHashKey());
}

// Checks the parser against links it had no part in writing. It needs the rhash program on the
// machine running the tests.
TEST(ED2KFileLink, LinkWrittenByRhashParses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Holds a non-ASCII letter and a blank, the two kinds of character on which link writers may
    // differ.
    const QString path = dir.filePath(u"ä b.txt"_s);
    WriteFile(path, QByteArray(10000, 'x'));

    const QString text = QString::fromUtf8(RunTool(u"rhash"_s, {u"--ed2k-link"_s, path})).trimmed();
    ASSERT_TRUE(text.startsWith(u"ed2k://|file|"_s)) << text.toStdString();
    ASSERT_TRUE(text.contains(u"|h="_s)) << text.toStdString();

    const auto link = CED2KLink::ParseLink(text);
    CED2KFileLink* fileLink = link->GetFileLink();
    ASSERT_NE(fileLink, nullptr);
    EXPECT_EQ(fileLink->GetName(), u"ä b.txt"_s);
    EXPECT_EQ(fileLink->GetFileSize(), 10000u);
    EXPECT_TRUE(fileLink->HasValidAICHHash());
    // Counted from 0, the pieces between the bars are the prefix, the kind, the name, the size and
    // then the hash, so 4 picks the hash.
    const QString hex = text.section(u'|', 4, 4);
    EXPECT_EQ(link->GetLink(), u"ed2k://|file|%C3%A4 b.txt|10000|"_s + hex.toUpper() + u"|/"_s);
}

// One row of the table for links that name no file. The port and the default name are compared
// only for servers; the address is compared for all three kinds, and written is what GetLink must
// return.
struct OtherLinkCase
{
    const char* what;
    QString text;
    const char* error = nullptr;
    ED2KLinkKind kind = kServer;
    QString address = {};
    uint16_t port = 0;
    QString defaultName = {};
    QString written = {};
};

// Adds nothing to its base, as these links carry no expiry date and need no frozen clock. It
// exists because a parameterised fixture is tied to one row type.
class ED2KOtherLinkTest : public ::testing::TestWithParam<OtherLinkCase>
{
};

TEST_P(ED2KOtherLinkTest, ParsesOrRejects)
{
    const OtherLinkCase& c = GetParam();
    std::unique_ptr<CED2KLink> link;
    try
    {
        link = CED2KLink::ParseLink(c.text);
    }
    catch (const QString& text)
    {
        // A text thrown for a row without an expected error fails here and shows what was thrown.
        ASSERT_NE(c.error, nullptr) << c.what << ": " << text.toStdString();
        EXPECT_EQ(text, QString::fromUtf8(c.error)) << c.what;
        return;
    }
    // Reached only if nothing was thrown, so a row that expects an error fails at this point.
    ASSERT_EQ(c.error, nullptr) << c.what;
    EXPECT_EQ(link->GetKind(), c.kind) << c.what;
    EXPECT_EQ(link->GetFileLink(), nullptr);
    EXPECT_EQ(link->GetLink(), c.written) << c.what;
    // The accessor that fits the kind must return an object before its address can be read.
    switch (c.kind)
    {
    case kServer:
        ASSERT_NE(link->GetServerLink(), nullptr);
        EXPECT_EQ(link->GetServerLink()->GetAddress(), c.address);
        EXPECT_EQ(link->GetServerLink()->GetPort(), c.port);
        EXPECT_EQ(link->GetServerLink()->GetDefaultName(), c.defaultName);
        break;
    case kServerList:
        ASSERT_NE(link->GetServerListLink(), nullptr);
        EXPECT_EQ(link->GetServerListLink()->GetAddress(), c.address);
        break;
    case kNodesList:
        ASSERT_NE(link->GetNodesListLink(), nullptr);
        EXPECT_EQ(link->GetNodesListLink()->GetAddress(), c.address);
        break;
    // File links have their own table, so a row of this kind is a mistake in the table.
    case kFile:
        FAIL();
    }
}

// The port is read as a number, but the default name keeps it as typed: 04661 gives port 4661, the
// name "Server host.example:04661" and a written link with 4661. Text that is no number becomes
// port 0 and still parses, whereas 70000 does not fit in 16 bits and throws. An empty field makes
// the whole link invalid, as it does for files, and a prefix in capitals is written back in lower
// case.
INSTANTIATE_TEST_SUITE_P(
    Links, ED2KOtherLinkTest,
    ::testing::Values(OtherLinkCase{"server", u"ed2k://|server|1.2.3.4|4661|/"_s, nullptr, kServer, u"1.2.3.4"_s, 4661,
                                    u"Server 1.2.3.4:4661"_s, u"ed2k://|server|1.2.3.4|4661|/"_s},
                      OtherLinkCase{"server port as written", u"ed2k://|server|host.example|04661|/"_s, nullptr,
                                    kServer, u"host.example"_s, 4661, u"Server host.example:04661"_s,
                                    u"ed2k://|server|host.example|4661|/"_s},
                      OtherLinkCase{"server port not a number", u"ed2k://|server|h|abc|/"_s, nullptr, kServer, u"h"_s,
                                    0, u"Server h:abc"_s, u"ed2k://|server|h|0|/"_s},
                      OtherLinkCase{"server port 70000", u"ed2k://|server|h|70000|/"_s, "bad port number"},
                      OtherLinkCase{"server without port", u"ed2k://|server|h||/"_s, NOT_A_LINK},
                      OtherLinkCase{"server without closing slash", u"ed2k://|server|h|1|"_s, NOT_A_LINK},
                      OtherLinkCase{"server list",
                                    u"ed2k://|serverlist|http://x.example/server.met|/"_s,
                                    nullptr,
                                    kServerList,
                                    u"http://x.example/server.met"_s,
                                    0,
                                    {},
                                    u"ed2k://|serverlist|http://x.example/server.met|/"_s},
                      OtherLinkCase{"nodes list",
                                    u"ED2K://|nodeslist|http://x.example/nodes.dat|/"_s,
                                    nullptr,
                                    kNodesList,
                                    u"http://x.example/nodes.dat"_s,
                                    0,
                                    {},
                                    u"ed2k://|nodeslist|http://x.example/nodes.dat|/"_s},
                      OtherLinkCase{"server list without address", u"ed2k://|serverlist||/"_s, NOT_A_LINK},
                      OtherLinkCase{"unknown kind", u"ed2k://|search|x|/"_s, NOT_A_LINK},
                      OtherLinkCase{"empty text", {}, NOT_A_LINK}), ByCaseDescription());
} // namespace
