#pragma once

#include "gui/controls/ListCtrlItemWalk.h"
#include "gui/controls/VrixListCtrl.h"
#include "gui/search/SearchListModel.h"
#include "servers/search/SearchWindow.h"

#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CSearchFile;
class CSearchResults;
class CSearchResultsWnd;
class CTitleMenu;
class CToolTipCtrlX;

// The results of the shown search tab: a row per file, coloured by what the program knows of it, expandable into
// the names it was found under, filtered by the window's words; sort, selection and scroll are kept per search.
class CSearchListCtrl final : public CVrixListCtrl, public CListCtrlItemWalk, public ISearchListView
{
    Q_OBJECT

public:
    // Menu commands.
    enum : int
    {
        MP_DETAIL = 10103,
        MP_RESUME = 10204,
        MP_PREVIEW = 10207,
        MP_CMT = 10208,
        MP_RESUMEPAUSED = 10228,
        MP_GETED2KLINK = 10305,
        MP_GETHTMLED2KLINK = 10306,
        MP_CLOSE_SEARCH = 10312,
        MP_CLOSE_ALL_SEARCHES = 10313,
        MP_REMOVESELECTED = 10314,
        MP_FIND = 10333,
        MP_SEARCHRELATED = 10350,
        MP_MARKASSPAM = 10359,
    };
    // The comments page of the details sheet.
    static constexpr int COMMENTS_PAGE = 753;

    explicit CSearchListCtrl(CSearchResultsWnd& owner, QWidget* parent = nullptr);
    ~CSearchListCtrl() override;

    void Init(CSearchResults* results);
    CSearchListModel& Model() const { return *model; }

    // ISearchListView
    void AddResult(const CSearchFile& result) override;
    void UpdateSources(const CSearchFile& result) override;
    void BeginResults() override;
    void EndResults() override;

    void RemoveResultRow(const CSearchFile& result);
    void RefreshResultRow(const CSearchFile& result);
    void ShowResults(uint32_t searchID);
    uint32_t GetShownSearch() const { return shownSearch; }
    void DeleteViewState(uint32_t searchID);
    void DeleteAllRows();
    void SetFileSizeFormat(int format);
    int GetFileSizeFormat() const { return model->GetFileSizeFormat(); }
    void Localize();
    void CreateMenus();
    void LoadColors();

    // The filter words of the window and the column they look at; a change shows the search again.
    void SetFilter(const QStringList& words, int column);
    bool IsFilteredOut(const CSearchFile& result) const;

    void ExpandRow(int row);
    void CollapseRow(int row);
    void SortByColumn(int column);

    // The selected results, children by their own rows.
    std::vector<CSearchFile*> GetSelectedResults() const;
    CSearchFile* GetResult(int row) const { return CSearchListModel::ResultOf(GetItemParam(row)); }
    int FindResultRow(const CSearchFile& result) const;

    // The details sheet over the selection, modal; page 0 opens the page last used.
    void ShowDetails(const std::vector<CSearchFile*>& selected, int page);
    // The frames of the result: the window when a peer sent some already, else the peer is asked for them.
    void PreviewResult(CSearchFile& result);

    // The text the name cell's tip shows now, empty for none.
    QString GetInfoTip(int row) const;

protected:
    bool OnCommand(int commandId) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct SSortSelectionState
    {
        int sortKey = 0;
        int topRow = 0;
        std::vector<int> selectedRows;
    };

    // The number of the search's results that pass the filter.
    uint32_t CountPassing(uint32_t searchID);
    // newPassing: a result that just arrived passes the filter.
    void UpdateTabCaption(uint32_t searchID, bool newPassing);
    void WriteTabCaptions();
    void ToggleRow(int row);

    CSearchResultsWnd& window;
    CSearchListModel* model = nullptr;
    CSearchResults* results = nullptr;
    uint32_t shownSearch = 0;
    std::map<uint32_t, SSortSelectionState> viewStates;
    QStringList filterWords;
    int filterColumn = 0;
    // Per search, how many of its results the filter lets through; counted anew after a filter change.
    std::map<uint32_t, uint32_t> passingCounts;
    // The searches whose tab caption waits to be written.
    std::set<uint32_t> captionsDue;
    bool refilling = false;
    // The shown search's results of the answer being read, inserted together when it ends.
    int batchDepth = 0;
    std::vector<CVrixListModel::ItemData> batchRows;
    std::unique_ptr<CTitleMenu> menu;
    CToolTipCtrlX* toolTip = nullptr;
};
