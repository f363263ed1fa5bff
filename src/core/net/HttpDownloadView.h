#pragma once

#include <QString>

#include <functional>
#include <memory>

class CHttpDownloadDlg;

// What a download shows while it runs: stages, progress, rate and time left, and the prompt for a login the server
// asks for. The headless default shows nothing and answers no prompt; the windows install a factory that makes a
// dialog, so every download is shown whenever a window exists.
class IHttpDownloadView
{
public:
    virtual ~IHttpDownloadView() = default;

    // The download starts; the view offers Cancel, which calls CHttpDownloadDlg::Cancel.
    virtual void Open(CHttpDownloadDlg& download) = 0;
    virtual void Close() = 0;
    virtual void SetCaption(const QString& text) = 0;
    virtual void SetStatusText(const QString& text) = 0;
    virtual void SetFileText(const QString& text) = 0;
    // Progress in kilobytes; an upper end of 0 means the length is unknown.
    virtual void SetProgressRange(int upper) = 0;
    virtual void SetProgressPos(int position) = 0;
    virtual void SetRateText(const QString& text) = 0;
    virtual void SetTimeLeftText(const QString& text) = 0;
    // Asks for a user name and password for the realm; false when the user declines. What is typed is used for
    // this request only and never kept.
    virtual bool AskCredentials(const QString& realm, bool proxy, QString& user, QString& password) = 0;

    using Factory = std::function<std::unique_ptr<IHttpDownloadView>()>;
    // An empty factory restores the headless default.
    static void SetFactory(Factory factory);
    static std::unique_ptr<IHttpDownloadView> Create();
};
