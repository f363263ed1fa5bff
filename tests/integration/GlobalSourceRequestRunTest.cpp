#include "ServerRunHelpers.h"
#include "TestWait.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

namespace
{
constexpr int DOWNLOADS = 40;
constexpr int DATAGRAM_PAYLOAD = 508;

// The downloads' hashes each datagram to one server asked about over UDP, in order, read by the outside decoder
// of the scripted server; each datagram is checked against the packing rules on the way: one download while the
// server's UDP flags are unknown, else entries until one crosses 508 bytes (that one still goes).
std::vector<QStringList> AskedHashes(const CScriptedServer& server)
{
    std::vector<QStringList> datagrams;
    for (const QJsonObject& datagram : server.Log())
    {
        const QString name = datagram["opcode_name"].toString();
        if (datagram["dir"].toString() != u"in" || (name != u"OP_GlobGetSources" && name != u"OP_GlobGetSources2"))
            continue;
        const QJsonObject fields = datagram["fields"].toObject();
        const bool withSizes = name == u"OP_GlobGetSources2";
        const QJsonArray entries = withSizes ? fields["files"].toArray() : fields["hashes"].toArray();
        if (withSizes)
            EXPECT_LE((entries.size() - 1) * 20, DATAGRAM_PAYLOAD);
        else
            EXPECT_EQ(entries.size(), 1) << "the flags are 0x21 once known";
        QStringList hashes;
        for (const QJsonValue entry : entries)
            hashes.append((withSizes ? entry["hash"] : entry).toString().toLower());
        datagrams.push_back(hashes);
    }
    return datagrams;
}

QStringList Joined(const std::vector<QStringList>& datagrams)
{
    QStringList all;
    for (const QStringList& hashes : datagrams)
        all += hashes;
    return all;
}

// A program connected to one server asks the other servers of its catalog for the sources of its downloads over
// UDP, a server at a time, in datagrams within the packing limits, each download once per turn. The connected
// server is asked over TCP only.
TEST(GlobalSourceRequestRun, OtherServersAreAskedInTurnWithinThePacketLimits)
{
    CTestNetwork network(4);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here";
    CScriptedServer connected({}, 240, network.Launcher(), CTestNetwork::Address(1));
    // The others take no logins, so that the program stays with the first. Until a status ping tells their UDP
    // flags a datagram carries one download; then as many as the flags' form fits in.
    const QStringList others = {QStringLiteral("--no-login-answer"), QStringLiteral("--udp-flags"),
                                QStringLiteral("0x21")};
    CScriptedServer first(others, 240, network.Launcher(), CTestNetwork::Address(3));
    CScriptedServer second(others, 240, network.Launcher(), CTestNetwork::Address(4));

    COvrixProcess program;
    program.WriteConfigFile(QStringLiteral("staticservers.dat"),
                            QStringLiteral("%1:%2,1,Connected\r\n%3:%4,2,First\r\n%5:%6,2,Second\r\n")
                                .arg(CTestNetwork::Address(1))
                                .arg(connected.Port())
                                .arg(CTestNetwork::Address(3))
                                .arg(first.Port())
                                .arg(CTestNetwork::Address(4))
                                .arg(second.Port())
                                .toLatin1());
    program.SetLauncher(network.Launcher());
    program.SetPreference("Ovrix", "FilterBadIPs", "0");
    program.SetPreference("Ovrix", "Verbose", "1");
    program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
    program.SetPreference("Ovrix", "BindAddr", CTestNetwork::Address(2));
    QStringList links;
    std::set<QString> wanted;
    for (int index = 0; index < DOWNLOADS; ++index)
    {
        const QString hash = QStringLiteral("%1").arg(index + 1, 32, 16, QLatin1Char('0'));
        wanted.insert(hash);
        links << QStringLiteral("ed2k://|file|download %1.bin|%2|%3|/").arg(index).arg(1000 + index).arg(hash);
    }
    // One link per start, as a user would hand them over.
    ASSERT_TRUE(program.Start({links.front()}));
    ASSERT_TRUE(program.WaitUntilReady());
    for (const QString& link : links.mid(1))
        ASSERT_EQ(program.RunAgain({link}), 0);
    // Connected only now, so that the round finds every download.
    ASSERT_EQ(program.RunAgain({QStringLiteral("connect")}), 0);

    ASSERT_TRUE(WaitUntil([&] { return !AskedHashes(first).empty() && !AskedHashes(second).empty(); }, 150000))
        << program.ReadLog(true).right(3000).toStdString();
    RunEventsFor(5000);
    for (const CScriptedServer* server : {&first, &second})
    {
        const QStringList asked = Joined(AskedHashes(*server));
        const std::set<QString> distinct(asked.begin(), asked.end());
        EXPECT_EQ(distinct.size(), size_t(asked.size())) << "each download once in a turn";
        for (const QString& hash : asked)
            EXPECT_TRUE(wanted.count(hash)) << hash.toStdString();
    }
    EXPECT_TRUE(connected.Packets("OP_GlobGetSources").empty() && connected.Packets("OP_GlobGetSources2").empty())
        << "the connected server is asked over TCP";
    EXPECT_FALSE(connected.Packets("OP_GetSources").empty());
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
}
} // namespace
