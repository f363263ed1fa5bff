#pragma once

#include <QDialog>

class CButtonsTabCtrl;
class CDownloadQueue;
class CIconStatic;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The modal dialog in which the user pastes or types any number of eD2K file links and starts their downloads in
// one go, into the category of the selected tab.
class CDirectDownloadDlg final : public QDialog
{
public:
    explicit CDirectDownloadDlg(CDownloadQueue& queue, QWidget* parent = nullptr);
    ~CDirectDownloadDlg() override;

    // OK is usable exactly while the link box holds something.
    void UpdateControls();
    // Refills the category tabs, keeping the selection.
    void UpdateCatTabs();

    QPlainTextEdit* GetLinkBox() const { return links; }
    CButtonsTabCtrl* GetCategoryTabs() const { return categoryTabs; }
    QLabel* GetCategoryLabel() const { return categoryLabel; }
    QPushButton* GetOkButton() const { return okButton; }

    // Queues every link of the box in order; the first one that is no file link stops the run with a message,
    // and the dialog stays open with its text for the user to correct.
    void accept() override;

private:
    void OnInitDialog();
    // The category the links go into: the selected tab, or 0 without categories.
    uint32_t GetSelectedCategory() const;
    // Queues one token; a text for the user when it is no file link.
    QString QueueLink(QString token);
    void ShowInvalidLink(const QString& reason);

    CDownloadQueue& downloadQueue;
    CIconStatic* group = nullptr;
    QLabel* linksLabel = nullptr;
    QPlainTextEdit* links = nullptr;
    QLabel* categoryLabel = nullptr;
    CButtonsTabCtrl* categoryTabs = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
};
