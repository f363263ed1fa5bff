#pragma once

#include "TestWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

// A system bus of the test's own (dbus-daemon on a socket in a temporary folder) and, unless only the bus is
// asked for, a real firewalld on it. firewalld runs as root in a network namespace of its own, with a private
// /run and a configuration folder in the temporary folder, so nothing of the machine's firewall or files
// changes; both end with the lab.
class CFirewalldLab final
{
public:
    explicit CFirewalldLab(bool withFirewalld = true)
    {
        if (withFirewalld && geteuid() != 0)
            reason = QStringLiteral("firewalld needs root for its network namespace");
        else if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            reason = QStringLiteral("dbus-daemon is not installed");
        else if (withFirewalld && (QStandardPaths::findExecutable(QStringLiteral("firewalld")).isEmpty() ||
                                   QStandardPaths::findExecutable(QStringLiteral("firewall-cmd")).isEmpty()))
            reason = QStringLiteral("firewalld is not installed");
        if (!reason.isEmpty())
            return;
        StartBus();
        if (reason.isEmpty() && withFirewalld)
            StartFirewalld();
    }
    ~CFirewalldLab()
    {
        for (QProcess* process : {&firewalld, &bus})
        {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000))
            {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    CFirewalldLab(const CFirewalldLab&) = delete;
    CFirewalldLab& operator=(const CFirewalldLab&) = delete;

    // Empty when the lab runs, else why it cannot here.
    const QString& SkipReason() const { return reason; }
    QString BusAddress() const { return QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("bus")); }

    // firewall-cmd, firewalld's own client, as the outside view of the rules.
    QString Command(const QStringList& arguments) const
    {
        QProcess command;
        command.setProcessEnvironment(Environment());
        command.start(QStringLiteral("firewall-cmd"), arguments);
        EXPECT_TRUE(command.waitForFinished(30000)) << arguments.join(' ').toStdString();
        return QString::fromUtf8(command.readAllStandardOutput()).trimmed();
    }
    QStringList RichRules(const QString& zone = QStringLiteral("public")) const
    {
        // firewalld keeps them as a set: in no particular order.
        const QString rules = Command({QStringLiteral("--zone=") + zone, QStringLiteral("--list-rich-rules")});
        QStringList list = rules.isEmpty() ? QStringList() : rules.split(QLatin1Char('\n'));
        list.sort();
        return list;
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), BusAddress());
        return environment;
    }

private:
    void StartBus()
    {
        const QString config = folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n"
                   "<type>system</type>\n<listen>" +
                   BusAddress().toUtf8() +
                   "</listen>\n<auth>EXTERNAL</auth>\n<policy context=\"default\">\n<allow user=\"*\"/>\n"
                   "<allow own=\"*\"/>\n<allow send_destination=\"*\"/>\n<allow receive_sender=\"*\"/>\n"
                   "</policy>\n</busconfig>\n");
        file.close();
        // Its complaint about raising the descriptor limit is no concern of the tests.
        bus.setStandardErrorFile(folder.filePath(QStringLiteral("bus.log")));
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork")});
        if (!bus.waitForStarted() ||
            !WaitUntil([this] { return QFileInfo::exists(folder.filePath(QStringLiteral("bus"))); }, 20000))
            reason = QStringLiteral("dbus-daemon did not start");
    }

    void StartFirewalld()
    {
        const QString configFolder = folder.filePath(QStringLiteral("etc"));
        QDir().mkpath(configFolder);
        firewalld.setProcessEnvironment(Environment());
        firewalld.setStandardOutputFile(folder.filePath(QStringLiteral("firewalld.log")));
        firewalld.setStandardErrorFile(folder.filePath(QStringLiteral("firewalld.log")), QIODevice::Append);
        firewalld.start(QStringLiteral("unshare"),
                        {QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                         QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("mount -t tmpfs none /run && exec firewalld --nofork --nopid "
                                        "--log-target console --system-config \"$0\""),
                         configFolder});
        if (!firewalld.waitForStarted() ||
            !WaitUntil(
                [this] {
                    return firewalld.state() != QProcess::Running ||
                           Command({QStringLiteral("--state")}) == QLatin1String("running");
                },
                60000) ||
            firewalld.state() != QProcess::Running)
        {
            QFile log(folder.filePath(QStringLiteral("firewalld.log")));
            log.open(QIODevice::ReadOnly);
            reason = QStringLiteral("firewalld did not start here: ") + QString::fromUtf8(log.readAll().right(400));
        }
    }

    QTemporaryDir folder;
    QProcess bus;
    QProcess firewalld;
    QString reason;
};
