/*
 * Runs the server catalog on a temporary folder with hand-built server.met bytes and text lists,
 * and checks what it lists, logs and writes back. Records enter either as file entries or as
 * CServer objects; a successful add takes the object over, so the tests use their raw pointers
 * only while the record is listed. The fixture resets the preferences and provides the services,
 * while the test itself makes the catalog. Init matters for saving: once it has run, the timed
 * save and the destructor write server.met, and before it they leave the file alone.
 */
#include "LogCapture.h"
#include "TestServices.h"
#include "ServerMetBytes.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "core/registry/ServiceRegistry.h"
#include "core/ipfilter/IPFilter.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ServerMetBytes;
using namespace Qt::StringLiterals;

namespace
{
constexpr uint32_t PUBLIC_A = Address(80, 1, 2, 3);
constexpr uint32_t PUBLIC_B = Address(81, 4, 5, 6);
constexpr uint32_t PUBLIC_C = Address(82, 7, 8, 9);

class ServerCatalogTest : public ::testing::Test
{
protected:
    // Tests change shared preferences, for example FilterBadIPs to 0 or DeadServerRetry to 2; the
    // reset keeps such a value from reaching the next test.
    ServerCatalogTest() { CPreferenceStore::SetDefaults(); }

    QString PathOf(const char* name) const { return QDir(folder.path()).filePath(QString::fromLatin1(name)); }

    // A record joins through the list's add at the tail; the test fails when it is refused.
    CServer* Add(CServerCatalog& catalog, uint32_t ip, uint16_t port, const char* name = "")
    {
        auto server = std::make_unique<CServer>(ServerMet_Struct{ip, port, 0});
        server->SetListName(QString::fromLatin1(name));
        // Taken before the add, because a successful add empties the unique_ptr. The pointer
        // returned is good only if the add succeeded, since a refused record is destroyed with the
        // local variable.
        CServer* record = server.get();
        EXPECT_TRUE(catalog.AddServerToList(server, false)) << name;
        return record;
    }

    QStringList Names(const CServerCatalog& catalog) const
    {
        // Reads by index, so the names come in list order; tests of the order compare them
        // directly, and others sort them first.
        QStringList names;
        for (size_t i = 0; i < catalog.GetServerCount(); ++i)
            names.append(catalog.GetServerAt(i)->GetListName());
        return names;
    }

    QTemporaryDir folder;
    CTestServices services;
};

// The first entry uses every field that has a tag, the second is known by its host name only.
QByteArray FullEntry()
{
    // The number tags come in mixed widths, U8 for 0x0D and U16 for 0x0E and "files", to show that
    // reading accepts them. Tag 0x93 is there to be dropped: ExpectedSave does not have it.
    return Entry(PUBLIC_A, 4661,
                 {StrTag(0x01, "Alpha"), StrTag(0x0B, "first server"), IdTag(9, 0x0D, U8(2)), IdTag(8, 0x0E, U16(1)),
                  NamedTag(3, "users", U32(1200)), NamedTag(8, "files", U16(30000)), IntTag(0x0C, 80),
                  IntTag(0x90, 1700000000), IntTag(0x87, 5000), IntTag(0x88, 2000), IntTag(0x89, 4000),
                  StrTag(0x91, "17.15"), IntTag(0x92, 0x73B), IntTag(0x94, 300), IntTag(0x95, 0xA1B2C3D4),
                  IntTag(0x96, PUBLIC_C), IntTag(0x97, 4662), IntTag(0x98, 4673), StrTag(0x93, "ignored")});
}

QByteArray NamedEntry()
{
    // The IP is 0, so the host name in tag 0x85 is the only address. It stands before the name tag
    // here and after it in ExpectedSave, which shows that the writer uses its own order.
    return Entry(0, 4242, {StrTag(0x85, "dyn.example.org"), StrTag(0x01, "Beta")});
}

// What the catalog writes for the two entries: only non-empty values, in the write order of the file format.
QByteArray ExpectedSave()
{
    // Compared with FullEntry, "files" has grown from U16 to U32, 0x0D and 0x0E have become plain
    // IntTag values, and 0x93 is gone. The remaining tags keep their values and order.
    const QByteArray alpha = Entry(
        PUBLIC_A, 4661,
        {StrTag(0x01, "Alpha"), StrTag(0x0B, "first server"), IntTag(0x0D, 2), IntTag(0x0E, 1),
         NamedTag(3, "users", U32(1200)), NamedTag(3, "files", U32(30000)), IntTag(0x0C, 80), IntTag(0x90, 1700000000),
         IntTag(0x87, 5000), IntTag(0x88, 2000), IntTag(0x89, 4000), StrTag(0x91, "17.15"), IntTag(0x92, 0x73B),
         IntTag(0x94, 300), IntTag(0x95, 0xA1B2C3D4), IntTag(0x96, PUBLIC_C), IntTag(0x97, 4662), IntTag(0x98, 4673)});
    const QByteArray beta = Entry(0, 4242, {StrTag(0x01, "Beta"), StrTag(0x85, "dyn.example.org")});
    // Alpha must come first, so the test puts the loaded list in this order before it saves.
    return MetFile(0xE0, 2, {alpha, beta});
}
} // namespace

TEST_F(ServerCatalogTest, ServerMetLoadsAndSavesInTheFileOrder)
{
    WriteFile(PathOf("server.met"), MetFile(0xE0, 2, {FullEntry(), NamedEntry()}));
    CLogCapture log;
    {
        // The inner scope ends the catalog's life before the last comparison, so that the save in
        // its destructor is checked as well.
        CServerCatalog catalog(folder.path());
        ASSERT_TRUE(catalog.Init());
        EXPECT_TRUE(log.Contains(u"2 servers in server.met found"_s));
        ASSERT_EQ(catalog.GetServerCount(), 2u);
        const CServer* named = catalog.FindServerByAddress(QStringLiteral("dyn.example.org"), 4242);
        ASSERT_NE(named, nullptr);
        // Loading alone resolves nothing: a record known by its host name keeps IP 0 until someone
        // sets it.
        EXPECT_EQ(named->GetIP(), 0u);
        const CServer* alpha = catalog.FindServerByIPPort(PUBLIC_A, 4661);
        ASSERT_NE(alpha, nullptr);
        EXPECT_EQ(alpha->GetUsers(), 1200u);
        EXPECT_EQ(alpha->GetFiles(), 30000u);
        // The saved order is the list order; the list's random placement decides it, so it is fixed here.
        if (catalog.GetServerAt(0) != alpha)
            catalog.MoveServerToEnd(named);
        // Resolved while connecting, a server known by name is still written by its name alone.
        catalog.FindServerByAddress(QStringLiteral("dyn.example.org"), 4242)->SetIP(PUBLIC_C);
        // Beta has an IP by now, yet ExpectedSave still has 0 in its entry. Writing the resolved
        // address would tie a server with a changing address to the one it had at the time.
        ASSERT_TRUE(catalog.SaveServermetToFile());
        EXPECT_EQ(ReadFile(PathOf("server.met")).toHex(), ExpectedSave().toHex());
        EXPECT_EQ(ReadFile(PathOf("server_met.old")).toHex(), MetFile(0xE0, 2, {FullEntry(), NamedEntry()}).toHex())
            << "the list before the save stays as the old copy";
    }
    // The destructor saved once more: the same list again.
    EXPECT_EQ(ReadFile(PathOf("server.met")).toHex(), ExpectedSave().toHex());
    const QStringList leftovers = QDir(folder.path()).entryList({u"*.tmp"_s}, QDir::Files);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(u' ').toStdString();
}

TEST_F(ServerCatalogTest, OldVersionByteLoadsAndTheDefaultNameIsTheAddress)
{
    // The version byte 0x0E is accepted as well as 0xE0, while 0x55 is refused in the table of bad
    // files below. The entry has no tags, so its list name falls back to the dotted address.
    WriteFile(PathOf("server.met"), MetFile(0x0E, 1, {Entry(PUBLIC_B, 4242, {})}));
    CServerCatalog catalog(folder.path());
    ASSERT_TRUE(catalog.AddServerMetToList(PathOf("server.met"), false));
    EXPECT_EQ(catalog.GetServerMetVersion(), 0x0E);
    EXPECT_EQ(Names(catalog), QStringList{u"81.4.5.6"_s});
}

// One missing or damaged list and what loading it must do. A list can be damaged and still count
// as opened: then AddServerMetToList returns true, and the entries read before the damage are
// added to those already listed.
struct SBadMetCase
{
    const char* name;
    QByteArray bytes; // empty: no file at all
    bool opened;
    const char* logText;
    // Must be written in sorted order, because the test sorts only the names it gets from the
    // catalog.
    QStringList namesAfter; // the catalog after loading it without merge, sorted
    // Looked at only when opened is true. It stays 0 for TagCountLargerThanTheFile, whose single
    // entry cannot be read to its end.
    int entriesRead = 0;    // what the opened file held before its damage
};

class ServerCatalogBadMet : public ServerCatalogTest, public ::testing::WithParamInterface<SBadMetCase>
{
};

TEST_P(ServerCatalogBadMet, TheCatalogKeepsWhatItHad)
{
    const SBadMetCase& c = GetParam();
    CServerCatalog catalog(folder.path());
    Add(catalog, PUBLIC_A, 4661, "Kept A");
    Add(catalog, PUBLIC_B, 4661, "Kept B");
    // A and B are on disk before the bad list is read, so the second save below has something to
    // lose.
    ASSERT_TRUE(catalog.SaveServermetToFile());

    const QString bad = PathOf("other.met");
    if (!c.bytes.isEmpty())
        WriteFile(bad, c.bytes);
    CLogCapture log;
    // Without merge a complete list replaces the catalog, as CompleteListReplacesTheCatalog shows.
    // This call asks for the same with a bad list, and A and B must survive it.
    EXPECT_EQ(catalog.AddServerMetToList(bad, false), c.opened);
    EXPECT_TRUE(log.Contains(QString::fromUtf8(c.logText))) << log.lines.join(u'\n').toStdString();
    // The count told is the count read, not the count the header claims.
    if (c.opened)
    {
        EXPECT_TRUE(log.Contains(QStringLiteral("%1 servers in server.met found").arg(c.entriesRead)))
            << log.lines.join(u'\n').toStdString();
    }
    // Entries of a server.met join at a random end of the list.
    QStringList names = Names(catalog);
    names.sort();
    EXPECT_EQ(names, c.namesAfter);

    // Nothing that was listed before is written away by the next save.
    ASSERT_TRUE(catalog.SaveServermetToFile());
    // A second catalog reads the file back, so the check covers what is on disk and not just what
    // the first catalog holds in memory.
    CServerCatalog reloaded(folder.path());
    ASSERT_TRUE(reloaded.AddServerMetToList(PathOf("server.met"), false));
    for (const uint32_t kept : {PUBLIC_A, PUBLIC_B})
        EXPECT_NE(reloaded.FindServerByIPPort(kept, 4661), nullptr) << IPToString(kept).toStdString();
}

// HeaderCut has the version byte and two of the four count bytes, so it is not opened. In EntryCut
// the second entry has 10 bytes (address 4, port 2, tag count 4); chopping 3 cuts into its tag
// count, and only "New" is read. CountLargerThanTheFile claims 0xFFFFFFFF entries but holds one,
// so reading must stop at the end of the data and not trust the count. TagCountLargerThanTheFile
// promises 1,000,000 tags after address and port and has none, so even that entry is not added.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerCatalogBadMet,
    ::testing::Values(
        SBadMetCase{"Missing", {}, false, "Failed to load server.met!", {u"Kept A"_s, u"Kept B"_s}},
        SBadMetCase{"WrongVersion",
                    MetFile(0x55, 1, {Entry(PUBLIC_C, 4661, {StrTag(0x01, "New")})}),
                    false,
                    "Invalid version tag in server.met (0x55)!",
                    {u"Kept A"_s, u"Kept B"_s}},
        SBadMetCase{"HeaderCut",
                    Bytes({0xE0, 0x01, 0x00}),
                    false,
                    "Error: the file server.met is corrupted, unable to load server list",
                    {u"Kept A"_s, u"Kept B"_s}},
        // A damaged list adds what it held before the damage and takes nothing away.
        SBadMetCase{"EntryCut",
                    MetFile(0xE0, 2, {Entry(PUBLIC_C, 4661, {StrTag(0x01, "New")}), Entry(PUBLIC_B, 7, {})}).chopped(3),
                    true,
                    "Error: the file server.met is corrupted, unable to load server list",
                    {u"Kept A"_s, u"Kept B"_s, u"New"_s},
                    1},
        SBadMetCase{"CountLargerThanTheFile",
                    MetFile(0xE0, 0xFFFFFFFF, {Entry(PUBLIC_C, 4661, {StrTag(0x01, "New")})}),
                    true,
                    "Error: the file server.met is corrupted, unable to load server list",
                    {u"Kept A"_s, u"Kept B"_s, u"New"_s},
                    1},
        SBadMetCase{"TagCountLargerThanTheFile",
                    MetFile(0xE0, 1, {Entry(PUBLIC_C, 4661, {}).left(6) + U32(1000000)}),
                    true,
                    "Error: the file server.met is corrupted, unable to load server list",
                    {u"Kept A"_s, u"Kept B"_s}}),
    ByCaseName());

TEST_F(ServerCatalogTest, CompleteListReplacesTheCatalog)
{
    CServerCatalog catalog(folder.path());
    Add(catalog, PUBLIC_A, 4661, "Old");
    WriteFile(PathOf("new.met"), MetFile(0xE0, 1, {Entry(PUBLIC_C, 4661, {StrTag(0x01, "New")})}));
    ASSERT_TRUE(catalog.AddServerMetToList(PathOf("new.met"), false));
    EXPECT_EQ(Names(catalog), QStringList{u"New"_s});
    // The record that the new list pushed out counts as deleted, just like one removed by hand.
    EXPECT_EQ(catalog.GetDeletedServerCount(), 1u);
}

TEST_F(ServerCatalogTest, LongNamesAndEmptyListsRoundTrip)
{
    // 65535 is the largest length that 16 bits can hold. The name has to pass through loading and
    // saving without being cut or wrapping round to a short length.
    const QByteArray longName(65535, 'n');
    WriteFile(PathOf("server.met"), MetFile(0xE0, 1, {Entry(PUBLIC_C, 4661, {StrTag(0x01, longName)})}));
    CServerCatalog catalog(folder.path());
    ASSERT_TRUE(catalog.AddServerMetToList(PathOf("server.met"), false));
    ASSERT_EQ(catalog.GetServerCount(), 1u);
    EXPECT_EQ(catalog.GetServerAt(0)->GetListName().size(), 65535);
    ASSERT_TRUE(catalog.SaveServermetToFile());
    EXPECT_EQ(ReadFile(PathOf("server.met")), MetFile(0xE0, 1, {Entry(PUBLIC_C, 4661, {StrTag(0x01, longName)})}));

    // An empty catalog is still written, as a valid file with a count of 0. If the save were
    // skipped, the removed server would return with the next load.
    catalog.RemoveAllServers();
    ASSERT_TRUE(catalog.SaveServermetToFile());
    EXPECT_EQ(ReadFile(PathOf("server.met")), MetFile(0xE0, 0, {}));
}

TEST_F(ServerCatalogTest, MergeRenamesKnownServersAndKeepsTheirPriority)
{
    CServerCatalog catalog(folder.path());
    CServer* known = Add(catalog, PUBLIC_A, 4661, "Old name");
    known->SetDescription(QStringLiteral("old description"));
    // High here and low in the file, so the check after the merge shows which of the two wins.
    known->SetPreference(SRV_PR_HIGH);
    known->SetFailedCount(4);
    WriteFile(PathOf("merge.met"),
              MetFile(0xE0, 2,
                      {Entry(PUBLIC_A, 4661,
                             {StrTag(0x01, "New name"), StrTag(0x0B, "new description"), IntTag(0x0E, SRV_PR_LOW)}),
                       Entry(Address(10, 0, 0, 1), 4661, {StrTag(0x01, "LAN")})}));
    CLogCapture log;
    ASSERT_TRUE(catalog.AddServerMetToList(PathOf("merge.met"), true));
    // Neither entry adds a record: the first matches a listed server and only updates it, the
    // second has a LAN address and is refused under the default preferences. Both are counted as
    // not added.
    EXPECT_TRUE(log.Contains(u"0 servers added, 2 not added (already listed/invalid)"_s));
    ASSERT_EQ(catalog.GetServerCount(), 1u);
    // The record is updated in place, so the pointer from before the merge shows the new name and
    // description.
    EXPECT_EQ(known->GetListName(), u"New name");
    EXPECT_EQ(known->GetDescription(), u"new description");
    EXPECT_EQ(known->GetPreference(), SRV_PR_HIGH);
    EXPECT_EQ(known->GetFailedCount(), 0u) << "a server offered again is alive";
}

TEST_F(ServerCatalogTest, MergedServersHaveNormalPriority)
{
    CServerCatalog catalog(folder.path());
    WriteFile(PathOf("merge.met"), MetFile(0xE0, 1, {Entry(PUBLIC_B, 4661, {IntTag(0x0E, SRV_PR_HIGH)})}));
    CLogCapture log;
    ASSERT_TRUE(catalog.AddServerMetToList(PathOf("merge.met"), true));
    EXPECT_TRUE(log.Contains(u"1 servers added, 0 not added (already listed/invalid)"_s));
    ASSERT_EQ(catalog.GetServerCount(), 1u);
    // The tag asks for high, but a merged newcomer starts at normal. A load without merge does
    // keep the tag: the first test reads 1 from 0x0E and saves 1 again.
    EXPECT_EQ(catalog.GetServerAt(0)->GetPreference(), SRV_PR_NORMAL);
}

TEST_F(ServerCatalogTest, AdmissionRefusesBadAndFilteredAddresses)
{
    thePrefs.SetValue(EPref::Verbose, 1);
    thePrefs.SetValue(EPref::LogFilteredIPs, 1);
    thePrefs.SetValue(EPref::FilterServersByIP, 1);
    // The catalog reaches the filter through theApp, so the service and its range must be in place
    // before the first AddServer call.
    services.Make(&CServiceRegistry::ipfilter, folder.path());
    // 82.7.8.0 - 82.7.8.255 in host order.
    theApp.ipfilter->AddIPRange(0x52070800, 0x520708FF, 0, "blocked range");
    CServerCatalog catalog(folder.path());

    struct SCase
    {
        uint32_t ip;
        uint16_t port;
        const char* reason;
    };
    const SCase refused[] = {
        {Address(192, 168, 1, 5), 4661, "Invalid IP or LAN address."},
        {Address(10, 1, 1, 1), 4661, "Invalid IP or LAN address."},
        {Address(127, 0, 0, 1), 4661, "Invalid IP or LAN address."},
        {Address(224, 0, 0, 1), 4661, "Invalid IP or LAN address."},
        {PUBLIC_A, 0, "Invalid IP or LAN address."},
        {PUBLIC_C, 4661, "IP filter (blocked range)"},
    };
    for (const SCase& c : refused)
    {
        // A new capture for each case, so that a line logged for an earlier address cannot satisfy
        // this one.
        CLogCapture log;
        auto server = std::make_unique<CServer>(ServerMet_Struct{c.ip, c.port, 0});
        server->SetListName(QStringLiteral("Bad"));
        EXPECT_FALSE(catalog.AddServer(server, true));
        ASSERT_NE(server, nullptr) << "a refused record stays with its caller";
        const QString expected = u"IPFilter(AddServer): Filtered server \"Bad\" (IP=%1) - %2"_s.arg(
            IPToString(c.ip), QString::fromLatin1(c.reason));
        EXPECT_TRUE(log.Contains(expected)) << expected.toStdString() << "\n" << log.lines.join(u'\n').toStdString();
    }
    EXPECT_EQ(catalog.GetServerCount(), 0u);

    // With the LAN filter off a LAN server is good; a host-name server always is.
    thePrefs.SetValue(EPref::FilterBadIPs, 0);
    // The same address and port as in the first refused case, so the changed preference alone
    // makes the difference.
    auto lan = std::make_unique<CServer>(ServerMet_Struct{Address(192, 168, 1, 5), 4661, 0});
    EXPECT_TRUE(catalog.AddServer(lan, true));
    EXPECT_EQ(lan, nullptr);
    auto named = std::make_unique<CServer>(4661, QStringLiteral("name.example.org"));
    EXPECT_TRUE(catalog.AddServer(named, false));
    EXPECT_EQ(catalog.GetServerAt(0)->GetAddress(), u"name.example.org") << "not at the tail: at the head";
    services.Remove(&CServiceRegistry::ipfilter);
}

TEST_F(ServerCatalogTest, DuplicatesAreRefusedAndRevived)
{
    CServerCatalog catalog(folder.path());
    CServer* known = Add(catalog, PUBLIC_A, 4661, "Known");
    // A count above 0 is needed to see the second effect of a duplicate: the add is refused, but
    // the listed server is taken as alive and its count goes from 3 to 0.
    known->SetFailedCount(3);
    CServer* named = catalog.GetServerAt(0);
    ASSERT_EQ(named, known);

    auto sameAddress = std::make_unique<CServer>(4661, QStringLiteral("80.1.2.3"));
    EXPECT_FALSE(catalog.AddServer(sameAddress, true));
    EXPECT_EQ(known->GetFailedCount(), 0u);

    // Port 4662 on the same address makes it a different server, so it joins the list.
    auto otherPort = std::make_unique<CServer>(4662, QStringLiteral("80.1.2.3"));
    EXPECT_TRUE(catalog.AddServer(otherPort, true));

    // A named server that resolved to a listed address is found by address and port.
    auto resolved = std::make_unique<CServer>(4661, QStringLiteral("host.example.org"));
    resolved->SetIP(PUBLIC_A);
    // Raised again, because the first duplicate already cleared it and the reset could not be seen
    // otherwise.
    known->SetFailedCount(2);
    EXPECT_FALSE(catalog.AddServer(resolved, true));
    EXPECT_EQ(known->GetFailedCount(), 0u);
    // Known and the one on port 4662; both refused records stayed out.
    EXPECT_EQ(catalog.GetServerCount(), 2u);
}

TEST_F(ServerCatalogTest, RemovingDuplicates)
{
    CServerCatalog catalog(folder.path());
    CServer* first = Add(catalog, PUBLIC_A, 4661, "first");
    // Listed by host name with no IP yet, so it can stand next to "first" until it is resolved to
    // the same address below.
    auto byName = std::make_unique<CServer>(4661, QStringLiteral("Host.Example.org"));
    CServer* named = byName.get();
    ASSERT_TRUE(catalog.AddServerToList(byName, false));
    CServer* other = Add(catalog, PUBLIC_B, 4661, "other");

    // The same IP and port under another record: the resolved name.
    named->SetIP(PUBLIC_A);
    catalog.RemoveDuplicatesByIP(named);
    // The record passed in is the one that stays: "first" goes although it was listed earlier. The
    // empty name is that of the host-name server, which was given no list name.
    EXPECT_EQ(Names(catalog), (QStringList{u""_s, u"other"_s}));
    EXPECT_EQ(catalog.GetDeletedServerCount(), 1u);
    (void)first;

    // AddServer compares the address text exactly, so "host.example.ORG" gets in beside
    // "Host.Example.org". RemoveDuplicatesByAddress ignores case and takes it out again, which
    // brings the count from 3 back to 2.
    auto sameName = std::make_unique<CServer>(4661, QStringLiteral("host.example.ORG"));
    ASSERT_TRUE(catalog.AddServer(sameName, true)) << "the exact address text differs";
    catalog.RemoveDuplicatesByAddress(named);
    EXPECT_EQ(catalog.GetServerCount(), 2u);
    EXPECT_EQ(catalog.GetServerAt(0), named);
    EXPECT_EQ(catalog.GetServerAt(1), other);
}

TEST_F(ServerCatalogTest, StaticServersAreReadInBothEncodings)
{
    // Four of these nine lines give a server. Both ':' and ',' may stand before the port. A
    // missing priority and the digit 7 both end as priority 1, while 0 and 2 are kept. The name is
    // the whole rest of the line, so "Named, with comma" is not split. The two comments, the short
    // line, the line without a separator and the one with no comma after its port are skipped.
    const QString lines = QStringLiteral("# comment line\r\n"
                                         "/also a comment\r\n"
                                         "ab\r\n"
                                         "80.1.2.3:4661,0,Zero priority\r\n"
                                         "81.4.5.6,4242,No priority digit\r\n"
                                         "82.7.8.9:4000,7,Priority seven\r\n"
                                         "dyn.example.org:5000,2,Named, with comma\r\n"
                                         "83.1.1.1 no separator\r\n"
                                         "84.1.1.1:4661 no port end\r\n");
    // FF FE marks UTF-16 with the low byte first, so the loop below appends the low byte of a
    // character before the high one: U+00E9 becomes E9 00.
    QByteArray utf16("\xFF\xFE", 2);
    // This line is only in the UTF-16 text, hence five servers in that pass and four in the other.
    const QString withAccent = lines + QStringLiteral("85.1.1.1:4661,1,Caf\u00e9\r\n");
    for (QChar c : withAccent)
        utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));

    for (const QByteArray& bytes : {utf16, lines.toLatin1()})
    {
        CServerCatalog catalog(folder.path());
        WriteFile(PathOf("staticservers.dat"), bytes);
        catalog.AddServersFromTextFile(PathOf("staticservers.dat"));
        struct SExpected
        {
            const char* address;
            uint16_t port;
            uint32_t priority;
            const char* name;
        };
        const SExpected expected[] = {
            {"80.1.2.3", 4661, 0, "Zero priority"},
            {"81.4.5.6", 4242, 1, "No priority digit"},
            {"82.7.8.9", 4000, 1, "Priority seven"},
            {"dyn.example.org", 5000, 2, "Named, with comma"},
        };
        // The loop needs four records, because GetServerAt throws for an index past the end. The
        // exact count differs by encoding and is checked after the loop.
        ASSERT_GE(catalog.GetServerCount(), 4u);
        for (size_t i = 0; i < 4; ++i)
        {
            const CServer* server = catalog.GetServerAt(i);
            EXPECT_EQ(server->GetAddress(), QString::fromLatin1(expected[i].address));
            EXPECT_EQ(server->GetPort(), expected[i].port);
            EXPECT_EQ(server->GetPreference(), expected[i].priority) << expected[i].name;
            EXPECT_EQ(server->GetListName(), QString::fromLatin1(expected[i].name));
            EXPECT_TRUE(server->IsStaticMember());
        }
        if (bytes == utf16)
        {
            ASSERT_EQ(catalog.GetServerCount(), 5u);
            EXPECT_EQ(catalog.GetServerAt(4)->GetListName(), QStringLiteral("Caf\u00e9"));
        }
        else
            EXPECT_EQ(catalog.GetServerCount(), 4u);
        catalog.RemoveAllServers();
    }
}

TEST_F(ServerCatalogTest, StaticServersAreWrittenAsUtf16AndMarkKnownServers)
{
    CServerCatalog catalog(folder.path());
    CServer* known = Add(catalog, PUBLIC_A, 4661, "Known");
    // Listed but not static, so it must be missing from the file that SaveStaticServers writes.
    Add(catalog, PUBLIC_B, 4661, "Not static");
    WriteFile(PathOf("staticservers.dat"), "80.1.2.3:4661,2,Static now\r\n");
    catalog.AddServersFromTextFile(PathOf("staticservers.dat"));
    // A line that names a listed server adds no second record. It marks the existing one as static
    // and gives it the line's priority and name.
    EXPECT_EQ(catalog.GetServerCount(), 2u);
    EXPECT_TRUE(known->IsStaticMember());
    EXPECT_EQ(known->GetPreference(), SRV_PR_LOW);
    EXPECT_EQ(known->GetListName(), u"Static now");
    auto named = std::make_unique<CServer>(5000, QStringLiteral("dyn.example.org"));
    named->SetIsStaticMember(true);
    named->SetListName(QStringLiteral("Caf\u00e9"));
    ASSERT_TRUE(catalog.AddServer(named, true));

    ASSERT_TRUE(catalog.SaveStaticServers());
    // One line per static server in list order, as address:port,priority,name. The second record
    // never had a priority set and is written with 0. The file read above was plain 8-bit text,
    // yet the save writes UTF-16 with its mark.
    const QString text = u"80.1.2.3:4661,2,Static now\r\ndyn.example.org:5000,0,Caf\u00e9\r\n"_s;
    QByteArray expected("\xFF\xFE", 2);
    for (QChar c : text)
        expected.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    EXPECT_EQ(ReadFile(PathOf("staticservers.dat")).toHex(), expected.toHex());
}

TEST_F(ServerCatalogTest, ConnectionRotationEndsAfterOnePass)
{
    CServerCatalog catalog(folder.path());
    EXPECT_EQ(catalog.GetNextServer(false), nullptr);
    CServer* a = Add(catalog, PUBLIC_A, 4661, "a");
    CServer* b = Add(catalog, PUBLIC_B, 4661, "b");
    CServer* c = Add(catalog, PUBLIC_C, 4661, "c");
    b->SetObfuscationPortTCP(4662);
    b->SetTCPFlags(SRV_TCPFLG_TCPOBFUSCATION);

    // The expected values are the results of successive GetNextServer calls, with nullptr as the
    // end of the pass.
    struct SCase
    {
        uint32_t start;
        bool onlyObfuscated;
        std::vector<CServer*> expected;
    };
    const SCase cases[] = {
        {0, false, {a, b, c, nullptr}}, {2, false, {c, nullptr}},
        {3, false, {a, b, c, nullptr}},                       // a start past the end restarts at 0
        {0, true, {b, nullptr}},        {2, true, {nullptr}}, // no later record supports obfuscation
    };
    for (const SCase& s : cases)
    {
        // Setting the position also begins a new pass. Without it the rotation would stay at the
        // end that the previous case reached.
        catalog.SetServerPosition(s.start);
        for (size_t i = 0; i < s.expected.size(); ++i)
            EXPECT_EQ(catalog.GetNextServer(s.onlyObfuscated), s.expected[i])
                << "start " << s.start << " obfuscated " << s.onlyObfuscated << " step " << i;
        EXPECT_EQ(catalog.GetNextServer(s.onlyObfuscated), nullptr) << "stays at the end";
    }
}

TEST_F(ServerCatalogTest, SearchAndPingRotationsWrap)
{
    CServerCatalog catalog(folder.path());
    // An empty list gives nullptr instead of wrapping for ever.
    EXPECT_EQ(catalog.GetNextSearchServer(), nullptr);
    EXPECT_EQ(catalog.GetNextStatServer(), nullptr);
    CServer* a = Add(catalog, PUBLIC_A, 4661, "a");
    CServer* b = Add(catalog, PUBLIC_B, 4661, "b");
    // Five calls over two records, so the wrap from b to a happens twice. The search rotation
    // would go on with b, yet the first ping call below still starts at a.
    const std::vector<CServer*> expected = {a, b, a, b, a};
    for (CServer* server : expected)
        EXPECT_EQ(catalog.GetNextSearchServer(), server);
    // The ping rotation is independent of the search one.
    EXPECT_EQ(catalog.GetNextStatServer(), a);
    EXPECT_EQ(catalog.GetNextStatServer(), b);
    // The next record in turn would now be b, which is removed before the next call.
    EXPECT_EQ(catalog.GetNextStatServer(), a);
    // A list that shrank under the position starts again at the head.
    catalog.RemoveServer(b);
    EXPECT_EQ(catalog.GetNextStatServer(), a);

    CServer* c = Add(catalog, PUBLIC_C, 4661, "c");
    // Never added to the catalog; it shows what the look-ups do with a record they cannot find.
    const CServer stranger(4661, QStringLiteral("9.9.9.9"));
    // A null or unknown record leads to the head and a listed one to its follower. The last has
    // none, so unlike the two rotations this walk ends with nullptr.
    EXPECT_EQ(catalog.GetSuccessorServer(nullptr), a);
    EXPECT_EQ(catalog.GetSuccessorServer(&stranger), a);
    EXPECT_EQ(catalog.GetSuccessorServer(a), c);
    EXPECT_EQ(catalog.GetSuccessorServer(c), nullptr);
    EXPECT_EQ(catalog.GetPositionOfServer(c), 1);
    // An unknown record gets the last index, here 1, the same result as for c. The return value
    // therefore does not tell whether a record is listed; in an empty list the last index becomes
    // -1.
    EXPECT_EQ(catalog.GetPositionOfServer(&stranger), 1);
    // The list holds a and c, so 2 is the first index past its end, and it throws instead of
    // returning nullptr.
    EXPECT_THROW(catalog.GetServerAt(2), std::invalid_argument);
    catalog.RemoveAllServers();
    EXPECT_EQ(catalog.GetPositionOfServer(&stranger), -1);
    EXPECT_EQ(catalog.GetSuccessorServer(nullptr), nullptr);
}

TEST_F(ServerCatalogTest, PriorityPassAndLookUps)
{
    CServerCatalog catalog(folder.path());
    // Two records of each priority, mixed, so that the result shows both the grouping and the
    // order within a group.
    const uint32_t priorities[] = {SRV_PR_LOW, SRV_PR_HIGH, SRV_PR_NORMAL, SRV_PR_LOW, SRV_PR_HIGH, SRV_PR_NORMAL};
    const char* names[] = {"low1", "high1", "normal1", "low2", "high2", "normal2"};
    for (int i = 0; i < 6; ++i)
        Add(catalog, Address(80, 0, 0, uint8_t(i + 1)), 4661, names[i])->SetPreference(priorities[i]);
    catalog.MoveServersByPriority();
    // High servers move to the head one after the other, so high2, met later, ends up before
    // high1. Normal and low servers keep their order within their group.
    EXPECT_EQ(Names(catalog), (QStringList{u"high2"_s, u"high1"_s, u"normal1"_s, u"normal2"_s, u"low1"_s, u"low2"_s}));

    CServer* server = catalog.FindServerByIP(Address(80, 0, 0, 3));
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->GetListName(), u"normal1");
    // A server on TCP port 4661 is found under its UDP ports 4665 (4661 + 4) and 4673 (4661 + 12),
    // but not under 4661 itself.
    for (uint16_t udpPort : {uint16_t(4665), uint16_t(4673)})
        EXPECT_EQ(catalog.FindServerByIPUDP(Address(80, 0, 0, 3), udpPort), server) << udpPort;
    EXPECT_EQ(catalog.FindServerByIPUDP(Address(80, 0, 0, 3), 4661), nullptr);
    server->SetObfuscationPortUDP(5555);
    EXPECT_EQ(catalog.FindServerByIPUDP(Address(80, 0, 0, 3), 5555), server);
    EXPECT_EQ(catalog.FindServerByIPUDP(Address(80, 0, 0, 4), 5555), nullptr);
    EXPECT_EQ(catalog.FindServerByAddress(QStringLiteral("80.0.0.3"), 0), server) << "port 0 matches any port";
    EXPECT_EQ(catalog.FindServerByAddress(QStringLiteral("80.0.0.3"), 4662), nullptr);
}

TEST_F(ServerCatalogTest, CountsForTheStatistics)
{
    CServerCatalog catalog(folder.path());
    CServer* a = Add(catalog, PUBLIC_A, 4661, "a");
    CServer* b = Add(catalog, PUBLIC_B, 4661, "b");
    CServer* c = Add(catalog, PUBLIC_C, 4661, "c");
    // a and b work and c has failed once, so the plain totals leave c out: 400,000 + 200,000 =
    // 600,000 users. The figures that include failed servers add its 50 users and 70 files.
    a->SetUserCount(400000);
    a->SetFileCount(40000000);
    a->SetSoftFiles(1001);
    a->SetMaxUsers(800000);
    a->SetLowIDUsers(1000);
    b->SetUserCount(200000);
    b->SetFileCount(10000000);
    b->SetSoftFiles(5000);
    c->SetUserCount(50);
    c->SetFileCount(70);
    c->SetFailedCount(1);
    c->SetMaxUsers(200);

    uint32_t users = 0;
    uint32_t files = 0;
    catalog.GetUserFileTotals(users, files);
    EXPECT_EQ(users, 600000u);
    EXPECT_EQ(files, 50000000u);
    const CServerCatalog::SStatistics stats = catalog.GetStatistics();
    EXPECT_EQ(stats.servers, 3u);
    EXPECT_EQ(stats.failedServers, 1u);
    EXPECT_EQ(stats.users, 600000u);
    EXPECT_EQ(stats.lowIDUsers, 1000u);
    EXPECT_EQ(stats.totalUsers, 600050u);
    EXPECT_EQ(stats.totalFiles, 50000070u);
    // Only servers with a known maximum count here, even failed ones: a and c give 400,050 users
    // of 800,200, just under 50 percent. b has no maximum, so its 200,000 users are left out.
    EXPECT_FLOAT_EQ(stats.occupancy, 100.0f * 400050 / 800200);
    // Servers count only with more than 1000 soft files: a with 1001 and b with 5000 do. In whole
    // numbers 50,000,000 / 600,000 is 83, and adding 50 gives 133.
    EXPECT_EQ(catalog.GetAvgFile(), 50000000u / 600000 + 50);
    // Exactly 1000 is not enough, so b drops out and only the 400,000 users of a remain.
    b->SetSoftFiles(1000);
    EXPECT_EQ(catalog.GetAvgFile(), 0u) << "400,000 users are not more than 500,000";
}

TEST_F(ServerCatalogTest, SavedOnTheSeventeenMinuteTick)
{
    // With the clock frozen, time moves only through Advance, so the limit can be tested to the
    // millisecond.
    CClock::Freeze(1000000, 1700000000);
    CServerCatalog catalog(folder.path());
    Add(catalog, PUBLIC_A, 4661, "a");
    // The interval is already over here, so the missing load is the only thing that can hold the
    // save back.
    CClock::Advance(CServerCatalog::SAVE_INTERVAL_MS + 1);
    catalog.Process();
    EXPECT_FALSE(QFile::exists(PathOf("server.met"))) << "nothing is saved before the start-up load";
    // server.met does not exist yet. Init must still open the way for saves, or a first run would
    // never write its list. The overdue save then happens on the next Process without any further
    // wait.
    catalog.Init();
    catalog.Process();
    ASSERT_TRUE(QFile::exists(PathOf("server.met"))) << "the load ran over a missing file";
    // Removed so that its return is the sign of another save.
    ASSERT_TRUE(QFile::remove(PathOf("server.met")));
    // Exactly one interval after the last save is still too early; the save comes with the extra
    // millisecond below.
    CClock::Advance(CServerCatalog::SAVE_INTERVAL_MS);
    catalog.Process();
    EXPECT_FALSE(QFile::exists(PathOf("server.met")));
    CClock::Advance(1);
    catalog.Process();
    EXPECT_TRUE(QFile::exists(PathOf("server.met")));
}

TEST_F(ServerCatalogTest, ExpiredUdpKeysAreRescheduled)
{
    CClock::Freeze(1000000, 1700000000);
    CServerCatalog catalog(folder.path());
    theApp.SetPublicIP(PUBLIC_C);
    struct SCase
    {
        uint32_t flags;
        bool keyForOtherIP;
        uint32_t lastPingAgo;
        uint32_t lastPingAfter; // relative to now
    };
    // A key made for another address has expired. If the last real ping was 1200 seconds ago, the
    // time is set to 0 and the server is due at once. After only 100 seconds it becomes 1700000000
    // - 100 - 15000 = 1699984900, which delays the ping. The last two rows, a key that still fits
    // and a server without the flag, keep the 77 set below, which marks an untouched record.
    const SCase cases[] = {
        {SRV_UDPFLG_UDPOBFUSCATION, true, 1200, 0},
        {SRV_UDPFLG_UDPOBFUSCATION, true, 100, 1700000000 - 100 - 15000},
        {SRV_UDPFLG_UDPOBFUSCATION, false, 100, 77},
        {0, true, 1200, 77},
    };
    std::vector<CServer*> servers;
    for (uint8_t i = 0; i < 4; ++i)
    {
        CServer* server = Add(catalog, Address(80, 0, 0, uint8_t(i + 1)), 4661);
        server->SetUDPFlags(cases[i].flags);
        if (cases[i].keyForOtherIP)
            theApp.SetPublicIP(PUBLIC_B);
        // The key is bound to the public address in force at this moment. For an expired key the
        // address is therefore PUBLIC_B during this call and goes back to PUBLIC_C right after it.
        server->SetServerKeyUDP(0x1234);
        theApp.SetPublicIP(PUBLIC_C);
        server->SetRealLastPingedTime(1700000000 - cases[i].lastPingAgo);
        server->SetLastPingedTime(77);
        servers.push_back(server);
    }
    CLogCapture log;
    catalog.CheckForExpiredUDPKeys();
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(servers[i]->GetLastPingedTime(), cases[i].lastPingAfter) << i;
    EXPECT_TRUE(log.Contains(u"Possible IP Change - Checking for expired Server UDP-Keys: 3 UDP Keys total, 2 UDP "
                             u"Keys expired, 1 immediate UDP Pings forced, 1 delayed UDP Pings forced"_s));
    // The public address is held by theApp and not by the fixture, so it is cleared for the tests
    // that follow.
    theApp.SetPublicIP(0);
}

TEST_F(ServerCatalogTest, ClosingBeforeTheStartUpLoadKeepsTheList)
{
    const QByteArray list = MetFile(0xE0, 1, {Entry(PUBLIC_A, 4661, {StrTag(0x01, "Kept")})});
    WriteFile(PathOf("server.met"), list);
    {
        // Made and destroyed without Init, so its list is empty. A save in the destructor would
        // replace the user's servers with a file of zero entries.
        CServerCatalog catalog(folder.path());
    }
    EXPECT_EQ(ReadFile(PathOf("server.met")), list);
}

TEST_F(ServerCatalogTest, DeadServersAreRemovedAtOnce)
{
    // A server is dead when its failures reach this limit: with 2, "dead" at 2 goes, "failing" at
    // 1 stays, and "good" has none.
    thePrefs.SetValue(EPref::DeadServerRetry, 2);
    CServerCatalog catalog(folder.path());
    Add(catalog, PUBLIC_A, 4661, "dead")->SetFailedCount(2);
    Add(catalog, PUBLIC_B, 4661, "failing")->SetFailedCount(1);
    Add(catalog, PUBLIC_C, 4661, "good");
    catalog.RemoveDeadServers();
    EXPECT_EQ(Names(catalog), (QStringList{u"failing"_s, u"good"_s}));
}
