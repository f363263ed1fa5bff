/*
 * Starts the whole program on a prepared config folder, or with a link to a list on a small web
 * server, and compares the server.met it leaves with the expected bytes. Both tests build on one
 * shared entry and read the file after Stop, because the list is written at the exit.
 */
#include "integration/OvrixProcess.h"
#include "servers/catalog/ListServer.h"
#include "servers/catalog/ServerMetBytes.h"

#include <gtest/gtest.h>

using namespace ServerMetBytes;

namespace
{
const QByteArray ALPHA = Entry(Address(80, 1, 2, 3), 4661, {StrTag(0x01, "Alpha"), IntTag(0x0C, 80)});
} // namespace

// The catalog loads server.met and staticservers.dat at start and writes the list back at the end.
TEST(ServerCatalogRun, ListsLoadAtStartAndAreSavedAtExit)
{
    COvrixProcess program;
    program.WriteConfigFile(QStringLiteral("server.met"), MetFile(0xE0, 1, {ALPHA}));
    program.WriteConfigFile(QStringLiteral("staticservers.dat"), "dyn.example.org:5000,2,Static one\r\n");
    ASSERT_TRUE(program.Start());
    // Counts the entries of server.met alone, so it says 1 although the static server joins the
    // list too.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("1 servers in server.met found")))
        << program.StandardError().toStdString();
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.Stop(SIGTERM));
    ASSERT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();

    // The static line as a saved entry: IP 0, as only a name is given, the host in tag 0x85 and
    // the priority 2 in tag 0x0E.
    const QByteArray staticEntry =
        Entry(0, 5000, {StrTag(0x01, "Static one"), StrTag(0x85, "dyn.example.org"), IntTag(0x0E, 2)});
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("server.met")).toHex(),
              MetFile(0xE0, 2, {ALPHA, staticEntry}).toHex());
}

// A server-list link given on the command line is fetched and merged once the start-up has ended.
TEST(ServerCatalogRun, ServerListLinkIsMerged)
{
    CListServer web;
    ASSERT_NE(web.port, 0);
    web.Serve(QStringLiteral("list.met"), MetFile(0xE0, 1, {ALPHA}));
    const QString address = web.Url(QStringLiteral("list.met"));

    COvrixProcess program;
    ASSERT_TRUE(program.Start({QStringLiteral("ed2k://|serverlist|%1|/").arg(address)}));
    // The stop has to wait for this line, or the exit could come before the merge.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("1 servers added, 0 not added (already listed/invalid)")))
        << program.ReadLog().toStdString();
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ReadConfigFile(QStringLiteral("server.met")).toHex(), MetFile(0xE0, 1, {ALPHA}).toHex());
    EXPECT_TRUE(program.ReadLog().contains(QStringLiteral("Downloading server.met from ") + address));
}
