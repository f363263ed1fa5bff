#pragma once

#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <vector>

class CAbstractFile;
class CSearchFile;
class CSearchParamsWnd;
class CSearchResultsSelector;
class CSearchResultsWnd;
class QDockWidget;
struct SearchParameters;

// The search page of the main window: the results window in the middle and the parameters bar docked at any
// side, whose place is kept in "SearchFrmBarState". The rest of the program reaches the search windows here.
class CSearchDlg final : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr const char* BAR_STATE_KEY = "SearchFrmBarState";

    explicit CSearchDlg(QWidget* parent = nullptr);
    ~CSearchDlg() override;

    // The search page of the running program's main window; null without one.
    static CSearchDlg* Find();

    CSearchResultsWnd& GetResultsWnd() const { return *view; }
    CSearchParamsWnd& GetParamsWnd() const { return *bar; }
    QDockWidget& GetParamsBar() const { return *dock; }
    CSearchResultsSelector& GetSearchSelector() const;

    bool StartServerSearch(std::unique_ptr<SearchParameters> record);
    bool StartKadSearch(std::unique_ptr<SearchParameters> record);
    void SearchRelatedFiles(const std::vector<const CAbstractFile*>& files);
    bool CanSearchRelatedFiles() const;
    void DeleteSearch(uint32_t searchID);
    void DeleteAllSearches();
    void DownloadSelected(bool paused);
    void DownloadSelectedDefault();
    void UpdateCatTabs();
    int GetSelectedCategory() const;
    bool HasSearchTabs() const;
    const SearchParameters* GetSearchParams(uint32_t searchID) const;
    void RefreshResultRow(const CSearchFile& result);
    void RemoveResultRow(const CSearchFile& result);
    void DeleteAllRows();
    void CreateListMenus();
    bool IsParametersBarVisible() const;
    void SaveSearchHistory();
    void ClearSearchHistory();
    void Localize();

    // The bar's place into the settings, and back.
    void SaveBarState();
    void LoadBarState();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void DockFloatingBar();
    void OnDockLocationChanged(Qt::DockWidgetArea area);

    CSearchResultsWnd* view = nullptr;
    CSearchParamsWnd* bar = nullptr;
    QDockWidget* dock = nullptr;
};
