#include "HttpSourceProcess.h"
#include "ServerRunHelpers.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <utility>
#include <vector>

namespace
{
const QString WEB_ADDRESS = CTestNetwork::Address(2);
constexpr uint16_t WEB_PORT = 8080;

// nginx from Debian, in the test's network, serving a folder by byte ranges and logging every request's Range
// header; two redirections lead to the file.
class CWebServer final
{
public:
    CWebServer(const QString& prefix, const QStringList& launcher) : root(prefix)
    {
        QDir().mkpath(root + "/www");
        QFile config(root + "/nginx.conf");
        config.open(QIODevice::WriteOnly);
        config.write(
            QStringLiteral("daemon off; master_process off; pid %1/nginx.pid; error_log %1/error.log;\n"
                           "events {}\n"
                           "http {\n"
                           "  log_format ranges '$request_uri $http_range $status';\n"
                           "  access_log %1/access.log ranges;\n"
                           "  client_body_temp_path %1/body; proxy_temp_path %1/proxy;\n"
                           "  fastcgi_temp_path %1/fastcgi; uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
                           "  server {\n"
                           "    listen %2:%3;\n"
                           "    root %1/www;\n"
                           "    location = /first { return 302 http://%2:%3/second; }\n"
                           "    location = /second { return 301 http://%2:%3/file.bin; }\n"
                           "  }\n"
                           "}\n")
                .arg(root, WEB_ADDRESS)
                .arg(WEB_PORT)
                .toUtf8());
        config.close();
        QStringList command = launcher;
        command << QStringLiteral("nginx") << QStringLiteral("-p") << root << QStringLiteral("-c")
                << root + "/nginx.conf";
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(command.takeFirst(), command);
        started = process.waitForStarted(10000) && WaitUntil([&] { return QFile::exists(root + "/nginx.pid"); }, 20000);
    }
    ~CWebServer()
    {
        process.terminate();
        if (!process.waitForFinished(10000))
        {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    bool IsStarted() const { return started; }
    QString Folder() const { return root + "/www/"; }
    // Every request: path, Range header and status.
    QStringList Requests() const
    {
        QFile log(root + "/access.log");
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QString root;
    QProcess process;
    bool started = false;
};

// A download whose only source is a URL: the program follows the two redirections, asks for gap-free runs of the
// blocks it hands out and completes the file, which hashes to the link's hash. A second download's server answers
// in a version the program refuses, with the fault's text in its log.
TEST(UrlSourceRun, ADownloadCompletesFromAWebServer)
{
    if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v nginx")}) != 0)
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs it)";
    CTestNetwork network(3);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CWebServer web(folder.filePath("web"), network.Launcher());
    ASSERT_TRUE(web.IsStarted());
    constexpr qsizetype SIZE = 21 * 1000 * 1000; // three parts, the last one short
    const QString name = QStringLiteral("file.bin");
    WritePseudoRandomFile(web.Folder() + name, SIZE, 29);
    const QString hash = Ed2kHash(web.Folder() + name);

    // Sources are asked for only while a network is connected: a server that knows none is there for that.
    CScriptedServer server({}, 300, network.Launcher(), CTestNetwork::Address(1));
    COvrixProcess program;
    JoinTestNetwork(program, network, server.Port(), 3);
    const QString incoming = QDir(program.Home()).filePath("incoming");
    ASSERT_TRUE(QDir().mkpath(incoming));
    program.SetPreference("Ovrix", "IncomingDir", incoming);
    const QString link = QStringLiteral("ed2k://|file|%1|%2|%3|s=http://%4:%5/first|/")
                             .arg(name)
                             .arg(SIZE)
                             .arg(hash, WEB_ADDRESS)
                             .arg(WEB_PORT);
    // A second download from a server whose answers are refused: the program logs the fault's text.
    const QString refusedName = QStringLiteral("refused.bin");
    WritePseudoRandomFile(folder.filePath(refusedName), 3 * 184320, 30);
    CHttpSourceProcess refusing(folder.filePath(refusedName), QStringLiteral("version20"), {}, network.Launcher(),
                                WEB_ADDRESS);
    ASSERT_NE(refusing.Port(), 0) << refusing.Errors();
    const QString refusedLink = QStringLiteral("ed2k://|file|%1|%2|%3|s=%4|/")
                                    .arg(refusedName)
                                    .arg(3 * 184320)
                                    .arg(Ed2kHash(folder.filePath(refusedName)), refusing.Url());
    ASSERT_TRUE(program.Start({link}));
    ASSERT_TRUE(program.WaitUntilReady());
    EXPECT_EQ(program.RunAgain({refusedLink}), 0);
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Finished downloading %1 :-)").arg(name), 240000))
        << program.ReadLog(true).right(4000).toStdString() << web.Requests().join(u'\n').toStdString();
    EXPECT_EQ(Ed2kHash(incoming + "/" + name), hash);
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            return program.ReadLog(true).contains(
                QStringLiteral("Error: HTTP socket: Unexpected HTTP version: \"HTTP/2.0 206 Partial Content\""));
        },
        60000))
        << program.ReadLog(true).right(4000).toStdString();
    EXPECT_TRUE(WaitUntil([&] { return !refusing.Requests().isEmpty(); }, 10000));
    EXPECT_EQ(refusing.Requests().size(), 1) << "the refused source was asked again";
    ASSERT_TRUE(program.Stop(SIGTERM));

    // Each data request names one run of whole blocks; together they cover the file once.
    const QStringList requests = web.Requests();
    // The redirections were asked with the range as well, and followed once each.
    EXPECT_EQ(requests.filter(QRegularExpression(QStringLiteral("^/first bytes=\\d+-\\d+ 302$"))).size(), 1)
        << requests.join(u'\n').toStdString();
    EXPECT_EQ(requests.filter(QRegularExpression(QStringLiteral("^/second bytes=\\d+-\\d+ 301$"))).size(), 1);
    std::vector<std::pair<qint64, qint64>> ranges;
    const QRegularExpression data(QStringLiteral("^/file\\.bin bytes=(\\d+)-(\\d+) 206$"));
    for (const QString& request : requests)
    {
        if (!request.startsWith(u"/file.bin"))
            continue;
        const QRegularExpressionMatch match = data.match(request);
        ASSERT_TRUE(match.hasMatch()) << request.toStdString();
        ranges.emplace_back(match.captured(1).toLongLong(), match.captured(2).toLongLong());
    }
    ASSERT_FALSE(ranges.empty());
    std::sort(ranges.begin(), ranges.end());
    qint64 next = 0;
    for (const auto& [first, last] : ranges)
    {
        EXPECT_EQ(first, next) << "a gap or an overlap";
        EXPECT_LE(last - first + 1, qint64(52) * 184320);
        next = last + 1;
    }
    EXPECT_EQ(next, SIZE);
}
} // namespace
