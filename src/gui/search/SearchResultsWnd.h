#pragma once

#include "gui/controls/ClosableTabCtrl.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchWindow.h"

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CAbstractFile;
class CButtonsTabCtrl;
class CDropDownButton;
class CEditDelayed;
class CProgressCtrlX;
class CSearchListCtrl;
class CSearchParamsWnd;
class CTitleMenu;
class QLabel;
class QPushButton;

// The tabs of the open searches, each closable, with a menu to restore a search's parameters.
class CSearchResultsSelector final : public CClosableTabCtrl
{
    Q_OBJECT

public:
    static constexpr int MP_RESTORESEARCHPARAMS = 10352;

    explicit CSearchResultsSelector(QWidget* parent = nullptr);
    uint32_t GetSearchID(int index) const { return tabData(index).toUInt(); }
    int FindSearch(uint32_t searchID) const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// The view of the search page: a tab per search, the result list of the selected one, the filter, the global
// search's progress and the download categories. It starts every search the bar or another window asks for and
// shows how each runs; the runs themselves belong to the eD2k search and Kademlia.
class CSearchResultsWnd final : public QWidget, public ISearchWindow, public IEd2kSearchView
{
    Q_OBJECT

public:
    // Tab images.
    enum : int
    {
        ICON_SERVER_ACTIVE = 0,
        ICON_GLOBAL_ACTIVE,
        ICON_KAD_ACTIVE,
        ICON_CLIENT_FILES,
        ICON_FINISHED_OFFSET,
    };
    static constexpr int MP_SIZE_DEFAULT = 10356;
    static constexpr int MP_SIZE_KB = 10357;
    static constexpr int MP_SIZE_MB = 10358;

    explicit CSearchResultsWnd(QWidget* parent = nullptr);
    ~CSearchResultsWnd() override;

    // Binds the window to the results store and the eD2k search, and the bar to the window.
    void OnInitialUpdate(CSearchParamsWnd* bar);

    // Starts the search the record describes (the web method opens the browser); the record is the tab's
    // afterwards. Input errors are shown in one warning box, and nothing starts.
    bool StartNewSearch(std::unique_ptr<SearchParameters> record);
    bool StartServerSearch(std::unique_ptr<SearchParameters> record);
    bool StartKadSearch(std::unique_ptr<SearchParameters> record);
    // The web service's address for a search of the web method; empty for other methods.
    static QString GetWebSearchUrl(const SearchParameters& record);
    // A server search for the files' hashes, "related::<hash>::<hash>...", titled with their names.
    void SearchRelatedFiles(const std::vector<const CAbstractFile*>& files);
    static std::unique_ptr<SearchParameters> MakeRelatedFilesSearch(const std::vector<const CAbstractFile*>& files);
    // Only servers that say they answer related searches get one.
    static bool CanSearchRelatedFiles();

    // ISearchWindow
    bool CreateNewTab(std::unique_ptr<SearchParameters>& record, bool active) override;
    const SearchParameters* GetSearchParams(uint32_t searchID) const override;
    void RemoveResult(const CSearchFile& result) override;
    void UpdateResultRow(const CSearchFile& result) override;
    void SearchRemoved(uint32_t searchID) override;
    void SetNextServerSearchID(uint32_t searchID) override;
    void SetNextKadSearchID(uint32_t searchID) override;

    // IEd2kSearchView
    void ShowSearchFinished(uint32_t searchID) override;
    void ShowSearchRunning(uint32_t searchID) override;
    void EnableMore(bool enabled) override;
    void ShowGlobalProgress(uint32_t asked, uint32_t candidates) override;
    ISearchListView* GetResultList() override;

    bool QueryMoreResults();
    void CancelSearch();
    void DeleteSearch(uint32_t searchID);
    void DeleteAllSearches();
    void DeleteFocusedSearch();
    void DownloadSelected(bool paused);
    void DownloadSelectedDefault();
    void UpdateCatTabs();
    int GetSelectedCategory() const;
    bool HasSearchTabs() const;
    void Localize();

    // The caption of the search's tab: its title and the counts after it.
    void UpdateTabCaption(uint32_t searchID, const QString& counts);
    void HighlightSearchTab(uint32_t searchID);
    // Whether Cancel can stop the search.
    bool CanCancel(uint32_t searchID) const;

    CSearchListCtrl& GetSearchList() const { return *searchList; }
    CSearchResultsSelector& GetSearchSelector() const { return *searchSelector; }
    CEditDelayed& GetFilterEdit() const { return *filterEdit; }
    CProgressCtrlX& GetProgress() const { return *progress; }
    QPushButton& GetParamsButton() const { return *paramsButton; }
    CButtonsTabCtrl& GetCatTabs() const { return *catTabs; }
    QPushButton& GetDownloadButton() const { return *downloadButton; }

    // How the window shows a warning; a test takes the texts instead of a box.
    using WarningSink = std::function<void(QWidget*, const QString&)>;
    static void SetWarningSink(WarningSink sink);
    static void ShowWarning(QWidget* parent, const QString& text);

Q_SIGNALS:
    // The bar was hidden and the user wants it back.
    void ShowParametersRequested();
    // A result, or every result of a search, leaves the store now: a window that shows one lets go of it.
    void ResultRemoved(const CSearchFile* result);
    void SearchResultsRemoved(uint32_t searchID);

private:
    void ShowResults(uint32_t searchID);
    void OnTabChanged(int index);
    void OnFilterChanged(int column, const QString& text);
    void SetTabIcon(uint32_t searchID, bool active);
    QIcon TabIcon(const SearchParameters& record, bool active) const;
    void ShowResultsArea(bool show);
    // The bar's buttons after the last tab went.
    void ResetButtonsWithoutTabs();
    void ShowResultsMenu();
    uint32_t SelectedSearchID() const;

    CSearchParamsWnd* paramsWnd = nullptr;
    CDropDownButton* toolbar = nullptr;
    CSearchResultsSelector* searchSelector = nullptr;
    QPushButton* paramsButton = nullptr;
    CEditDelayed* filterEdit = nullptr;
    CSearchListCtrl* searchList = nullptr;
    CProgressCtrlX* progress = nullptr;
    QPushButton* downloadButton = nullptr;
    QLabel* catArrow = nullptr;
    CButtonsTabCtrl* catTabs = nullptr;
    QPushButton* closeAllButton = nullptr;
    std::map<uint32_t, std::unique_ptr<SearchParameters>> records;
    QStringList filterWords;
    int filterColumn = 0;
    bool resultsAreaShown = true;
};
