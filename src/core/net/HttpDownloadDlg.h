#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class IHttpDownloadView;
class QNetworkReply;
class QFile;
struct z_stream_s;

// Downloads one http or https address into a file, run modally: the caller waits while the program's event loop
// keeps running, and a view (a dialog when windows exist) shows stages, progress, rate and time left and offers
// Cancel. The body is streamed to a file beside the target and renamed over it only once it is whole, so a failed
// or cancelled download leaves the target as it was. A body sent gzip-packed (by its content encoding or as a
// .gz file) is unpacked. The transfer is bounded in size and time, so a server that sends without end or never
// finishes cannot hold the caller.
class CHttpDownloadDlg final
{
public:
    CHttpDownloadDlg();
    ~CHttpDownloadDlg();
    CHttpDownloadDlg(const CHttpDownloadDlg&) = delete;
    CHttpDownloadDlg& operator=(const CHttpDownloadDlg&) = delete;

    void SetURL(const QString& address) { url = address; }
    void SetFileToDownloadInto(const QString& path) { target = path; }
    void SetTitle(const QString& text) { title = text; }
    // The largest body taken (after unpacking) and the longest the whole transfer may take.
    void SetLimits(int64_t bytes, int milliseconds)
    {
        maxBytes = bytes;
        timeoutMs = milliseconds;
    }

    // True when the whole body is in the target file; otherwise the target is left as it was and GetError tells
    // why (a failure other than a cancel is also logged as an error).
    bool DoModal();
    const QString& GetError() const { return error; }
    const QString& GetTitle() const { return title; }

    // The view's Cancel: the transfer stops, the partial file goes, nothing is logged.
    void Cancel();

    // The program's close cannot run inside a download's loop: it would delete what waits for the download further
    // up the stack. It cancels the running downloads (they fail) and closes once none is running.
    static bool IsAnyRunning();
    static void CancelAll();

    // What a download asks for; public for the tests that check the request a server sees.
    static constexpr const char* ACCEPT_ENCODING = "gzip, x-gzip, identity, *;q=0";
    static constexpr const char* USER_AGENT = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0; SLCC1)";

private:
    void OnReadyRead();
    bool BeginBody();
    bool WriteBody(const char* data, qint64 size);
    void ShowProgress();
    void Fail(const QString& text);

    QString url;
    QString target;
    QString title;
    int64_t maxBytes = 16 * 1024 * 1024;
    int timeoutMs = 120000;
    QString error;
    bool cancelled = false;

    // State of the running transfer.
    QNetworkReply* runningReply = nullptr;
    std::unique_ptr<IHttpDownloadView> view;
    std::unique_ptr<QFile> file;
    std::unique_ptr<z_stream_s> inflater;
    bool inflateEnded = false;
    bool bodyBegun = false;
    QString fileName;
    int64_t contentLength = 0; // 0: unknown
    int64_t received = 0;      // bytes as they came (packed when inflating)
    int64_t written = 0;       // bytes in the file
    int lastPercent = -1;
    uint64_t startTick = 0;
    uint64_t lastRateTick = 0;
    int64_t lastRateReceived = 0;
};
