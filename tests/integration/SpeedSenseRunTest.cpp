#include "LogCapture.h"
#include "RouterLab.h"
#include "TestWait.h"
#include "integration/OvrixProcess.h"
#include "peers/MainTimer.h"
#include "peers/speed/LastCommonRouteFinder.h"
#include "platform/net/Pinger.h"
#include "servers/catalog/ServerMetBytes.h"

#include <QHostAddress>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace
{
constexpr int PEERS = 10;

uint32_t Address(const QString& dotted)
{
    return qToBigEndian(QHostAddress(dotted).toIPv4Address());
}

QString Dotted(uint32_t address)
{
    return QHostAddress(qFromBigEndian(address)).toString();
}

// Moves the calling thread into a namespace: its sockets are made there from then on.
bool EnterNamespace(const QString& path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
}

// Runs `work` on a thread of its own inside the client's namespace.
template <typename Work> void InClient(const CTracerouteLab& lab, Work work)
{
    std::thread thread(
        [&]
        {
            if (EnterNamespace(lab.NamespacePath(CTracerouteLab::Client)))
                work();
            else
                ADD_FAILURE() << "setns into the client's namespace failed";
        });
    thread.join();
}

// Sends forged ICMP answers to the client from the first router while it lives: time exceeded messages that
// quote echo requests and UDP probes to the traced hosts, but none the client sent (other ids, sequences and
// ports), so that only a reader that checks what the message quotes is not fooled.
class CForger final
{
public:
    explicit CForger(const CTracerouteLab& lab)
    {
        const QString script = QStringLiteral(R"(
import random, socket, struct, sys, time
def checksum(data):
    if len(data) % 2: data += b'\0'
    s = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
def ip(src, dst, proto, payload):
    return struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(payload), 1, 0, 1, proto, 0,
                       socket.inet_aton(src), socket.inet_aton(dst)) + payload
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
rng = random.Random(30)
print('ready', flush=True)
end = time.time() + 60
while time.time() < end:
    host = '198.19.1.%d' % rng.randint(1, 10)
    echo = struct.pack('!BBHHH', 8, 0, 0, rng.randint(0, 65535), rng.randint(0, 65535))
    udp = struct.pack('!HHHH', rng.randint(1024, 65535), 33434, 12, 0)
    for quoted in (ip('198.18.10.2', host, 1, echo), ip('198.18.10.2', host, 17, udp)):
        body = struct.pack('!BBHI', 11, 0, 0, 0) + quoted
        body = body[:2] + struct.pack('!H', checksum(body)) + body[4:]
        s.sendto(body, ('198.18.10.2', 0))
    time.sleep(0.002)
)");
        QStringList arguments = lab.Launcher(CTracerouteLab::Router1).mid(1);
        arguments << QStringLiteral("python3") << QStringLiteral("-c") << script;
        process.start(lab.Launcher(CTracerouteLab::Router1).first(), arguments);
        started = process.waitForReadyRead(10000) && process.readAllStandardOutput().contains("ready");
    }
    ~CForger()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    CForger(const CForger&) = delete;
    CForger& operator=(const CForger&) = delete;

    bool IsStarted() const { return started; }

private:
    QProcess process;
    bool started = false;
};

// Fills the client's outgoing queue: UDP datagrams to a traced host at about four times the bottleneck's rate,
// for as long as it lives.
class CLoad final
{
public:
    explicit CLoad(const CTracerouteLab& lab)
    {
        const QString script = QStringLiteral(R"(
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
data = b'x' * 1200
print('ready', flush=True)
end = time.time() + 60
while time.time() < end:
    for _ in range(10):
        try: s.sendto(data, ('198.19.1.1', 9))
        except OSError: pass
    time.sleep(0.01)
)");
        QStringList arguments = lab.Launcher(CTracerouteLab::Client).mid(1);
        arguments << QStringLiteral("python3") << QStringLiteral("-c") << script;
        process.start(lab.Launcher(CTracerouteLab::Client).first(), arguments);
        started = process.waitForReadyRead(10000) && process.readAllStandardOutput().contains("ready");
    }
    ~CLoad()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    CLoad(const CLoad&) = delete;
    CLoad& operator=(const CLoad&) = delete;

    bool IsStarted() const { return started; }

private:
    QProcess process;
    bool started = false;
};

#define SKIP_WITHOUT_LAB(lab)                                                                                          \
    if (!(lab).IsReady())                                                                                              \
    GTEST_SKIP() << "no namespaces with routers can be made here (needs root, ip and tc): "                            \
                 << (lab).Errors().toStdString()
} // namespace

// Every method reaches each hop of the lab: the two routers, then the peer that routes on to the traced host. Each
// answer comes from the router that really answered, while forged answers from the first router keep arriving.
TEST(SpeedSenseRun, EveryProbeMethodReadsEachHopAndNoForgedAnswer)
{
    CTracerouteLab lab(PEERS);
    SKIP_WITHOUT_LAB(lab);
    CForger forger(lab);
    ASSERT_TRUE(forger.IsStarted());
    const uint32_t host = Address(CTracerouteLab::PeerHost(1));
    const uint32_t peer = Address(CTracerouteLab::PeerAddress(1));
    const uint32_t hops[] = {Address(CTracerouteLab::ROUTER_1), Address(CTracerouteLab::ROUTER_2), peer};

    for (const char* range : {"0 2147483647", "1 0"})
    {
        // With our group in ping_group_range the echo goes through a ping socket, else through a raw one.
        ASSERT_TRUE(
            lab.RunIn(CTracerouteLab::Client,
                      QStringLiteral("sysctl -qw net.ipv4.ping_group_range='%1'").arg(QString::fromLatin1(range))));
        InClient(lab,
                 [&]
                 {
                     Pinger pinger;
                     ASSERT_TRUE(pinger.IsIcmpAvailable());
                     ASSERT_TRUE(pinger.IsUdpAvailable());
                     EXPECT_EQ(pinger.UsesPingSocket(), range[0] == '0');
                     for (const bool udp : {false, true})
                     {
                         const std::string method = std::string(udp ? "UDP" : "ICMP") + " with range " + range;
                         for (uint32_t ttl = 1; ttl <= 3; ++ttl)
                         {
                             const ProbeResult result = pinger.Probe(host, ttl, false, udp);
                             ASSERT_TRUE(result.success) << method << " TTL " << ttl << " error " << result.error;
                             EXPECT_EQ(result.status, IP_TTL_EXPIRED_TRANSIT) << method << " TTL " << ttl;
                             EXPECT_EQ(Dotted(result.destinationAddress), Dotted(hops[ttl - 1]))
                                 << method << " TTL " << ttl;
                             EXPECT_EQ(result.ttl, ttl);
                         }
                         // The peer itself: an echo reply, or for UDP its closed port.
                         const ProbeResult reached = pinger.Probe(peer, 64, false, udp);
                         ASSERT_TRUE(reached.success) << method << " error " << reached.error;
                         EXPECT_EQ(reached.status, udp ? IP_DEST_HOST_UNREACHABLE : IP_SUCCESS) << method;
                         EXPECT_EQ(Dotted(reached.destinationAddress), Dotted(peer)) << method;
                         EXPECT_EQ(reached.ttl, udp ? 64u - (62u & 0x3F) : 62u) << method << ": two routers on the way";
                     }
                 });
    }
    // Past the peer the traced host's datagrams vanish: the probe times out after its three seconds.
    InClient(lab,
             [&]
             {
                 Pinger pinger;
                 const ProbeResult lost = pinger.Probe(host, 4, false, true);
                 EXPECT_FALSE(lost.success);
                 EXPECT_EQ(lost.error, IP_REQ_TIMED_OUT);
             });
}

// The speed sense of a real run, with forged ICMP answers arriving: it finds the second router as the last one all
// routes share, then the limit rises while the line is idle and falls once a load fills the bottleneck's queue,
// within the settings' bounds; when the route changes under it, it traces again and finds the new router.
TEST(SpeedSenseRun, FindsTheLastCommonRouterAndFollowsTheBottleneck)
{
    CTracerouteLab lab(PEERS);
    SKIP_WITHOUT_LAB(lab);
    ASSERT_TRUE(lab.SetBottleneck(QStringLiteral("2mbit"), 300));
    ASSERT_TRUE(lab.RunIn(CTracerouteLab::Client, QStringLiteral("sysctl -qw net.ipv4.ping_group_range='0 0'")));
    // Forged answers arrive all along and change nothing.
    CForger forger(lab);
    ASSERT_TRUE(forger.IsStarted());
    CLogCapture log;
    const QString clientNamespace = lab.NamespacePath(CTracerouteLab::Client);
    LastCommonRouteFinder finder(
        [clientNamespace]() -> std::unique_ptr<IProber>
        {
            if (!EnterNamespace(clientNamespace))
                return nullptr;
            return std::make_unique<Pinger>();
        });

    SSpeedSenseSettings settings;
    settings.upload = 1000 * 1024;
    settings.minUpload = 5 * 1024;
    settings.active = true;
    settings.currentUploadRate = 100000;
    settings.numberOfPings = 3;
    settings.goingUpDivider = 1000;
    settings.goingDownDivider = 1000;
    settings.pingTolerance = 4.0; // 500 %
    std::vector<uint32_t> hosts = {Address("127.0.0.1"), Address("10.0.0.1")};
    for (int peer = 1; peer <= PEERS; ++peer)
        hosts.push_back(Address(CTracerouteLab::PeerHost(peer)));
    uint32_t lowestSeen = 0xFFFFFFFF;
    uint32_t highestSeen = 0;
    // The main thread's part, as the 100 ms tick does it, until `done` or the bound.
    const auto runUntil = [&](auto done, int boundMs)
    {
        return WaitUntil(
            [&]
            {
                finder.ApplySpeedSenseSettings(settings);
                if (finder.NeedsMoreHosts())
                    finder.AddHostsFromServers(hosts);
                CLogService::Instance().Queue().HandleDebugLogQueue();
                CLogService::Instance().Queue().HandleLogQueues();
                if (finder.GetStatus().lowestPing != 0)
                {
                    lowestSeen = std::min(lowestSeen, finder.GetUploadLimit());
                    highestSeen = std::max(highestSeen, finder.GetUploadLimit());
                }
                return done();
            },
            boundMs);
    };
    const auto controlling = [&]
    {
        const SSpeedSenseStatus status = finder.GetStatus();
        return status.stateText.isEmpty() && status.lowestPing != 0;
    };

    ASSERT_TRUE(runUntil(controlling, 30000)) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.Contains("UploadSpeedSense: Host at TTL 1: 198.18.10.1"));
    EXPECT_TRUE(log.Contains("UploadSpeedSense: Found last common host. LastCommonHost: 198.18.11.2 @ TTL: 2"));
    EXPECT_TRUE(log.Contains("Lowest ping: 20 ms. (Filtered lower values."))
        << "an idle line answers within a millisecond, below the floor";
    EXPECT_FALSE(log.Contains("127.0.0.1")) << "hosts that are not routable are never traced";

    // Idle: the ping stays at its lowest and the limit rises from the actual rate.
    // (Until the first ping the limit is the setting.)
    ASSERT_TRUE(runUntil(
        [&]
        { return finder.GetUploadLimit() > settings.currentUploadRate && finder.GetUploadLimit() < settings.upload; },
        5000));
    EXPECT_LT(finder.GetStatus().pingAverage, 20u + 80u) << "within the tolerance above the lowest ping";
    const uint32_t risen = finder.GetUploadLimit();

    // A load four times the bottleneck's rate fills its queue: the ping grows and the limit falls.
    {
        CLoad load(lab);
        ASSERT_TRUE(load.IsStarted());
        ASSERT_TRUE(runUntil([&] { return finder.GetUploadLimit() < risen; }, 10000));
        EXPECT_GT(finder.GetStatus().pingAverage, 100u) << "the queue holds up to 300 ms";
        EXPECT_FALSE(finder.AllowsNewUploadSlot() && finder.GetUploadLimit() > settings.minUpload);
    }
    EXPECT_GE(lowestSeen, settings.minUpload);
    EXPECT_LE(highestSeen, settings.upload);

    // A new second router: the pings are answered from another address and the route is traced again.
    ASSERT_TRUE(lab.RunIn(CTracerouteLab::Router2, "ip addr del 198.18.11.2/24 dev r2r1 && "
                                                   "ip addr add 198.18.11.3/24 dev r2r1 && "
                                                   "ip route replace default via 198.18.11.1"));
    ASSERT_TRUE(lab.RunIn(CTracerouteLab::Router1, "ip route replace 198.19.0.0/16 via 198.18.11.3"));
    ASSERT_TRUE(runUntil(
        [&]
        {
            return log.Contains("UploadSpeedSense: Found last common host. LastCommonHost: 198.18.11.3 @ TTL: 2") &&
                   controlling();
        },
        30000))
        << log.lines.join(u'\n').right(3000).toStdString();
    EXPECT_TRUE(log.Contains("Network topology has changed. TTL: 2 Expected ip: 198.18.11.2 Got ip: 198.18.11.3"));
    finder.StopThread();
}

// The running program with the speed sense switched on traces the servers of its list and takes control of the
// upload limit.
TEST(SpeedSenseRun, TheProgramTracesItsServers)
{
    CTracerouteLab lab(PEERS);
    SKIP_WITHOUT_LAB(lab);
    using namespace ServerMetBytes;
    QByteArrayList servers;
    for (int peer = 1; peer <= PEERS; ++peer)
        servers.append(Entry(Address(CTracerouteLab::PeerHost(peer)), 4661, {StrTag(0x01, "Server")}));
    COvrixProcess program;
    program.SetLauncher(lab.Launcher(CTracerouteLab::Client));
    program.WriteConfigFile(QStringLiteral("server.met"), MetFile(0xE0, uint32_t(servers.size()), servers));
    program.SetPreference("Ovrix", "USSEnabled", "1");
    program.SetPreference("Ovrix", "MaxUpload", "100");
    program.SetPreference("Ovrix", "Verbose", "1");
    program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    ASSERT_TRUE(
        WaitUntil([&] { return program.ReadLog(true).contains("UploadSpeedSense: Done with preparations."); }, 30000))
        << program.ReadLog(true).right(4000).toStdString();
    const QString verbose = program.ReadLog(true);
    EXPECT_TRUE(verbose.contains("UploadSpeedSense: Found last common host. LastCommonHost: 198.18.11.2 @ TTL: 2"));
    EXPECT_TRUE(program.ReadLog().contains("UploadSpeedSense: Done with preparations.")) << "also in the normal log";
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0) << program.StandardError().toStdString();
}
