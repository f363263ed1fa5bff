#pragma once

#include "gui/details/DetailPage.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>

class CPartFile;
class CVrixListCtrl;
class QLineEdit;
class QPushButton;
class QTimer;

// A name under which sources offer the download, with the number of sources that offer it so.
struct SourceNameItem
{
    QString name;
    uint16_t count = 0;
};

// "Name": the names the download's sources use, counted, and the new name the user takes over, cleans up and
// applies. A name typed in survives the five-second refreshes; after Prev or Next the page applies nothing until it
// was shown again, as its edit still holds the previous file's name.
class CFileDetailDialogName final : public CDetailPage
{
    Q_OBJECT

public:
    static constexpr int MP_MESSAGE = 10102;
    static constexpr int MP_COPYSELECTED = 10326;
    static constexpr int MP_RESTORE = 272;

    explicit CFileDetailDialogName(QWidget* parent = nullptr);
    ~CFileDetailDialogName() override;

    void OnSetActive() override;
    bool OnApply() override;
    void FillFromSelection();
    void FillSourcenameList();
    // Take over, Copy or Update; the first two act on the selected and focused row only.
    void OnCommand(int command);
    void TakeOver();
    void Cleanup();

    CVrixListCtrl* GetList() const { return list; }
    QLineEdit* GetNameEdit() const { return nameEdit; }
    const SourceNameItem* GetRowItem(int row) const;
    int GetRowCount() const;
    static int CompareSourceNameItems(const SourceNameItem& a, const SourceNameItem& b, int key);

private:
    class CNameListModel;

    CPartFile* GetFile();
    bool CanRenameFile(const CPartFile& file) const;
    void RenameFile();
    const SourceNameItem* GetSelectedFocusedItem() const;
    void OnColumnClick(int column);
    void ShowMenu(const QPoint& globalPosition);

    CVrixListCtrl* list = nullptr;
    CNameListModel* model = nullptr;
    QLineEdit* nameEdit = nullptr;
    QPushButton* takeOverButton = nullptr;
    QPushButton* cleanupButton = nullptr;
    QTimer* refreshTimer = nullptr;
    std::unordered_map<QString, std::unique_ptr<SourceNameItem>> items;
    bool selfWriting = false;
    int sortKey = 0;
};
