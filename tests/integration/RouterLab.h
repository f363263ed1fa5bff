#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

// Three network namespaces of the test's own: a public one whose hosts have addresses of the benchmark range on its
// loopback (198.18.0.1 and on) and reach 198.18.1.0/24 over a link to the router; the router, 198.18.1.254 on that
// link and 10.200.0.1 on the private one, forwarding and masquerading what leaves the private side; and the
// private one, whose host 10.200.0.2 reaches the public hosts only through the router, as a node behind a home
// router does. Needs root (ip, nft); the namespaces go with their holder processes.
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
    static constexpr const char* ROUTER_ADDRESS = "198.18.1.254";
    static constexpr const char* PRIVATE_HOST = "10.200.0.2";

    explicit CRouterLab(int publicHosts)
    {
        for (auto& holder : holders)
        {
            holder = std::make_unique<QProcess>();
            holder->start(QStringLiteral("unshare"),
                          {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("ip link set lo up && echo ready && exec sleep 900")});
            if (!holder->waitForReadyRead(10000) || !holder->readAllStandardOutput().contains("ready"))
                return;
        }
        QString publicSetUp;
        for (int host = 1; host <= publicHosts; ++host)
            publicSetUp += QStringLiteral("ip addr add 198.18.0.%1/32 dev lo && ").arg(host);
        ready = Run(QStringLiteral("ip"), {"link", "add", PUBLIC_LINK, "netns", Pid(Public), "type", "veth", "peer",
                                           "name", "rtrp", "netns", Pid(Router)}) &&
                Run(QStringLiteral("ip"), {"link", "add", "rtrv", "netns", Pid(Router), "type", "veth", "peer", "name",
                                           "privr", "netns", Pid(Private)}) &&
                RunIn(Public, publicSetUp + "ip addr add 198.18.1.1/24 dev pubr && ip link set pubr up") &&
                RunIn(Router, "ip addr add 198.18.1.254/24 dev rtrp && ip link set rtrp up && "
                              "ip addr add 10.200.0.1/24 dev rtrv && ip link set rtrv up && "
                              "ip route add 198.18.0.0/24 via 198.18.1.1 && sysctl -qw net.ipv4.ip_forward=1 && "
                              "nft add table ip nat && "
                              "nft 'add chain ip nat post { type nat hook postrouting priority 100 ; }' && "
                              "nft add rule ip nat post oifname rtrp masquerade") &&
                RunIn(Private, "ip addr add 10.200.0.2/24 dev privr && ip link set privr up && "
                               "ip route add default via 10.200.0.1");
    }
    ~CRouterLab()
    {
        for (auto& holder : holders)
            if (holder)
            {
                holder->kill();
                holder->waitForFinished(5000);
            }
    }
    CRouterLab(const CRouterLab&) = delete;
    CRouterLab& operator=(const CRouterLab&) = delete;

    bool IsReady() const { return ready; }
    // What failed while setting up.
    const QString& Errors() const { return errors; }
    // Runs a command inside one of the namespaces.
    QStringList Launcher(ESide side) const
    {
        return {QStringLiteral("nsenter"), QStringLiteral("--net=/proc/%1/ns/net").arg(Pid(side))};
    }

private:
    QString Pid(ESide side) const { return QString::number(holders[side]->processId()); }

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
    bool RunIn(ESide side, const QString& script)
    {
        const QStringList launcher = Launcher(side);
        return Run(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script});
    }

    std::array<std::unique_ptr<QProcess>, 3> holders;
    bool ready = false;
    QString errors;
};
