/*
 * Builds the statistics page: a tree with its menu button and reset caption on the left, three
 * stacked graphs on the right and a movable bar in each gap between them. The bar positions live
 * in the preferences as percentages; ApplyLayout reads them and places every control, and dragging
 * a bar stores a new percentage and lays out again. AddGraphPoints takes the current rates,
 * collects the other figures and appends one point to each graph. The tree's content is built by
 * the page object, to which the tree methods forward. While it exists, the window is also
 * registered as the preference store's statistics view.
 */
#include "gui/statistics/StatisticsDlg.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "app/stats/StatisticsPage.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Formatting.h"
#include "core/text/Printf.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/OScopeCtrl.h"
#include "gui/controls/SplitterControl.h"
#include "gui/statistics/StatisticsTreeCtrl.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>

namespace
{
constexpr int MENU_BUTTON_SIZE = 20;
// The gap is exactly as wide as a bar, so a bar fills the space between two graphs.
constexpr int GRAPH_GAP = CSplitterControl::THICKNESS;

// The position in this list is the position in the image list given to the tree. TransferUpDown
// stands at 1 and again at 11; removing the repeat would shift all the icons after it.
const std::array<const char*, 18> TREE_ICONS = {
    "StatsGeneric", "TransferUpDown", "Connection",   "StatsClients",  "Server",     "SharedFiles",
    "Upload",       "Download",       "StatsDetail",  "StatsCumulative", "StatsRecords", "TransferUpDown",
    "StatsTime",    "StatsProjected", "StatsDay",     "StatsMonth",    "StatsYear",  "HardDisk"};

// The colour of one of the StatColor settings.
QColor StatColour(int index)
{
    // The colour is found by its offset from StatsStatColor0, so those settings must stay
    // consecutive in EPref. UpdateGraphLegends uses offsets up to 14.
    return ControlSkin::FromColorRef(uint32_t(thePrefs.GetInt(EPref(int(EPref::StatsStatColor0) + index))));
}

// A stored splitter percentage as the anchors use it: the outer tenths snap to the edges.
int SnappedPercent(EPref key)
{
    // 91 becomes 100 and 9 becomes 0, while 10 and 90 stay as they are.
    const int value = int(thePrefs.GetInt(key));
    return value > 90 ? 100 : value < 10 ? 0 : value;
}
} // namespace

// The order matters: the tree view exists before the page builds its content, the graphs and bars
// exist before ApplyLayout moves them, and the window registers as the statistics view last, when
// all its controls are there. The window is disabled while the tree and graphs are being built.
CStatisticsDlg::CStatisticsDlg(CStatisticsPage& statisticsPage, std::function<bool()> shownPage, QWidget* parent)
    : QWidget(parent), page(statisticsPage), isShownPage(std::move(shownPage))
{
    setObjectName(QStringLiteral("StatisticsWindow"));
    setEnabled(false);
    menuButton = new QPushButton(QStringLiteral("v"), this);
    menuButton->setObjectName(QStringLiteral("StatisticsMenuButton"));
    // The down arrow of the menu button, as a glyph every font has.
    menuButton->setText(QString(QChar(0x25BE)));
    resetLabel = new QLabel(this);
    resetLabel->setTextFormat(Qt::PlainText);
    tree = new CStatisticsTreeCtrl(page, this);
    tree->SetOnStatisticsRenewed([this] { RefreshCaptions(); });
    SetTreeIcons();
    if (thePrefs.GetBool(EPref::UseSystemFontForMainControls))
        tree->setFont(QApplication::font());
    connect(menuButton, &QPushButton::clicked, this,
            [this] { tree->ShowMenu(menuButton->mapToGlobal(menuButton->rect().bottomRight())); });

    BuildTree();
    CreateGraphs();
    // An interval of 0 or less leaves the tree disabled.
    tree->setEnabled(thePrefs.GetInt(EPref::StatsInterval) > 0);
    setEnabled(true);
    CreateSplitters();
    ApplyLayout();
    RefreshCaptions();
    RefreshTreeTexts(true);
    // The former view has to be read before this window replaces it; the destructor puts it back.
    previousView = &CPreferenceStore::View();
    CPreferenceStore::SetStatisticsView(this);
}

// Restores the former view only if this window is still the registered one, so a view set later is
// not overwritten. The former view must therefore outlive this window.
CStatisticsDlg::~CStatisticsDlg()
{
    // Without the window the page answers on its own again.
    if (&CPreferenceStore::View() == this)
        CPreferenceStore::SetStatisticsView(previousView);
}

// Any id other than the download and upload ones gives the connections graph; there is no result
// for an unknown id.
COScopeCtrl& CStatisticsDlg::GetGraph(int id) const
{
    return id == IDC_SCOPE_D ? *downloadGraph : id == IDC_SCOPE_U ? *uploadGraph : *connectionsGraph;
}

// As with the graphs, any other id falls through to the last choice, here the upload bar.
CSplitterControl& CStatisticsDlg::GetSplitter(int id) const
{
    return id == IDC_SPLITTER_STAT ? *treeSplitter : id == IDC_SPLITTER_STAT_HR ? *rateSplitter : *uploadSplitter;
}

// Loads the icons and the tree's colours anew, so it serves both the first set-up and a later
// change of look.
void CStatisticsDlg::SetTreeIcons()
{
    std::vector<QIcon> icons;
    for (const char* name : TREE_ICONS)
        icons.push_back(theOvrixApp.LoadSkinnedIcon(QString::fromLatin1(name)));
    tree->SetImageList(std::move(icons));
    QPalette colours = tree->palette();
    const std::optional<QColor> background =
        ControlSkin::LoadColour(QStringLiteral("StatisticsTvBk"), QStringLiteral("DefLvBk"));
    const std::optional<QColor> text = ControlSkin::LoadColour(QStringLiteral("StatisticsTvFg"), QStringLiteral("DefLvFg"));
    // The fallback is the application's palette and not the tree's own, which may still hold the
    // colours of an earlier call.
    colours.setColor(QPalette::Base, background.value_or(QApplication::palette().color(QPalette::Base)));
    colours.setColor(QPalette::Text, text.value_or(QApplication::palette().color(QPalette::Text)));
    tree->setPalette(colours);
}

void CStatisticsDlg::BuildTree()
{
    page.BuildTree();
}

// Repainting is held back while the page changes the texts, so the tree is drawn once afterwards
// and not after each item.
void CStatisticsDlg::RefreshTreeTexts(bool forced)
{
    tree->setUpdatesEnabled(false);
    page.RefreshTreeTexts(forced);
    tree->setUpdatesEnabled(true);
}

QString CStatisticsDlg::BuildHtmlBranch() const
{
    return page.BuildHtmlBranch();
}

// The callback decides when one was given; otherwise the widget's own visibility does.
bool CStatisticsDlg::IsShown() const
{
    return isShownPage ? isShownPage() : isVisible();
}

void CStatisticsDlg::RefreshCaptions()
{
    UpdateGraphLegends();
    resetLabel->setText(ResText(1028, CPreferenceStore::GetStatsLastResetText()));
}

// The trend counts 3, 5 and 4 recur in the range loops, in the table of UpdateGraphLegends and in
// the number of values AddGraphPoints appends. Adding a trend means changing all of these
// together.
void CStatisticsDlg::CreateGraphs()
{
    downloadGraph = new COScopeCtrl(3, this);
    uploadGraph = new COScopeCtrl(5, this);
    connectionsGraph = new COScopeCtrl(4, this);
    downloadGraph->setObjectName(QStringLiteral("DownloadGraph"));
    uploadGraph->setObjectName(QStringLiteral("UploadGraph"));
    connectionsGraph->setObjectName(QStringLiteral("ConnectionsGraph"));
    SetRateGraphRange(true, int(thePrefs.GetInt(EPref::DownloadCapacity)));
    SetRateGraphRange(false, CPreferenceStore::GetUploadCapacity(true));
    SetConnectionsGraphRange();
    // This is only the first text below the graph; UpdateGraphTimeLabels replaces it with the time
    // span.
    connectionsGraph->SetXUnits(LoadResourceString(301));
    UpdateGraphLegends();
    for (COScopeCtrl* graph : {downloadGraph, uploadGraph, connectionsGraph})
    {
        connect(graph, &COScopeCtrl::PointInfo, this, &CStatisticsDlg::ShowGraphTip);
        connect(graph, &COScopeCtrl::DoubleClicked, this,
                []
                {
                    // Without a main window a double click does nothing.
                    if (theApp.ovrixdlg)
                        static_cast<CovrixDlg*>(theApp.ovrixdlg)->ShowPreferencesPage(STATISTICS_PREFERENCES_PAGE);
                });
        graph->InvalidateCtrl(true);
    }
}

// The text is set as the tool tip of all three graphs and also shown at the cursor at once,
// without the usual hover delay. An empty text clears the tips and hides the one on screen.
void CStatisticsDlg::ShowGraphTip(const QString& text)
{
    for (COScopeCtrl* graph : {downloadGraph, uploadGraph, connectionsGraph})
        graph->setToolTip(text);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(QCursor::pos(), text, this);
}

// Gives all trends of one graph the same scale from 0 to maxRate, so their lines can be compared.
// The limit has to be in the unit of the points, which are kilobytes. Does nothing while the graph
// does not exist.
void CStatisticsDlg::SetRateGraphRange(bool download, int maxRate)
{
    COScopeCtrl* graph = download ? downloadGraph : uploadGraph;
    if (!graph)
        return;
    const int trends = download ? 3 : 5;
    for (int trend = 0; trend < trends; ++trend)
        graph->SetRange(trend, 0, maxRate);
    graph->InvalidateCtrl(false);
}

void CStatisticsDlg::SetConnectionsGraphRange()
{
    const double maximum = double(thePrefs.GetInt(EPref::VariousStatisticsMaxValue));
    for (int trend = 0; trend < 4; ++trend)
        connectionsGraph->SetRange(trend, 0, maximum);
    // A stored ratio below 1 is passed on as 1. The legend of the first trend shows the ratio, for
    // example "(1:3)" for 3.
    connectionsGraph->SetTrendRatio(unsigned(std::max<int64_t>(thePrefs.GetInt(EPref::StatsstatsConnectionsGraphRatio), 1)));
}

// Sets everything about the graphs' look that comes from settings or language: colours, filling,
// legends and units. It can be called again at any time after CreateGraphs and leaves the plotted
// points to AddGraphPoints.
void CStatisticsDlg::UpdateGraphLegends()
{
    const bool fill = thePrefs.GetBool(EPref::StatsFillGraphs);
    const QString average = LoadResourceString(533) + FormatPrintf(" (%u %s)", unsigned(thePrefs.GetInt(EPref::StatsAverageMinutes)),
                                                                  LoadResourceString(540));
    struct STrendLook
    {
        COScopeCtrl* graph;
        int trend;
        QString legend;
        int colour;
        bool filled;
    };
    // One row for each trend: the graph, the trend's number, its legend, the offset of its colour
    // setting and whether it is drawn filled. The numbers must follow the order of the values in
    // AddGraphPoints; in both rate graphs 0 is the session average, 1 the running average and 2
    // the current rate. Only the current rates and the first connections trend follow the fill
    // setting.
    const std::array<STrendLook, 12> looks = {{
        {downloadGraph, 0, LoadResourceString(383), 4, false},
        {downloadGraph, 1, average, 3, false},
        {downloadGraph, 2, LoadResourceString(382), 2, fill},
        {uploadGraph, 0, LoadResourceString(383), 7, false},
        {uploadGraph, 1, average, 6, false},
        {uploadGraph, 2, LoadResourceString(1289), 5, fill},
        {uploadGraph, 3, LoadResourceString(1290), 14, false},
        {uploadGraph, 4, LoadResourceString(1291), 13, false},
        {connectionsGraph, 0,
         FormatPrintf("%s (1:%u)", LoadResourceString(529), unsigned(thePrefs.GetInt(EPref::StatsstatsConnectionsGraphRatio))), 8,
         fill},
        {connectionsGraph, 1, LoadResourceString(1288), 10, false},
        {connectionsGraph, 2, LoadResourceString(1285), 9, false},
        {connectionsGraph, 3, LoadResourceString(384), 12, false},
    }};
    for (COScopeCtrl* graph : {downloadGraph, uploadGraph, connectionsGraph})
    {
        graph->SetBackgroundColor(StatColour(0));
        graph->SetGridColor(StatColour(1));
    }
    for (const STrendLook& look : looks)
    {
        look.graph->SetPlotColor(look.trend, StatColour(look.colour));
        look.graph->SetBarsPlot(look.trend, look.filled);
        look.graph->SetLegendLabel(look.legend, look.trend);
    }
    downloadGraph->SetYUnits(LoadResourceString(380));
    uploadGraph->SetYUnits(LoadResourceString(381));
    connectionsGraph->SetYUnits(LoadResourceString(298));
}

// Writes below the graphs how much time their width covers. Needs the graphs to have their final
// size, which is why the callers in this class queue it behind a layout.
void CStatisticsDlg::UpdateGraphTimeLabels()
{
    if (!theOvrixApp.IsRunning() || !downloadGraph || !uploadGraph)
        return;
    // Each pixel column stands for one interval: 800 columns at 5 seconds are 4000 seconds, passed
    // on below as 1 hour and 400 seconds. The upload graph is measured for all three, since
    // ApplyLayout gives them the same width. An interval of 0 yields no span, and a fixed text is
    // shown.
    const int seconds = uploadGraph->GetPlotRect().width() * int(thePrefs.GetInt(EPref::StatGraphsInterval));
    const QString text = seconds > 0 ? FormatTimeSpan(uint32_t(seconds)) : LoadResourceString(314);
    for (COScopeCtrl* graph : {downloadGraph, uploadGraph, connectionsGraph})
    {
        graph->SetTimeSpan(seconds / 3600, seconds % 3600);
        graph->SetXUnits(text);
    }
}

// Appends one point to every graph, with the values in the order of the trends. Nothing is added
// unless the application is running.
void CStatisticsDlg::AddGraphPoints(float upKBytes, float downKBytes)
{
    if (!theOvrixApp.IsRunning())
        return;
    downloadGraph->AppendPoints({theStats.GetAvgDownloadRate(CStatistics::AverageMode::Session),
                                 theStats.GetAvgDownloadRate(CStatistics::AverageMode::Running), downKBytes},
                                true, true, true);
    // Read once and used for both the upload and the connections graph, so the two show the same
    // state of the queue.
    const SUploadCounts queue = page.GetSources().GetUploadCounts();
    // These rates arrive in bytes and are divided by 1024 to match upKBytes. With 50 KB up, 2048
    // bytes of overhead and 40960 bytes without friends, the last two upload trends get 50 - 2 =
    // 48 and 50 - 40 = 10.
    const double overhead = double(theStats.GetUpOverheadRate()) / 1024.0;
    const double withoutFriends = double(queue.rateWithoutFriends) / 1024.0;
    uploadGraph->AppendPoints({theStats.GetAvgUploadRate(CStatistics::AverageMode::Session),
                               theStats.GetAvgUploadRate(CStatistics::AverageMode::Running), upKBytes,
                               upKBytes - overhead, upKBytes - withoutFriends},
                              true, true, true);
    const SConnectionCounts connections = page.GetSources().GetConnectionCounts();
    DownloadSourceStats sources;
    page.GetSources().GetSourceStatistics(sources);
    connectionsPoint = {double(connections.active), double(queue.activeSlots), double(queue.uploadingNow),
                        double(sources.transferring)};
    connectionsGraph->AppendPoints(std::vector<double>(connectionsPoint.begin(), connectionsPoint.end()), true, true, true);
}

void CStatisticsDlg::CreateSplitters()
{
    treeSplitter = new CSplitterControl(this);
    rateSplitter = new CSplitterControl(this);
    uploadSplitter = new CSplitterControl(this);
    treeSplitter->setObjectName(QStringLiteral("TreeSplitter"));
    rateSplitter->setObjectName(QStringLiteral("RateSplitter"));
    uploadSplitter->setObjectName(QStringLiteral("UploadSplitter"));
    // The rectangles only give the bars a first shape, one upright and two lying; ApplyLayout sets
    // the real places.
    treeSplitter->Create(QRect(0, 0, CSplitterControl::THICKNESS, 100), this);
    rateSplitter->Create(QRect(0, 0, 100, CSplitterControl::THICKNESS), this);
    uploadSplitter->Create(QRect(0, 0, 100, CSplitterControl::THICKNESS), this);
    connect(treeSplitter, &CSplitterControl::Moved, this, &CStatisticsDlg::OnTreeSplitterMoved);
    connect(rateSplitter, &CSplitterControl::Moved, this, &CStatisticsDlg::OnRateSplitterMoved);
    connect(uploadSplitter, &CSplitterControl::Moved, this, &CStatisticsDlg::OnUploadSplitterMoved);
}

// Computes all positions from the window size and the three stored percentages and changes no
// setting, so it can be repeated freely. Until CreateSplitters has run, or while the window has no
// area, it does nothing.
void CStatisticsDlg::ApplyLayout()
{
    if (!treeSplitter)
        return;
    const int width = this->width();
    const int height = this->height();
    if (width <= 0 || height <= 0)
        return;
    // The bars sit at the stored percentages; the outer tenths keep a bar reachable at the edge.
    const int s = int(thePrefs.GetInt(EPref::SplitterbarPositionStat));
    const int hr = int(thePrefs.GetInt(EPref::SplitterbarPositionStat_HR));
    const int hl = int(thePrefs.GetInt(EPref::SplitterbarPositionStat_HL));
    // At a width of 1000, a stored 30 puts the bar at 300, 95 puts it at 987 and 5 puts it at 8.
    const int treeX = s > 90 ? width - 13 : s < 10 ? 8 : width * s / 100;
    const int rateY = hr > 90 ? height - 14 : hr < 10 ? 0 : height * hr / 100;
    // The lower bar is pushed down if it comes too close to the upper one, which leaves the upload
    // graph at least one pixel high. If both are stored as 50 at a height of 600, the upper bar is
    // at 300 and the lower one at 301 plus the gap.
    const int uploadY = std::max(hl > 90 ? height - 9 : hl < 10 ? 10 : height * hl / 100, rateY + GRAPH_GAP + 1);

    // Below 10 percent the tree side gets no width and its controls are hidden, yet the bar stays
    // at 8, where it can be pulled out again.
    const int treeRight = SnappedPercent(EPref::SplitterbarPositionStat) == 0 ? 0 : treeX;
    treeHidden = treeRight == 0;
    tree->setVisible(!treeHidden);
    menuButton->setVisible(!treeHidden);
    resetLabel->setVisible(!treeHidden);
    menuButton->setGeometry(0, 0, MENU_BUTTON_SIZE, MENU_BUTTON_SIZE);
    resetLabel->setGeometry(MENU_BUTTON_SIZE + 4, 0, std::max(treeRight - MENU_BUTTON_SIZE - 4, 0), MENU_BUTTON_SIZE);
    tree->setGeometry(0, MENU_BUTTON_SIZE + 2, treeRight, height - MENU_BUTTON_SIZE - 2);

    const int graphLeft = treeX + GRAPH_GAP;
    const int graphWidth = std::max(width - graphLeft, 1);
    downloadGraph->setGeometry(graphLeft, 0, graphWidth, std::max(rateY, 1));
    uploadGraph->setGeometry(graphLeft, rateY + GRAPH_GAP, graphWidth, std::max(uploadY - rateY - GRAPH_GAP, 1));
    connectionsGraph->setGeometry(graphLeft, uploadY + GRAPH_GAP, graphWidth,
                                  std::max(height - uploadY - GRAPH_GAP, 1));

    treeSplitter->setGeometry(treeX, 2, CSplitterControl::THICKNESS, height - 7);
    // The limits depend on the places just computed, so they are renewed with each layout. The two
    // lying bars are each bounded by the other's position, so that a drag can't carry one past the
    // other.
    treeSplitter->SetRange(11, width - 11);
    rateSplitter->setGeometry(graphLeft, rateY, graphWidth, CSplitterControl::THICKNESS);
    rateSplitter->SetRange(3, uploadY - 5);
    uploadSplitter->setGeometry(graphLeft, uploadY, graphWidth, CSplitterControl::THICKNESS);
    uploadSplitter->SetRange(rateY + CSplitterControl::THICKNESS + 5, height - 7);
    // A graph keeps a height of at least 1 even where it has no room, as the download graph does
    // when the rate bar is at 0. Raising the bars keeps them on top there, within reach of the
    // mouse.
    for (QWidget* bar : {static_cast<QWidget*>(treeSplitter), static_cast<QWidget*>(rateSplitter),
                         static_cast<QWidget*>(uploadSplitter)})
        bar->raise();
}

void CStatisticsDlg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ApplyLayout();
    // Labels are renewed only for a size that is new and not empty, so a repeated event of the
    // same size queues nothing.
    if (width() >= 1 && height() >= 1 && size() != lastSize)
    {
        lastSize = size();
        // The graphs learn their new plot areas from their own resize events, which follow this one.
        QTimer::singleShot(0, this, &CStatisticsDlg::UpdateGraphTimeLabels);
    }
}

// The bar has already moved, so its place is read from its geometry and stored as a whole
// percentage. Fractions are dropped: at a width of 1000, a bar let go at 305 is stored as 30 and
// laid out at 300. At 95 it is stored as 9, which hides the tree.
void CStatisticsDlg::OnTreeSplitterMoved(int delta)
{
    if (delta == 0 || width() <= 0)
        return;
    const int treeRight = treeSplitter->geometry().left();
    thePrefs.SetValue(EPref::SplitterbarPositionStat, std::max(treeRight, 0) * 100 / width());
    AfterSplitterMove();
}

// Works like the tree bar, with the bar's top as a percentage of the window's height.
void CStatisticsDlg::OnRateSplitterMoved(int delta)
{
    if (delta == 0 || height() <= 0)
        return;
    thePrefs.SetValue(EPref::SplitterbarPositionStat_HR, std::max(rateSplitter->geometry().top(), 0) * 100 / height());
    AfterSplitterMove();
}

// The percentage is stored as dragged; if it is too close to the rate bar, only ApplyLayout moves
// the bar down and the setting keeps its value.
void CStatisticsDlg::OnUploadSplitterMoved(int delta)
{
    if (delta == 0 || height() <= 0)
        return;
    thePrefs.SetValue(EPref::SplitterbarPositionStat_HL,
                      std::max(uploadSplitter->geometry().top(), 0) * 100 / height());
    AfterSplitterMove();
}

// The new percentage must be stored before this is called, as ApplyLayout takes the positions from
// the preferences and not from the bars. The time labels wait for the event loop, for the same
// reason as in resizeEvent.
void CStatisticsDlg::AfterSplitterMove()
{
    ApplyLayout();
    QTimer::singleShot(0, this, &CStatisticsDlg::UpdateGraphTimeLabels);
    update();
}

void CStatisticsDlg::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // SetTreeIcons changes the palette of the tree and not of this window, so it does not bring
    // this event about again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        SetTreeIcons();
}

void CStatisticsDlg::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+Tab belongs to the main window.
    if (event->key() == Qt::Key_Tab && event->modifiers() & Qt::ControlModifier)
    {
        // An ignored key event is passed on by Qt to the parent widget; the base class is skipped
        // so that it can't use the key first.
        event->ignore();
        return;
    }
    QWidget::keyPressEvent(event);
}
