/*
 * Keeps category tabs, stored categories and downloads in step: it builds the tab texts and tips,
 * shows a tab's context menu and carries out its commands. A tab's index doubles as the category's
 * index in the preference store, so adding, removing and moving change both. A right click runs
 * SetMenuTab, BuildCategoryMenu and then OnCategoryCommand, which asks MenuCategory again after a
 * dialog, since the categories may have changed while it was open. Tab 0 stands for the general
 * category: its text is its filter's name, and it cannot be edited, moved or removed.
 */
#include "gui/transfer/TransferWnd.h"

#include "app/OvrixApp.h"
#include "core/fs/FileNames.h"
#include "core/settings/Category.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/DropDownButton.h"
#include "gui/controls/TabControl.h"
#include "gui/controls/TitleMenu.h"
#include "platform/Volume.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QProcess>
#include <QPointer>

namespace
{
// OnCategoryCommand tests these ids by range and computes values from them, so the numbers within
// a group must stay consecutive.
enum : int
{
    MP_CANCEL = 10201,
    MP_STOP = 10202,
    MP_PAUSE = 10203,
    MP_RESUME = 10204,
    MP_HM_OPENINC = 10218,
    MP_PRIOLOW = 10301,
    MP_PRIONORMAL = 10302,
    MP_PRIOHIGH = 10303,
    MP_CAT_ADD = 10321,
    MP_CAT_EDIT = 10322,
    MP_CAT_REMOVE = 10323,
    MP_FORCEA4AF_NEXT = 10329,
    MP_DOWNLOAD_ALPHABETICAL = 10337,
    // A filter command is this id plus the filter number: 10902 sets filter 2. Offsets 17 and 19
    // belong to the two switches below, so no filter may take those numbers; MP_CAT_REGEXP is this
    // id plus FILTER_REGEXP.
    MP_CAT_SET0 = 10900,
    MP_CAT_CARE4ALL = 10917,
    MP_CAT_REGEXP = 10918,
    MP_CAT_NEGATE = 10919,
    FILTER_REGEXP = 18,
};

QString S(uint32_t id)
{
    return LoadResourceString(id);
}

bool ShowInfoOnTabs()
{
    return CPreferenceStore::GetBool(EPref::ShowInfoOnCatTabs);
}

// The queued files that count themselves as visible in the category, which is not the same as
// comparing category numbers. Empty while there is no queue. Completed files are counted
// separately, through CountCompleteFiles.
std::vector<CPartFile*> QueueFilesIn(int category)
{
    std::vector<CPartFile*> files;
    if (!theApp.downloadqueue)
        return files;
    for (size_t i = 0; i < theApp.downloadqueue->GetFileCount(); ++i)
        if (CPartFile* file = theApp.downloadqueue->GetFileByIndex(i); file && file->IsVisibleInCategory(category))
            files.push_back(file);
    return files;
}
} // namespace

// Only the string ids are kept here; the text is loaded on each call, so a title follows the
// current language. A number without an entry, such as 9, gives "?".
QString CTransferWnd::FilterTitle(int filter)
{
    static const std::pair<int, uint32_t> names[] = {
        {0, 798},   {1, 808},   {2, 963},  {3, 788},   {4, 179},   {5, 178},   {6, 184},   {7, 183},   {8, 1357},
        {10, 657},  {11, 658},  {12, 276}, {13, 275},  {14, 1247}, {15, 272},  {16, 273},  {18, 1374}, {20, 1418}};
    for (const auto& [number, text] : names)
        if (number == filter)
            return S(text);
    return QStringLiteral("?");
}

// Must run once per window: a second run would connect the lambdas again, and one right click
// would open two menus.
void CTransferWnd::InitCategoryTabs()
{
    // The general category gets its title, folder and care4All anew here, whatever was stored;
    // only its filter carries over into the title.
    if (Category_Struct* all = CPreferenceStore::GetCategory(0))
    {
        all->title = FilterTitle(all->filter);
        all->incomingPath = CPreferenceStore::GetFolderPath(OV_INCOMINGDIR, false);
        all->care4All = true;
    }
    while (categoryTabs->count() > 0)
        categoryTabs->removeTab(0);
    for (size_t i = 0; i < CPreferenceStore::GetCategoryCount(); ++i)
        categoryTabs->addTab(CPreferenceStore::GetCategory(i)->title);
    categoryTabs->setCurrentIndex(0);
    // Connected after the tabs are filled and tab 0 is current, so building the bar does not
    // switch the download list over and over.
    connect(categoryTabs, &QTabBar::currentChanged, this,
            [this](int tab)
            {
                // The tab bar reports -1 when no tab is left to be current.
                if (tab >= 0)
                    downloadlistctrl->SelectCategory(tab);
            });
    connect(categoryTabs, &TabControl::ReorderRequested, this, &CTransferWnd::OnCategoryReorder);
    categoryTabs->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(categoryTabs, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& point)
            {
                const QPoint global = categoryTabs->mapToGlobal(point);
                const int tab = TabIndexAtPoint(global);
                if (tab == -1)
                    return;
                // Remembers the category before the menu opens, so that OnCategoryCommand can tell
                // whether the tab still means the same one afterwards.
                SetMenuTab(tab);
                CTitleMenu* menu = BuildCategoryMenu(tab);
                QPointer<CTransferWnd> self(this);
                const int command = menu->TrackPopupMenu(global);
                delete menu;
                if (self && command > 0)
                    OnCategoryCommand(command);
            });
    UpdateCatTabTitles(true);
    FitCategoryTabs();
}

// Keeps the index and the address together. MenuCategory accepts the tab only while the store
// still returns this address for this index, so the check needs both from the same moment.
void CTransferWnd::SetMenuTab(int tab)
{
    menuTab = tab;
    menuCategory = CPreferenceStore::GetCategory(size_t(tab));
}

// The category the menu was opened for, or null. It is also null before the first SetMenuTab, as
// menuTab starts at -1, so a command without a menu tab does nothing.
Category_Struct* CTransferWnd::MenuCategory() const
{
    // The menu's tab may name another category by now (removed or moved meanwhile): then nothing happens.
    if (menuTab < 0 || !menuCategory)
        return nullptr;
    Category_Struct* category = CPreferenceStore::GetCategory(size_t(menuTab));
    return category == menuCategory ? category : nullptr;
}

// Gives -1 when the point is on no tab. The height is taken loosely: less than 30 pixels above or
// below the tabs' top edge counts as on the row. With the top at 0 and a height of 25, y = -20
// becomes 12 and hits the tab at that x.
int CTransferWnd::TabIndexAtPoint(const QPoint& screenPoint) const
{
    QPoint point = categoryTabs->mapFromGlobal(screenPoint);
    if (categoryTabs->count() > 0)
    {
        const QRect first = categoryTabs->tabRect(0);
        if (point.y() > first.top() - 30 && point.y() < first.top() + 30)
            point.setY(first.top() + first.height() / 2);
    }
    return categoryTabs->tabAt(point);
}

// Without force nothing changes while the mouse is over a tab, so the tabs do not shift under the
// pointer. The work grows with tabs times queued files, since the statistics of each tab walk the
// whole queue.
void CTransferWnd::UpdateCatTabTitles(bool force)
{
    if (!force && TabIndexAtPoint(QCursor::pos()) != -1)
        return;
    for (int i = 0; i < categoryTabs->count(); ++i)
    {
        UpdateCatTabTitle(i);
        categoryTabs->SetItemData(i, CPreferenceStore::GetCatColor(size_t(i), 0xFFFFFFFF));
        // Titles come from the user: the tip is plain text.
        categoryTabs->setTabToolTip(i, BuildCategoryStatistics(i).toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")));
    }
}

void CTransferWnd::UpdateCatTabTitle(int index)
{
    if (const Category_Struct* category = CPreferenceStore::GetCategory(size_t(index)))
        SetCategoryTabText(index, category->title);
}

// Builds "title (filter) active/total". A category "Films" with filter 5, negated, one active file
// and a total of 4 reads "Films (!name) 1/4", where name is FilterTitle(5). For tab 0 the given
// title is ignored. The index check covers a category that is stored but has no tab yet, as during
// MP_CAT_ADD.
void CTransferWnd::SetCategoryTabText(int index, const QString& title)
{
    const Category_Struct* category = CPreferenceStore::GetCategory(size_t(index));
    if (!category || index >= categoryTabs->count())
        return;
    // A single "&" in a tab text would mark a shortcut letter, so it is doubled to show as itself.
    QString text = index == 0 ? QString() : QString(title).replace(QStringLiteral("&"), QStringLiteral("&&"));
    // Tab 0 shows its filter even when that is 0, as it has no other text; the other tabs show one
    // only from 1 up.
    if (index == 0 || category->filter >= 1)
    {
        QString filter = category->filterNeg ? QStringLiteral("!") : QString();
        filter += category->filter == FILTER_REGEXP ? QLatin1Char('"') + category->regularExpression + QLatin1Char('"')
                                                    : FilterTitle(category->filter);
        text += index == 0 ? filter : QStringLiteral(" (") + filter + QLatin1Char(')');
    }
    if (ShowInfoOnTabs())
    {
        int active = 0;
        for (const CPartFile* file : QueueFilesIn(index))
            active += file->GetTransferringSrcCount() > 0 ? 1 : 0;
        // The total comes back through the reference; the returned number of complete files is not
        // needed here.
        int total = 0;
        downloadlistctrl->CountCompleteFiles(index, total);
        text += QStringLiteral(" %1/%2").arg(active).arg(total);
    }
    // The new text can change the width of the bar, so it is fitted again.
    categoryTabs->setTabText(index, text);
    FitCategoryTabs();
}

// Sets the bar flush with the right edge of the download list, but at least 10 pixels off the
// upper title. With the list ending at 800, a wanted width of 300 and the title ending at 520,
// left is max(496, 530) = 530 and the width 270. Views without the download list leave the bar as
// it is.
void CTransferWnd::FitCategoryTabs()
{
    if (shownView != IDC_DOWNLOADLIST && shownView != SPLIT_VIEW)
        return;
    const int tabsWidth = categoryTabs->sizeHint().width();
    const int right = downloadlistctrl->geometry().right() + 1;
    const int left = std::max(right - tabsWidth - 4, upperTitle->geometry().right() + 1 + 10);
    // An anchor holds the rectangle and page size it was made with, so it is dropped and made anew
    // around the change; a stale one would bring the old place back on the next resize. 100 across
    // and 0 down makes the bar follow the right edge at constant width.
    RemoveAnchor(categoryTabs);
    categoryTabs->setGeometry(left, 3, std::max(0, right - left), 25);
    AddAnchor(categoryTabs, 100, 0);
}

// Returns the index the store gave, which is also where the tab must go. With addTab false the
// caller inserts the tab itself or removes the category again. A tab added here shows the bare
// title until the next title update.
int CTransferWnd::AddCategory(const QString& title, const QString& incoming, const QString& comment,
                              const QString& autoCat, bool addTab)
{
    Category_Struct category;
    category.title = title;
    category.incomingPath = incoming;
    category.comment = comment;
    category.autoCat = autoCat;
    const int index = int(CPreferenceStore::AddCategory(category));
    if (addTab)
        categoryTabs->insertTab(index, title);
    FitCategoryTabs();
    return index;
}

// Joins two sources: the queue for running figures and the download list for completed files. Five
// queued and two complete files give 7 in the first line.
QString CTransferWnd::BuildCategoryStatistics(int category) const
{
    int files = 0, active = 0, paused = 0, erroneous = 0;
    uint64_t size = 0, completed = 0, onDisk = 0;
    double rate = 0;
    for (const CPartFile* file : QueueFilesIn(category))
    {
        ++files;
        active += file->GetTransferringSrcCount() > 0 ? 1 : 0;
        paused += file->GetStatus() == StatusPaused ? 1 : 0;
        erroneous += file->GetStatus() == StatusError ? 1 : 0;
        size += file->GetFileSize();
        completed += file->GetCompletedSize();
        // Bytes become units of 1024 before summing: a rate of 1536 adds 1.5.
        rate += double(file->GetDownloadRate()) / 1024.0;
        // A file with an operation under way is left out of the size on disk, though its other
        // figures still count.
        if (file->GetFileOp() == PFOP_NONE)
            onDisk += GetFileSizeOnDisk(file->GetFilePath());
    }
    int total = 0;
    const int complete = downloadlistctrl->CountCompleteFiles(category, total);
    const Category_Struct* entry = CPreferenceStore::GetCategory(size_t(category));
    // An unknown category is shown with priority 1, the normal one.
    const int priority = entry ? entry->prio : 1;
    // The arguments must follow the format's order and types exactly. "%s" takes UTF-8 here, and
    // the temporary byte arrays live until the call has returned.
    return QString::asprintf("%s: %i\n\n%s: %i\n%s: %i\n%s: %i\n%s: %i\n\n%s: %s\n\n%s: %.1f %s\n%s: %s/%s\n%s%s",
                             qUtf8Printable(S(204)), files + complete, qUtf8Printable(S(178)), active,
                             qUtf8Printable(S(183)), paused, qUtf8Printable(S(184)), erroneous, qUtf8Printable(S(788)),
                             complete, qUtf8Printable(S(231)),
                             qUtf8Printable(S(priority == 0 ? 227 : priority == 2 ? 229 : 228)),
                             qUtf8Printable(S(257)), rate, qUtf8Printable(S(1340)), qUtf8Printable(S(255)),
                             qUtf8Printable(FormatByteSize64(completed)), qUtf8Printable(FormatByteSize64(size)),
                             qUtf8Printable(S(1049)), qUtf8Printable(FormatByteSize64(onDisk)));
}

// The caller deletes the menu. A tab above 0 must have a category, as its title is read at once.
// The menu only shows the state; the ids it returns are acted on in OnCategoryCommand.
CTitleMenu* CTransferWnd::BuildCategoryMenu(int tab)
{
    const Category_Struct* category = CPreferenceStore::GetCategory(size_t(tab));
    auto* menu = new CTitleMenu(this);
    menu->AddMenuTitle(tab == 0 ? S(802) : S(802) + QStringLiteral(" (") + category->title + QLatin1Char(')'), true);
    const bool ext = CPreferenceStore::GetBool(EPref::ShowExtControls);
    const auto flags = [](bool enabled, bool checked)
    { return (enabled ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED) | (checked ? CTitleMenu::MF_CHECKED : 0u); };
    const int filter = category ? category->filter : 0;

    auto* filters = new CTitleMenu(menu);
    const auto addFilter = [&](int number, bool enabled = true)
    { filters->AppendMenu(flags(enabled, filter == number), MP_CAT_SET0 + number, FilterTitle(number)); };
    addFilter(0);
    // Filter 1 can be chosen on tab 0, or in a category that has care4All set.
    addFilter(1, tab == 0 || (category && category->care4All));
    if (tab != 0 && ext)
    {
        addFilter(FILTER_REGEXP);
        filters->AppendMenu(flags(true, category && category->care4All), MP_CAT_CARE4ALL, S(1373));
    }
    filters->AppendMenu(CTitleMenu::MF_SEPARATOR);
    // The number serves as the command offset, the tick test and the key of the title, so each one
    // listed needs an entry in FilterTitle.
    for (int number : {2, 3, 4, 5, 6, 7, 8})
        addFilter(number);
    filters->AppendMenu(CTitleMenu::MF_SEPARATOR);
    for (int number : {10, 11, 12, 13, 14, 15, 16, 20})
        addFilter(number);
    if (ext)
    {
        filters->AppendMenu(CTitleMenu::MF_SEPARATOR);
        // Filter 0 has nothing to negate, so the switch is grey there.
        filters->AppendMenu(flags(filter > 0, category && category->filterNeg), MP_CAT_NEGATE, S(1356));
    }
    menu->AppendSubMenu(filters, S(962), QStringLiteral("SEARCHPARAMS"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);

    auto* priorities = new CTitleMenu(menu);
    const int priority = category ? category->prio : 1;
    priorities->AppendMenu(flags(true, priority == 0), MP_PRIOLOW, S(227));
    // A stored value other than 0 or 2 ticks the middle entry, so one of the three is ticked in
    // every case.
    priorities->AppendMenu(flags(true, priority != 0 && priority != 2), MP_PRIONORMAL, S(228));
    priorities->AppendMenu(flags(true, priority == 2), MP_PRIOHIGH, S(229));
    menu->AppendSubMenu(priorities, S(231), QStringLiteral("FILEPRIORITY"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_CANCEL, S(194), QStringLiteral("DELETE"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_STOP, S(233), QStringLiteral("STOP"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_PAUSE, S(234), QStringLiteral("PAUSE"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_RESUME, S(235), QStringLiteral("RESUME"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_FORCEA4AF_NEXT, S(936), QStringLiteral("RESUME"));
    if (tab != 0 && ext)
        menu->AppendMenu(flags(true, category && category->downloadInAlphabeticalOrder), MP_DOWNLOAD_ALPHABETICAL,
                         S(598));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_HM_OPENINC, S(829), QStringLiteral("Incoming"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_CAT_ADD, S(799));
    menu->AppendMenu(flags(tab != 0, false), MP_CAT_EDIT, S(800));
    menu->AppendMenu(flags(tab != 0, false), MP_CAT_REMOVE, S(801));
    return menu;
}

// Leaves early for a foreign id or when the menu's category is gone. The default branch gets only
// ids from 10900 to 10999, since the other accepted ids have cases of their own.
void CTransferWnd::OnCategoryCommand(int commandId)
{
    const bool known = (commandId >= MP_CANCEL && commandId <= MP_RESUME) || commandId == MP_HM_OPENINC ||
                       (commandId >= MP_PRIOLOW && commandId <= MP_PRIOHIGH) ||
                       (commandId >= MP_CAT_ADD && commandId <= MP_CAT_REMOVE) || commandId == MP_FORCEA4AF_NEXT ||
                       commandId == MP_DOWNLOAD_ALPHABETICAL || (commandId >= MP_CAT_SET0 && commandId < 11000);
    if (!known)
        return;
    Category_Struct* category = MenuCategory();
    if (!category)
        return;
    const int c = menuTab;
    CDownloadQueue* queue = theApp.downloadqueue.get();
    switch (commandId)
    {
    case MP_CANCEL:
        // The categories can change while the question is open, so the category is checked again;
        // otherwise the cancel could hit the files of whichever one now has the number c.
        if (CControlFeedback::AskYesNo(this, S(252)) && MenuCategory() && queue)
            queue->ApplyFileCommandToCategory(c, commandId);
        break;
    case MP_STOP:
    case MP_PAUSE:
    case MP_RESUME:
        if (queue)
            queue->ApplyFileCommandToCategory(c, commandId);
        break;
    case MP_HM_OPENINC:
        // The folder is one argument of the desktop's opener; no shell sees it.
        QProcess::startDetached(QStringLiteral("xdg-open"), {category->incomingPath});
        break;
    case MP_PRIOLOW:
    case MP_PRIONORMAL:
    case MP_PRIOHIGH:
        // The distance from the first id is the stored value: 10303 - 10301 = 2 for high. Only the
        // category is changed here, not the files already in it.
        category->prio = commandId - MP_PRIOLOW;
        CPreferenceStore::SaveCategories();
        break;
    case MP_CAT_ADD:
    {
        const QString incoming = CPreferenceStore::GetFolderPath(OV_INCOMINGDIR, false);
        const int added = AddCategory(QStringLiteral("?"), incoming, QString(), QString(), false);
        if (transferNeighbours->EditCategory(added))
        {
            transferNeighbours->UpdateSearchCatTabs();
            categoryTabs->insertTab(added, CPreferenceStore::GetCategory(size_t(added))->title);
            UpdateCatTabTitles(true);
            CPreferenceStore::SaveCategories();
            FitCategoryTabs();
            if (CPreferenceStore::GetCategory(size_t(added))->incomingPath != incoming)
                transferNeighbours->ReloadSharedFiles();
        }
        else
            CPreferenceStore::RemoveCategory(size_t(added));
        break;
    }
    case MP_CAT_EDIT:
    {
        // Copied before the dialog, which may change the path in place; the comparison below needs
        // the old one.
        const QString oldIncoming = category->incomingPath;
        // The order counts: MenuCategory is asked after the dialog has closed and before the
        // category is read again.
        if (c == 0 || !transferNeighbours->EditCategory(c) || !MenuCategory())
            break;
        SetCategoryTabText(c, category->title);
        categoryTabs->SetItemData(c, CPreferenceStore::GetCatColor(size_t(c), 0xFFFFFFFF));
        transferNeighbours->UpdateSearchCatTabs();
        downloadlistctrl->ReapplyCategory();
        CPreferenceStore::SaveCategories();
        if (category->incomingPath != oldIncoming)
            transferNeighbours->ReloadSharedFiles();
        break;
    }
    case MP_CAT_REMOVE:
    {
        if (c == 0)
            break;
        // Worked out now because the category no longer exists after RemoveCategory. Case does not
        // count in the comparison.
        const bool ownIncoming = category->incomingPath.compare(
                                     CPreferenceStore::GetFolderPath(OV_INCOMINGDIR, false), Qt::CaseInsensitive) != 0;
        // The queue is told while the number still belongs to this category; after the removal the
        // later ones move down.
        if (queue)
            queue->ResetCategory(uint32_t(c));
        CPreferenceStore::RemoveCategory(size_t(c));
        {
            // Removing the current tab would signal a new one and make the list select a category
            // halfway through. The signals are held back and category 0 is selected once, below.
            const QSignalBlocker quiet(categoryTabs);
            categoryTabs->removeTab(c);
            categoryTabs->setCurrentIndex(0);
        }
        downloadlistctrl->SelectCategory(0);
        if (CPreferenceStore::GetCategoryCount() == 1)
            CPreferenceStore::GetCategory(0)->filter = 0;
        CPreferenceStore::SaveCategories();
        transferNeighbours->UpdateSearchCatTabs();
        UpdateCatTabTitles(true);
        FitCategoryTabs();
        if (ownIncoming)
            transferNeighbours->ReloadSharedFiles();
        break;
    }
    case MP_FORCEA4AF_NEXT:
        if (queue)
            queue->StartNextFile(c, false);
        break;
    case MP_DOWNLOAD_ALPHABETICAL:
        category->downloadInAlphabeticalOrder = !category->downloadInAlphabeticalOrder;
        CPreferenceStore::SaveCategories();
        // Only switching the order on takes automatic priority from the category's files;
        // switching it off does not give it back.
        if (category->downloadInAlphabeticalOrder && queue)
            queue->RemoveAutoPriorityInCategory(uint32_t(c));
        break;
    default:
        if (commandId == MP_CAT_CARE4ALL)
            category->care4All = !category->care4All;
        else if (commandId == MP_CAT_NEGATE)
            category->filterNeg = !category->filterNeg;
        else
        {
            // Choosing filter 0 also clears the negation, as the menu entry for it is grey at that
            // filter and could not switch it off.
            if (commandId == MP_CAT_SET0)
                category->filterNeg = false;
            category->filter = commandId - MP_CAT_SET0;
            // The expression filter needs an expression, so the dialog is opened to ask for one.
            // What counts is whether one is there afterwards, not how the dialog ended; if it is
            // still empty, the filter falls back to 0.
            if (category->filter == FILTER_REGEXP && category->regularExpression.isEmpty())
            {
                transferNeighbours->EditCategory(c);
                if (MenuCategory() && category->regularExpression.isEmpty())
                    category->filter = 0;
            }
        }
        // The dialog may have outlived the category; then nothing is applied or saved under its
        // number.
        if (!MenuCategory())
            break;
        downloadlistctrl->ReapplyCategory();
        UpdateCatTabTitle(c);
        CPreferenceStore::SaveCategories();
        break;
    }
}

// The target is the gap the tab is dropped into, counted before the tab is taken out. From 1 to 2
// is therefore no move at all, and nothing goes before or out of tab 0.
void CTransferWnd::OnCategoryReorder(int from, int to)
{
    if (from == 0 || to == 0 || from == to - 1)
        return;
    // The store goes first because it can refuse. After that the queue, the completed files and
    // the tabs must all make the same move, or files would show under the wrong tab.
    if (!CPreferenceStore::ReorderCategory(size_t(from), size_t(to)))
        return;
    if (theApp.downloadqueue)
        theApp.downloadqueue->MoveCategory(uint32_t(from), uint32_t(to));
    downloadlistctrl->RenumberCompletedCategories(from, to);
    const QSignalBlocker quiet(categoryTabs);
    categoryTabs->ReorderTab(from, to);
    UpdateCatTabTitles(true);
    transferNeighbours->UpdateSearchCatTabs();
    // Taking the tab out moves the later gaps down by one: from 1 to 4 ends at index 3, while from
    // 4 to 2 ends at 2.
    const int selected = to > from ? to - 1 : to;
    categoryTabs->setCurrentIndex(selected);
    downloadlistctrl->SelectCategory(selected);
}

// The bar returns to the list's own category in both outcomes, so a drop never switches the view.
// Dropping onto tab 0 while it is shown is allowed and puts the files into category 0.
void CTransferWnd::DropFilesOnTab(int tab)
{
    const int current = downloadlistctrl->GetCategory();
    if (tab == -1 || (current != 0 && tab == current))
    {
        categoryTabs->setCurrentIndex(current);
        return;
    }
    // The selection is copied before any file changes category, and the list is filtered again
    // once, after the last one.
    const std::vector<CPartFile*> files = downloadlistctrl->GetSelectedFiles();
    for (CPartFile* file : files)
        file->SetCategory(uint32_t(tab));
    categoryTabs->setCurrentIndex(current);
    downloadlistctrl->ReapplyCategory();
    UpdateCatTabTitles(true);
    downloadlistctrl->viewport()->update();
}
