#pragma once

#include <QString>

#include <cstdint>

class QNetworkReply;

// Downloads one http or https address into a file, run modally: the caller waits while the program's event loop
// keeps running. A body sent gzip-packed (by its content encoding or as a .gz file) is unpacked. The transfer is
// bounded in size and time, so a server that sends without end or never finishes cannot hold the caller.
class CHttpDownloadDlg final
{
public:
    CHttpDownloadDlg() = default;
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
    // why.
    bool DoModal();
    const QString& GetError() const { return error; }
    const QString& GetTitle() const { return title; }

    // The program's close cannot run inside a download's loop: it would delete what waits for the download further
    // up the stack. It cancels the running downloads (they fail) and closes once none is running.
    static bool IsAnyRunning();
    static void CancelAll();

private:
    QString url;
    QString target;
    QString title;
    int64_t maxBytes = 16 * 1024 * 1024;
    int timeoutMs = 120000;
    QString error;
    QNetworkReply* runningReply = nullptr;
    bool cancelled = false;
};
