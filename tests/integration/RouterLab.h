#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Network namespaces of the test's own, each held by a process that sleeps in it; they go with their holders.
// Needs root (ip, and what the labs below run in them).
class CNamespaceSet final
{
public:
    explicit CNamespaceSet(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            auto holder = std::make_unique<QProcess>();
            holder->start(QStringLiteral("unshare"),
                          {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("ip link set lo up && echo ready && exec sleep 900")});
            const bool started = holder->waitForReadyRead(10000) && holder->readAllStandardOutput().contains("ready");
            holders.push_back(std::move(holder));
            if (!started)
            {
                errors += QStringLiteral("unshare -n failed\n");
                return;
            }
        }
        made = true;
    }
    ~CNamespaceSet()
    {
        for (auto& holder : holders)
        {
            holder->kill();
            holder->waitForFinished(5000);
        }
    }
    CNamespaceSet(const CNamespaceSet&) = delete;
    CNamespaceSet& operator=(const CNamespaceSet&) = delete;

    bool IsMade() const { return made; }
    QString Pid(int index) const { return QString::number(holders[size_t(index)]->processId()); }
    QString NamespacePath(int index) const { return QStringLiteral("/proc/%1/ns/net").arg(Pid(index)); }
    // Runs a command inside one of the namespaces.
    QStringList Launcher(int index) const { return {QStringLiteral("nsenter"), "--net=" + NamespacePath(index)}; }

    bool Run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const bool done =
            process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!done)
            errors += program + u' ' + arguments.join(u' ') + QStringLiteral(": ") +
                      QString::fromLocal8Bit(process.readAll()) + u'\n';
        return done;
    }
    // A fixed set-up script of ours, never outside input.
    bool RunIn(int index, const QString& script)
    {
        const QStringList launcher = Launcher(index);
        return Run(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script});
    }
    // A veth pair whose ends land in two namespaces.
    bool Link(const QString& name, int index, const QString& peerName, int peerIndex)
    {
        return Run(QStringLiteral("ip"), {"link", "add", name, "netns", Pid(index), "type", "veth", "peer", "name",
                                          peerName, "netns", Pid(peerIndex)});
    }

    // What failed while setting up.
    const QString& Errors() const { return errors; }

private:
    std::vector<std::unique_ptr<QProcess>> holders;
    bool made = false;
    QString errors;
};

// Three namespaces: a public one whose hosts have the given addresses of the benchmark range (198.18.0.0/15) on its
// loopback and reach the router over a link, <outer>.1 on the public side; the router, <outer>.254 on that link
// and 10.200.0.1 on the private one, forwarding and masquerading what leaves the private side; and the private one,
// whose host 10.200.0.2 reaches the public hosts only through the router, as a node behind a home router does. The
// outer link is 198.19.254.0/24 unless a lab needs another. Needs nft as well.
class CRouterLab final
{
public:
    enum ESide
    {
        Public = 0,
        Router = 1,
        Private = 2,
    };
    static constexpr const char* PUBLIC_LINK = "pubr"; // the public side's end of the link to the router
    static constexpr const char* ROUTER_LAN_LINK = "rtrv"; // the router's end of the private link
    static constexpr const char* ROUTER_ADDRESS = "198.19.254.254";
    static constexpr const char* PRIVATE_HOST = "10.200.0.2";

    explicit CRouterLab(const QStringList& publicHosts, const QString& outerNet = QStringLiteral("198.19.254"))
        : routerAddress(outerNet + QStringLiteral(".254"))
    {
        if (!spaces.IsMade())
            return;
        QString publicSetUp;
        for (const QString& host : publicHosts)
            publicSetUp += QStringLiteral("ip addr add %1/32 dev lo && ").arg(host);
        ready = spaces.Link(PUBLIC_LINK, Public, "rtrp", Router) && spaces.Link("rtrv", Router, "privr", Private) &&
                spaces.RunIn(Public, publicSetUp + QStringLiteral("ip addr add %1.1/24 dev pubr && ip link set pubr up")
                                                       .arg(outerNet)) &&
                spaces.RunIn(Router, QStringLiteral("ip addr add %1.254/24 dev rtrp && ip link set rtrp up && "
                                                    "ip addr add 10.200.0.1/24 dev rtrv && ip link set rtrv up && "
                                                    "ip route add 198.18.0.0/15 via %1.1 && ")
                                             .arg(outerNet) +
                                         "sysctl -qw net.ipv4.ip_forward=1 && nft add table ip nat && "
                                         "nft 'add chain ip nat post { type nat hook postrouting priority 100 ; }' && "
                                         "nft add rule ip nat post oifname rtrp masquerade") &&
                spaces.RunIn(Private, "ip addr add 10.200.0.2/24 dev privr && ip link set privr up && "
                                      "ip route add default via 10.200.0.1");
    }

    bool IsReady() const { return ready; }
    const QString& Errors() const { return spaces.Errors(); }
    QStringList Launcher(ESide side) const { return spaces.Launcher(side); }
    bool RunIn(ESide side, const QString& script) { return spaces.RunIn(side, script); }
    // The router's address on the public side.
    const QString& RouterAddress() const { return routerAddress; }

private:
    CNamespaceSet spaces{3};
    const QString routerAddress;
    bool ready = false;
};

// A home router that maps ports by UPnP: miniupnpd (Debian's miniupnpd-nftables, the daemon alone) in the router's
// namespace with a configuration, pid file, lease file and nft chains of the test's own, serving the private side.
// miniupnpd refuses to forward behind a reserved outer address, so the outer link takes one it counts as public
// (11.200.0.0/24), on the lab's own links only. upnpc (package miniupnpc) on the private side is the outside view of
// its table. Needs root, nft, miniupnpd and upnpc.
class CUPnPRouterLab final
{
public:
    static constexpr const char* OUTER_NET = "11.200.0";

    explicit CUPnPRouterLab(const QStringList& publicHosts, bool secureMode = true)
        : lab(publicHosts, QLatin1String(OUTER_NET))
    {
        if (!lab.IsReady() || !folder.isValid() || !QFileInfo::exists(QStringLiteral("/usr/sbin/miniupnpd")) ||
            QStandardPaths::findExecutable(QStringLiteral("upnpc")).isEmpty())
            return;
        const QString table = QStringLiteral("nft add table inet ovrixlab && ");
        ready = lab.RunIn(CRouterLab::Router,
                          table + "nft add chain inet ovrixlab miniupnpd && "
                                  "nft 'add chain inet ovrixlab forward { type filter hook forward priority 0 ; }' && "
                                  "nft add rule inet ovrixlab forward jump miniupnpd && "
                                  "nft add chain inet ovrixlab prerouting_miniupnpd && "
                                  "nft 'add chain inet ovrixlab prerouting { type nat hook prerouting priority -100 ; }' && "
                                  "nft add rule inet ovrixlab prerouting jump prerouting_miniupnpd && "
                                  "nft add chain inet ovrixlab postrouting_miniupnpd && "
                                  "nft 'add chain inet ovrixlab postrouting { type nat hook postrouting priority 100 ; }' && "
                                  "nft add rule inet ovrixlab postrouting jump postrouting_miniupnpd");
        if (!ready)
            return;
        QFile config(folder.filePath(QStringLiteral("miniupnpd.conf")));
        ready = config.open(QIODevice::WriteOnly) &&
                config.write(QStringLiteral("ext_ifname=rtrp\nlistening_ip=%1\nport=0\nenable_natpmp=no\n"
                                            "enable_upnp=yes\nsecure_mode=%2\nsystem_uptime=yes\nnotify_interval=60\n"
                                            "clean_ruleset_interval=0\nlease_file=%3\n"
                                            "uuid=7c5a2f0e-61b4-4d0c-9a57-0b1d2e3f4a5b\n"
                                            "upnp_table_name=ovrixlab\nupnp_nat_table_name=ovrixlab\n"
                                            "upnp_forward_chain=miniupnpd\nupnp_nat_chain=prerouting_miniupnpd\n"
                                            "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                                            "allow 1024-65535 10.200.0.0/24 1024-65535\n"
                                            "deny 0-65535 0.0.0.0/0 0-65535\n")
                                 .arg(QLatin1String(CRouterLab::ROUTER_LAN_LINK), QLatin1String(secureMode ? "yes" : "no"),
                                      folder.filePath(QStringLiteral("leases")))
                                 .toUtf8()) > 0;
        config.close();
        if (!ready)
            return;
        const QStringList launcher = lab.Launcher(CRouterLab::Router);
        daemon.setProcessChannelMode(QProcess::MergedChannels);
        daemon.start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral("/usr/sbin/miniupnpd"),
                                                                      QStringLiteral("-f"), config.fileName(),
                                                                      QStringLiteral("-P"),
                                                                      folder.filePath(QStringLiteral("miniupnpd.pid")),
                                                                      QStringLiteral("-d")});
        ready = daemon.waitForStarted(5000);
        // Ready once it answers a search.
        for (int attempt = 0; ready && attempt < 20; ++attempt)
            if (Upnpc({QStringLiteral("-s")}).contains("ExternalIPAddress"))
                return;
        errors = QStringLiteral("miniupnpd did not answer: ") + QString::fromLocal8Bit(daemon.readAll());
        ready = false;
    }
    ~CUPnPRouterLab()
    {
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
        daemon.waitForFinished(5000);
    }

    bool IsReady() const { return ready; }
    QString Errors() const { return lab.Errors() + errors; }
    QStringList Launcher(CRouterLab::ESide side) const { return lab.Launcher(side); }
    QString RouterAddress() const { return lab.RouterAddress(); }
    // What the daemon wrote so far.
    QByteArray DaemonOutput() { return daemonOutput += daemon.readAll(); }

    // upnpc with these arguments on the private side; its output.
    QString Upnpc(const QStringList& arguments) const
    {
        const QStringList launcher = lab.Launcher(CRouterLab::Private);
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral("upnpc")} + arguments);
        process.waitForFinished(20000);
        return QString::fromLocal8Bit(process.readAll());
    }
    // The lines of `upnpc -l` that list mappings ("  i TCP  port->address:port  'description' ...").
    QStringList Mappings() const
    {
        QStringList mappings;
        for (const QString& line : Upnpc({QStringLiteral("-l")}).split(u'\n'))
            if (line.contains(QLatin1String("->")) && (line.contains(QLatin1String("TCP")) || line.contains(QLatin1String("UDP"))))
                mappings.push_back(line.simplified());
        return mappings;
    }

private:
    CRouterLab lab;
    QTemporaryDir folder;
    QProcess daemon;
    QByteArray daemonOutput;
    QString errors;
    bool ready = false;
};

// A client whose line runs through two routers to peers that each route on to a host of their own, the way a home
// line reaches the internet: the client (198.18.10.2) on the first router (198.18.10.1), which reaches the second
// (198.18.11.2) over 198.18.11.0/24; the second bridges the peers (198.19.0.11 and on); peer N forwards
// 198.19.1.N, the host traced through it, into a link whose other end is down, where it is lost. So every route shares
// the two routers and parts at the third hop, where each peer answers for its own host. The client's outgoing link can
// be given a bottleneck with a queue (tc); ICMP answers are not rate limited, so that pings every 125 ms are all
// answered.
class CTracerouteLab final
{
public:
    enum ENode
    {
        Client = 0,
        Router1 = 1,
        Router2 = 2,
        FirstPeer = 3,
    };
    static constexpr const char* CLIENT_LINK = "cli0";
    static constexpr const char* ROUTER_1 = "198.18.10.1";
    static constexpr const char* ROUTER_2 = "198.18.11.2";

    explicit CTracerouteLab(int peerCount) : spaces(FirstPeer + peerCount), peers(peerCount)
    {
        if (!spaces.IsMade())
            return;
        const QString router =
            QStringLiteral("sysctl -qw net.ipv4.ip_forward=1 && sysctl -qw net.ipv4.icmp_ratelimit=0 && ");
        QString bridge = router + "ip addr add 198.18.11.2/24 dev r2r1 && ip link set r2r1 up && "
                                  "ip link add br0 type bridge && ip addr add 198.19.0.1/24 dev br0 && "
                                  "ip link set br0 up && ip route add default via 198.18.11.1";
        ready = spaces.Link(CLIENT_LINK, Client, "r1cl", Router1) && spaces.Link("r1r2", Router1, "r2r1", Router2) &&
                spaces.RunIn(Client, QStringLiteral("ip addr add 198.18.10.2/24 dev %1 && ip link set %1 up && "
                                                    "ip route add default via 198.18.10.1")
                                         .arg(CLIENT_LINK)) &&
                spaces.RunIn(Router1, router + "ip addr add 198.18.10.1/24 dev r1cl && ip link set r1cl up && "
                                               "ip addr add 198.18.11.1/24 dev r1r2 && ip link set r1r2 up && "
                                               "ip route add 198.19.0.0/16 via 198.18.11.2");
        for (int peer = 1; ready && peer <= peers; ++peer)
        {
            const QString port = QStringLiteral("r2p%1").arg(peer);
            bridge += QStringLiteral(" && ip link set %1 master br0 && ip link set %1 up && "
                                     "ip route add %2/32 via %3")
                          .arg(port, PeerHost(peer), PeerAddress(peer));
            ready = spaces.Link(port, Router2, "up0", FirstPeer + peer - 1) &&
                    spaces.RunIn(FirstPeer + peer - 1,
                                 router +
                                     QStringLiteral("ip addr add %1/24 dev up0 && ip link set up0 up && "
                                                    "ip route add default via 198.19.0.1 && "
                                                    "ip link add far type veth peer name farp && ip link set far up && "
                                                    "ip route add %2/32 dev far")
                                         .arg(PeerAddress(peer), PeerHost(peer)));
        }
        ready = ready && spaces.RunIn(Router2, bridge);
    }

    bool IsReady() const { return ready; }
    const QString& Errors() const { return spaces.Errors(); }
    QStringList Launcher(int node) const { return spaces.Launcher(node); }
    QString NamespacePath(int node) const { return spaces.NamespacePath(node); }
    bool RunIn(int node, const QString& script) { return spaces.RunIn(node, script); }

    // Peer N's own address on the bridge, and the host traced through it.
    static QString PeerAddress(int peer) { return QStringLiteral("198.19.0.%1").arg(10 + peer); }
    static QString PeerHost(int peer) { return QStringLiteral("198.19.1.%1").arg(peer); }

    // A token bucket on the client's outgoing link: `rate` (tc's units) with a queue of `latencyMs`.
    bool SetBottleneck(const QString& rate, int latencyMs)
    {
        return spaces.RunIn(Client, QStringLiteral("tc qdisc replace dev %1 root tbf rate %2 burst 4kb latency %3ms")
                                        .arg(CLIENT_LINK, rate)
                                        .arg(latencyMs));
    }

private:
    CNamespaceSet spaces;
    int peers;
    bool ready = false;
};
