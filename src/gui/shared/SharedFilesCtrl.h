#pragma once

#include "files/shared/SharedFilesOutput.h"
#include "gui/controls/ListCtrlItemWalk.h"
#include "gui/controls/VrixListCtrl.h"
#include "gui/shared/SharedFilesListModel.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class CDirectoryItem;
class CKnownFile;
class CShareableFile;
class CSharedDirsTreeCtrl;
class CTitleMenu;
class CToolTipCtrlX;
struct SearchParameters;
class QMenu;

// The file list of the shared-files window: every shared file the selected tree node admits and, while a folder of
// the disks is selected, that folder's unshared files with a check box each. The shared-file index drives it;
// the user sorts, filters, opens, renames, deletes, unshares and prioritises files here and drops files and folders
// on it to share them.
class CSharedFilesCtrl final : public CVrixListCtrl, public CListCtrlItemWalk, public CSharedFilesOutput
{
    Q_OBJECT

public:
    enum ECommand : int
    {
        MP_PRIOVERYLOW = 10300,
        MP_PRIOLOW = 10301,
        MP_PRIONORMAL = 10302,
        MP_PRIOHIGH = 10303,
        MP_PRIOVERYHIGH = 10304,
        MP_PRIOAUTO = 10317,
        MP_DETAIL = 10103,
        MP_OPEN = 10206,
        MP_CMT = 10208,
        MP_OPENFOLDER = 10244,
        MP_GETED2KLINK = 10305,
        MP_SHOWED2KLINK = 10341,
        MP_RENAME = 10332,
        MP_DELETE = 10312,
        MP_UNSHAREFILE = 10360,
        MP_FIND = 10333,
        MP_CREATECOLLECTION = 10343,
        MP_VIEWCOLLECTION = 10344,
        MP_MODIFYCOLLECTION = 10345,
        MP_SEARCHAUTHOR = 10351,
        MP_INSTALL_SKIN = 10248,
        MP_ADDTOIRC = 10245,
        MP_WEBSERVICES_FIRST = 10600,
        MP_WEBSERVICES_LAST = 10856,
    };
    // The check box of a row in a shown folder.
    enum ECheckState : int
    {
        CHECK_UNCHECKED,
        CHECK_CHECKED,
        CHECK_CHECKED_DISABLED,
        CHECK_UNCHECKED_DISABLED,
    };
    static constexpr int CHECKBOX_SIZE = 16;
    static constexpr uint64_t MAX_LISTED_FILE_SIZE = uint64_t(1) << 38;

    explicit CSharedFilesCtrl(QWidget* parent = nullptr);
    ~CSharedFilesCtrl() override;

    void Init();
    void Localize();
    void SetDirsTree(CSharedDirsTreeCtrl* dirsTree) { tree = dirsTree; }
    void CreateMenus();

    // What the shared-file index calls.
    void ReloadFileList() override;
    void AddFile(const CKnownFile* file) override;
    void RemoveFile(const CKnownFile* file, bool deletedFromDisk) override;
    void UpdateFile(const CKnownFile* file) override;
    void ShowFilesCount() override;

    void AddFile(const CShareableFile* file);
    void RemoveFile(const CShareableFile* file, bool deletedFromDisk);
    void UpdateFile(const CShareableFile* file, bool refreshStatistics);
    void SetDirectoryFilter(CDirectoryItem* node, bool refresh);
    CDirectoryItem* GetDirectoryFilter() const { return directoryFilter; }
    void SetTextFilter(int column, const QStringList& words) { Rows().SetFilter(column, words); }
    void SetToolTipsDelay(int milliseconds);
    int FindFile(const CShareableFile* file) const;
    QString GetItemDisplayText(const CShareableFile& file, int column) const
    {
        return CSharedFilesListModel::GetItemDisplayText(file, column);
    }
    bool IsSharedInKad(const CShareableFile& file) const { return CSharedFilesListModel::IsSharedInKad(file); }
    bool IsShowingUnsharedFolder() const;
    CSharedFilesListModel& Rows() const { return *static_cast<CSharedFilesListModel*>(GetListModel()); }
    CShareableFile* GetFileAt(int row) const { return CSharedFilesListModel::FileOf(GetItemParam(row)); }
    std::vector<CShareableFile*> GetSelectedFiles() const;
    std::vector<CShareableFile*> GetAllFiles() const;

    // The folder view.
    void ShowFilesInFolder(const QString& path);
    ECheckState GetCheckState(const CShareableFile& file) const;
    QRect GetCheckBoxRect(int row) const;
    void CheckBoxClicked(int row);
    const CShareableFile* GetHotFile() const { return hotFile; }

    // The column click: direction, second values and arrow.
    void OnColumnClick(int column);
    int GetSortKey() const { return GetListModel()->GetSortKey(); }

    void OpenFile(const CShareableFile* file);
    // The collection dialogs come with their own windows; until then they do nothing.
    void ShowFileDialog(const std::vector<CShareableFile*>& files, int pageId);
    void ShowComments(CShareableFile* file);
    // The commands of the menus, on the given files (the tree applies them to every row).
    bool RunFileCommand(int command, const std::vector<CShareableFile*>& files);
    void DeleteFilesFromDisk(const std::vector<CShareableFile*>& files);
    void RenameFile(CKnownFile* file);
    void SetUploadPriority(int command, const std::vector<CShareableFile*>& files);
    void CopyEd2kLinks(const std::vector<CShareableFile*>& files);
    // Shares what was dropped as the drop target does: folders, files of any folder, the tree's selection after.
    void ShareDroppedPaths(const QStringList& paths);

    // Where "Search Author's Collections" starts its search; the search window installs itself here.
    using SearchStarter = std::function<void(std::unique_ptr<SearchParameters>)>;
    static void SetSearchStarter(SearchStarter starter);
    // The priority item of a set of files: the command that names their common priority, 0 when they differ.
    static int GetPriorityCommand(const std::vector<CShareableFile*>& files);
    // 1 every file complete, 0 every one a download, -1 mixed or none.
    static int GetCompleteState(const std::vector<CShareableFile*>& files);
    static bool IsSharedAsSingleFile(const CShareableFile& file);

Q_SIGNALS:
    // The window's statistics pane is due for a refresh.
    void StatisticsChanged();
    // The window's caption: "Shared Files (n)" or with the hashing count.
    void CaptionChanged(const QString& caption);

protected:
    bool OnCommand(int commandId) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class CItemDelegate;

    void SetAllIcons();
    void ClearPlaceholders();
    void AfterSharingChange();
    void SearchAuthorsCollections(CKnownFile& file);
    // Creates a collection of the files, or modifies or views the one the file holds.
    void OpenCollection(int command, const std::vector<CShareableFile*>& files);
    void UnshareFiles(const std::vector<CShareableFile*>& files);

    CToolTipCtrlX* toolTip = nullptr;
    CTitleMenu* menu = nullptr;
    CTitleMenu* collectionsMenu = nullptr;
    QMenu* priorityMenu = nullptr;
    std::vector<QIcon> images;
    std::vector<std::unique_ptr<CShareableFile>> placeholders;
    CDirectoryItem* directoryFilter = nullptr;
    // Columns 5, 6, 7 and 11 sort by their second value while set.
    std::array<bool, 4> secondValue{true, true, true, false};
    const CShareableFile* hotFile = nullptr;
    CSharedDirsTreeCtrl* tree = nullptr;
};
