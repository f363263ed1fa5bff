/*
 * Tests how the web interface treats requests at the level of the connection: split and unfinished
 * bodies, several requests in one write, endless headers and many open connections. A Python
 * client does the socket work in a process of its own and reports in JSON lines, which Client
 * turns into objects for the checks. The setup shares a large file of known content before the
 * program starts, so that a download can be compared byte for byte. Each test stops the program
 * itself, as the fixture has no TearDown.
 */
#include "TestPaths.h"
#include "TestBytes.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "TestWait.h"
#include "WebRunHelpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// The source folder comes in as a string literal at compile time, so the script is found from
// whatever folder the test is run in.
const QString CLIENT = QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/webclient.py");

// The request rules seen from a raw-socket client written apart from our code, against a running program.
class WebRequestRulesRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString shared = program.Home() + QStringLiteral("/shared/");
        ASSERT_TRUE(QDir().mkpath(shared));
        // Shared folder list, file and preferences are all written before Start. The path ends in
        // a slash and a line end, the file is UTF-16 with a byte order mark.
        program.WriteConfigFile(QStringLiteral("shareddir.dat"), Utf16WithMark(shared + QStringLiteral("\r\n")));
        // 1536 * 1024 gives 1572864 bytes. The content comes from a fixed seed, so it is the same
        // in each run, and it is kept in memory to be compared with the download.
        large = PseudoRandomBytes(1536 * 1024, 11);
        WriteFile(shared + QStringLiteral("large.bin"), large);
        // The hash is computed by a separate tool, so the later request by hash also checks that
        // the program reaches the same value by itself.
        largeHash = QString::fromLatin1(RunTool(
            QStringLiteral("rhash"), {QStringLiteral("--printf=%{ed2k}"), shared + QStringLiteral("large.bin")}));
        // "pw" in the older stored form, the MD5 of its UTF-16LE bytes.
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Password"),
                              QStringLiteral("d29e9e1676c2b9d01b1e10adce084822"));
        EnableWebInterface(program);
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("MaxFileUploadSizeMB"), QStringLiteral("0"));
        ASSERT_TRUE(program.Start());
        to = WebInterfaceAddress(program);
        ASSERT_FALSE(to.isEmpty()) << program.StandardError().toStdString();
    }
    // The client's JSON lines.
    std::vector<QJsonObject> Client(const QStringList& arguments, int* exitCode = nullptr)
    {
        // Runs the client to its end, so the result holds the complete report. The address is
        // passed first and the arguments of the test follow.
        const SToolRun run = RunToolStatus(QStringLiteral("/usr/bin/python3"),
                                           QStringList{CLIENT, QStringLiteral("--to"), to} + arguments, {}, 120000);
        if (exitCode)
            *exitCode = run.exitCode;
        std::vector<QJsonObject> lines;
        // Empty lines are dropped. A line that is not a JSON object becomes an empty object, on
        // which lookups give empty text, 0 or false instead of failing.
        for (const QByteArray& line : run.output.split('\n'))
            if (!line.trimmed().isEmpty())
                lines.push_back(QJsonDocument::fromJson(line).object());
        return lines;
    }
    static QString Header(const QJsonObject& reply, const QString& name)
    {
        // Header names are compared without regard to case, as HTTP demands. The first match wins,
        // and a missing header gives an empty text.
        for (const QJsonValue& field : reply[QStringLiteral("headers")].toArray())
            if (field.toArray()[0].toString().compare(name, Qt::CaseInsensitive) == 0)
                return field.toArray()[1].toString();
        return {};
    }

    COvrixProcess program;
    QString to;
    QByteArray large;
    QString largeHash;
};

TEST_F(WebRequestRulesRun, SplitBodyHalfClosedBodyAndPipelinedRequests)
{
    // The body in two writes: one login, after the second.
    const auto split = Client({QStringLiteral("--post"), QStringLiteral("w=password&p=pw"),
                               QStringLiteral("--send-split"), QStringLiteral("70")});
    // One object for the reply and one for how the connection ended; the tests in this group read
    // the status and headers from the first and the FIN from the second.
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0][QStringLiteral("status")].toString(), QStringLiteral("HTTP/1.1 200 OK"));
    EXPECT_EQ(Header(split[0], QStringLiteral("Referrer-Policy")), QStringLiteral("same-origin"));
    EXPECT_TRUE(split[1][QStringLiteral("fin")].toBool());
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Web Interface: Admin-Login (127.0.0.1)")));
    // Counted after the wait, when the login is known to be logged: a program that handled the
    // body once per write would have two entries.
    EXPECT_EQ(program.ReadLog().count(QStringLiteral("Admin-Login")), 1);

    // A body without a length, ended by the half-close.
    const auto halfClosed =
        Client({QStringLiteral("--post"), QStringLiteral("w=password&p=wrong"), QStringLiteral("--no-length")});
    ASSERT_EQ(halfClosed.size(), 2u);
    EXPECT_EQ(halfClosed[0][QStringLiteral("status")].toString(), QStringLiteral("HTTP/1.1 200 OK"));
    // The log entry proves that the body was really read: the status alone would be the same for a
    // request whose fields were lost.
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Web interface: Failed login attempt (127.0.0.1)")));

    // Three requests in one write: one reply, then the FIN.
    const auto pipelined = Client({QStringLiteral("--get"), QStringLiteral("/styles/ovrix.css"),
                                   QStringLiteral("--pipeline"), QStringLiteral("3"), QStringLiteral("--half-close")});
    ASSERT_EQ(pipelined.size(), 2u);
    EXPECT_EQ(Header(pipelined[0], QStringLiteral("Content-Type")), QStringLiteral("text/css"));
    // Three requests went out and one reply came back; the two others stay unanswered because the
    // connection is closed after the first.
    EXPECT_EQ(pipelined[1][QStringLiteral("replies")].toInt(), 1);
    EXPECT_TRUE(pipelined[1][QStringLiteral("fin")].toBool());
    ASSERT_TRUE(program.Stop(SIGTERM));
}

TEST_F(WebRequestRulesRun, LargeReplyIsCompleteBeforeTheFinAndAFloodIsClosed)
{
    const auto login = Client({QStringLiteral("--post"), QStringLiteral("w=password&p=pw"), QStringLiteral("--raw-out"),
                               program.Home() + QStringLiteral("/login.raw")});
    // The session id stands in the body of the page, so the raw reply was saved to a file and is
    // searched here. The sign is optional in the pattern because an id may be negative.
    const QRegularExpressionMatch session = QRegularExpression(QStringLiteral("ses=(-?\\d+)"))
                                                .match(QString::fromLatin1(ReadFile(program.Home() + "/login.raw")));
    ASSERT_TRUE(session.hasMatch());
    const QString get = QStringLiteral("/?ses=%1&w=getfile&filehash=%2").arg(session.captured(1), largeHash);
    std::vector<QJsonObject> reply;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // The file is asked for again until the reply has the type of a file download; before
            // that, the program answers with something else. The last attempt stays in reply for
            // the checks below.
            reply = Client({QStringLiteral("--get"), get});
            return !reply.empty() &&
                   Header(reply[0], QStringLiteral("Content-Type")) == QStringLiteral("application/octet-stream");
        },
        60000));
    EXPECT_EQ(reply[0][QStringLiteral("length")].toInt(), large.size());
    // Length and SHA-256 together show that the body arrived whole and unchanged, not merely with
    // the right size.
    EXPECT_EQ(reply[0][QStringLiteral("sha256")].toString(),
              QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex()));
    EXPECT_FALSE(reply[0][QStringLiteral("truncated")].toBool());
    EXPECT_TRUE(reply[0][QStringLiteral("fin")].toBool());

    // A header without end: the sender is cut off while a request beside it is answered.
    QProcess flood;
    flood.start(QStringLiteral("/usr/bin/python3"),
                {CLIENT, QStringLiteral("--to"), to, QStringLiteral("--request"), QStringLiteral("GET /"),
                 QStringLiteral("--flood"), QStringLiteral("50000000"), QStringLiteral("--timeout"),
                 QStringLiteral("60")});
    ASSERT_TRUE(flood.waitForStarted());
    // Sent while the other client is still pushing its header; the image must come without waiting
    // for that connection to end.
    const auto beside = Client({QStringLiteral("--get"), QStringLiteral("/images/logo.png")});
    ASSERT_FALSE(beside.empty());
    EXPECT_EQ(beside[0][QStringLiteral("status")].toString(), QStringLiteral("HTTP/1.1 200 OK"));
    ASSERT_TRUE(flood.waitForFinished(120000));
    const QJsonObject flooded = QJsonDocument::fromJson(flood.readAllStandardOutput().split('\n').first()).object();
    // Closing a socket with unread input commonly reaches the peer as a reset, so either ending
    // counts as being cut off.
    EXPECT_TRUE(flooded[QStringLiteral("closed_by_peer")].toBool() || flooded[QStringLiteral("reset")].toBool());
    // Fewer bytes sent than planned means that the program ended the connection, not the client
    // after its last byte.
    EXPECT_LT(flooded[QStringLiteral("sent")].toInt(), 50000000);
    ASSERT_TRUE(program.Stop(SIGTERM));
}

TEST_F(WebRequestRulesRun, ClosingWithFiftyOpenConnectionsEndsInOrder)
{
    QProcess holder;
    // Each connection sends a header that breaks off after "Host", so the requests stay
    // incomplete. The doubled backslashes pass the client a backslash and a letter, not the
    // control characters themselves.
    holder.start(QStringLiteral("/usr/bin/python3"),
                 {CLIENT, QStringLiteral("--to"), to, QStringLiteral("--connections"), QStringLiteral("50"),
                  QStringLiteral("--hold"), QStringLiteral("--request"), QStringLiteral("GET / HTTP/1.1\\r\\nHost")});
    ASSERT_TRUE(holder.waitForStarted());
    // The program may only be stopped once the client reports its connections as open; otherwise
    // some might never have been accepted or even made.
    ASSERT_TRUE(WaitUntil([&] { return holder.canReadLine() || holder.bytesAvailable() > 0; }, 60000));
    EXPECT_TRUE(holder.readLine().contains("\"open\": 50"));
    ASSERT_TRUE(program.Stop(SIGTERM));
    EXPECT_EQ(program.ExitCode(), 0);
    // The end of its input tells the holding client to finish and report.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(60000));
    // The line about the open connections was read above, so what is left is the one closing
    // report and can be parsed as a single document.
    const QJsonObject held = QJsonDocument::fromJson(holder.readAllStandardOutput().trimmed()).object();
    // How a connection ends may differ from one to the next, so the sum counts: 47 closed and 3
    // reset would be as good as 50 closed, but one left hanging fails.
    EXPECT_EQ(held[QStringLiteral("closed_by_server")].toInt() + held[QStringLiteral("reset")].toInt(), 50)
        << QJsonDocument(held).toJson().toStdString();
}
} // namespace
