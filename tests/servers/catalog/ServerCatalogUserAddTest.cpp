/*
 * Covers what happens when a user adds a server by hand or puts one on the static list. Each test
 * runs a catalog on its own temporary folder and compares the returned result, the server record
 * and the captured log with one another. The static list tests also read staticservers.dat back
 * byte by byte. Preferences are global, so the fixture resets them, and the log is cleared
 * wherever an earlier step could decide a later log check.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestServices.h"
#include "core/settings/PreferenceStore.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
class ServerCatalogUserAdd : public ::testing::Test
{
protected:
    // Runs once the members below exist, and keeps a ManualHighPrio set by one test from reaching
    // the next.
    ServerCatalogUserAdd() { CPreferenceStore::SetDefaults(); }

    QString PathOf(const char* name) const { return QDir(folder.path()).filePath(QString::fromLatin1(name)); }

    // Builds the expected file content by hand: the mark FF FE, then each UTF-16 unit with its low
    // byte first, so '8' becomes 38 00.
    static QByteArray Utf16WithMark(const QString& text)
    {
        QByteArray bytes("\xFF\xFE", 2);
        for (QChar c : text)
            bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        return bytes;
    }

    QTemporaryDir folder;
    CTestServices services;
    CLogCapture log;
};

TEST_F(ServerCatalogUserAdd, NewServersAreNamedLoggedAndPrioritised)
{
    CServerCatalog catalog(folder.path());
    EXPECT_EQ(catalog.AddServerByUser(4661, u"80.1.2.3"_s, u"First"_s), CServerCatalog::EUserAdd::Added);
    EXPECT_TRUE(log.Contains(u"Server added: First"_s));
    EXPECT_EQ(catalog.AddServerByUser(4242, u"81.4.5.6"_s, QString()), CServerCatalog::EUserAdd::Added);
    EXPECT_EQ(catalog.GetServerAt(1)->GetListName(), u"81.4.5.6");
    EXPECT_EQ(catalog.GetServerAt(1)->GetPreference(), SRV_PR_NORMAL);

    // Set between two additions: the server before it was checked as normal, the one after it must
    // come out high.
    thePrefs.SetValue(EPref::ManualHighPrio, 1);
    EXPECT_EQ(catalog.AddServerByUser(4661, u"82.7.8.9"_s, u"High"_s), CServerCatalog::EUserAdd::Added);
    EXPECT_EQ(catalog.GetServerAt(2)->GetPreference(), SRV_PR_HIGH);

    // The additions above logged "Server added" too, which would fail the last check of this test.
    log.Clear();
    EXPECT_EQ(catalog.AddServerByUser(4661, u"192.168.1.1"_s, u"LAN"_s), CServerCatalog::EUserAdd::Refused);
    EXPECT_EQ(catalog.GetServerCount(), 3u);
    EXPECT_FALSE(log.Contains(u"Server added"_s));
}

// A pasted link names no server and a link's own name starts with "Server": only a name the user typed renames.
TEST_F(ServerCatalogUserAdd, AListedServerTakesOnlyAGivenName)
{
    struct SCase
    {
        QString name;
        QString expected;
    };
    const SCase cases[] = {
        {QString(), u"Kept"_s},
        {u"Server 80.1.2.3:4661"_s, u"Kept"_s},
        {u"server lower case"_s, u"Kept"_s},
        {u"Renamed"_s, u"Renamed"_s},
    };
    for (const SCase& c : cases)
    {
        // A new catalog for each case, so that a rename in one case cannot show up in the next.
        CServerCatalog catalog(folder.path());
        ASSERT_EQ(catalog.AddServerByUser(4661, u"80.1.2.3"_s, u"Kept"_s), CServerCatalog::EUserAdd::Added);
        // Any count but 0 would do: the 0 expected below then proves that adding a listed server
        // again resets it.
        catalog.GetServerAt(0)->SetFailedCount(3);
        EXPECT_EQ(catalog.AddServerByUser(4661, u"80.1.2.3"_s, c.name), CServerCatalog::EUserAdd::AlreadyListed);
        EXPECT_EQ(catalog.GetServerCount(), 1u);
        EXPECT_EQ(catalog.GetServerAt(0)->GetListName(), c.expected) << c.name.toStdString();
        EXPECT_EQ(catalog.GetServerAt(0)->GetFailedCount(), 0u);
    }
}

TEST_F(ServerCatalogUserAdd, StaticListIsWrittenBeforeItIsLogged)
{
    CServerCatalog catalog(folder.path());
    catalog.AddServerByUser(4661, u"80.1.2.3"_s, u"Keep me"_s);
    catalog.AddServerByUser(4662, u"81.4.5.6"_s, u"Other"_s);
    CServer* server = catalog.GetServerAt(0);
    log.Clear();
    ASSERT_TRUE(catalog.AddToStaticList(server));
    EXPECT_TRUE(server->IsStaticMember());
    // Only the static server is written, not "Other". Hex makes the mark and the zero bytes
    // visible when the comparison fails.
    EXPECT_EQ(ReadFile(PathOf("staticservers.dat")).toHex(), Utf16WithMark(u"80.1.2.3:4661,0,Keep me\r\n"_s).toHex());
    EXPECT_EQ(log.lines, QStringList{u"'80.1.2.3:4661,Keep me' Added to static list"_s});

    EXPECT_TRUE(catalog.RemoveFromStaticList(catalog.GetServerAt(1))) << "not static: nothing to write";
    ASSERT_TRUE(catalog.RemoveFromStaticList(server));
    EXPECT_FALSE(server->IsStaticMember());
    // Taking out the last static server leaves a file with just the mark; the file itself is not
    // deleted.
    EXPECT_EQ(ReadFile(PathOf("staticservers.dat")).toHex(), QByteArray("fffe"));
}

TEST_F(ServerCatalogUserAdd, FailedStaticWriteIsReportedNotLoggedAsDone)
{
    CServerCatalog catalog(folder.path());
    catalog.AddServerByUser(4661, u"80.1.2.3"_s, u"Keep me"_s);
    // A folder in the file's place: the new list can never be renamed there.
    ASSERT_TRUE(QDir(folder.path()).mkpath(u"staticservers.dat/occupied"_s));
    log.Clear();
    // False tells of the failed write only: the record is still marked static afterwards.
    EXPECT_FALSE(catalog.AddToStaticList(catalog.GetServerAt(0)));
    EXPECT_TRUE(catalog.GetServerAt(0)->IsStaticMember()) << "the mark stays in memory";
    EXPECT_FALSE(log.Contains(u"Added to static list"_s));
    EXPECT_TRUE(log.Contains(u"'80.1.2.3:4661,Keep me' Failed to write the static server list"_s)) << log.lines.join('\n').toStdString();
    EXPECT_FALSE(catalog.AddToStaticList(nullptr));
}
} // namespace
