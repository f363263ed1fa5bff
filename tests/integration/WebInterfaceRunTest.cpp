/*
 * Runs the real program with its web interface on and checks over HTTP, with curl, what it
 * answers, logs and stores. Each test writes preferences and files first, then starts the program,
 * takes the port from its log and sends requests to the resulting base address. The replies are
 * compared as raw bytes, so the order of header fields matters: a served file starts with
 * Content-Type, a page with Server. Configuration files are read back after the program has
 * stopped.
 */
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "TestTools.h"
#include "WebRunHelpers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// The complete reply: tests compare it for equality, so a further header field or a body would
// fail them.
const QByteArray NOT_FOUND = "HTTP/1.1 404 File not found\r\n\r\n";

// A running program with the web interface on, bound to loopback on a free port that its log names.
class WebInterfaceRun : public ::testing::Test
{
protected:
    // Call it before the program starts, since the settings are written for the coming run. With
    // an empty key only the interface itself is switched on; otherwise one more value goes into
    // the WebServer section.
    void Enable(const QString& extraKey = {}, const QString& extraValue = {})
    {
        EnableWebInterface(program);
        if (!extraKey.isEmpty())
            program.SetPreference(QStringLiteral("WebServer"), extraKey, extraValue);
    }
    // Returns void because the ASSERT_ macros need it. A failure leaves this method early, with
    // base still empty.
    void StartAndFindPort()
    {
        ASSERT_TRUE(program.Start());
        const QString address = WebInterfaceAddress(program);
        ASSERT_FALSE(address.isEmpty()) << program.StandardError().toStdString();
        base = QStringLiteral("http://") + address;
    }
    // curl's whole answer, header included, with the path sent as it stands.
    SToolRun Curl(const QString& path, const QStringList& extra = {})
    {
        // The -i puts the header into the output in front of the body. Without --path-as-is curl
        // would itself resolve "/../" before sending, and the path tests would check curl instead
        // of the program. The time limit ends a request that gets no answer.
        return RunToolStatus(QStringLiteral("curl"),
                             QStringList{QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--path-as-is"),
                                         QStringLiteral("--max-time"), QStringLiteral("20")} +
                                 extra + QStringList{base + path});
    }

    COvrixProcess program;
    // Scheme, address and port without a closing slash, so the paths given to Curl begin with one.
    // Empty until StartAndFindPort has succeeded.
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
    // Keeps the line end of the last field, which the pattern below requires, and drops the blank
    // line. With the separator at 300 the header is the first 302 bytes and the body starts at
    // 304.
    const QByteArray header = reply.left(end + 2);
    QFile shipped(QStringLiteral(":/web/styles/ovrix.css"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QByteArray sheet = shipped.readAll();
    EXPECT_EQ(reply.mid(end + 4), sheet);
    // Pins every field and its order; only the date and the ETag may vary. The length must equal
    // the size of the sheet in the resources.
    const QRegularExpression expected(
        QStringLiteral(
            "^HTTP/1\\.1 200 OK\r\nContent-Type: text/css\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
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
    // May be empty where the file can't be read; the content check below is then passed over.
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
        // A status of 200 doesn't show what was sent, so the body is searched for the host name
        // followed by a line end, as the file holds it. An empty name would leave a bare line end
        // to search for, which a page contains anyway.
        EXPECT_FALSE(!hostname.isEmpty() && reply.contains(hostname.trimmed() + "\n")) << path.toStdString();
    }
    ASSERT_TRUE(program.Stop(SIGTERM));
}

TEST_F(WebInterfaceRun, ShippedImagesWithTheirTypesWhenNothingBoundsTheSize)
{
    // A limit of 0 must not be taken as "nothing may be sent": the images still have to arrive
    // whole.
    Enable(QStringLiteral("MaxFileUploadSizeMB"), QStringLiteral("0"));
    StartAndFindPort();
    for (const auto& [path, type] :
         {std::pair{"/images/logo.png", "image/png"}, {"/images/favicon.ico", "image/x-icon"}})
    {
        const QByteArray reply = Curl(QString::fromLatin1(path)).output;
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\nContent-Type: " + QByteArray(type) + "\r\n")) << path;
        QFile shipped(QStringLiteral(":/web") + QString::fromLatin1(path));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        // Including the blank line in the comparison shows that the body is the image alone, with
        // nothing put before it.
        EXPECT_TRUE(reply.endsWith("\r\n\r\n" + shipped.readAll())) << path;
    }
    ASSERT_TRUE(program.Stop(SIGTERM));
}

TEST_F(WebInterfaceRun, AddressOutsideTheAllowedListIsRejectedWithALogLine)
{
    Enable(QStringLiteral("AllowedIPs"), QStringLiteral("127.0.0.2;garbage"));
    StartAndFindPort();
    const SToolRun run = Curl(QStringLiteral("/styles/ovrix.css"));
    // No HTTP answer is expected, not even an error status. An empty output could also mean that
    // nothing listens, so the log line is checked as well.
    EXPECT_TRUE(run.output.isEmpty()) << run.output.toStdString();
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral("Web Interface: Rejected connection attempt from 127.0.0.1")));
    ASSERT_TRUE(program.Stop(SIGTERM));
}

TEST_F(WebInterfaceRun, TemplateOfAnOldVersionSwitchesTheInterfaceOffForTheRunOnly)
{
    const QString templatePath = program.Home() + QStringLiteral("/old.tmpl");
    WriteFile(templatePath, "<--TMPL_VERSION-->\n6\n<--TMPL_VERSION_END-->\n");
    Enable();
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("WebTemplateFile"), templatePath);
    // StartAndFindPort would fail here, because the interface goes off and no address is logged.
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Can't load templates: replace file ") + templatePath +
                                       QStringLiteral(" with a newer version!")));
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Web Interface: disabled")));
    // Checked only after the "disabled" line has appeared, when the decision about the interface
    // has been made.
    EXPECT_FALSE(program.ReadLog().contains(QStringLiteral("listening on")));
    ASSERT_TRUE(program.Stop(SIGTERM));
    const QString ini = QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini")));
    const qsizetype section = ini.indexOf(QStringLiteral("[WebServer]"));
    ASSERT_GE(section, 0);
    // The search starts at the section's heading, so a key of the same name in an earlier section
    // can't match. The leading line break makes Enabled the whole key, and either kind of line end
    // is accepted.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\nEnabled=1\r?\n")).match(ini.mid(section)).hasMatch())
        << ini.toStdString();
}

// A program moved or installed anew keeps the template path of its old place: the shipped template stands in.
TEST_F(WebInterfaceRun, AStoredTemplatePathThatNamesNoFileTakesTheShippedTemplate)
{
    // The folder is never created, so the path names nothing.
    const QString oldPath = program.Home() + QStringLiteral("/old-install/Ovrix.tmpl");
    Enable();
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("WebTemplateFile"), oldPath);
    StartAndFindPort();
    // Read without waiting: the message must already be in the log by the time the address is.
    EXPECT_TRUE(program.ReadLog().contains(QStringLiteral("Web Interface: template ") + oldPath +
                                           QStringLiteral(" not found, the shipped template is used")));
    EXPECT_TRUE(Curl(QStringLiteral("/")).output.contains("name=\"p\""));
    ASSERT_TRUE(program.Stop(SIGTERM));
    const QString ini = QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\nEnabled=1\r?\n"))
                    .match(ini.mid(ini.indexOf(QStringLiteral("[WebServer]"))))
                    .hasMatch())
        << ini.toStdString();
}
// The password reaches the shell as $0, so its characters aren't parsed as script. printf adds no
// line end, which would change the digest; "pw" is hashed as the bytes 70 00 77 00. cut drops the
// file name column that md5sum prints.
QString LegacyDigest(const char* password)
{
    // The older stored form: the MD5 of the password's UTF-16LE bytes, as a user can make it with md5sum.
    return QString::fromLatin1(RunTool(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                              QStringLiteral("printf '%s' \"$0\" | iconv -t UTF-16LE | "
                                                                             "md5sum | cut -d' ' -f1"),
                                                              QString::fromLatin1(password)})
                                   .trimmed());
}

TEST_F(WebInterfaceRun, LinkRequestWithTheAdminPasswordCreatesADownload)
{
    Enable(QStringLiteral("Password"), LegacyDigest("top secret"));
    StartAndFindPort();
    const QString link = QStringLiteral("ed2k://|file|clip.avi|1000|0123456789ABCDEF0123456789ABCDEF|/");
    // With -G curl sends the data as the query of a GET. --data-urlencode escapes what follows the
    // first "=", so the blank in the password and the bars in the link survive.
    const auto linkRequest = [&](const char* password)
    {
        return Curl(QStringLiteral("/"),
                    {QStringLiteral("-G"), QStringLiteral("--data-urlencode"), QStringLiteral("w=password"),
                     QStringLiteral("--data-urlencode"), QStringLiteral("p=") + QString::fromLatin1(password),
                     QStringLiteral("--data-urlencode"), QStringLiteral("c=") + link})
            .output;
    };
    EXPECT_TRUE(linkRequest("wrong").endsWith("<status result=\"FAILED\" reason=\"WRONG_PASSWORD\"><description>"
                                              "Link not added. Wrong password.</description></status>"));
    EXPECT_TRUE(linkRequest("top secret").endsWith("<filename>" + link.toLatin1() + "</filename></status>"));
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Downloading clip.avi")));
    // The request with the wrong password came first, so a count of one shows that it started
    // nothing.
    EXPECT_EQ(program.ReadLog().count(QStringLiteral("Downloading clip.avi")), 1);
    // A link request checks the password for itself and must not count as an administrator's
    // login.
    EXPECT_FALSE(program.ReadLog().contains(QStringLiteral("Admin-Login")));
    ASSERT_TRUE(program.Stop(SIGTERM));
    // The older digest was replaced by a salted one.
    const QByteArray ini = program.ReadConfigFile(QStringLiteral("preferences.ini"));
    EXPECT_TRUE(ini.contains("Password=pbkdf2-sha256$")) << ini.toStdString();
}

TEST_F(WebInterfaceRun, GetfileStreamsASharedFileUnderACleanedName)
{
    const QString shared = program.Home() + QStringLiteral("/shared/");
    ASSERT_TRUE(QDir().mkpath(shared));
    // One folder on a line, in UTF-16 after a byte-order mark. It has to be there before the start
    // for the folder to be shared in this run.
    program.WriteConfigFile(QStringLiteral("shareddir.dat"), Utf16WithMark(shared + QStringLiteral("\r\n")));
    // The literal is split after \x9F because the following "e" is a hexadecimal digit and would
    // be read as part of the escape.
    const QString name = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                           "e \"q\";\x01\r\nX.bin");
    // Exactly 1 MB, the limit set below; over.bin is one byte longer. Together they show that the
    // limit itself is still allowed.
    const QByteArray exact = PseudoRandomBytes(1048576, 3);
    WriteFile(shared + name, exact);
    WriteFile(shared + QStringLiteral("over.bin"), PseudoRandomBytes(1048577, 4));
    Enable(QStringLiteral("Password"), LegacyDigest("pw"));
    program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("MaxFileUploadSizeMB"), QStringLiteral("1"));
    StartAndFindPort();
    const QByteArray login =
        Curl(QStringLiteral("/"), {QStringLiteral("-d"), QStringLiteral("w=password&p=pw")}).output;
    // The session number in the page's links may be negative, hence the optional minus sign.
    const QRegularExpressionMatch session =
        QRegularExpression(QStringLiteral("ses=(-?\\d+)")).match(QString::fromLatin1(login));
    ASSERT_TRUE(session.hasMatch()) << login.toStdString();
    const auto hashOf = [&](const QString& file) {
        return QString::fromLatin1(
            RunTool(QStringLiteral("rhash"), {QStringLiteral("--printf=%{ed2k}"), shared + file}));
    };
    const auto getfile = [&](const QString& file)
    { return Curl(QStringLiteral("/?ses=%1&w=getfile&filehash=%2").arg(session.captured(1), hashOf(file))).output; };
    // Hashing runs in the background: until the file is shared the command is a page request.
    QByteArray reply;
    // The Content-Type directly after the status line tells the file from a page, which also
    // answers 200 but begins with Server.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            reply = getfile(name);
            return reply.startsWith("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n");
        },
        60000));
    const qsizetype end = reply.indexOf("\r\n\r\n");
    const QByteArray header = reply.left(end + 2);
    EXPECT_EQ(reply.mid(end + 4), exact);
    // The plain name gets one underscore for each non-ASCII character, quote and control
    // character, while the semicolon may stay inside the quotes. The second form keeps the true
    // name as percent-encoded UTF-8: the line break becomes %0D%0A and can't start a new header
    // field.
    EXPECT_TRUE(header.contains("\r\nContent-Disposition: attachment; filename=\"Gr__e _q_;___X.bin\"; "
                                "filename*=UTF-8''Gr%C3%BC%C3%9Fe%20%22q%22%3B%01%0D%0AX.bin\r\n"))
        << header.toStdString();
    EXPECT_TRUE(header.contains("\r\nContent-Length: 1048576\r\n"));
    // Equal counts mean that no line feed stands without its carriage return, as one copied from
    // the file name could.
    EXPECT_EQ(header.count('\n'), header.count("\r\n"));
    // This file is hashed on its own schedule, so it may still be unknown although the first one
    // is served. Waiting for anything but a page keeps the next check from running too early.
    ASSERT_TRUE(
        WaitUntil([&] { return !getfile(QStringLiteral("over.bin")).startsWith("HTTP/1.1 200 OK\r\nServer"); }, 60000));
    EXPECT_EQ(getfile(QStringLiteral("over.bin")), "HTTP/1.1 403 Forbidden\r\n\r\n");
    ASSERT_TRUE(program.Stop(SIGTERM));
}
} // namespace
