/*
 * Shows searches as tabs above one shared result list, and turns what the user does there into
 * calls on the search engines, the result store and the download queue. The search ID joins
 * everything: a tab carries it as its data, records maps it to the owned SearchParameters, and the
 * store, the list and the engines are addressed by it. OnInitialUpdate must run after construction
 * to attach the window to the store and the server search; the destructor detaches it again. Both
 * tab clicks and code that changes tabs end in ShowResults, which sets the bar's buttons and fills
 * the list. When a search is closed, the list lets go of its rows before the store frees the
 * results.
 */
#include "gui/search/SearchResultsWnd.h"

#include "core/crypto/HashCoding.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/UrlCoding.h"
#include "files/known/AbstractFile.h"
#include "files/queue/DownloadQueue.h"
#include "gui/controls/ButtonsTabCtrl.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/DropDownButton.h"
#include "gui/controls/EditDelayed.h"
#include "gui/controls/EditX.h"
#include "gui/controls/ProgressCtrlX.h"
#include "gui/controls/TitleMenu.h"
#include "gui/search/SearchListCtrl.h"
#include "gui/search/SearchParamsWnd.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/search/SearchManager.h"
#include "platform/ShellExecute.h"
#include "servers/catalog/Server.h"
#include "servers/connection/ServerConnect.h"
#include "servers/search/SearchFile.h"
#include "servers/search/SearchResults.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
constexpr int TOOLBAR_COMMAND = 2448;
constexpr uint32_t IDS_SEARCHRESULTS = 361;
constexpr uint32_t IDS_SEARCHPARAMS = 1119;
constexpr uint32_t IDS_DOWNLOAD = 362;
constexpr uint32_t IDS_REMOVEALLSEARCH = 508;
constexpr uint32_t IDS_ALL = 798;
constexpr uint32_t IDS_RELATED = 1430;
constexpr uint32_t IDS_POTENTIALLYINCOMPLETE = 1359;
constexpr uint32_t IDS_RESTORESEARCHPARAMS = 1472;
constexpr uint32_t IDS_CLOSE = 445;
// Counts the characters kept, not the final length: a title that is cut also gets three dots,
// making 53.
constexpr int MAX_RELATED_TITLE = 50;
// From this many sources on, a result without a complete source needs a confirmation in
// DownloadSelected.
constexpr uint32_t INCOMPLETE_WARNING_SOURCES = 50;

// A static inside the function is built on first use, so a sink can be set before any window
// exists. Setter and reader share it through the reference.
CSearchResultsWnd::WarningSink& Sink()
{
    static CSearchResultsWnd::WarningSink sink;
    return sink;
}

// Qt takes a single ampersand in a tab's text as a shortcut mark and hides it. "Q&A" becomes
// "Q&&A", which is displayed as "Q&A".
QString DoubleAmpersands(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

// Related-file searches set a special title because their expression is a chain of hashes that
// nobody could read on a tab.
QString TabTitle(const SearchParameters& record)
{
    return record.specialTitle.isEmpty() ? record.expression : record.specialTitle;
}
} // namespace

CSearchResultsSelector::CSearchResultsSelector(QWidget* parent) : CClosableTabCtrl(parent)
{
    SetCloseButtons(true);
    setIconSize(QSize(16, 16));
    setUsesScrollButtons(true);
    // Tabs keep their natural width instead of stretching over the whole bar when there are few of
    // them.
    setExpanding(false);
}

// Indexes shift when a tab is closed, so callers look the tab up by ID each time instead of
// storing its index. The result is -1 when the search has no tab.
int CSearchResultsSelector::FindSearch(uint32_t searchID) const
{
    for (int i = 0; i < count(); ++i)
        if (GetSearchID(i) == searchID)
            return i;
    return -1;
}

void CSearchResultsSelector::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu opened from the keyboard belongs to the current tab, since the mouse may be anywhere.
    // A click beside the tabs gives -1 and opens nothing.
    const int tab = event->reason() == QContextMenuEvent::Keyboard ? currentIndex() : tabAt(event->pos());
    if (tab < 0)
        return;
    CTitleMenu menu(this);
    menu.AddMenuTitle(LoadResourceString(IDS_SEARCHRESULTS));
    QAction* restore = menu.AppendMenu(CTitleMenu::MF_STRING, MP_RESTORESEARCHPARAMS,
                                       LoadResourceString(IDS_RESTORESEARCHPARAMS));
    menu.setDefaultAction(restore);
    menu.AppendMenu(CTitleMenu::MF_STRING, MP_CLOSE_TAB, LoadResourceString(IDS_CLOSE));
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(tabRect(tab).center())
                                                                      : event->globalPos();
    // The choice goes out through signals the window already handles for its tabs, so the menu
    // needs no knowledge of records or of the parameter bar.
    const int command = menu.TrackPopupMenu(at);
    if (command == MP_RESTORESEARCHPARAMS)
        Q_EMIT TabDoubleClicked(tab);
    else if (command == MP_CLOSE_TAB)
        Q_EMIT CloseRequested(tab);
}

// Builds and connects the controls only. The store, the server search and the parameter bar are
// attached later in OnInitialUpdate. Each control has this window as its Qt parent, which deletes
// it.
CSearchResultsWnd::CSearchResultsWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SearchResultsWnd"));
    toolbar = new CDropDownButton(TOOLBAR_COMMAND, this);
    searchSelector = new CSearchResultsSelector(this);
    paramsButton = new QPushButton(this);
    filterEdit = new CEditDelayed(this);
    searchList = new CSearchListCtrl(*this, this);
    progress = new CProgressCtrlX(this);
    downloadButton = new QPushButton(this);
    catArrow = new QLabel(QStringLiteral("->"), this);
    catTabs = new CButtonsTabCtrl(this);
    closeAllButton = new QPushButton(this);

    auto* top = new QHBoxLayout;
    top->addWidget(toolbar);
    top->addStretch(1);
    top->addWidget(paramsButton);
    top->addWidget(filterEdit);
    filterEdit->setMinimumWidth(200);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(downloadButton);
    bottom->addWidget(catArrow);
    bottom->addWidget(catTabs);
    bottom->addStretch(1);
    bottom->addWidget(closeAllButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(3);
    layout->addLayout(top);
    layout->addWidget(searchSelector);
    // The stretch factor gives the list all spare height; the other rows keep the height they
    // need.
    layout->addWidget(searchList, 1);
    layout->addWidget(progress);
    layout->addLayout(bottom);
    progress->setFixedHeight(12);
    progress->SetStep(1);

    connect(searchSelector, &QTabBar::currentChanged, this, &CSearchResultsWnd::OnTabChanged);
    // The index is turned into a search ID at once, because DeleteSearch works by ID and removes
    // the tab itself.
    connect(searchSelector, &CClosableTabCtrl::CloseRequested, this,
            [this](int index) { DeleteSearch(searchSelector->GetSearchID(index)); });
    connect(searchSelector, &CClosableTabCtrl::TabDoubleClicked, this,
            [this](int index)
            {
                if (const SearchParameters* record = GetSearchParams(searchSelector->GetSearchID(index));
                    record && paramsWnd)
                    paramsWnd->SetParameters(*record);
            });
    connect(filterEdit, &CEditDelayed::FilterChanged, this, &CSearchResultsWnd::OnFilterChanged);
    connect(downloadButton, &QPushButton::clicked, this, &CSearchResultsWnd::DownloadSelectedDefault);
    connect(closeAllButton, &QPushButton::clicked, this, &CSearchResultsWnd::DeleteAllSearches);
    connect(paramsButton, &QPushButton::clicked, this, &CSearchResultsWnd::ShowParametersRequested);
}

CSearchResultsWnd::~CSearchResultsWnd()
{
    // The store is detached only if it still points at this window, so another window that has
    // registered since keeps its place. The list is a child widget and is deleted after this body,
    // so it still exists while it is being detached.
    if (theApp.searchlist && &theApp.searchlist->GetSearchWindow() == this)
    {
        theApp.searchlist->SetResultList(nullptr);
        theApp.searchlist->SetSearchWindow(nullptr);
    }
    if (theApp.ed2kSearch)
        theApp.ed2kSearch->SetView(nullptr);
}

void CSearchResultsWnd::OnInitialUpdate(CSearchParamsWnd* bar)
{
    paramsWnd = bar;
    if (paramsWnd)
        paramsWnd->SetResultsWnd(this);
    // The list must know the store before the window registers below, because tabs created during
    // registration show their rows through it.
    searchList->Init(theApp.searchlist.get());
    if (theApp.searchlist)
    {
        // The searches the store kept while no window showed them become tabs.
        theApp.searchlist->SetSearchWindow(this);
        theApp.searchlist->SetResultList(searchList);
    }
    if (theApp.ed2kSearch)
        theApp.ed2kSearch->SetView(this);
    toolbar->Setup();
    toolbar->SetIcon();
    if (QToolButton* button = toolbar->GetButton())
        connect(button, &QToolButton::clicked, this, &CSearchResultsWnd::ShowResultsMenu);
    filterEdit->Setup(searchList->header());
    UpdateCatTabs();
    Localize();
    // Registration may already have produced tabs; without any, the tab bar, filter and close
    // button stay hidden until CreateNewTab needs them.
    ShowResultsArea(searchSelector->count() > 0);
    paramsButton->hide();
}

// An empty sink brings the message box back.
void CSearchResultsWnd::SetWarningSink(WarningSink sink)
{
    Sink() = std::move(sink);
}

// With a sink set no dialog opens, so the caller runs on at once; the message box blocks until the
// user answers it.
void CSearchResultsWnd::ShowWarning(QWidget* parent, const QString& text)
{
    if (Sink())
        Sink()(parent, text);
    else
        QMessageBox::warning(parent, QApplication::applicationDisplayName(), text);
}

// A web search only opens a page: it gets no tab and leaves the bar's buttons alone. Other types
// go to the server search object, which handles Kademlia too. True means the search was started or
// the page was opened.
bool CSearchResultsWnd::StartNewSearch(std::unique_ptr<SearchParameters> record)
{
    if (!record)
        return false;
    if (record->searchType == SearchTypeContentDB)
    {
        const QString url = GetWebSearchUrl(*record);
        // The result follows the ShellExecute convention, in which values up to 32 are error
        // codes.
        return !url.isEmpty() && ShellExecuteOpen(url) > 32;
    }
    // The range test relies on the order of the enumeration: types from automatic to Kademlia must
    // stay contiguous. A type outside it, or a missing engine, fails without a warning.
    if (record->searchType < SearchTypeAutomatic || record->searchType > SearchTypeKademlia || !theApp.ed2kSearch)
        return false;
    QString message;
    // Ownership is handed over here, so the record must not be read afterwards, not even on
    // failure.
    if (!theApp.ed2kSearch->StartNewSearch(std::move(record), &message))
    {
        if (!message.isEmpty())
            ShowWarning(this, message);
        return false;
    }
    if (paramsWnd)
        paramsWnd->ShowSearching();
    return true;
}

// The record is passed on as an lvalue, so the callee can take it or leave it; whatever is left is
// freed on return. Unlike StartNewSearch, this does not switch the bar to its searching state.
bool CSearchResultsWnd::StartServerSearch(std::unique_ptr<SearchParameters> record)
{
    QString message;
    // A null record or missing engine ends the test before the call, so the message stays empty
    // and the failure is silent.
    if (!record || !theApp.ed2kSearch || !theApp.ed2kSearch->StartServerSearch(record, &message))
    {
        if (!message.isEmpty())
            ShowWarning(this, message);
        return false;
    }
    return true;
}

// Follows the same contract as StartServerSearch: a false result brings a warning only if the
// engine supplied a text.
bool CSearchResultsWnd::StartKadSearch(std::unique_ptr<SearchParameters> record)
{
    QString message;
    if (!record || !theApp.ed2kSearch || !theApp.ed2kSearch->StartKadSearch(record, &message))
    {
        if (!message.isEmpty())
            ShowWarning(this, message);
        return false;
    }
    return true;
}

// Gives an empty string for other search types, which StartNewSearch treats as failure. The
// expression "song" with type Audio and a minimum of 1000 gives a query of
// pattern=song&media=Audio&requestby=ovrix&min_size=1000.
QString CSearchResultsWnd::GetWebSearchUrl(const SearchParameters& record)
{
    if (record.searchType != SearchTypeContentDB)
        return {};
    // The service is asked over an encrypted connection, whatever the host.
    CIni ini(CPreferenceStore::GetConfigFile(), QStringLiteral("Ovrix"));
    const QString host = ini.GetString(QStringLiteral("WebSearchHost"), QStringLiteral("www.filedonkey.com"));
    // Encoding keeps characters such as & or # in the expression from ending the pattern early.
    QString url = QStringLiteral("https://") + host +
                  QStringLiteral("/search.html?pattern=") + EncodeUrlComponent(record.expression);
    // Other file types are left out of the address, so the page is then asked without a media
    // restriction.
    if (record.fileType == "Audio" || record.fileType == "Video" || record.fileType == "Pro")
        url += QStringLiteral("&media=") + QString::fromLatin1(record.fileType);
    url += QStringLiteral("&requestby=ovrix");
    // A size of 0 means no limit, and the parameter is omitted.
    if (record.minSize > 0)
        url += QStringLiteral("&min_size=%1").arg(record.minSize);
    if (record.maxSize > 0)
        url += QStringLiteral("&max_size=%1").arg(record.maxSize);
    return url;
}

// Two files give the expression "related::" + first hash + "::" + second hash. Null entries are
// skipped, and if no file remains the result is null, so SearchRelatedFiles starts nothing.
std::unique_ptr<SearchParameters> CSearchResultsWnd::MakeRelatedFilesSearch(
    const std::vector<const CAbstractFile*>& files)
{
    auto record = std::make_unique<SearchParameters>();
    record->searchType = SearchTypeEd2kServer;
    record->expression = QStringLiteral("related");
    QStringList names;
    for (const CAbstractFile* file : files)
    {
        if (!file)
            continue;
        record->expression += QStringLiteral("::") + HashToHexString(file->GetFileHash().data());
        names.append(file->GetFileName());
    }
    if (names.isEmpty())
        return nullptr;
    QString title = LoadResourceString(IDS_RELATED) + QStringLiteral(": ") + names.join(QStringLiteral(", "));
    // The limit covers the translated prefix as well as the names: a title of 60 characters is cut
    // to 50 and then gets the dots.
    if (title.size() > MAX_RELATED_TITLE)
        title = title.left(MAX_RELATED_TITLE) + QStringLiteral("...");
    record->specialTitle = title;
    return record;
}

void CSearchResultsWnd::SearchRelatedFiles(const std::vector<const CAbstractFile*>& files)
{
    if (std::unique_ptr<SearchParameters> record = MakeRelatedFilesSearch(files))
        StartNewSearch(std::move(record));
}

// Related searches go out as server searches, so the answer depends on the server connected now
// and the feature flags it announced.
bool CSearchResultsWnd::CanSearchRelatedFiles()
{
    if (!theApp.serverconnect || !theApp.serverconnect->IsConnected())
        return false;
    const CServer* server = theApp.serverconnect->GetCurrentServer();
    return server && (server->GetTCPFlags() & SRV_TCPFLG_RELATEDSEARCH) != 0;
}

QIcon CSearchResultsWnd::TabIcon(const SearchParameters& record, bool active) const
{
    // A list of a client's shared files has one icon, whether active or not.
    if (record.clientSharedFiles)
        return ControlSkin::LoadIcon(QStringLiteral("StatsClients"));
    static const char* const ACTIVE[] = {"SearchMethod_ServerActive", "SearchMethod_GlobalActive",
                                         "SearchMethod_KademliaActive"};
    static const char* const FINISHED[] = {"SearchMethod_SERVER", "SearchMethod_GLOBAL", "SearchMethod_KADEMLIA"};
    // This index is used for both arrays, so they must keep the same order: server, global,
    // Kademlia. Any type other than the last two falls back to the server icon.
    const int kind = record.searchType == SearchTypeKademlia ? 2 : record.searchType == SearchTypeEd2kGlobal ? 1 : 0;
    return ControlSkin::LoadIcon(QString::fromLatin1(active ? ACTIVE[kind] : FINISHED[kind]));
}

// Takes the record only on success. If it is null or its ID already has a tab, the result is false
// and the caller still owns it.
bool CSearchResultsWnd::CreateNewTab(std::unique_ptr<SearchParameters>& record, bool active)
{
    if (!record || searchSelector->FindSearch(record->searchID) >= 0)
        return false;
    if (record->expression.isEmpty())
        record->expression = QStringLiteral("-");
    // The plain title is kept without counts or doubled ampersands, because UpdateTabCaption
    // builds each new caption from it.
    record->auxText = TabTitle(*record);
    // ID, icon and text are read before the move below, which leaves the record pointer null.
    const uint32_t searchID = record->searchID;
    const QIcon icon = TabIcon(*record, active);
    const QString text = DoubleAmpersands(record->auxText);
    records[searchID] = std::move(record);
    // Adding the first tab makes it current and would emit currentChanged before the tab has its
    // ID. With signals blocked until the function returns, ShowResults is called directly instead.
    const QSignalBlocker quiet(searchSelector);
    const int index = searchSelector->addTab(icon, text);
    searchSelector->setTabData(index, searchID);
    if (!resultsAreaShown)
        ShowResultsArea(true);
    searchSelector->setCurrentIndex(index);
    ShowResults(searchID);
    return true;
}

// The record stays owned by the map, so the pointer is valid only until that search is deleted. An
// unknown ID gives null.
const SearchParameters* CSearchResultsWnd::GetSearchParams(uint32_t searchID) const
{
    const auto found = records.find(searchID);
    return found != records.end() ? found->second.get() : nullptr;
}

void CSearchResultsWnd::RemoveResult(const CSearchFile& result)
{
    // Listeners are told before the row disappears from the list.
    Q_EMIT ResultRemoved(&result);
    searchList->RemoveResultRow(result);
}

void CSearchResultsWnd::UpdateResultRow(const CSearchFile& result)
{
    searchList->RefreshResultRow(result);
}

void CSearchResultsWnd::SearchRemoved(uint32_t searchID)
{
    Q_EMIT SearchResultsRemoved(searchID);
    searchList->DeleteViewState(searchID);
}

void CSearchResultsWnd::SetNextServerSearchID(uint32_t searchID)
{
    if (theApp.ed2kSearch)
        theApp.ed2kSearch->SetNextSearchID(searchID);
}

void CSearchResultsWnd::SetNextKadSearchID(uint32_t searchID)
{
    if (theApp.kademlia)
        theApp.kademlia->GetEngine().GetSearchManager().SetNextSearchID(searchID);
}

ISearchListView* CSearchResultsWnd::GetResultList()
{
    return searchList;
}

void CSearchResultsWnd::SetTabIcon(uint32_t searchID, bool active)
{
    const int index = searchSelector->FindSearch(searchID);
    if (const SearchParameters* record = GetSearchParams(searchID); index >= 0 && record)
        searchSelector->setTabIcon(index, TabIcon(*record, active));
}

// Any tab may change its icon, but the bar's buttons belong to the selected one. If search 7 ends
// while tab 8 is open, the buttons for 8 stay as they are.
void CSearchResultsWnd::ShowSearchFinished(uint32_t searchID)
{
    SetTabIcon(searchID, false);
    if (SelectedSearchID() == searchID && paramsWnd)
        paramsWnd->ShowSearchFinished();
}

void CSearchResultsWnd::ShowSearchRunning(uint32_t searchID)
{
    SetTabIcon(searchID, true);
}

void CSearchResultsWnd::EnableMore(bool enabled)
{
    if (paramsWnd)
        paramsWnd->EnableMore(enabled);
}

void CSearchResultsWnd::ShowGlobalProgress(uint32_t asked, uint32_t candidates)
{
    // With no candidates the old range is kept and only the position moves. A call with 3 and 40
    // sets the range to 0..40 and the bar to 3.
    if (candidates > 0)
        progress->SetRange(0, int(candidates));
    progress->SetPos(int(asked));
}

bool CSearchResultsWnd::QueryMoreResults()
{
    return theApp.ed2kSearch && theApp.ed2kSearch->QueryMoreResults();
}

// Kademlia is asked about this very ID, so its searches are judged one by one. Any other type
// counts as cancellable only while it is the server engine's current search and still running.
bool CSearchResultsWnd::CanCancel(uint32_t searchID) const
{
    const SearchParameters* record = GetSearchParams(searchID);
    if (!record)
        return false;
    if (record->searchType == SearchTypeKademlia)
        return theApp.kademlia && theApp.kademlia->GetEngine().GetSearchManager().IsSearching(searchID);
    return theApp.ed2kSearch && theApp.ed2kSearch->GetCurrentSearchID() == searchID &&
           theApp.ed2kSearch->IsSearchRunning();
}

void CSearchResultsWnd::CancelSearch()
{
    const uint32_t searchID = SelectedSearchID();
    const SearchParameters* record = GetSearchParams(searchID);
    if (!record)
        return;
    if (record->searchType == SearchTypeKademlia)
    {
        if (theApp.kademlia)
            theApp.kademlia->GetEngine().GetSearchManager().StopSearch(searchID, false);
        // The tab icon and buttons are updated here for Kademlia, even when the node object is
        // absent.
        ShowSearchFinished(searchID);
    }
    else if (theApp.ed2kSearch && (record->searchType == SearchTypeEd2kServer ||
                                   record->searchType == SearchTypeEd2kGlobal))
        theApp.ed2kSearch->EndEd2kSearch();
}

// An ID of 0 stands for no selection. OnFilterChanged tests for it, and the delete methods pass it
// to the list to show no search.
uint32_t CSearchResultsWnd::SelectedSearchID() const
{
    const int index = searchSelector->currentIndex();
    return index >= 0 ? searchSelector->GetSearchID(index) : 0;
}

void CSearchResultsWnd::ShowResults(uint32_t searchID)
{
    const SearchParameters* record = GetSearchParams(searchID);
    if (!record)
        return;
    // Holding Ctrl while a tab is opened also copies its parameters into the bar. The key is read
    // here, so this applies on every path that shows a search.
    if ((QApplication::keyboardModifiers() & Qt::ControlModifier) && paramsWnd)
        paramsWnd->SetParameters(*record);
    if (paramsWnd && record->searchType >= SearchTypeEd2kServer && record->searchType <= SearchTypeKademlia)
    {
        // Start and Cancel follow the search being shown: a finished search in one tab gives back
        // Start although another tab is still searching.
        if (CanCancel(searchID))
            paramsWnd->ShowSearching();
        else
            paramsWnd->ShowSearchFinished();
    }
    searchList->ShowResults(searchID);
}

void CSearchResultsWnd::OnTabChanged(int index)
{
    // Qt reports -1 when no tab is current.
    if (index < 0)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Opening the tab clears the mark HighlightSearchTab set for unseen results.
    searchSelector->SetHighlighted(index, false);
    ShowResults(searchSelector->GetSearchID(index));
    QApplication::restoreOverrideCursor();
}

void CSearchResultsWnd::OnFilterChanged(int column, const QString& text)
{
    QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    // A minus on its own has no word behind it yet. Typing "foo -" gives just "foo", which equals
    // the previous filter, so the list is not rebuilt until a word follows.
    words.removeAll(QStringLiteral("-"));
    if (column == filterColumn && words == filterWords)
        return;
    filterColumn = column;
    filterWords = words;
    searchList->SetFilter(filterWords, filterColumn);
    if (const uint32_t shown = SelectedSearchID(); shown != 0)
        searchList->ShowResults(shown);
}

// The caption starts from auxText each time, so new counts replace old ones: " (12)" followed by "
// (15)" leaves "linux (15)".
void CSearchResultsWnd::UpdateTabCaption(uint32_t searchID, const QString& counts)
{
    const int index = searchSelector->FindSearch(searchID);
    const SearchParameters* record = GetSearchParams(searchID);
    if (index >= 0 && record)
        searchSelector->setTabText(index, DoubleAmpersands(record->auxText + counts));
}

// The current tab is left unmarked, since its results are already in view.
void CSearchResultsWnd::HighlightSearchTab(uint32_t searchID)
{
    const int index = searchSelector->FindSearch(searchID);
    if (index >= 0 && index != searchSelector->currentIndex())
        searchSelector->SetHighlighted(index, true);
}

void CSearchResultsWnd::ShowResultsArea(bool show)
{
    // CreateNewTab reads this flag to bring the controls back with the first new tab.
    resultsAreaShown = show;
    searchSelector->setVisible(show);
    filterEdit->setVisible(show);
    closeAllButton->setVisible(show);
}

void CSearchResultsWnd::ResetButtonsWithoutTabs()
{
    if (!paramsWnd)
        return;
    paramsWnd->EnableMore(false);
    paramsWnd->ShowSearchFinished();
}

// The order matters: stop the search, take its rows off the list, free the results, then drop tab
// and record, and finally show a neighbour.
void CSearchResultsWnd::DeleteSearch(uint32_t searchID)
{
    // Runs before the tab lookup, so a Kademlia search under this ID is stopped even if it has no
    // tab.
    if (theApp.kademlia)
        theApp.kademlia->GetEngine().GetSearchManager().StopSearch(searchID, false);
    const int index = searchSelector->FindSearch(searchID);
    if (index < 0)
        return;
    if (theApp.ed2kSearch && theApp.ed2kSearch->GetCurrentSearchID() == searchID)
    {
        theApp.ed2kSearch->CancelSearch(searchID);
        EnableMore(false);
    }
    // Taken before the removal, because Qt picks a new current tab when one disappears.
    const int previous = searchSelector->currentIndex();
    // The rows point at the results the store is about to free.
    if (searchList->GetShownSearch() == searchID)
        searchList->ShowResults(0);
    if (theApp.searchlist)
        theApp.searchlist->RemoveResults(searchID);
    searchList->DeleteViewState(searchID);
    {
        // Otherwise removeTab would emit currentChanged and run OnTabChanged halfway through the
        // cleanup.
        const QSignalBlocker quiet(searchSelector);
        searchSelector->removeTab(index);
    }
    records.erase(searchID);
    if (searchSelector->count() == 0)
    {
        if (theApp.searchlist)
            theApp.searchlist->RemoveAllSearches();
        ShowResultsArea(false);
        ResetButtonsWithoutTabs();
        return;
    }
    // The same position is kept where possible. With four tabs, closing the current tab 1 selects
    // the one that moved into position 1; closing the current tab 3 leaves three tabs, so 3 is
    // clamped to 2.
    const int next = std::clamp(previous < 0 ? 0 : previous, 0, searchSelector->count() - 1);
    {
        const QSignalBlocker quiet(searchSelector);
        searchSelector->setCurrentIndex(next);
    }
    searchSelector->SetHighlighted(next, false);
    // Signals were blocked for the selection, so the list is filled by hand.
    ShowResults(searchSelector->GetSearchID(next));
}

void CSearchResultsWnd::DeleteAllSearches()
{
    if (theApp.ed2kSearch)
        theApp.ed2kSearch->EndEd2kSearch();
    // The IDs come from the tabs, so the Kademlia searches must be stopped before the tabs are
    // removed below.
    for (int i = 0; i < searchSelector->count(); ++i)
        if (theApp.kademlia)
            theApp.kademlia->GetEngine().GetSearchManager().StopSearch(searchSelector->GetSearchID(i), false);
    // The list releases its rows before the store frees the results they point at.
    searchList->ShowResults(0);
    if (theApp.searchlist)
        theApp.searchlist->RemoveAllSearches();
    ShowResultsArea(false);
    {
        // Without the block, removing the current tab would select another and load results that
        // have just been freed.
        const QSignalBlocker quiet(searchSelector);
        while (searchSelector->count() > 0)
            searchSelector->removeTab(0);
    }
    records.clear();
    ResetButtonsWithoutTabs();
}

// Requires the focus on the tabs or the list, so the command has no effect while the user is in
// another control such as the filter field.
void CSearchResultsWnd::DeleteFocusedSearch()
{
    if (searchSelector->hasFocus() || searchList->hasFocus())
        DeleteSearch(SelectedSearchID());
}

void CSearchResultsWnd::DownloadSelected(bool paused)
{
    if (!theApp.downloadqueue)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (CSearchFile* row : searchList->GetSelectedResults())
    {
        // A chosen row may be a child of a grouped result. The parent supplies the source data,
        // while the child still supplies the file name.
        CSearchFile* result = row->GetListParent() ? row->GetListParent() : row;
        // With 60 sources and no complete one the user is asked; with 20 the download starts
        // without a question.
        if (result->IsComplete() == 0 && result->GetSourceCount() >= INCOMPLETE_WARNING_SOURCES)
        {
            // The wait cursor is lifted for the dialog and set again before the answer is tested,
            // so skipping a file still leaves one override for the final restore.
            QApplication::restoreOverrideCursor();
            const auto answer = QMessageBox::question(this, QApplication::applicationDisplayName(),
                                                      ResText(IDS_POTENTIALLYINCOMPLETE, row->GetFileName()),
                                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            if (answer != QMessageBox::Yes)
                continue;
        }
        // The file under the name of the row the user chose.
        CSearchFile copy(*result);
        // The name is changed on a copy, so the result held by the store keeps its own.
        copy.SetFileName(row->GetFileName());
        copy.SetFileNameTag(row->GetFileName());
        const int category = GetSelectedCategory();
        // GetSelectedCategory gives -1 without category tabs, which becomes category 0 here.
        theApp.downloadqueue->AddFromSearchResult(copy, paused ? 1 : 0, uint32_t(std::max(category, 0)));
        searchList->UpdateSources(*result);
    }
    QApplication::restoreOverrideCursor();
}

void CSearchResultsWnd::DownloadSelectedDefault()
{
    DownloadSelected(thePrefs.GetBool(EPref::AddNewFilesPaused));
}

// Tabs are added in category order, so a tab's index is its category number. There is at least one
// tab, and index 0 carries the translated "all" text instead of a category title.
void CSearchResultsWnd::UpdateCatTabs()
{
    const int selected = catTabs->currentIndex();
    while (catTabs->count() > 0)
        catTabs->removeTab(0);
    const size_t categories = std::max<size_t>(CPreferenceStore::GetCategoryCount(), 1);
    for (size_t i = 0; i < categories; ++i)
    {
        const Category_Struct* category = i == 0 ? nullptr : CPreferenceStore::GetCategory(i);
        catTabs->addTab(DoubleAmpersands(i == 0 || !category ? LoadResourceString(IDS_ALL) : category->title));
    }
    // The selection survives a rebuild by index. If tab 4 was selected and only three remain, it
    // falls back to 0.
    catTabs->setCurrentIndex(selected >= 0 && selected < catTabs->count() ? selected : 0);
    // A single category leaves nothing to choose, so the tabs and their arrow are hidden.
    const bool show = catTabs->count() >= 2;
    catTabs->setVisible(show);
    catArrow->setVisible(show);
}

int CSearchResultsWnd::GetSelectedCategory() const
{
    return catTabs->count() > 0 ? catTabs->currentIndex() : -1;
}

bool CSearchResultsWnd::HasSearchTabs() const
{
    return searchSelector->count() > 0;
}

void CSearchResultsWnd::Localize()
{
    searchList->Localize();
    filterEdit->ShowCueText();
    // The first tab's title is a translated text, so the tabs are rebuilt along with the other
    // captions.
    UpdateCatTabs();
    closeAllButton->setText(LoadResourceString(IDS_REMOVEALLSEARCH));
    toolbar->ChangeButtonText(LoadResourceString(IDS_SEARCHRESULTS));
    // The button fills the control: a control of its own fixed width keeps the layout from sizing them in turn.
    toolbar->setFixedWidth(toolbar->fontMetrics().horizontalAdvance(LoadResourceString(IDS_SEARCHRESULTS)) + 60);
    downloadButton->setText(LoadResourceString(IDS_DOWNLOAD));
    paramsButton->setText(LoadResourceString(IDS_SEARCHPARAMS) + QStringLiteral("..."));
}

void CSearchResultsWnd::ShowResultsMenu()
{
    CTitleMenu menu(this);
    menu.AddMenuTitle(LoadResourceString(IDS_SEARCHRESULTS));
    menu.AppendMenu(HasSearchTabs() ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED,
                    CSearchListCtrl::MP_CLOSE_ALL_SEARCHES, LoadResourceString(IDS_REMOVEALLSEARCH));
    menu.AppendMenu(CTitleMenu::MF_SEPARATOR);
    // Declared after its parent menu, the submenu is destroyed first and detaches itself, so the
    // parent does not delete a stack object.
    CTitleMenu sizes(&menu);
    const int format = searchList->GetFileSizeFormat();
    sizes.AppendMenu(format == 0 ? CTitleMenu::MF_CHECKED : CTitleMenu::MF_STRING, MP_SIZE_DEFAULT,
                     LoadResourceString(805));
    sizes.AppendMenu(format == 1 ? CTitleMenu::MF_CHECKED : CTitleMenu::MF_STRING, MP_SIZE_KB,
                     LoadResourceString(535));
    sizes.AppendMenu(format == 2 ? CTitleMenu::MF_CHECKED : CTitleMenu::MF_STRING, MP_SIZE_MB,
                     LoadResourceString(536));
    menu.AppendSubMenu(&sizes, LoadResourceString(255));
    // The size commands must stay consecutive from default through KB to MB, because subtracting
    // MP_SIZE_DEFAULT gives the format number: MP_SIZE_MB yields 2, the value compared for its
    // check mark above.
    const int command = menu.TrackPopupMenu(toolbar->mapToGlobal(toolbar->rect().bottomLeft()));
    if (command == CSearchListCtrl::MP_CLOSE_ALL_SEARCHES)
        DeleteAllSearches();
    else if (command >= MP_SIZE_DEFAULT && command <= MP_SIZE_MB)
        searchList->SetFileSizeFormat(command - MP_SIZE_DEFAULT);
}
