#pragma once

#include "core/settings/Category.h"
#include "gui/transfer/DownloadListCtrl.h"
#include "peers/upload/UploadListView.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <vector>

class CDropDownButton;
class CSplitterControl;
class CTitleMenu;
class CUpDownClientListCtrl;
class CUploadListCtrl;
class QLabel;
class QMenu;
class QPushButton;
class TabControl;

// Where the transfer window reaches the windows beside it; the default does nothing.
class ITransferNeighbours
{
public:
    virtual ~ITransferNeighbours() = default;
    virtual bool CanSearchRelatedFiles() const { return false; }
    virtual void SearchRelatedFiles(const std::vector<CPartFile*>& /*files*/) {}
    virtual void UpdateSearchCatTabs() {}
    virtual void ReloadSharedFiles() {}
    // The category dialog on the category; true when confirmed.
    virtual bool EditCategory(int /*index*/) { return false; }
};

// The "Transfer" page: the download list with the category tabs above it, one of the four client lists below a
// splitter, or one list alone; the title buttons offer the views and show the counts.
class CTransferWnd final : public QWidget, public IDownloadListNeighbours, public IUploadListView
{
    Q_OBJECT

public:
    // Control ids of the lists and views.
    enum : int
    {
        IDC_DOWNLOADLIST = 2048,
        IDC_UPLOADLIST = 2036,
        IDC_QUEUELIST = 2371,
        IDC_CLIENTLIST = 2630,
        IDC_DOWNLOADCLIENTS = 2918,
        IDC_SPLITTER = 2351,
        IDC_DOWNLOAD_ICO = 2452,
        IDC_UPLOAD_ICO = 2457,
        IDC_QUEUE_REFRESH_BUTTON = 2026,
        SPLIT_VIEW = 4084,
        MP_VIEW1_SPLIT_WINDOW = 10255,
        MP_VIEW1_UPLOADING = 10256,
        MP_VIEW1_DOWNLOADS = 10257,
        MP_VIEW1_ONQUEUE = 10258,
        MP_VIEW1_DOWNLOADING = 10259,
        MP_VIEW1_CLIENTS = 10260,
        MP_VIEW2_CLIENTS = 10251,
        MP_VIEW2_DOWNLOADING = 10252,
        MP_VIEW2_UPLOADING = 10253,
        MP_VIEW2_ONQUEUE = 10254,
    };

    explicit CTransferWnd(QWidget* parent = nullptr);
    ~CTransferWnd() override;

    // Makes the page's lists and reads the stored views; the page must have its size.
    void OnInitDialog();
    void SetNeighbours(ITransferNeighbours* neighbours) { transferNeighbours = neighbours; }

    CDownloadListCtrl& GetDownloadList() { return *downloadlistctrl; }
    CUploadListCtrl& GetUploadList() { return *uploadlistctrl; }
    // The client list of a lower-list code; null while that list is not built.
    CUpDownClientListCtrl* GetClientList(int code) const;
    TabControl& GetCategoryTabs() { return *categoryTabs; }
    CSplitterControl* GetSplitter() const { return splitter; }
    CDropDownButton& GetUpperTitle() { return *upperTitle; }
    CDropDownButton& GetLowerTitle() { return *lowerTitle; }
    QLabel& GetQueueCountLabel() { return *queueCount; }
    int GetShownView() const { return shownView; }
    int GetLowerListCode() const { return lowerListCode; }
    QString GetUpperTitleText() const;
    QString GetLowerTitleText() const;

    // Views.
    void ShowSplitView(bool force);
    void ShowSingleList(int id);
    void CycleUpperList();
    void ShowLowerList(int code);
    void CycleLowerList();
    void LeaveDisabledLowerList();
    void ApplySplitterDelta(int delta);
    void UpdateSplitterAnchors();
    void SetupTitleButtons(bool toolbar, bool reset);
    void SetTitleButtonTexts();
    void Localize();
    // true when the command is the page's (every one counts as handled).
    bool OnCommand(int commandId);

    // Counts.
    void UpdateListCountLabel(int code, int count = -1);
    void UpdateFilesCount(int count) override;
    void ShowQueueCount(uint32_t waiting) override;

    // IUploadListView
    void AddClient(CUpDownClient& client) override;
    void RemoveClient(CUpDownClient& client) override;

    // Category tabs.
    void UpdateCatTabTitles(bool force) override;
    void UpdateCatTabTitle(int index);
    void SetCategoryTabText(int index, const QString& title);
    void FitCategoryTabs();
    int AddCategory(const QString& title, const QString& incoming, const QString& comment, const QString& autoCat,
                    bool addTab);
    int TabIndexAtPoint(const QPoint& screenPoint) const;
    QString BuildCategoryStatistics(int category) const;
    static QString FilterTitle(int filter);
    CTitleMenu* BuildCategoryMenu(int tab);
    // A category command on the menu's tab; the category must still be the one the menu was opened for.
    void OnCategoryCommand(int commandId);
    void OnCategoryReorder(int from, int to);
    // The selected downloads go to the category of the tab; nothing onto the current tab but tab 0.
    void DropFilesOnTab(int tab);
    void SetMenuTab(int tab);

    // IDownloadListNeighbours
    bool CanSearchRelatedFiles() const override { return transferNeighbours->CanSearchRelatedFiles(); }
    void SearchRelatedFiles(const std::vector<CPartFile*>& files) override;
    void OpenFileDetails(const std::vector<CPartFile*>& files, int firstPage) override;
    void OpenClientDetails(CUpDownClient& client) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct SAnchor
    {
        QWidget* widget = nullptr;
        QRect origin;
        QSize page;
        int left = 0, top = 0, right = 0, bottom = 0; // percentages of the page's growth
    };

    QWidget* ListById(int id) const;
    int CodeOfList(int id) const;
    void AddAnchor(QWidget* widget, int left, int top, int right, int bottom);
    void AddAnchor(QWidget* widget, int x, int y) { AddAnchor(widget, x, y, x, y); }
    void RemoveAnchor(QWidget* widget);
    void ApplyAnchors();
    void SetSplitViewAnchors(int percent);
    void CheckViewButton(CDropDownButton& button, int commandId);
    void SetTitleImage(CDropDownButton& button, const QString& iconName);
    bool IsListDisabled(int code) const;
    QMenu* BuildViewMenu(bool upper);
    void CreateSplitter(const QRect& rectangle);
    void InitCategoryTabs();
    Category_Struct* MenuCategory() const;

    CDownloadListCtrl* downloadlistctrl = nullptr;
    CUploadListCtrl* uploadlistctrl = nullptr;
    // By lower-list code: download clients, uploads, waiting queue, known clients; a placeholder until built.
    std::array<QWidget*, 4> clientLists{};
    TabControl* categoryTabs = nullptr;
    CDropDownButton* upperTitle = nullptr;
    CDropDownButton* lowerTitle = nullptr;
    QLabel* queueLabel = nullptr;
    QLabel* queueCount = nullptr;
    QPushButton* refreshButton = nullptr;
    CSplitterControl* splitter = nullptr;
    ITransferNeighbours defaultNeighbours;
    ITransferNeighbours* transferNeighbours = &defaultNeighbours;
    std::vector<SAnchor> anchors;
    int lowerListCode = 1;
    int shownView = 0;
    bool toolbarMode = true;
    bool downloadListHot = true;
    // The tab a category command acts on, and that category as it was when the menu opened.
    int menuTab = -1;
    const Category_Struct* menuCategory = nullptr;
    int dropTab = -1;
};
