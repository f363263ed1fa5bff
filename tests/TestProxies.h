#pragma once

#include "TestPaths.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

// Real proxy servers from the system's packages, started on a free loopback port for one test and stopped with it.
class CTestProxy final
{
public:
    enum class EKind
    {
        DanteOpen,     // SOCKS 4 and 5 without a login
        DanteLogin,    // SOCKS 5 with the system's user names and passwords
        Microsocks,    // SOCKS 5, with a login when user and password are given
        Tinyproxy,     // HTTP CONNECT, with basic authentication when user and password are given
        Socks4aScript, // SOCKS 4a, the test's own script
    };

    CTestProxy(EKind kind, const QByteArray& user = {}, const QByteArray& password = {})
    {
        port = FreePort();
        const QString portText = QString::number(port);
        QStringList arguments;
        QString program;
        switch (kind)
        {
        case EKind::DanteOpen:
        case EKind::DanteLogin:
            program = "danted";
            WriteConfig(QByteArray("logoutput: stderr\ninternal: 127.0.0.1 port = ") + portText.toLatin1() +
                        "\nexternal: 127.0.0.1\nsocksmethod: " + (kind == EKind::DanteLogin ? "username" : "none") +
                        "\nuser.privileged: root\nuser.unprivileged: nobody\n"
                        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                        "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n");
            arguments = {"-f", configPath, "-N", "1"};
            break;
        case EKind::Microsocks:
            program = "microsocks";
            arguments = {"-i", "127.0.0.1", "-p", portText};
            if (!user.isEmpty())
                arguments << "-u" << QString::fromLatin1(user) << "-P" << QString::fromLatin1(password);
            break;
        case EKind::Tinyproxy:
        {
            program = "tinyproxy";
            QByteArray config = "Port " + portText.toLatin1() +
                                "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nLogLevel Critical\nMaxClients 20\n";
            if (geteuid() == 0)
                config += "User nobody\nGroup nogroup\n";
            if (!user.isEmpty())
                config += "BasicAuth " + user + " " + password + "\n";
            WriteConfig(config);
            arguments = {"-d", "-c", configPath};
            break;
        }
        case EKind::Socks4aScript:
            program = "python3";
            arguments = {OVRIX_SOURCE_DIR "/tests/platform/net/socks4a_proxy.py", portText};
            break;
        }
        // A session of its own: a proxy that signals its process group on the way out must not hit the processes
        // of other tests that run beside it.
        process.setChildProcessModifier([] { setsid(); });
        // Nothing of the proxy's may hold the test's output open after it ends.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForStarted(10000))
            return;
        // Ready once it accepts a connection; bounded, and a proxy that died fails at once.
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && process.state() == QProcess::Running)
        {
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", port);
            if (probe.waitForConnected(200))
            {
                ready = true;
                return;
            }
            QThread::msleep(50);
        }
    }

    ~CTestProxy()
    {
        // A polite end first: some proxies stop their child processes only then.
        process.terminate();
        if (!process.waitForFinished(5000))
        {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    CTestProxy(const CTestProxy&) = delete;
    CTestProxy& operator=(const CTestProxy&) = delete;

    bool IsReady() const { return ready; }
    uint16_t GetPort() const { return port; }

    static uint16_t FreePort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }

private:
    void WriteConfig(const QByteArray& text)
    {
        configPath = folder.filePath("proxy.conf");
        QFile file(configPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }

    QTemporaryDir folder;
    QString configPath;
    QProcess process;
    uint16_t port = 0;
    bool ready = false;
};

// A throwaway system account for proxies that check logins against the system; removed again at the end.
// Needs root; IsReady() is false otherwise.
class CTestSystemUser final
{
public:
    CTestSystemUser(const QByteArray& password)
    {
        if (geteuid() != 0)
            return;
        name = "ovrixpx" + QByteArray::number(getpid());
        // useradd fails while another process holds the account files: try again for a while.
        for (int attempt = 0; attempt < 50 && !ready; ++attempt)
        {
            QProcess add;
            add.start("useradd", {"-M", "-s", "/usr/sbin/nologin", QString::fromLatin1(name)});
            add.waitForFinished(10000);
            if (add.exitStatus() == QProcess::NormalExit && add.exitCode() == 0)
                ready = true;
            else
                QThread::msleep(100);
        }
        if (!ready)
            return;
        QProcess setPassword;
        setPassword.start("chpasswd", {});
        setPassword.waitForStarted(10000);
        setPassword.write(name + ":" + password + "\n");
        setPassword.closeWriteChannel();
        setPassword.waitForFinished(10000);
        ready = setPassword.exitStatus() == QProcess::NormalExit && setPassword.exitCode() == 0;
    }

    ~CTestSystemUser()
    {
        if (name.isEmpty())
            return;
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            QProcess remove;
            remove.start("userdel", {QString::fromLatin1(name)});
            remove.waitForFinished(10000);
            if (remove.exitStatus() == QProcess::NormalExit && (remove.exitCode() == 0 || remove.exitCode() == 6))
                return;
            QThread::msleep(100);
        }
    }

    CTestSystemUser(const CTestSystemUser&) = delete;
    CTestSystemUser& operator=(const CTestSystemUser&) = delete;

    bool IsReady() const { return ready; }
    const QByteArray& GetName() const { return name; }

private:
    QByteArray name;
    bool ready = false;
};
