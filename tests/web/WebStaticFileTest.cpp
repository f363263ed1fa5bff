/*
 * Checks which files the web server hands out and with which headers. CleanWebFileName is tested
 * alone first, then the same rules over real connections, with links, folders and odd names laid
 * out on disk. Each server test fills a temporary folder, starts the server and compares complete
 * replies, so an added header would show up too. A refused name, a file that is too large and a
 * target that is no static file each have their own answer.
 */
#include "web/server/WebFilePath.h"

#include "TestFiles.h"
#include "WebTestServer.h"

#include <QFile>
#include <QRegularExpression>

namespace
{
// Both refusals are a bare status line and a blank line, compared as the entire reply, so nothing
// about the path can slip into them.
const QByteArray NOT_FOUND = "HTTP/1.1 404 File not found\r\n\r\n";
const QByteArray FORBIDDEN = "HTTP/1.1 403 Forbidden\r\n\r\n";

QByteArray Get(uint16_t port, const QByteArray& target)
{
    // The target goes out exactly as given, without the tidying a normal client would do, so dots,
    // backslashes and zero bytes reach the server.
    return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Includes the closing blank line, so that this and BodyOf split a reply without losing a byte.
QByteArray HeaderOf(const QByteArray& reply)
{
    return reply.left(reply.indexOf("\r\n\r\n") + 4);
}

QByteArray BodyOf(const QByteArray& reply)
{
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

TEST(WebStaticFile, NamesThatCouldLeaveTheFolderAreRefused)
{
    // An empty result means refused. That covers names with nothing left after the slashes, a
    // backslash anywhere, ".." as a whole path part, and a zero byte; the explicit length 7 keeps
    // that byte in the string.
    for (const QString& hostile :
         {QString(), QStringLiteral("/"), QStringLiteral("//"), QStringLiteral("\\..\\x.css"),
          QStringLiteral("/a\\b.css"), QStringLiteral("/../x.css"), QStringLiteral("/a/../../x.css"),
          QStringLiteral("/.."), QStringLiteral("/a/.."), QString::fromLatin1("/x.css\0", 7)})
        EXPECT_EQ(CleanWebFileName(hostile), QString()) << hostile.toStdString();
    // Leading slashes are dropped, which turns an absolute path into one below the web folder.
    // "..b" is an ordinary name, since only a part that is exactly ".." climbs.
    EXPECT_EQ(CleanWebFileName(QStringLiteral("//etc/hostname.css")), QStringLiteral("etc/hostname.css"));
    EXPECT_EQ(CleanWebFileName(QStringLiteral("/a/..b/c.css")), QStringLiteral("a/..b/c.css"));
}

TEST(WebStaticFile, ServedWithTypeDateTagAndTheFileAsBody)
{
    CWebTestServer web;
    const QByteArray sheet = "body { color: red; }\n";
    WriteFileMakingFolders(web.WebFile("styles/own.css"), sheet);
    WriteFileMakingFolders(web.WebFile("images/A.GIF"), "GIF89a");
    web.Start();

    const QByteArray reply = Get(web.port, "/styles/own.css");
    // The date and the tag come from the server and are the same for its files; they do not
    // describe the single file.
    const QString lastModified = web.server.GetLastModified();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT$"))
            .match(lastModified)
            .hasMatch())
        << lastModified.toStdString();
    EXPECT_EQ(web.server.GetETag().size(), 32);
    EXPECT_EQ(HeaderOf(reply), "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nX-Content-Type-Options: nosniff\r\n"
                               "Connection: close\r\nLast-Modified: " +
                                   lastModified.toLatin1() + "\r\nETag: " + web.server.GetETag().toLatin1() +
                                   "\r\nContent-Length: 21\r\n\r\n");
    EXPECT_EQ(BodyOf(reply), sheet);
    // The ending is compared without case; the name is used as given.
    EXPECT_TRUE(Get(web.port, "/images/A.GIF").startsWith("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n"));
    // Expects a file system that tells upper from lower case; elsewhere this name would find the
    // file.
    EXPECT_EQ(Get(web.port, "/images/a.gif"), NOT_FOUND);
    // The same tag until the template is loaded again.
    EXPECT_EQ(HeaderOf(Get(web.port, "/styles/own.css")), HeaderOf(reply));
}

TEST(WebStaticFile, ShippedFilesStandInForMissingOnesOnly)
{
    CWebTestServer web;
    web.Start();
    // The ":/" path is a Qt resource, so this copy is built into the program and needs no file on
    // disk.
    QFile shipped(QStringLiteral(":/web/styles/ovrix.css"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    EXPECT_EQ(BodyOf(Get(web.port, "/styles/ovrix.css")), shipped.readAll());
    // Written while the server runs: the user's own file takes over at the next request, without a
    // restart.
    WriteFileMakingFolders(web.WebFile("styles/ovrix.css"), "own");
    EXPECT_EQ(BodyOf(Get(web.port, "/styles/ovrix.css")), "own");
    for (const char* type : {"/images/logo.png", "/images/favicon.ico"})
        EXPECT_TRUE(Get(web.port, type).startsWith("HTTP/1.1 200 OK\r\n")) << type;
}

TEST(WebStaticFile, HostilePathsAndLinksNeverLeaveTheWebFolder)
{
    CWebTestServer web;
    // The forbidden targets lie next to the web folder, in its parent, so a single step up or one
    // followed link would reach them.
    WriteFileMakingFolders(web.dir.filePath("secret.css"), "secret");
    WriteFileMakingFolders(web.dir.filePath("outside/x.css"), "outside");
    WriteFileMakingFolders(web.WebFile("inside.css"), "inside");
    // A folder with a file's ending: the name passes, but there is no file to send.
    QDir().mkpath(web.WebFile("folder.css"));
    ASSERT_TRUE(QFile::link(web.dir.filePath("secret.css"), web.WebFile("link-out.css")));
    ASSERT_TRUE(QFile::link(web.dir.filePath("outside"), web.WebFile("dir-out")));
    // A link is not refused as such. This one ends inside the web folder and is served below.
    ASSERT_TRUE(QFile::link(web.WebFile("inside.css"), web.WebFile("link-in.css")));
    ASSERT_TRUE(QFile::link(web.dir.filePath("missing.css"), web.WebFile("dangling.css")));
    // A sibling whose name begins like the web folder's.
    WriteFileMakingFolders(web.dir.filePath("web2/y.css"), "sibling");
    // Comparing only the beginning of the resolved path would take "web2" for "web"; this link
    // fails such a shortcut.
    ASSERT_TRUE(QFile::link(web.dir.filePath("web2/y.css"), web.WebFile("sibling.css")));
    web.Start();

    const QByteArray absolute = web.dir.filePath("secret.css").toLocal8Bit();
    // Absolute paths lose their leading slashes and are then looked for below the web folder,
    // where they do not exist. The length 16 keeps the zero byte in the last target; cut off
    // there, it would name the existing inside.css.
    for (const QByteArray& target :
         {QByteArray("//etc/hostname.css"), "/" + absolute, "//" + absolute, QByteArray("/a\\b.css"),
          QByteArray("/%2e%2e/secret.css"), QByteArray("/link-out.css"), QByteArray("/dir-out/x.css"),
          QByteArray("/folder.css"), QByteArray("/dangling.css"), QByteArray("/sibling.css"),
          QByteArray("/inside.css\0.css", 16)})
        EXPECT_EQ(Get(web.port, target), NOT_FOUND) << target.toStdString();
    EXPECT_EQ(BodyOf(Get(web.port, "/link-in.css")), "inside");
    // With ".." the target is not a static file at all: it gets the login page, never a file.
    for (const QByteArray& target : {QByteArray("/../secret.css"), QByteArray("\\..\\secret.css"),
                                     QByteArray("/inside.css\0/../../secret.css", 28)})
    {
        const QByteArray dotted = Get(web.port, target);
        // File replies carry no "Server" header, so this beginning shows that a page was sent.
        EXPECT_TRUE(dotted.startsWith("HTTP/1.1 200 OK\r\nServer: Ovrix\r\n")) << target.toStdString();
        EXPECT_FALSE(dotted.contains("secret")) << target.toStdString();
    }
}

TEST(WebStaticFile, SizeLimitAndLargeFilesStreamedWhole)
{
    CWebTestServer web;
    web.settings.maxFileUploadSizeMB = 1;
    // The limit of 1 MB is 1048576 bytes and includes that size: this file is served, and one byte
    // more is refused.
    WritePseudoRandomFile(web.WebFile("exact.css"), 1048576, 7);
    WritePseudoRandomFile(web.WebFile("over.css"), 1048577, 8);
    WritePseudoRandomFile(web.WebFile("large.js"), 5 * 1048576 + 3, 9);
    web.Start();
    EXPECT_EQ(BodyOf(Get(web.port, "/exact.css")), ReadFile(web.WebFile("exact.css")));
    EXPECT_EQ(Get(web.port, "/over.css"), FORBIDDEN);
    EXPECT_EQ(Get(web.port, "/large.js"), FORBIDDEN);
    web.Stop();
    // Zero lifts the limit, it does not forbid everything. The server is stopped and started
    // around the change so that it runs with the new value.
    web.settings.maxFileUploadSizeMB = 0;
    web.Start();
    const QByteArray reply = Get(web.port, "/large.js");
    EXPECT_TRUE(HeaderOf(reply).contains("Content-Length: 5242883\r\n"));
    // 5 * 1048576 + 3 is 5242883, an odd size, so sending in blocks of any even size ends with a
    // partial one that must arrive too.
    EXPECT_EQ(BodyOf(reply), ReadFile(web.WebFile("large.js")));
}
} // namespace
