#pragma once

#include "files/partfile/DownloadServices.h"
#include "gui/controls/CollationKeyCache.h"
#include "gui/controls/ListCtrlItemWalk.h"
#include "gui/controls/VrixListCtrl.h"
#include "gui/transfer/UpDownClientListCtrl.h"

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

class CPartFile;
class CTitleMenu;
class CUpDownClient;
class CDownloadListModel;
class CTransferWnd;

// One row of the download list: a download, or one of its sources under it.
struct CtrlItem_Struct
{
    enum EKind : int
    {
        FILE_TYPE = 1,
        AVAILABLE_SOURCE = 2,
        UNAVAILABLE_SOURCE = 3, // listed for this file, asked for another one
    };
    int type = FILE_TYPE;
    CPartFile* owner = nullptr;   // the file a source row stands under
    void* value = nullptr;        // the CPartFile of a file row, the CUpDownClient of a source row
    CtrlItem_Struct* parent = nullptr;
    std::vector<CtrlItem_Struct*> sources; // the source items of a file item
    bool shown = false;           // a file row that stands in the control
    uint32_t dwUpdated = 0;       // the cached bar may be reused until then; 0 forces a new one
    QImage status;                // the cached bar

    CPartFile* File() const { return static_cast<CPartFile*>(value); }
    CUpDownClient* Client() const { return static_cast<CUpDownClient*>(value); }
};

// Where the download list's commands reach the windows beside it; the default does nothing, so the list runs where
// those windows are missing.
class IDownloadListNeighbours
{
public:
    virtual ~IDownloadListNeighbours() = default;
    virtual bool CanSearchRelatedFiles() const { return false; }
    virtual void SearchRelatedFiles(const std::vector<CPartFile*>& /*files*/) {}
    virtual void UpdateFilesCount(int /*count*/) {}
    virtual void UpdateCatTabTitles(bool /*force*/) {}
    virtual void OpenFileDetails(const std::vector<CPartFile*>& /*files*/, int /*firstPage*/) {}
    virtual void OpenClientDetails(CUpDownClient& /*client*/) {}
};

// The upper list of the transfer window: a row per download of the chosen category and, below an expanded one, a
// row per source. The logic reaches it through IDownloadListView; the rows point at the logic's objects.
class CDownloadListCtrl final : public CVrixListCtrl, public IDownloadListView, public CListCtrlItemWalk
{
    Q_OBJECT

public:
    enum EColumn : int
    {
        COL_NAME = 0,
        COL_SIZE,
        COL_TRANSFERRED,
        COL_COMPLETED,
        COL_SPEED,
        COL_PROGRESS,
        COL_SOURCES,
        COL_PRIORITY,
        COL_STATUS,
        COL_REMAINING,
        COL_SEEN_COMPLETE,
        COL_LAST_RECEPTION,
        COL_CATEGORY,
        COL_ADDED,
        COLUMN_COUNT
    };
    // The row icons, in the order of the image list.
    enum EImage : int
    {
        IMG_SRC_DOWNLOADING = 0,
        IMG_SRC_ON_QUEUE,
        IMG_SRC_CONNECTING,
        IMG_SRC_NNPQF,
        IMG_SRC_UNKNOWN,
        IMG_CLIENT_COMPATIBLE,
        IMG_FRIEND,
        IMG_CLIENT_EDONKEY,
        IMG_CLIENT_MLDONKEY,
        IMG_CLIENT_EDONKEY_HYBRID,
        IMG_CLIENT_SHAREAZA,
        IMG_SERVER,
        IMG_CLIENT_ZOVOZ,
        IMG_CLIENT_LPHANT,
        IMAGE_COUNT
    };
    static constexpr int REMAINING_ALT_OFFSET = 81;
    static constexpr uint32_t TRANSFERRING_COLOUR = 0x027E1D; // 0x00BBGGRR

    explicit CDownloadListCtrl(QWidget* parent = nullptr);
    ~CDownloadListCtrl() override;

    void Setup();
    void ApplyLanguage();
    void SetNeighbours(IDownloadListNeighbours* windows) { neighbours = windows; }

    // IDownloadListView
    void AddFile(CPartFile& file) override;
    void AddSource(CPartFile& file, CUpDownClient& client, bool unavailable) override;
    void RemoveSource(CUpDownClient& client, CPartFile* file) override;
    void UpdateFileVisibility(CPartFile& file) override;
    void RefreshRow(CPartFile& file) override;
    void RemoveRow(CPartFile& file) override;
    void HideSources(CPartFile& file) override;
    void ShowFilesCount() override;
    void UpdateCategoryTabs() override;
    void GetAllFiles(std::vector<CPartFile*>& files) override;

    // A client's rows repaint with fresh bars.
    void RefreshRow(CUpDownClient& client);
    void SelectCategory(int category);
    void ReapplyCategory() { SelectCategory(curCategory); }
    int GetCategory() const { return curCategory; }
    int CountShownFiles() const { return shownFiles; }
    int CountCompleteFiles(int category, int& total) const;
    // -2 the current category, -1 every one.
    void RemoveCompletedRows(int category);
    void RenumberCompletedCategories(int from, int to);
    // Action 0 collapses, 1 expands, 2 toggles.
    void ExpandOrCollapseFile(int row, int action, bool useParent);
    bool IsExpanded(const CPartFile& file) const { return expanded.count(&file) != 0; }
    void CollectAllFiles(std::vector<CPartFile*>& files) const;
    std::vector<CPartFile*> GetSelectedFiles() const;
    const CtrlItem_Struct* GetRowItem(int row) const;
    int FindFileRow(const CPartFile& file) const;

    // Cell texts and the order of the rows; the model and the painter ask for them.
    QString FormatFileCell(CPartFile& file, int column) const;
    QString FormatSourceCell(const CtrlItem_Struct& item, int column) const;
    int CompareRows(const CtrlItem_Struct& a, const CtrlItem_Struct& b, int key) const;
    bool IsRemainingAltOrder() const { return remainingAltOrder; }
    void OnColumnClick(int column);

    // Commands of the menus and keys; true when handled.
    bool OnCommand(int commandId) override;
    void OpenFileDetails(int firstPage);
    void OpenClientDetails(CUpDownClient& client);
    void OpenDetailsAtCursor();
    // The file menu as it would open now, for the current selection.
    CTitleMenu* BuildFileMenu();

    // CListCtrlItemWalk: file rows while a file sheet runs, source rows while a client sheet runs.
    void* StepToNextRow() override { return StepToRow(1); }
    void* StepToPreviousRow() override { return StepToRow(-1); }

    // The drag of selected downloads onto the category tabs carries this type.
    static const QString DRAG_MIME_TYPE;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class CDownloadListModel;
    friend class CDownloadListDelegate;

    // The image list again from the active skin: the painter takes every row's icons from it.
    void SetAllIcons();
    int FindItemRow(const CtrlItem_Struct* item) const;
    void InsertFileRow(CtrlItem_Struct& item);
    void DropFileRow(CPartFile& file);
    void RemoveItemRow(CtrlItem_Struct* item);
    void CollapseSources(CPartFile& file);
    CtrlItem_Struct* FindFileItem(const CPartFile& file) const;
    CtrlItem_Struct* GetTargetItem() const;
    void CancelFiles(int commandId, const std::vector<CPartFile*>& files);
    void RenameFile(CPartFile& file);
    void CleanupFileNames(const std::vector<CPartFile*>& files);
    void SetSourceLimit(const std::vector<CPartFile*>& files, CPartFile& target);
    void AssignCategory(const std::vector<CPartFile*>& files, int category);
    void CopyLinks(const std::vector<CPartFile*>& files);
    bool OnSourceCommand(int commandId, CUpDownClient& client);
    CTitleMenu* BuildSourceMenu(CUpDownClient& client);
    void ExecMenu(CTitleMenu* menu, const QPoint& globalPosition);
    int CompareFiles(CPartFile& a, CPartFile& b, int column) const;
    int CompareSources(const CtrlItem_Struct& a, const CtrlItem_Struct& b, int column) const;
    void* StepToRow(int direction);

    CDownloadListModel* model = nullptr;
    IDownloadListNeighbours defaultNeighbours;
    IDownloadListNeighbours* neighbours = &defaultNeighbours;
    std::unordered_multimap<void*, std::unique_ptr<CtrlItem_Struct>> items;
    std::set<const CPartFile*> expanded;
    mutable CCollationKeyCache nameKeys;
    std::vector<QIcon> images;
    CClientOverlayIcons overlays;
    int shownFiles = 0;
    int curCategory = 0;
    int kindFilter = -1;
    bool remainingAltOrder = false;
    QFont boldFont;
    QFont smallBoldFont;
    QPoint dragStart;
};
