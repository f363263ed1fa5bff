#pragma once

#include "core/stats/StatisticsView.h"

#include <QWidget>

#include <array>
#include <functional>

class CStatisticsPage;
class CStatisticsTreeCtrl;
class COScopeCtrl;
class CSplitterControl;
class QLabel;
class QPushButton;

// The statistics page of the main window: the statistics tree on the left and the download, upload and connection
// graphs stacked on the right, with three splitters whose positions persist as percentages. It is the statistics
// view of the settings store while it exists.
class CStatisticsDlg final : public QWidget, public IStatisticsView
{
    Q_OBJECT

public:
    enum EControl
    {
        IDC_STATTREE = 2094,
        IDC_SCOPE_D = 2270,
        IDC_SCOPE_U = 2305,
        IDC_STATSSCOPE = 2291,
        IDC_BNMENU = 2735,
        IDC_STATIC_LASTRESET = 2736,
        IDC_SPLITTER_STAT = 2859,
        IDC_SPLITTER_STAT_HL = 2861,
        IDC_SPLITTER_STAT_HR = 2860,
    };
    // A double click on a graph opens the preferences at the statistics page.
    static constexpr int STATISTICS_PREFERENCES_PAGE = 623;

    // isShownPage tells whether the main window shows this page and is visible itself.
    CStatisticsDlg(CStatisticsPage& page, std::function<bool()> isShownPage, QWidget* parent = nullptr);
    ~CStatisticsDlg() override;

    // IStatisticsView
    void RefreshTreeTexts(bool forced) override;
    void SetRateGraphRange(bool download, int maxRate) override;
    QString BuildHtmlBranch() const override;
    bool IsShown() const override;
    void AddGraphPoints(float upKBytes, float downKBytes) override;
    void UpdateGraphTimeLabels() override;

    void BuildTree();
    void RefreshCaptions();
    void SetConnectionsGraphRange();
    void UpdateGraphLegends();
    void SetTreeIcons();

    CStatisticsTreeCtrl& GetTreeCtrl() const { return *tree; }
    COScopeCtrl& GetGraph(int id) const;
    CSplitterControl& GetSplitter(int id) const;
    QLabel& GetResetLabel() const { return *resetLabel; }
    QPushButton& GetMenuButton() const { return *menuButton; }
    bool IsTreeHidden() const { return treeHidden; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateGraphs();
    void CreateSplitters();
    // Places every child for the stored splitter percentages.
    void ApplyLayout();
    void OnTreeSplitterMoved(int delta);
    void OnRateSplitterMoved(int delta);
    void OnUploadSplitterMoved(int delta);
    void AfterSplitterMove();
    void ShowGraphTip(const QString& text);

    CStatisticsPage& page;
    std::function<bool()> isShownPage;
    CStatisticsTreeCtrl* tree = nullptr;
    QPushButton* menuButton = nullptr;
    QLabel* resetLabel = nullptr;
    COScopeCtrl* downloadGraph = nullptr;
    COScopeCtrl* uploadGraph = nullptr;
    COScopeCtrl* connectionsGraph = nullptr;
    CSplitterControl* treeSplitter = nullptr;
    CSplitterControl* rateSplitter = nullptr;
    CSplitterControl* uploadSplitter = nullptr;
    std::array<double, 4> connectionsPoint{};
    QSize lastSize{0, 0};
    bool treeHidden = false;
    IStatisticsView* previousView = nullptr;
};
