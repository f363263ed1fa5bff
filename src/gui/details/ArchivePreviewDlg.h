#pragma once

#include "gui/controls/ListCtrlX.h"
#include "gui/details/DetailPage.h"
#include "services/archive/ArchivePreviewContent.h"

#include <vector>

class CKnownFile;
class CProgressCtrlX;
class QGroupBox;
class QLabel;
class QPushButton;

// The "Content" page of the detail sheets: what a ZIP, RAR or ACE archive or an ISO image holds as far as its data
// has arrived, incomplete entries in grey, and the rebuilding of a partly downloaded archive into a preview file.
class CArchivePreviewDlg final : public CDetailPage
{
    Q_OBJECT

public:
    static constexpr int IDD = 2980;

    explicit CArchivePreviewDlg(QWidget* parent = nullptr);
    ~CArchivePreviewDlg() override;

    // After the sheet's files changed, scans the one selected file again.
    void OnSetActive() override;

    CListCtrlX& GetList() { return *list; }
    CArchivePreviewContent& GetContent() { return content; }
    QPushButton& GetUpdateButton() { return *updateButton; }
    QPushButton& GetCreatePreviewButton() { return *createPreviewButton; }
    QPushButton& GetLegendButton() { return *legendButton; }
    QString GetTypeText() const;
    QString GetStatusText() const;
    QString GetPropertiesText() const;
    QString GetFileCountText() const;
    CProgressCtrlX& GetProgressBar() { return *progressBar; }

    // Incomplete entries are drawn in this colour.
    static const QColor INCOMPLETE_COLOR;

private:
    enum EColumn
    {
        COLUMN_NAME,
        COLUMN_SIZE,
        COLUMN_CRC,
        COLUMN_ATTRIBUTES,
        COLUMN_TIME,
        COLUMN_COMMENT,
    };
    void ShowTexts();
    // CRC and comment columns vanish for an ISO image and come back, as wide as before, for the next archive.
    void ShowChecksumColumns(bool shown);
    void ShowLegend();
    // In the order of the sort column the user chose, kept with the list's layout.
    void SortRows();

    CArchivePreviewContent content;
    std::vector<ListColumnDef> columns;
    CListCtrlX* list = nullptr;
    QGroupBox* group = nullptr;
    QLabel* typeValue = nullptr;
    QLabel* statusValue = nullptr;
    QLabel* propertiesValue = nullptr;
    QLabel* fileCount = nullptr;
    CProgressCtrlX* progressBar = nullptr;
    QPushButton* updateButton = nullptr;
    QPushButton* createPreviewButton = nullptr;
    QPushButton* legendButton = nullptr;
    int crcWidth = 0;
    int commentWidth = 0;
};
