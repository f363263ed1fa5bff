#include "TestFiles.h"
#include "TestTools.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const QByteArray NOT_FOUND = "HTTP/1.1 404 File not found\r\n\r\n";

// A running program with the web interface on, bound to loopback on a free port that its log names.
class WebInterfaceRun : public ::testing::Test
{
protected:
    void Enable(const QString& extraKey = {}, const QString& extraValue = {})
    {
        program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("BindAddr"), QStringLiteral("127.0.0.1"));
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Enabled"), QStringLiteral("1"));
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Port"), QStringLiteral("0"));
        if (!extraKey.isEmpty())
            program.SetPreference(QStringLiteral("WebServer"), extraKey, extraValue);
    }
    void StartAndFindPort()
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Web Interface: listening on 127.0.0.1:")))
            << program.StandardError().toStdString();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("Web Interface: listening on 127\\.0\\.0\\.1:(\\d+)"))
                .match(program.ReadLog());
        ASSERT_TRUE(match.hasMatch());
        base = QStringLiteral("http://127.0.0.1:") + match.captured(1);
    }
    // curl's whole answer, header included, with the path sent as it stands.
    SToolRun Curl(const QString& path, const QStringList& extra = {})
    {
        return RunToolStatus(QStringLiteral("curl"),
                             QStringList{QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--path-as-is"),
                                         QStringLiteral("--max-time"), QStringLiteral("20")} +
                                 extra + QStringList{base + path});
    }

    COvrixProcess program;
    QString base;
};

TEST_F(WebInterfaceRun, ShippedStyleSheetWithItsHeadersAndTheLoginPage)
{
    Enable();
    StartAndFindPort();
    EXPECT_TRUE(program.ReadLog().contains(QStringLiteral("Web Interface: enabled")));
    const QByteArray reply = Curl(QStringLiteral("/styles/ovrix.css")).output;
    const qsizetype end = reply.indexOf("\r\n\r\n");
    ASSERT_GT(end, 0) << reply.toStdString();
    const QByteArray header = reply.left(end + 2);
    QFile shipped(QStringLiteral(":/web/styles/ovrix.css"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QByteArray sheet = shipped.readAll();
    EXPECT_EQ(reply.mid(end + 4), sheet);
    const QRegularExpression expected(
        QStringLiteral(
            "^HTTP/1\\.1 200 OK\r\nContent-Type: text/css\r\nConnection: close\r\n"
            "Last-Modified: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
            "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\nETag: [0-9a-f]{32}\r\nContent-Length: %1\r\n$")
            .arg(sheet.size()));
    EXPECT_TRUE(expected.match(QString::fromLatin1(header)).hasMatch()) << header.toStdString();

    const QByteArray login = Curl(QStringLiteral("/")).output;
    EXPECT_TRUE(
        login.startsWith("HTTP/1.1 200 OK\r\nServer: Ovrix\r\nConnection: close\r\nContent-Type: text/html\r\n"))
        << login.toStdString();
    EXPECT_TRUE(login.contains("name=\"p\""));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
}

TEST_F(WebInterfaceRun, HostilePathsNeverLeaveTheWebFolder)
{
    Enable();
    StartAndFindPort();
    const QByteArray hostname = ReadFile(QStringLiteral("/etc/hostname"));
    // Escapes are not decoded in file names: these name files that do not exist.
    for (const QString& path : {QStringLiteral("//etc/hostname.css"), QStringLiteral("/%2e%2e/%2e%2e/etc/hostname.css"),
                                QStringLiteral("/styles%5cx.css"), QStringLiteral("/images/logo.png%00.css")})
        EXPECT_EQ(Curl(path).output, NOT_FOUND) << path.toStdString();
    // A target with ".." is no file request at all: it gets the login page.
    for (const QString& path : {QStringLiteral("/../../../../etc/hostname.css"), QStringLiteral("/\\..\\..\\x.css"),
                                QStringLiteral("/..%2f..%2fetc/hostname.css")})
    {
        const QByteArray reply = Curl(path).output;
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\nServer: Ovrix\r\n")) << path.toStdString();
        EXPECT_FALSE(!hostname.isEmpty() && reply.contains(hostname.trimmed() + "\n")) << path.toStdString();
    }
    ASSERT_TRUE(program.Stop(SIGTERM));
}

TEST_F(WebInterfaceRun, ShippedImagesWithTheirTypesWhenNothingBoundsTheSize)
{
    Enable(QStringLiteral("MaxFileUploadSizeMB"), QStringLiteral("0"));
    StartAndFindPort();
    for (const auto& [path, type] :
         {std::pair{"/images/logo.png", "image/png"}, {"/images/favicon.ico", "image/x-icon"}})
    {
        const QByteArray reply = Curl(QString::fromLatin1(path)).output;
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\nContent-Type: " + QByteArray(type) + "\r\n")) << path;
        QFile shipped(QStringLiteral(":/web") + QString::fromLatin1(path));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        EXPECT_TRUE(reply.endsWith("\r\n\r\n" + shipped.readAll())) << path;
    }
    ASSERT_TRUE(program.Stop(SIGTERM));
}

TEST_F(WebInterfaceRun, AddressOutsideTheAllowedListIsRejectedWithALogLine)
{
    Enable(QStringLiteral("AllowedIPs"), QStringLiteral("127.0.0.2;garbage"));
    StartAndFindPort();
    const SToolRun run = Curl(QStringLiteral("/styles/ovrix.css"));
    EXPECT_TRUE(run.output.isEmpty()) << run.output.toStdString();
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("Web Interface: Rejected connection attempt from 127.0.0.1")));
    ASSERT_TRUE(program.Stop(SIGTERM));
}

TEST_F(WebInterfaceRun, TemplateOfAnOldVersionSwitchesTheInterfaceOffForGood)
{
    const QString templatePath = program.Home() + QStringLiteral("/old.tmpl");
    WriteFile(templatePath, "<--TMPL_VERSION-->\n6\n<--TMPL_VERSION_END-->\n");
    Enable();
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("WebTemplateFile"), templatePath);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Can't load templates: replace file ") + templatePath +
                                       QStringLiteral(" with a newer version!")));
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Web Interface: disabled")));
    EXPECT_FALSE(program.ReadLog().contains(QStringLiteral("listening on")));
    ASSERT_TRUE(program.Stop(SIGTERM));
    const QString ini = QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini")));
    const qsizetype section = ini.indexOf(QStringLiteral("[WebServer]"));
    ASSERT_GE(section, 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\nEnabled=0\r?\n")).match(ini.mid(section)).hasMatch())
        << ini.toStdString();
}
} // namespace
