#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "core/settings/PreferenceStore.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
constexpr uint32_t UDP_KEY = 0x51525354;

// A network namespace of the test's own with a mount namespace whose /etc/hosts names the server: the program
// resolves the names of its servers there.
class CNamedNetwork final
{
public:
    explicit CNamedNetwork(const QByteArray& hosts)
    {
        WriteFile(folder.filePath("hosts"), hosts);
        holder.start(QStringLiteral("unshare"),
                     {QStringLiteral("-n"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("mount --bind %1 /etc/hosts && ip link set lo up && "
                                     "ip addr add 10.77.0.1/32 dev lo && ip addr add 10.77.0.2/32 dev lo && "
                                     "echo ready && exec sleep 600")
                          .arg(folder.filePath("hosts"))});
        ready = holder.waitForReadyRead(10000) && holder.readAllStandardOutput().contains("ready");
    }
    ~CNamedNetwork()
    {
        holder.kill();
        holder.waitForFinished(5000);
    }
    CNamedNetwork(const CNamedNetwork&) = delete;
    CNamedNetwork& operator=(const CNamedNetwork&) = delete;

    bool IsReady() const { return ready; }
    QStringList Launcher() const
    {
        return {QStringLiteral("nsenter"), QStringLiteral("--net=/proc/%1/ns/net").arg(holder.processId()),
                QStringLiteral("--mount=/proc/%1/ns/mnt").arg(holder.processId())};
    }

private:
    QTemporaryDir folder;
    QProcess holder;
    bool ready = false;
};

// The running program pings its servers from its timers: the one it knows by a name that resolves gets an
// obfuscated status ping, whose answer and the description that follows it end in server.met; the one whose
// name resolves to a loopback address leaves the list at its ping.
TEST(ServerUDPRun, TheProgramPingsItsServersByNameAndDropsOneThatResolvesIntoLoopback)
{
    CNamedNetwork network("10.77.0.1 udp-server.test\n127.0.0.9 loop-server.test\n");
    if (!network.IsReady())
        GTEST_SKIP() << "no network and mount namespace can be made here";
    CScriptedServer server({QStringLiteral("--status-size"), QStringLiteral("40"), QStringLiteral("--status"),
                            QStringLiteral("321:654"), QStringLiteral("--udp-key"), QString::number(UDP_KEY),
                            QStringLiteral("--ident"), QStringLiteral("Pinged Server:Answers by UDP")},
                           120, network.Launcher(), QStringLiteral("10.77.0.1"));
    COvrixProcess program;
    program.WriteConfigFile(QStringLiteral("staticservers.dat"),
                            QStringLiteral("udp-server.test:%1,1,First\r\nloop-server.test:%2,1,Second\r\n")
                                .arg(server.Port())
                                .arg(server.Port() + 1)
                                .toLatin1());
    program.SetLauncher(network.Launcher());
    program.SetPreference("Ovrix", "Autoconnect", "1");
    program.SetPreference("Ovrix", "SafeServerConnect", "1");
    // The refused connection to the second server counts one failure; it must not be removed as dead for it.
    program.SetPreference("Ovrix", "DeadServerRetry", "2");
    program.SetPreference("Ovrix", "FilterBadIPs", "0");
    program.SetPreference("Ovrix", "BindAddr", "10.77.0.2");
    program.SetPreference("Ovrix", "Verbose", "1");
    program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Connection established on: First")));

    const auto datagrams = [&](const QString& name)
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject& entry : server.Log())
            if (entry[QStringLiteral("udp")].isDouble() && entry[QStringLiteral("dir")].toString() == "in" &&
                entry[QStringLiteral("opcode_name")].toString() == name)
                found.push_back(entry);
        return found;
    };
    ASSERT_TRUE(WaitUntil([&] { return datagrams(QStringLiteral("obfuscated status ping")).size() == 1; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return datagrams(QStringLiteral("OP_ServerDescReq")).size() == 1; }, 30000));
    const QString filtered =
        QStringLiteral("IPFilter(UDP/DNSResolve): Filtered server \"loop-server.test\" (IP=127.0.0.9) - Invalid IP or "
                       "LAN address.");
    ASSERT_TRUE(WaitUntil([&] { return program.ReadLog(true).contains(filtered); }, 30000))
        << program.ReadLog(true).right(3000).toStdString();
    // Our address as the server saw it: the datagrams came from the bind address.
    EXPECT_TRUE(datagrams(QStringLiteral("OP_ServerDescReq"))[0][QStringLiteral("peer")].toString().startsWith(
        QStringLiteral("10.77.0.2:")));
    RunEventsFor(500);
    ASSERT_TRUE(program.Stop(SIGTERM));

    // The test network's addresses lie in a LAN range.
    thePrefs.SetValue(EPref::FilterBadIPs, 0);
    QTemporaryDir folder;
    CServerCatalog saved(folder.path());
    ASSERT_TRUE(saved.AddServerMetToList(program.ConfigFile(QStringLiteral("server.met")), false));
    ASSERT_EQ(saved.GetServerCount(), 1u);
    const CServer& pinged = *saved.GetServerAt(0);
    EXPECT_EQ(pinged.GetDynIP(), QStringLiteral("udp-server.test"));
    EXPECT_EQ(pinged.GetListName(), QStringLiteral("Pinged Server"));
    EXPECT_EQ(pinged.GetDescription(), QStringLiteral("Answers by UDP"));
    EXPECT_EQ(pinged.GetUsers(), 321u);
    EXPECT_EQ(pinged.GetFiles(), 654u);
    EXPECT_EQ(pinged.GetServerKeyUDP(true), UDP_KEY);
    EXPECT_EQ(pinged.GetObfuscationPortUDP(), server.Port() + CServer::OBFUSCATED_UDP_PORT_OFFSET);
    EXPECT_TRUE(pinged.GetUDPFlags() & SRV_UDPFLG_UDPOBFUSCATION);
    EXPECT_EQ(pinged.GetFailedCount(), 0u);
}
} // namespace
