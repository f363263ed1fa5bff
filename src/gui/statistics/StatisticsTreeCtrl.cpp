/*
 * Shows the rows of the statistics page's tree as QTreeWidget items and keeps the two in step in
 * both directions. Changes to rows arrive through the observer callbacks, which find the matching
 * item in a hash from row to item, while each item carries a pointer back to its row. Expanding by
 * the user goes the other way, and a flag separates it from expanding that the rows caused. The
 * context menu turns a choice into a command number, and the command handler then copies text or
 * HTML, changes the expansion, or resets, restores or exports the statistics. The control owns the
 * items but not the rows, so an entry must leave the hash whenever its item or row goes.
 */
#include "gui/statistics/StatisticsTreeCtrl.h"

#include "app/OvrixApp.h"
#include "app/stats/StatisticsExport.h"
#include "app/stats/StatisticsPage.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/TitleMenu.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>

namespace
{
// Asks a yes or no question in a modal box. Only the Yes button gives true, so dismissing the box
// with Escape counts as a refusal.
bool AskUser(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, QStringLiteral("Ovrix"), text, QMessageBox::Yes | QMessageBox::No, parent);
    // Plain text keeps Qt from guessing that a message with angle brackets is rich text and
    // rendering it as markup.
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}
} // namespace

// Builds the view and then catches up with the rows the page already holds, since the observer
// callbacks report only what happens after registration.
CStatisticsTreeCtrl::CStatisticsTreeCtrl(CStatisticsPage& statisticsPage, QWidget* parent)
    : QTreeWidget(parent), page(statisticsPage)
{
    setObjectName(QStringLiteral("StatisticsTree"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    // Lets Qt measure one row and use its height for the rest, which is only right while the items
    // all have the same height.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // With stretching off and the column sized to its contents, a long row makes the view scroll
    // sideways instead of being cut off at the edge.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnItemExpandedChanged(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { OnItemExpandedChanged(item, false); });
    page.GetTree().SetObserver(this);
    // The rows that exist already appear now.
    syncing = true;
    // Walks the rows depth first and inserts a parent before its children, because RowInserted
    // looks the parent's item up in the hash. It is a std::function so that the lambda can call
    // itself by name.
    std::function<void(const std::vector<std::unique_ptr<SStatisticsRow>>&)> show =
        [&](const std::vector<std::unique_ptr<SStatisticsRow>>& rows)
    {
        for (const auto& row : rows)
        {
            RowInserted(*row);
            show(row->children);
        }
    };
    show(page.GetTree().GetRoots());
    // Expansion is applied only once the items exist with their children. The signals this raises
    // reach OnItemExpandedChanged while syncing is set, so they are not reported to the page as
    // the user's doing.
    for (auto it = items.begin(); it != items.end(); ++it)
        it.value()->setExpanded(it.key()->expanded);
    syncing = false;
}

// The page's tree holds a plain pointer to this control, so it must be cleared here or the next
// row change would call into a destroyed object.
CStatisticsTreeCtrl::~CStatisticsTreeCtrl()
{
    page.GetTree().SetObserver(nullptr);
}

// Takes over the new icons and sets them again on the items already shown. Rows inserted before
// the first call have an empty icon until then.
void CStatisticsTreeCtrl::SetImageList(std::vector<QIcon> list)
{
    icons = std::move(list);
    for (auto it = items.begin(); it != items.end(); ++it)
        it.value()->setIcon(0, IconOf(it.key()->image));
}

// An index outside the list gives an empty icon. The test for a negative value has to come before
// the cast, which would turn -1 into a huge number.
QIcon CStatisticsTreeCtrl::IconOf(int image) const
{
    return image >= 0 && size_t(image) < icons.size() ? icons[size_t(image)] : QIcon();
}

// Reads back the row pointer that RowInserted stored in the item. A null item gives null, so the
// result of currentItem() can be passed in directly.
SStatisticsRow* CStatisticsTreeCtrl::RowOf(const QTreeWidgetItem* item) const
{
    return item ? static_cast<SStatisticsRow*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// Appends the new item after its existing siblings, so rows have to be reported in their display
// order. A row whose parent has no item in the hash ends up at the top level.
void CStatisticsTreeCtrl::RowInserted(SStatisticsRow& row)
{
    QTreeWidgetItem* parent = row.parent ? items.value(row.parent) : nullptr;
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, row.text);
    item->setIcon(0, IconOf(row.image));
    // The item only borrows the row. The pointer stays usable because RowRemoving deletes the item
    // when the row is about to go.
    item->setData(0, Qt::UserRole, QVariant::fromValue<void*>(&row));
    if (row.bold)
        RowBoldChanged(row);
    items.insert(&row, item);
}

// Drops the row and everything below it from the hash, without touching the items themselves.
void CStatisticsTreeCtrl::Forget(SStatisticsRow& row)
{
    for (const auto& child : row.children)
        Forget(*child);
    items.remove(&row);
}

// Must be called while the row still has its children, since Forget walks them. Deleting an item
// also deletes its child items, so the whole branch has to leave the hash or it would keep
// dangling pointers.
void CStatisticsTreeCtrl::RowRemoving(SStatisticsRow& row)
{
    QTreeWidgetItem* item = items.value(&row);
    Forget(row);
    delete item;
}

void CStatisticsTreeCtrl::RowTextChanged(SStatisticsRow& row)
{
    if (QTreeWidgetItem* item = items.value(&row))
        item->setText(0, row.text);
}

// Carries a row's expansion into its item. The flag stops the resulting signal from being sent
// back to the row as a user action. It is a plain bool and not a counter, so calling this inside
// another syncing stretch would end that stretch early.
void CStatisticsTreeCtrl::RowExpandChanged(SStatisticsRow& row)
{
    QTreeWidgetItem* item = items.value(&row);
    if (!item)
        return;
    syncing = true;
    item->setExpanded(row.expanded);
    syncing = false;
}

void CStatisticsTreeCtrl::RowBoldChanged(SStatisticsRow& row)
{
    QTreeWidgetItem* item = items.value(&row);
    if (!item)
        return;
    QFont font = item->font(0);
    font.setBold(row.bold);
    item->setFont(0, font);
}

// The hash is emptied first because clear() deletes the items it points to.
void CStatisticsTreeCtrl::Cleared()
{
    items.clear();
    clear();
}

// Receives both expand signals of the widget and passes on only those that did not come from the
// rows.
void CStatisticsTreeCtrl::OnItemExpandedChanged(QTreeWidgetItem* item, bool expanded)
{
    if (!syncing)
        page.GetTree().OnUserExpanded(RowOf(item), expanded);
}

void CStatisticsTreeCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
    {
        // The right button only picks the row under it.
        if (QTreeWidgetItem* item = itemAt(event->position().toPoint()))
            setCurrentItem(item);
        // The base class does not see the right press, so it cannot expand, collapse or edit
        // anything. The menu commands later act on the current item chosen here.
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void CStatisticsTreeCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    // A section just opened gets its texts now.
    if (event->button() == Qt::LeftButton)
        page.RefreshTreeTexts(false);
    QTreeWidget::mouseReleaseEvent(event);
}

// A menu asked for by keyboard opens at the centre of the current item, or at the viewport's top
// left corner if there is no visible one. A mouse request outside the viewport is ignored.
void CStatisticsTreeCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Keyboard)
    {
        const QRect at = currentItem() ? visualItemRect(currentItem()) : QRect();
        ShowMenu(viewport()->mapToGlobal(at.isValid() ? at.center() : QPoint(0, 0)));
        return;
    }
    if (viewport()->rect().contains(viewport()->mapFromGlobal(event->globalPos())))
        ShowMenu(event->globalPos());
}

// Builds the menu afresh each time, so that its entries match the present state. A result of 0
// means nothing was chosen, which cannot clash with a command because their numbers start at
// 10950.
void CStatisticsTreeCtrl::ShowMenu(const QPoint& globalPosition)
{
    CTitleMenu menu(this);
    CTitleMenu htmlMenu(this);
    BuildMenu(menu, htmlMenu);
    const int command = menu.TrackPopupMenu(globalPosition);
    if (command != 0)
        OnCommand(command);
}

void CStatisticsTreeCtrl::BuildMenu(CTitleMenu& menu, CTitleMenu& htmlMenu) const
{
    menu.AddMenuTitle(LoadResourceString(1018), true);
    menu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_RESET, LoadResourceString(997), QStringLiteral("DELETE"));
    // Restoring is greyed out as long as there is no backup file on disk.
    const bool hasBackup = QFile::exists(CPreferenceStore::GetStatsFile(CPreferenceStore::STATS_BACKUP));
    menu.AppendMenu(hasBackup ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED, MP_STATTREE_RESTORE,
                    LoadResourceString(998), QStringLiteral("RESTORE"));
    menu.AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_EXPANDMAIN, LoadResourceString(1027), QStringLiteral("EXPANDMAIN"));
    menu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_EXPANDALL, LoadResourceString(1025), QStringLiteral("EXPANDALL"));
    menu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_COLLAPSEALL, LoadResourceString(1026), QStringLiteral("COLLAPSE"));
    menu.AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_COPYSTATS, QStringLiteral("Copy Stats"),
                    QStringLiteral("TRAYCONNECTED"));
    menu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_COPYSEL, LoadResourceString(1019), QStringLiteral("COPY"));
    menu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_COPYVIS, LoadResourceString(1024), QStringLiteral("COPYVISIBLE"));
    menu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_COPYALL, LoadResourceString(1020), QStringLiteral("COPYSELECTED"));
    menu.AppendMenu(CTitleMenu::MF_SEPARATOR);
    htmlMenu.EnableIcons();
    htmlMenu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_HTMLCOPYSEL, LoadResourceString(1019), QStringLiteral("COPY"));
    htmlMenu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_HTMLCOPYVIS, LoadResourceString(1024),
                        QStringLiteral("COPYVISIBLE"));
    htmlMenu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_HTMLCOPYALL, LoadResourceString(1020),
                        QStringLiteral("COPYSELECTED"));
    htmlMenu.AppendMenu(CTitleMenu::MF_SEPARATOR);
    htmlMenu.AppendMenu(CTitleMenu::MF_STRING, MP_STATTREE_HTMLEXPORT, LoadResourceString(1022),
                        QStringLiteral("EXPORTALL"));
    menu.AppendSubMenu(&htmlMenu, LoadResourceString(1021), QStringLiteral("WEB"));
}

// An empty text leaves the clipboard as it was instead of wiping it.
void CStatisticsTreeCtrl::CopyToClipboard(const QString& text)
{
    if (!text.isEmpty())
        theOvrixApp.CopyTextToClipboard(text);
}

// The copy commands for a selection do nothing without a current row. The others pass a null row
// and so are not tied to the selection.
void CStatisticsTreeCtrl::OnCommand(int command)
{
    CStatisticsTree& tree = page.GetTree();
    const SStatisticsRow* selected = RowOf(currentItem());
    switch (command)
    {
    case MP_STATTREE_RESET:
        ResetStatistics();
        break;
    case MP_STATTREE_RESTORE:
        RestoreStatistics();
        break;
    case MP_STATTREE_EXPANDMAIN:
    case MP_STATTREE_EXPANDALL:
        // Painting is held back while many rows may change at once, and the new expansion is
        // stored before painting resumes.
        setUpdatesEnabled(false);
        tree.ExpandAll(command == MP_STATTREE_EXPANDMAIN);
        tree.StoreExpandString();
        setUpdatesEnabled(true);
        break;
    case MP_STATTREE_COLLAPSEALL:
        setUpdatesEnabled(false);
        tree.CollapseAll();
        tree.StoreExpandString();
        setUpdatesEnabled(true);
        break;
    case MP_STATTREE_COPYSTATS:
        CopyToClipboard(page.BuildSummaryReport());
        break;
    case MP_STATTREE_COPYSEL:
        if (selected)
            CopyToClipboard(tree.GetTextBranch(true, selected, 0, true));
        break;
    case MP_STATTREE_COPYVIS:
        CopyToClipboard(tree.GetTextBranch(true, nullptr, 0, true));
        break;
    case MP_STATTREE_COPYALL:
        CopyToClipboard(tree.GetTextBranch(false, nullptr, 0, true));
        break;
    case MP_STATTREE_HTMLCOPYSEL:
        if (selected)
            CopyToClipboard(tree.GetHtmlText(true, selected, 0, true));
        break;
    case MP_STATTREE_HTMLCOPYVIS:
        CopyToClipboard(tree.GetHtmlText(true, nullptr, 0, true));
        break;
    case MP_STATTREE_HTMLCOPYALL:
        page.RefreshTreeTexts(true);
        CopyToClipboard(tree.GetHtmlText(false, nullptr, 0, true));
        break;
    case MP_STATTREE_HTMLEXPORT:
        ExportStatistics();
        break;
    default:
        break;
    }
}

// The confirmation callback, if set, replaces the dialog. The renewal callback runs last, when the
// statistics are already reset and the tree refreshed.
void CStatisticsTreeCtrl::ResetStatistics()
{
    const bool yes = confirmation ? confirmation(LoadResourceString(992))
                                  : AskUser(this, QMessageBox::Warning, LoadResourceString(992));
    if (!yes)
        return;
    CPreferenceStore::ResetStats();
    WriteLog(LoadResourceString(996));
    page.RefreshTreeTexts(false);
    if (onRenewed)
        onRenewed();
}

void CStatisticsTreeCtrl::RestoreStatistics()
{
    const bool yes = confirmation ? confirmation(LoadResourceString(993))
                                  : AskUser(this, QMessageBox::Question, LoadResourceString(993));
    if (!yes)
        return;
    // A failed load is logged with the status bar flag and ends here, so onRenewed runs only after
    // a successful restore.
    if (!CPreferenceStore::LoadStats(CPreferenceStore::STATS_BACKUP))
    {
        WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(994));
        return;
    }
    WriteLog(LoadResourceString(995));
    if (onRenewed)
        onRenewed();
}

// An empty path means the user cancelled and nothing is written. There is no early return, so the
// working directory noted at the start is put back on every normal path.
void CStatisticsTreeCtrl::ExportStatistics()
{
    const QString previous = QDir::currentPath();
    const QString path =
        chooseExportPath ? chooseExportPath()
                         : QFileDialog::getSaveFileName(this, LoadResourceString(1022),
                                                        QStringLiteral("Ovrix Statistics.html"),
                                                        QStringLiteral("HTML Files (*.html);;All Files (*)"));
    if (!path.isEmpty())
    {
        QString error;
        if (!ExportStatisticsPage(page.GetTree(), path, &error))
        {
            // The page is not there: nothing half-written stays behind, and the program runs on.
            const QString text = QStringLiteral("%1\n%2\n%3").arg(LoadResourceString(1022), path, error);
            WriteLogError(text);
            // With a path chooser set, the failure is only logged, since a modal box would wait
            // for a click.
            if (!chooseExportPath)
            {
                QMessageBox box(QMessageBox::Critical, QStringLiteral("Ovrix"), text, QMessageBox::Ok, this);
                box.setTextFormat(Qt::PlainText);
                box.exec();
            }
        }
    }
    QDir::setCurrent(previous);
}
