#pragma once

#include "core/net/HttpDownloadView.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// The window of a download from a web address: stage, file and server, progress, time left, rate and Cancel. It
// is only a view: the one downloader (CHttpDownloadDlg) runs the transfer and drives it.
class CHttpDownloadWindow final : public QDialog, public IHttpDownloadView
{
public:
    CHttpDownloadWindow();

    // Makes every later download show this window; called by the main window once windows exist.
    static void Install();

    void Open(CHttpDownloadDlg& download) override;
    void Close() override;
    void SetCaption(const QString& text) override;
    void SetStatusText(const QString& text) override;
    void SetFileText(const QString& text) override;
    void SetProgressRange(int upper) override;
    void SetProgressPos(int position) override;
    void SetRateText(const QString& text) override;
    void SetTimeLeftText(const QString& text) override;
    bool AskCredentials(const QString& realm, bool proxy, QString& user, QString& password) override;

    QPushButton* GetCancelButton() const { return cancelButton; }

protected:
    // Escape and the window's close button cancel; the window stays until the downloader ends it.
    void reject() override;

private:
    CHttpDownloadDlg* download = nullptr;
    QLabel* statusText = nullptr;
    QLabel* fileText = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* timeLeftText = nullptr;
    QLabel* rateText = nullptr;
    QPushButton* cancelButton = nullptr;
};
