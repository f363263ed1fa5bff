/*
 * Downloads one http or https address into a file, with gzip unpacking and login prompts. DoModal
 * owns the run: it opens a partial file, starts the request and sits in a local event loop while
 * OnReadyRead pulls the body in chunks. The first data goes through BeginBody, which reads the
 * length and picks plain or packed; WriteBody then writes the bytes and ShowProgress updates the
 * view. Failures while reading call Fail, which records the first reason and aborts the reply, so
 * the loop ends and DoModal cleans up. The target is replaced only after a complete body.
 */
#include "core/net/HttpDownloadDlg.h"

#include "core/fs/AtomicFile.h"
#include "core/log/Log.h"
#include "core/net/HttpDownloadView.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "platform/Clock.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <zlib.h>

#include <vector>

namespace
{
// The downloads whose loops run on the main thread now, the innermost last.
std::vector<CHttpDownloadDlg*> runningDownloads;

// What the network stack may hold for us before it pauses the socket, and what one read takes from it: memory
// stays bounded by these whatever the size of the body.
constexpr qint64 READ_BUFFER_BYTES = 1024 * 1024;
constexpr qint64 CHUNK_BYTES = 64 * 1024;

constexpr uint32_t STR_FILE_FROM_SERVER = 106;
constexpr uint32_t STR_CONNECTING_TO = 110;
constexpr uint32_t STR_REDIRECTING_TO = 111;
constexpr uint32_t STR_GETTING_FILE_INFO = 112;
constexpr uint32_t STR_CONNECT_FAILED = 114;
constexpr uint32_t STR_NO_VALID_HTTP_RESPONSE = 116;
constexpr uint32_t STR_DOWNLOAD_FAILED = 117;
constexpr uint32_t STR_PERCENT_CAPTION = 118;
constexpr uint32_t STR_RETRIEVING = 119;
constexpr uint32_t STR_OF = 120;
constexpr uint32_t STR_TIME_LEFT_COPIED = 129;
constexpr uint32_t STR_TARGET_OPEN_FAILED = 136;
constexpr uint32_t STR_ABORTING = 137;

// Takes the place of a window when there is none, so the download can call its view without null
// checks.
class CHeadlessDownloadView final : public IHttpDownloadView
{
public:
    void Open(CHttpDownloadDlg&) override {}
    void Close() override {}
    void SetCaption(const QString&) override {}
    void SetStatusText(const QString&) override {}
    void SetFileText(const QString&) override {}
    void SetProgressRange(int) override {}
    void SetProgressPos(int) override {}
    void SetRateText(const QString&) override {}
    void SetTimeLeftText(const QString&) override {}
    // Refusing leaves the authenticator empty, and the request then ends with the refusal of the
    // server or proxy.
    bool AskCredentials(const QString&, bool, QString&, QString&) override { return false; }
};

IHttpDownloadView::Factory& ViewFactory()
{
    // Built on first use, so it exists even when a factory is set during static initialisation.
    static IHttpDownloadView::Factory factory;
    return factory;
}

// An address typed without a scheme ("www.example.org/list.met") is taken as http.
QUrl ParseAddress(const QString& text)
{
    QUrl address(text.trimmed(), QUrl::StrictMode);
    // "example.org:8080/list.met" parses with "example.org" as its scheme and no host, so the host
    // test is what sends it to the http form. An address with another scheme and a host, such as
    // ftp, stays as it is and is refused by DoModal.
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty())
        address = QUrl(QStringLiteral("http://") + text.trimmed(), QUrl::StrictMode);
    return address;
}

// The name shown: the path's last part, or the whole path when it has none or is too short to have one.
QString ShownFileName(const QString& object)
{
    // A backslash counts only when there is no forward slash. "/lists/server.met" gives
    // "server.met", while a lone "/" is returned whole.
    qsizetype slash = object.lastIndexOf(u'/');
    if (slash < 0)
        slash = object.lastIndexOf(u'\\');
    if (slash < 0 || object.size() < 2)
        return object;
    return object.mid(slash + 1);
}

bool IsGzipEncoding(const QByteArray& encoding)
{
    const QByteArray name = encoding.trimmed().toLower();
    return name == "gzip" || name == "x-gzip";
}
} // namespace

void IHttpDownloadView::SetFactory(Factory factory)
{
    ViewFactory() = std::move(factory);
}

std::unique_ptr<IHttpDownloadView> IHttpDownloadView::Create()
{
    // A factory may also return null; the headless view then takes over, so the caller gets a view
    // in either case.
    if (ViewFactory())
        if (std::unique_ptr<IHttpDownloadView> view = ViewFactory()())
            return view;
    return std::make_unique<CHeadlessDownloadView>();
}

CHttpDownloadDlg::CHttpDownloadDlg() = default;

CHttpDownloadDlg::~CHttpDownloadDlg()
{
    // The unique_ptr frees only the stream struct; zlib's own buffers need inflateEnd, and
    // inflateEnded keeps it from being called twice on one stream.
    if (inflater && !inflateEnded)
        inflateEnd(inflater.get());
}

bool CHttpDownloadDlg::IsAnyRunning()
{
    return !runningDownloads.empty();
}

// Walks a copy of the list, so the iteration stays valid even if a cancel makes a download enter
// or leave runningDownloads.
void CHttpDownloadDlg::CancelAll()
{
    // abort() finishes a reply at once and quits its loop; each loop returns once the stack unwinds to it.
    for (CHttpDownloadDlg* download : std::vector(runningDownloads))
        download->Cancel();
}

// Only marks the download and aborts the reply; the cleaning up and the error text are left to
// DoModal once its loop returns. Without a running reply it does nothing, which also keeps it off
// a view that is not there.
void CHttpDownloadDlg::Cancel()
{
    if (cancelled || !runningReply)
        return;
    cancelled = true;
    view->SetStatusText(LoadResourceString(STR_ABORTING));
    if (runningReply->isRunning())
        runningReply->abort();
}

// The first reason is kept, since later ones may only follow from the abort. The flag for a user's
// cancel is left alone, so DoModal still logs this error.
void CHttpDownloadDlg::Fail(const QString& text)
{
    if (error.isEmpty())
        error = text;
    if (runningReply && runningReply->isRunning())
        runningReply->abort();
}

// Returns when the download has ended, and true means that the target now holds the new file. The
// caller's stack waits in the local loop while other events go on being handled, so a second
// download can start inside the first; the outer one then returns only after the inner one. The
// fields are reset first, so one object can run again.
bool CHttpDownloadDlg::DoModal()
{
    error.clear();
    cancelled = false;
    bodyBegun = false;
    contentLength = received = written = 0;
    lastPercent = -1;

    const QUrl address = ParseAddress(url);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
    {
        error = QStringLiteral("Only http and https addresses can be downloaded");
        WriteLogErrorFlags(LogFlagStatusBar, error);
        return false;
    }

    // The body goes into a file beside the target, "server.met.download" for "server.met", so a
    // failed or cancelled run leaves the existing target as it was. The file is opened before the
    // view is created, so the early returns have no window to close.
    const QString partial = target + QStringLiteral(".download");
    file = std::make_unique<QFile>(partial);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        error = ResText(STR_TARGET_OPEN_FAILED, file->errorString());
        WriteLogErrorFlags(LogFlagStatusBar, error);
        file.reset();
        return false;
    }

    view = IHttpDownloadView::Create();
    fileName = ShownFileName(address.path());
    if (!title.isEmpty())
        view->SetCaption(title);
    view->SetFileText(ResText(STR_FILE_FROM_SERVER, fileName, address.host()));
    view->SetStatusText(ResText(STR_CONNECTING_TO, address.host()));
    view->Open(*this);

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    // Redirects are followed, but never from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // This limit restarts whenever data moves and catches a stalled connection; the deadline timer
    // below has the same length but bounds the whole download, so a slow trickle ends as well.
    request.setTransferTimeout(timeoutMs);
    // Naming the encodings ourselves keeps the body as sent: unpacking is ours, with its own size bound.
    request.setRawHeader("Accept-Encoding", ACCEPT_ENCODING);
    request.setRawHeader("User-Agent", USER_AGENT);
    request.setRawHeader("Accept", "*/*");
    // The cache is neither read nor filled, so the target gets what the server sends now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    // A login typed at the prompt lives in this manager only, which ends with the download.
    QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired, &manager,
                     [this](QNetworkReply*, QAuthenticator* authenticator)
                     {
                         QString user;
                         QString password;
                         if (view->AskCredentials(authenticator->realm(), false, user, password))
                         {
                             authenticator->setUser(user);
                             authenticator->setPassword(password);
                         }
                     });
    QObject::connect(&manager, &QNetworkAccessManager::proxyAuthenticationRequired, &manager,
                     [this](const QNetworkProxy&, QAuthenticator* authenticator)
                     {
                         QString user;
                         QString password;
                         // The true tells the view that the login is for the proxy and not for the
                         // server. As above, declining leaves the authenticator unset.
                         if (view->AskCredentials(authenticator->realm(), true, user, password))
                         {
                             authenticator->setUser(user);
                             authenticator->setPassword(password);
                         }
                     });

    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(READ_BUFFER_BYTES);
    runningReply = reply;
    // From here until the erase after the loop, IsAnyRunning and CancelAll see this download.
    runningDownloads.push_back(this);

    bool timedOut = false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply,
                     [&]
                     {
                         timedOut = true;
                         if (reply->isRunning())
                             reply->abort();
                     });
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [this](const QUrl& next) { view->SetStatusText(ResText(STR_REDIRECTING_TO, next.toString())); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { OnReadyRead(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    // A quit that comes before exec has no effect, so entering the loop for a reply that has
    // already finished would wait for a signal that is not coming again.
    if (!reply->isFinished())
        loop.exec();
    deadline.stop();
    // Takes what was still buffered when the reply finished. As the reply no longer runs, a body
    // of a single byte now gets past the two-byte wait in OnReadyRead.
    if (!cancelled && error.isEmpty())
        OnReadyRead();
    std::erase(runningDownloads, this);
    runningReply = nullptr;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The order decides which reason is reported: a cancel comes first, and a text recorded by
    // Fail stays, because the abort it caused gives the reply an error of its own that says less.
    if (cancelled)
        error = QStringLiteral("The download was cancelled");
    else if (!error.isEmpty())
        ;
    else if (timedOut || reply->error() == QNetworkReply::OperationCanceledError)
        error =
            ResText(STR_DOWNLOAD_FAILED, QStringLiteral("The download did not end within %1 s").arg(timeoutMs / 1000));
    else if (status != 0 && status != 200)
        error = LoadResourceString(STR_NO_VALID_HTTP_RESPONSE);
    else if (reply->error() != QNetworkReply::NoError)
        error = ResText(bodyBegun ? STR_DOWNLOAD_FAILED : STR_CONNECT_FAILED, reply->errorString());
    else if (!bodyBegun && !BeginBody())
        ; // an empty answer still has to pass the checks of a body
    else if (contentLength > 0 && received != contentLength)
        error = ResText(STR_DOWNLOAD_FAILED,
                        QStringLiteral("the answer ended after %1 of %2 bytes").arg(received).arg(contentLength));
    else if (inflater && !inflateEnded)
        error = ResText(STR_DOWNLOAD_FAILED, QStringLiteral("the packed answer is cut short"));
    delete reply;

    // Reached with a stream still open when the body was cut short or the download was stopped
    // midway.
    if (inflater && !inflateEnded)
        inflateEnd(inflater.get());
    inflater.reset();
    // QFile buffers its writes, so a full disk may show only here. This has to pass before the
    // partial file may replace the target.
    if (error.isEmpty() && !file->flush())
        error = ResText(STR_DOWNLOAD_FAILED, file->errorString());
    file->close();
    file.reset();
    QString replaceError;
    if (error.isEmpty() && !ReplaceFileAtomically(partial, target, &replaceError))
        error = ResText(STR_DOWNLOAD_FAILED, replaceError);
    // Covers a failed replacement too, so no partial file is left behind by any of the errors
    // above.
    if (!error.isEmpty())
        QFile::remove(partial);
    view->Close();
    view.reset();
    // A cancel is the user's own wish and is not logged as an error, though the result is still
    // false and the error text is set.
    if (!error.isEmpty() && !cancelled)
        WriteLogErrorFlags(LogFlagStatusBar, error);
    return error.isEmpty();
}

// The first bytes of a 200 answer: its length, its packing and the start of the clock.
bool CHttpDownloadDlg::BeginBody()
{
    bodyBegun = true;
    const int status = runningReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
    {
        Fail(LoadResourceString(STR_NO_VALID_HTTP_RESPONSE));
        return false;
    }
    view->SetStatusText(LoadResourceString(STR_GETTING_FILE_INFO));
    // "Content-Length: 0" in front of a body is no length at all.
    bool known = false;
    contentLength = runningReply->rawHeader("Content-Length").trimmed().toLongLong(&known);
    // Zero stands for an unknown length from here on: it turns off the percentage, the time left
    // and the final comparison with the received bytes.
    if (!known || contentLength < 0)
        contentLength = 0;
    // Counted in units of 1,024 bytes, rounded to the nearest: 2,600 bytes give 3.
    view->SetProgressRange(contentLength > 0 ? int((contentLength + 512) / 1024) : 0);
    view->SetStatusText(LoadResourceString(STR_RETRIEVING));
    startTick = lastRateTick = GetTickCount64();
    lastRateReceived = 0;

    const bool encoded = IsGzipEncoding(runningReply->rawHeader("Content-Encoding"));
    // Peeking leaves both bytes in the reply, as the inflater needs the whole header. Either sign
    // is enough to unpack, so a gzip file sent without a Content-Encoding is stored unpacked; a
    // header without the two bytes is an error.
    const QByteArray head = runningReply->peek(2);
    const bool magic = head.size() == 2 && uint8_t(head[0]) == 0x1F && uint8_t(head[1]) == 0x8B;
    if (encoded && !magic)
    {
        Fail(ResText(STR_DOWNLOAD_FAILED, QStringLiteral("the packed answer has no gzip header")));
        return false;
    }
    if (encoded || magic)
    {
        // zlib's gzip mode checks the member's header, CRC and length, so a damaged body never passes.
        inflater = std::make_unique<z_stream_s>();
        inflateEnded = false;
        // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of its own. The
        // stream was created zeroed, which selects zlib's default allocator.
        if (inflateInit2(inflater.get(), 16 + MAX_WBITS) != Z_OK)
        {
            // A stream that failed to initialise must not be passed to inflateEnd, and this flag
            // keeps the cleanup away from it.
            inflateEnded = true;
            Fail(ResText(STR_DOWNLOAD_FAILED, QStringLiteral("out of memory")));
            return false;
        }
    }
    return true;
}

void CHttpDownloadDlg::OnReadyRead()
{
    // After a failure or cancel the rest of the body is ignored; Fail and Cancel may already have
    // ended the reply by the time a readyRead arrives.
    if (cancelled || !error.isEmpty() || !runningReply || !runningReply->isOpen())
        return;
    // The packing is judged on the first two bytes, so a body that came in one byte at a time waits for them.
    if (!bodyBegun && runningReply->bytesAvailable() < 2 && runningReply->isRunning())
        return;
    if (!bodyBegun && !BeginBody())
        return;
    char chunk[CHUNK_BYTES];
    // Ends on 0, when nothing more is buffered, as well as on -1 at the end or on an error.
    // Emptying the buffer lets a paused socket go on.
    for (qint64 got = runningReply->read(chunk, sizeof(chunk)); got > 0; got = runningReply->read(chunk, sizeof(chunk)))
    {
        // Counts the bytes as sent, before unpacking, because Content-Length measures those: 800
        // received of 1,000 announced is reported as a short answer even if all of them unpacked
        // well.
        received += got;
        if (!WriteBody(chunk, got))
            return;
    }
    ShowProgress();
}

bool CHttpDownloadDlg::WriteBody(const char* data, qint64 size)
{
    const auto put = [this](const char* bytes, qint64 count)
    {
        written += count;
        // Plain and unpacked bytes both pass here, so the limit holds for the size on disk and a
        // small packed body cannot grow past it. Exactly maxBytes is still accepted, and the piece
        // that crosses the limit is not written.
        if (written > maxBytes)
        {
            Fail(QStringLiteral("The answer is larger than %1 bytes").arg(maxBytes));
            return false;
        }
        if (file->write(bytes, count) != count)
        {
            Fail(ResText(STR_DOWNLOAD_FAILED, file->errorString()));
            return false;
        }
        return true;
    };
    if (!inflater)
        return put(data, size);
    if (inflateEnded)
        return true; // what follows the member is not ours
    // zlib declares its input pointer without const, but inflate only reads from it. The size fits
    // uInt, since a chunk is at most 65,536 bytes.
    inflater->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    inflater->avail_in = uInt(size);
    // One chunk of input can unpack to many times its size, so the output goes to the file in
    // pieces of this size and memory use does not depend on the packing ratio.
    char out[CHUNK_BYTES];
    while (inflater->avail_in > 0)
    {
        inflater->next_out = reinterpret_cast<Bytef*>(out);
        inflater->avail_out = sizeof(out);
        const int result = inflate(inflater.get(), Z_NO_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible with the present buffers; it is not
        // damage, and the loop below leaves to wait for the next chunk.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        {
            Fail(ResText(STR_DOWNLOAD_FAILED, QString::fromLatin1(inflater->msg ? inflater->msg : "damaged data")));
            return false;
        }
        // What inflate used of the buffer is its size less the space left: 65,036 bytes left of
        // 65,536 means 500 to write.
        if (!put(out, qint64(sizeof(out) - inflater->avail_out)))
            return false;
        // The end of the member is the proof that the body is complete; DoModal rejects a packed
        // answer that never got here.
        if (result == Z_STREAM_END)
        {
            inflateEnd(inflater.get());
            inflateEnded = true;
            break;
        }
        if (result == Z_BUF_ERROR)
            break;
    }
    return true;
}

void CHttpDownloadDlg::ShowProgress()
{
    if (contentLength > 0)
    {
        // Whole percent, rounded down: 1,500 of 4,000 bytes give 37. The caption changes only when
        // this number does, and the start value of -1 lets 0 be shown too.
        const int percent = int(received * 100 / contentLength);
        if (percent != lastPercent)
        {
            lastPercent = percent;
            view->SetCaption(ResText(STR_PERCENT_CAPTION, QString::number(percent), fileName));
            view->SetProgressPos(int(received / 1024));
        }
    }
    const uint64_t now = GetTickCount64();
    // Limits the rate and time texts to about one update a second and also keeps the divisor below
    // from being zero.
    if (now - lastRateTick <= 1000)
        return;
    // The rate covers only the time since the last update: 150,000 bytes in 1,500 ms give 100,000
    // bytes per second.
    const double bytesPerSecond = double(received - lastRateReceived) * 1000.0 / double(now - lastRateTick);
    view->SetRateText(FormatByteSize(bytesPerSecond, false, true));
    lastRateTick = now;
    lastRateReceived = received;
    if (contentLength > 0 && received > 0)
    {
        // The time left uses the average since the body began, which is steadier than the latest
        // rate: 2,000,000 of 8,000,000 bytes in 10,000 ms leave 30 seconds.
        const uint64_t secondsLeft =
            uint64_t(double(now - startTick) / double(received) * double(contentLength - received) / 1000.0);
        view->SetTimeLeftText(
            ResText(STR_TIME_LEFT_COPIED, FormatTimeSpan(uint32_t(secondsLeft)),
                    ResText(STR_OF, FormatByteSize64(uint64_t(received)), FormatByteSize64(uint64_t(contentLength)))));
    }
}
