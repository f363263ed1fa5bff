/*
 * Builds the shared-files window and keeps its folder tree, file list, word filter and statistics
 * pane in step. A node chosen in the tree becomes the list's directory filter, typed words become
 * its text filter, and a change of selection recomputes the statistics. Reload drops the directory
 * filter, rebuilds the tree, takes over its selection and then refills the list, through the
 * shared-file index if there is one. The list is registered as the index's output at the end of
 * construction and withdrawn on destruction, so the order of steps in both matters.
 */
#include "gui/shared/SharedFilesWnd.h"

#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/EditDelayed.h"
#include "gui/controls/ProgressCtrlX.h"
#include "gui/controls/SplitterControl.h"
#include "gui/shared/SharedDirsTreeCtrl.h"
#include "gui/shared/SharedFilesCtrl.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace
{
constexpr int MARGIN = 6;
constexpr int CAPTION_HEIGHT = 24;
constexpr int FILTER_HEIGHT = 24;
constexpr int STATISTICS_HEIGHT = 112;

// The share of part in whole, as the bars count: in units of 1024 where bytes would not fit an int.
int BarValue(uint64_t value)
{
    // Without the cap a large value could turn negative as an int: 3000000000 becomes 2147483647
    // instead. Dividing bytes by 1024 is left to the caller, which moves the cap to about 2 TiB.
    return int(std::min<uint64_t>(value, uint64_t(INT32_MAX)));
}
} // namespace

CSharedFilesWnd::CSharedFilesWnd(QWidget* parent) : QWidget(parent)
{
    list = new CSharedFilesCtrl(this);
    list->setObjectName(QStringLiteral("SharedFilesList"));
    tree = new CSharedDirsTreeCtrl(this);
    tree->setObjectName(QStringLiteral("SharedDirsTree"));
    filter = new CEditDelayed(this);
    icon = new QLabel(this);
    caption = new QLabel(this);
    caption->setTextFormat(Qt::PlainText);
    reloadButton = new QPushButton(this);
    statistics = new QGroupBox(this);
    auto* grid = new QGridLayout(statistics);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setVerticalSpacing(2);
    for (QLabel*& label : labels)
        label = new QLabel(statistics);
    for (QLabel*& value : values)
    {
        value = new QLabel(QStringLiteral("-"), statistics);
        value->setTextFormat(Qt::PlainText);
    }
    for (CProgressCtrlX*& bar : bars)
    {
        bar = new CProgressCtrlX(statistics);
        bar->setFixedHeight(14);
        bar->SetGradientColors(QColor(255, 255, 240), QColor(255, 255, 0));
        bar->SetTextColor(QColor(20, 70, 255), QColor(20, 70, 255));
        bar->SetRange(0, 100);
    }
    // Left: this session with a bar per value; right: the totals.
    grid->addWidget(labels[0], 0, 0, 1, 3);
    grid->addWidget(labels[1], 0, 4, 1, 2);
    // Grid row 0 holds the two headings, so the loop writes to row + 1. For row 1 it places label
    // 3, value 1 and bar 1 on the left, and label 6 and value 4 on the right; column 3 stays empty
    // as the gap.
    for (int row = 0; row < 3; ++row)
    {
        grid->addWidget(labels[size_t(2 + row)], row + 1, 0);
        grid->addWidget(values[size_t(row)], row + 1, 1);
        grid->addWidget(bars[size_t(row)], row + 1, 2);
        grid->addWidget(labels[size_t(5 + row)], row + 1, 4);
        grid->addWidget(values[size_t(3 + row)], row + 1, 5);
    }
    grid->setColumnStretch(2, 1);
    grid->setColumnMinimumWidth(3, 16);
    splitter = new CSplitterControl(this);
    splitter->Create(QRect(0, 0, CSplitterControl::THICKNESS, 100), this);
    connect(splitter, &CSplitterControl::Moved, this, &CSharedFilesWnd::OnSplitterMoved);

    connect(list, &CSharedFilesCtrl::CaptionChanged, caption, &QLabel::setText);
    connect(list, &CSharedFilesCtrl::StatisticsChanged, this, &CSharedFilesWnd::UpdateStatistics);
    // This binds to the selection model the list has now. Setting another model on a Qt view
    // creates a new selection model, which would have to be connected again.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CSharedFilesWnd::UpdateStatistics);
    connect(reloadButton, &QPushButton::clicked, this,
            [this]
            {
                QApplication::setOverrideCursor(Qt::WaitCursor);
                Reload(true);
                QApplication::restoreOverrideCursor();
            });
    connect(filter, &CEditDelayed::FilterChanged, this, &CSharedFilesWnd::OnFilterChanged);
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*)
            {
                // While the tree rebuilds, its current item changes along the way; those changes
                // are ignored, and Reload picks up the final selection afterwards.
                if (!tree->IsRebuilding())
                    list->SetDirectoryFilter(tree->NodeOf(current), true);
            });
    connect(tree, &CSharedDirsTreeCtrl::SharingChanged, this, [this] { Reload(false); });
    // Both filters are needed: mouse events arrive at the viewport, key events at the list itself.
    list->viewport()->installEventFilter(this);
    list->installEventFilter(this);

    list->Init();
    list->SetDirsTree(tree);
    tree->Initialize(list);
    if (thePrefs.GetBool(EPref::UseSystemFontForMainControls))
        tree->setFont(QApplication::font());
    filter->Setup(list->header(), {CSharedFilesListModel::COL_SHAREDPARTS, CSharedFilesListModel::COL_SHAREDNETWORKS});
    // A stored position outside the limits is pulled back into them, so neither side of the window
    // can start out beyond the splitter's range.
    splitterPosition = std::clamp(int(thePrefs.GetInt(EPref::SplitterbarPositionShared)), SPLITTER_MIN, SPLITTER_MAX);
    SetAllIcons();
    // Comes after all controls exist and the tree knows the list, since it writes to nearly every
    // one of them and refreshes both list and statistics.
    Localize();
    QFont bold = labels[0]->font();
    bold.setBold(true);
    labels[0]->setFont(bold);
    labels[1]->setFont(bold);
    resize(800, 500);
    // Registering with the index is the last step, so the list reports to a window that is fully
    // set up.
    OnInitDialog();
}

CSharedFilesWnd::~CSharedFilesWnd()
{
    // The children go after this object: what they still report must not reach it.
    disconnect(tree, nullptr, this, nullptr);
    disconnect(list, nullptr, this, nullptr);
    disconnect(list->selectionModel(), nullptr, this, nullptr);
    // The list leaves the index before the tree, whose nodes it filters by, goes.
    list->SetDirectoryFilter(nullptr, false);
    // Withdraws the list only if it is still the registered output; one that has since taken its
    // place stays.
    if (theApp.sharedfiles && &theApp.sharedfiles->GetOutput() == list)
        theApp.sharedfiles->SetOutputCtrl(nullptr);
}

// Does nothing without an index; the list then has no source that reports to it.
void CSharedFilesWnd::OnInitDialog()
{
    if (theApp.sharedfiles)
        theApp.sharedfiles->SetOutputCtrl(list);
}

void CSharedFilesWnd::SetAllIcons()
{
    icon->setPixmap(ControlSkin::LoadIcon(QStringLiteral("SharedFilesList")).pixmap(16, 16));
    statistics->setWindowIcon(ControlSkin::LoadIcon(QStringLiteral("StatsDetail")));
}

void CSharedFilesWnd::Localize()
{
    list->Localize();
    tree->Localize();
    filter->ShowCueText();
    // The filter is cleared and the tree put on its node for all shared files, so a change of
    // language also gives up the folder selected before.
    list->SetDirectoryFilter(nullptr, true);
    tree->SelectAllSharedFiles();
    // This text has no file count. The list's CaptionChanged signal writes to the same label, so a
    // caption sent by ShowFilesCount below replaces it.
    caption->setText(LoadResourceString(372));
    reloadButton->setText(LoadResourceString(374));
    labels[0]->setText(LoadResourceString(375));
    labels[1]->setText(LoadResourceString(376));
    const QString requests = LoadResourceString(503) + QLatin1Char(':');
    for (size_t side = 0; side < 2; ++side)
    {
        labels[2 + side * 3]->setText(requests);
        labels[3 + side * 3]->setText(LoadResourceString(378));
        labels[4 + side * 3]->setText(LoadResourceString(377));
    }
    list->ShowFilesCount();
    UpdateStatistics();
}

void CSharedFilesWnd::Reload(bool forceTreeReload)
{
    // The list must let go of its node before the tree is rebuilt, because it holds a plain
    // pointer to it. No refresh is asked for, as the list is filled once at the end.
    list->SetDirectoryFilter(nullptr, false);
    tree->Reload(forceTreeReload);
    // The selection signal was ignored during the rebuild, so the node is handed over here. It has
    // to be in place before the refill, which admits files by it.
    if (tree->GetSelectedNode() != list->GetDirectoryFilter())
        list->SetDirectoryFilter(tree->GetSelectedNode(), false);
    if (theApp.sharedfiles)
    {
        // The settings go in before Reload, so that it works with the folders as the preferences
        // now name them.
        theApp.sharedfiles->SetFolderSettings(SharedFolderSettings::FromPreferences());
        theApp.sharedfiles->Reload();
    }
    else
        list->ReloadFileList();
    UpdateStatistics();
}

// Adds up the selected files that are known files; placeholders for unshared files have no
// statistics and are passed over. With none left the pane shows dashes and empty bars, otherwise
// the sums, and the file's name when exactly one was counted.
void CSharedFilesWnd::UpdateStatistics()
{
    uint64_t sessionTransferred = 0;
    uint64_t totalTransferred = 0;
    uint32_t sessionRequests = 0;
    uint32_t sessionAccepted = 0;
    uint32_t totalRequests = 0;
    uint32_t totalAccepted = 0;
    const CKnownFile* first = nullptr;
    size_t counted = 0;
    for (CShareableFile* file : list->GetSelectedFiles())
    {
        const CKnownFile* known = dynamic_cast<const CKnownFile*>(file);
        if (!known)
            continue;
        const FileTransferStats& stats = known->Statistic();
        sessionRequests += stats.GetRequests();
        sessionAccepted += stats.GetAccepts();
        sessionTransferred += stats.GetTransferred();
        totalRequests += stats.GetAllTimeRequests();
        totalAccepted += stats.GetAllTimeAccepts();
        totalTransferred += stats.GetAllTimeTransferred();
        if (!first)
            first = known;
        ++counted;
    }
    QString title = LoadResourceString(373);
    if (counted == 0)
    {
        for (CProgressCtrlX* bar : bars)
        {
            // Puts back a plain range, since an earlier selection may have left the store's totals
            // in it, and removes the percentage text.
            bar->SetRange(0, 100);
            bar->SetPos(0);
            bar->SetTextFormat({}, 0);
        }
        for (QLabel* value : values)
            value->setText(QStringLiteral("-"));
        statistics->setTitle(title);
        return;
    }
    const CKnownFilesStore* store = theApp.knownfiles.get();
    // Each bar sets the selection's session value against the store's total. Range and position
    // must use the same unit: 3 MiB out of 12 MiB becomes 3072 of 12288, which is 25%. Without a
    // store the range is 0 to 0.
    bars[0]->SetRange(0, BarValue((store ? store->GetTotalTransferred() : 0) / 1024));
    bars[0]->SetPos(BarValue(sessionTransferred / 1024));
    bars[1]->SetRange(0, BarValue(store ? store->GetTotalRequested() : 0));
    bars[1]->SetPos(BarValue(sessionRequests));
    bars[2]->SetRange(0, BarValue(store ? store->GetTotalAccepted() : 0));
    bars[2]->SetPos(BarValue(sessionAccepted));
    for (CProgressCtrlX* bar : bars)
        bar->SetTextFormat(QStringLiteral("%d%%"), CProgressCtrlX::PBS_SHOW_PERCENT);
    values[0]->setText(FormatByteSize64(sessionTransferred));
    values[1]->setText(QString::number(sessionRequests));
    values[2]->setText(QString::number(sessionAccepted));
    values[3]->setText(FormatByteSize64(totalTransferred));
    values[4]->setText(QString::number(totalRequests));
    values[5]->setText(QString::number(totalAccepted));
    // Counts known files, not selected rows: one shared file selected together with two
    // placeholders still puts its name in the title.
    if (counted == 1)
    {
        // A group box's title takes '&' as a mnemonic: a doubled one shows as itself.
        QString name = first->GetFileName();
        name.replace(QLatin1Char('&'), QStringLiteral("&&"));
        title += QStringLiteral(" (") + name + QLatin1Char(')');
    }
    statistics->setTitle(title);
}

// Splits the text into words at spaces and refills the list only if the column or the words
// differ. Typing a space after "abc" leaves the same single word and costs no reload.
void CSharedFilesWnd::OnFilterChanged(int column, const QString& text)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool columnChanged = column != filterColumn;
    filterColumn = column;
    QStringList words;
    // A lone "-" is what stands there before an excluding word is typed out; it has no text to
    // exclude and is dropped.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (word != QLatin1String("-"))
            words.append(word);
    if (columnChanged || words != filterWords)
    {
        filterWords = words;
        // SetTextFilter only stores column and words; the rows change with the reload that
        // follows.
        list->SetTextFilter(filterColumn, filterWords);
        list->ReloadFileList();
    }
    // Override cursors form a stack in Qt, so each one set needs its restore; a return added above
    // would leave the wait cursor showing.
    QApplication::restoreOverrideCursor();
}

void CSharedFilesWnd::OnSplitterMoved(int)
{
    // The splitter's own place is the source here. After clamping it is saved and the layout run
    // again, which also moves the splitter back if it was outside the limits.
    splitterPosition = std::clamp(splitter->x(), SPLITTER_MIN, SPLITTER_MAX);
    thePrefs.SetValue(EPref::SplitterbarPositionShared, splitterPosition);
    LayoutControls();
}

void CSharedFilesWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutControls();
}

// Places every control from the window size and splitterPosition, so it must run after a change of
// either. At 800 by 500 the top edge is 34; the list is 342 high and ends at 376, and the
// statistics start at 382, one MARGIN below. Widths and heights that depend on the window are held
// at 0 or more, as a very small window would make them negative.
void CSharedFilesWnd::LayoutControls()
{
    const int w = width();
    const int h = height();
    icon->setGeometry(MARGIN, MARGIN + 4, 16, 16);
    // The 110 taken off leaves room for the reload button, 100 wide, and a gap of 10.
    caption->setGeometry(MARGIN + 22, MARGIN, std::max(0, w - 2 * MARGIN - 22 - 110), CAPTION_HEIGHT);
    reloadButton->setGeometry(w - MARGIN - 100, MARGIN, 100, CAPTION_HEIGHT);
    const int top = MARGIN + CAPTION_HEIGHT + 4;
    const int left = MARGIN;
    const int treeRight = splitterPosition;
    filter->setGeometry(left, top, std::max(0, treeRight - left), FILTER_HEIGHT);
    tree->setGeometry(left, top + FILTER_HEIGHT + 2, std::max(0, treeRight - left),
                      std::max(0, h - top - FILTER_HEIGHT - 2 - MARGIN));
    splitter->setGeometry(treeRight, top, CSplitterControl::THICKNESS, std::max(0, h - top - MARGIN));
    splitter->SetRange(SPLITTER_MIN, SPLITTER_MAX);
    const int listLeft = treeRight + CSplitterControl::THICKNESS;
    const int listWidth = std::max(0, w - listLeft - MARGIN);
    list->setGeometry(listLeft, top, listWidth, std::max(0, h - top - STATISTICS_HEIGHT - 2 * MARGIN));
    statistics->setGeometry(listLeft, h - MARGIN - STATISTICS_HEIGHT, listWidth, STATISTICS_HEIGHT);
}

// Key releases on the list only refresh the statistics and travel on. A middle click on a row is
// used up here, while one on empty space, or with StraightWindowStyles not 0, gets the default
// handling.
bool CSharedFilesWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list && event->type() == QEvent::KeyRelease)
        UpdateStatistics();
    if (watched == list->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton &&
        thePrefs.GetInt(EPref::StraightWindowStyles) == 0)
    {
        // The position is relative to the viewport, which is what indexAt expects; an invalid
        // index gives row -1.
        const int row = list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).row();
        if (row != -1)
        {
            // The row is selected and brought into view first, so the comments shown belong to the
            // file the list marks.
            list->SelectSingleRow(row);
            list->scrollTo(list->GetListModel()->index(row, 0));
            list->ShowComments(list->GetFileAt(row));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
