#include "core/net/HttpDownloadDlg.h"

#include "core/fs/AtomicFile.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <zlib.h>

#include <vector>

namespace
{
// The downloads whose loops run on the main thread now, the innermost last.
std::vector<CHttpDownloadDlg*> runningDownloads;

bool IsGzip(const QByteArray& body)
{
    return body.size() >= 2 && uint8_t(body[0]) == 0x1F && uint8_t(body[1]) == 0x8B;
}

// Unpacks a gzip body into at most maxBytes; false when it is damaged or larger.
bool Gunzip(const QByteArray& packed, int64_t maxBytes, QByteArray& out)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    char chunk[16384];
    int result = Z_OK;
    while (result == Z_OK)
    {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            break;
        out.append(chunk, qsizetype(sizeof(chunk) - stream.avail_out));
        if (out.size() > maxBytes)
        {
            result = Z_BUF_ERROR;
            break;
        }
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            result = Z_DATA_ERROR; // cut short
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}
} // namespace

bool CHttpDownloadDlg::IsAnyRunning()
{
    return !runningDownloads.empty();
}

void CHttpDownloadDlg::CancelAll()
{
    // abort() finishes a reply at once and quits its loop; each loop returns once the stack unwinds to it.
    for (CHttpDownloadDlg* download : runningDownloads)
        if (!download->cancelled)
        {
            download->cancelled = true;
            download->runningReply->abort();
        }
}

bool CHttpDownloadDlg::DoModal()
{
    error.clear();
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
    {
        error = QStringLiteral("Only http and https addresses can be downloaded");
        return false;
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    // Redirects are followed, but never from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.get(request);
    cancelled = false;
    runningReply = reply;
    runningDownloads.push_back(this);

    QByteArray body;
    bool tooLarge = false;
    bool timedOut = false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply,
                     [&]
                     {
                         timedOut = true;
                         reply->abort();
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [&]
                     {
                         body.append(reply->readAll());
                         if (body.size() > maxBytes)
                         {
                             tooLarge = true;
                             reply->abort();
                         }
                     });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    if (!reply->isFinished())
        loop.exec();
    deadline.stop();
    std::erase(runningDownloads, this);
    runningReply = nullptr;
    if (!tooLarge && !cancelled)
        body.append(reply->readAll());

    if (cancelled)
        error = QStringLiteral("The download was cancelled");
    else if (tooLarge)
        error = QStringLiteral("The answer is larger than %1 bytes").arg(maxBytes);
    else if (timedOut || reply->error() == QNetworkReply::OperationCanceledError)
        error = QStringLiteral("The download did not end within %1 s").arg(timeoutMs / 1000);
    else if (reply->error() != QNetworkReply::NoError)
        error = reply->errorString();
    delete reply;
    if (!error.isEmpty())
        return false;

    if (IsGzip(body))
    {
        QByteArray unpacked;
        if (!Gunzip(body, maxBytes, unpacked))
        {
            error = QStringLiteral("The packed answer is damaged or larger than %1 bytes").arg(maxBytes);
            return false;
        }
        body = std::move(unpacked);
    }
    return WriteFileAtomically(target, body, &error);
}
