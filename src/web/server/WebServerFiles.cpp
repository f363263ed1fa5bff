#include "web/server/WebServer.h"

#include "platform/UniqueFd.h"
#include "web/net/WebConnection.h"
#include "web/server/WebFilePath.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
constexpr size_t FILE_PIECE = 64 * 1024;

QByteArray ContentTypeLine(const QString& target)
{
    const QString lower = target.toLower();
    if (lower.endsWith(u".gif"))
        return "Content-Type: image/gif\r\n";
    if (lower.endsWith(u".jpg") || lower.endsWith(u".jpeg"))
        return "Content-Type: image/jpg\r\n";
    if (lower.endsWith(u".bmp"))
        return "Content-Type: image/bmp\r\n";
    if (lower.endsWith(u".png"))
        return "Content-Type: image/png\r\n";
    if (lower.endsWith(u".ico"))
        return "Content-Type: image/x-icon\r\n";
    if (lower.endsWith(u".css"))
        return "Content-Type: text/css\r\n";
    if (lower.endsWith(u".js"))
        return "Content-Type: text/javascript\r\n";
    return {};
}

bool TooLarge(int64_t maxMegabytes, int64_t size)
{
    return maxMegabytes != 0 && size > maxMegabytes * int64_t(1048576);
}

// Sends exactly size bytes read piece by piece; a file that ends early leaves the reply unfinished, so the
// connection is dropped instead of answering with a wrong length.
template <typename ReadPiece> void SendPieces(WebConnection& connection, int64_t size, ReadPiece readPiece)
{
    std::vector<char> piece(FILE_PIECE);
    int64_t left = size;
    while (left > 0 && connection.valid)
    {
        const int64_t got = readPiece(piece.data(), int64_t(std::min<int64_t>(left, int64_t(piece.size()))));
        if (got <= 0)
        {
            connection.valid = false;
            return;
        }
        WebSocketSendData(connection, piece.data(), size_t(got));
        left -= got;
    }
}
} // namespace

void CWebServer::ProcessFileRequest(const WebRequest& request)
{
    if (!request.server || !request.connection)
        return;
    WebConnection& connection = *request.connection;
    const Settings current = GetSettings();
    const QByteArray fields =
        ContentTypeLine(request.url) + "X-Content-Type-Options: nosniff\r\nConnection: close\r\n" +
        "Last-Modified: " + GetLastModified().toLatin1() + "\r\nETag: " + GetETag().toLatin1() + "\r\n";
    const WebFileLocation location = ResolveWebFile(current.webFolder, request.url, current.useShippedFiles);
    if (location.path.isEmpty())
    {
        WebSocketSendHeaderLine(connection, "HTTP/1.1 404 File not found\r\n");
        return;
    }
    if (location.shipped)
    {
        QFile file(location.path);
        if (!file.open(QIODevice::ReadOnly))
        {
            WebSocketSendHeaderLine(connection, "HTTP/1.1 404 File not found\r\n");
            return;
        }
        if (TooLarge(current.maxFileUploadSizeMB, file.size()))
        {
            WebSocketSendHeaderLine(connection, "HTTP/1.1 403 Forbidden\r\n");
            return;
        }
        if (WebSocketSendHttpHeader(connection, fields, uint64_t(file.size())))
            SendPieces(connection, file.size(), [&file](char* out, int64_t n) { return file.read(out, n); });
        return;
    }
    // No symlink is followed at the last step: the path was checked with every link resolved.
    CUniqueFd fd(location.path, O_RDONLY | O_NOFOLLOW);
    struct stat info
    {
    };
    if (!fd.IsValid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        WebSocketSendHeaderLine(connection, "HTTP/1.1 404 File not found\r\n");
        return;
    }
    if (TooLarge(current.maxFileUploadSizeMB, info.st_size))
    {
        WebSocketSendHeaderLine(connection, "HTTP/1.1 403 Forbidden\r\n");
        return;
    }
    if (WebSocketSendHttpHeader(connection, fields, uint64_t(info.st_size)))
        SendPieces(connection, info.st_size,
                   [&fd](char* out, int64_t n) { return int64_t(::read(fd.Get(), out, size_t(n))); });
}
