/*
 * Forms the search page from a central results window and a dockable parameters bar, and passes
 * most calls from the rest of the program on to one of the two. The page itself looks after the
 * bar: where it is docked, how large it may be there, and how its place is saved and restored. The
 * constructor creates both windows before it links them and restores the saved place, and the
 * destructor saves while they still exist. Qt's parent links own both windows, so the plain
 * pointers are not deleted here.
 */
#include "gui/search/SearchDlg.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/search/SearchListCtrl.h"
#include "gui/search/SearchParamsWnd.h"
#include "gui/search/SearchResultsWnd.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

CSearchDlg::CSearchDlg(QWidget* parent) : QMainWindow(parent)
{
    // The dock's object name, set below, is what saveState and restoreState know the bar by;
    // renaming it would lose the saved place.
    setObjectName(QStringLiteral("SearchDlg"));
    // A main window is a top-level window by default; this flag lets it sit as a page inside
    // another one.
    setWindowFlags(Qt::Widget);
    setWindowTitle(QStringLiteral("Search"));
    view = new CSearchResultsWnd(this);
    setCentralWidget(view);
    dock = new QDockWidget(this);
    dock->setObjectName(QStringLiteral("SearchParamsBar"));
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                      QDockWidget::DockWidgetClosable);
    bar = new CSearchParamsWnd(dock);
    dock->setWidget(bar);
    addDockWidget(Qt::TopDockWidgetArea, dock);
    connect(dock, &QDockWidget::dockLocationChanged, this, &CSearchDlg::OnDockLocationChanged);
    // The button that brings the bar back is shown just while the bar is not visible.
    connect(dock, &QDockWidget::visibilityChanged, this,
            [this](bool) { view->GetParamsButton().setVisible(!dock->isVisible()); });
    // Shown from the event loop, once the handlers of the button's signal have returned.
    connect(view, &CSearchResultsWnd::ShowParametersRequested, this,
            [this] { QTimer::singleShot(0, dock, &QWidget::show); });
    view->OnInitialUpdate(bar);
    // Restoring needs the dock to be added and named already. A place saved as floating is docked
    // by the next call, and the size limits are then set for the side the bar ended up on.
    LoadBarState();
    DockFloatingBar();
    OnDockLocationChanged(dockWidgetArea(dock));
    Localize();
}

CSearchDlg::~CSearchDlg()
{
    // The bar's signals while the windows go would reach a frame that is no longer one.
    dock->disconnect(this);
    // The child windows are destroyed after this body, by the base class, so the dock and the bar
    // can still be read here.
    SaveBarState();
    SaveSearchHistory();
}

// Goes from the application's dialog to its main window to the page; a missing link or one of
// another type gives null, so callers must test the result.
CSearchDlg* CSearchDlg::Find()
{
    auto* dialog = dynamic_cast<CovrixDlg*>(theApp.ovrixdlg);
    if (!dialog)
        return nullptr;
    auto* main = dynamic_cast<CMainDialogWindow*>(&dialog->GetWindow());
    return main ? qobject_cast<CSearchDlg*>(main->GetChildWindow(CMainDialogWindow::SEARCH_WND)) : nullptr;
}

CSearchResultsSelector& CSearchDlg::GetSearchSelector() const
{
    return view->GetSearchSelector();
}

void CSearchDlg::OnDockLocationChanged(Qt::DockWidgetArea area)
{
    // At a side the bar is a narrow column; at the top or bottom it keeps the height of its row of controls.
    if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea)
    {
        bar->setMinimumSize(CSearchParamsWnd::DOCKED_SIDE_WIDTH, 0);
        bar->setMaximumSize(CSearchParamsWnd::DOCKED_SIDE_WIDTH, QWIDGETSIZE_MAX);
        // Minimum and maximum width are equal at a side, so the column cannot be resized; this
        // makes the dock area take that width as well.
        resizeDocks({dock}, {CSearchParamsWnd::DOCKED_SIDE_WIDTH}, Qt::Horizontal);
    }
    else if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea)
    {
        bar->setMinimumSize(CSearchParamsWnd::DOCKED_SIDE_WIDTH, CSearchParamsWnd::TEMPLATE_HEIGHT);
        bar->setMaximumSize(QWIDGETSIZE_MAX, CSearchParamsWnd::TEMPLATE_HEIGHT);
    }
    else
    {
        // No docking side, as when the bar floats: the minimum stays and the upper limit is
        // lifted.
        bar->setMinimumSize(CSearchParamsWnd::DOCKED_SIDE_WIDTH, CSearchParamsWnd::TEMPLATE_HEIGHT);
        bar->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void CSearchDlg::DockFloatingBar()
{
    // Floating is for while the page is shown: the bar goes back to the side it came from.
    if (dock->isFloating())
        dock->setFloating(false);
}

void CSearchDlg::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    DockFloatingBar();
}

void CSearchDlg::hideEvent(QHideEvent* event)
{
    // Docked before the page is hidden, so that a floating bar does not stay behind over another
    // page.
    DockFloatingBar();
    QMainWindow::hideEvent(event);
}

void CSearchDlg::keyPressEvent(QKeyEvent* event)
{
    // The modifiers must match exactly: Ctrl+Shift+W goes on to the base class.
    if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_W)
    {
        view->DeleteFocusedSearch();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool CSearchDlg::event(QEvent* event)
{
    // Ctrl+Tab switches the main window's pages, not the focus inside this one.
    if (event->type() == QEvent::KeyPress)
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Without a parent, window() would be this object and the forwarded key would come
        // straight back here.
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier && parentWidget())
        {
            // sendEvent returns after the event is handled, so an event on the stack is enough.
            QKeyEvent forwarded(QEvent::KeyPress, key->key(), key->modifiers());
            QCoreApplication::sendEvent(window(), &forwarded);
            return true;
        }
    }
    return QMainWindow::event(event);
}

void CSearchDlg::SaveBarState()
{
    CIni ini(CPreferenceStore::GetConfigFile(), QStringLiteral("Ovrix"));
    // The state is binary and the settings file holds text, hence the base64 form; LoadBarState
    // reverses it.
    ini.WriteString(QString::fromLatin1(BAR_STATE_KEY), QString::fromLatin1(saveState().toBase64()));
}

void CSearchDlg::LoadBarState()
{
    CIni ini(CPreferenceStore::GetConfigFile(), QStringLiteral("Ovrix"));
    const QString state = ini.GetString(QString::fromLatin1(BAR_STATE_KEY));
    // Nothing saved yet leaves the bar at the top, where the constructor put it.
    if (!state.isEmpty())
        restoreState(QByteArray::fromBase64(state.toLatin1()));
}

// The record passes to the results window; the caller's pointer is empty afterwards.
bool CSearchDlg::StartServerSearch(std::unique_ptr<SearchParameters> record)
{
    return view->StartServerSearch(std::move(record));
}

bool CSearchDlg::StartKadSearch(std::unique_ptr<SearchParameters> record)
{
    return view->StartKadSearch(std::move(record));
}

void CSearchDlg::SearchRelatedFiles(const std::vector<const CAbstractFile*>& files)
{
    view->SearchRelatedFiles(files);
}

bool CSearchDlg::CanSearchRelatedFiles() const
{
    return CSearchResultsWnd::CanSearchRelatedFiles();
}

void CSearchDlg::DeleteSearch(uint32_t searchID)
{
    view->DeleteSearch(searchID);
}

void CSearchDlg::DeleteAllSearches()
{
    view->DeleteAllSearches();
}

void CSearchDlg::DownloadSelected(bool paused)
{
    view->DownloadSelected(paused);
}

void CSearchDlg::DownloadSelectedDefault()
{
    view->DownloadSelectedDefault();
}

void CSearchDlg::UpdateCatTabs()
{
    view->UpdateCatTabs();
}

int CSearchDlg::GetSelectedCategory() const
{
    return view->GetSelectedCategory();
}

bool CSearchDlg::HasSearchTabs() const
{
    return view->HasSearchTabs();
}

const SearchParameters* CSearchDlg::GetSearchParams(uint32_t searchID) const
{
    return view->GetSearchParams(searchID);
}

void CSearchDlg::RefreshResultRow(const CSearchFile& result)
{
    view->GetSearchList().RefreshResultRow(result);
}

void CSearchDlg::RemoveResultRow(const CSearchFile& result)
{
    view->GetSearchList().RemoveResultRow(result);
}

void CSearchDlg::DeleteAllRows()
{
    view->GetSearchList().DeleteAllRows();
}

void CSearchDlg::CreateListMenus()
{
    view->GetSearchList().CreateMenus();
}

bool CSearchDlg::IsParametersBarVisible() const
{
    return dock->isVisible();
}

// The destructor calls this too, so the bar must still exist whenever it runs.
void CSearchDlg::SaveSearchHistory()
{
    bar->SaveHistory();
}

void CSearchDlg::ClearSearchHistory()
{
    bar->ClearHistory();
}

void CSearchDlg::Localize()
{
    view->Localize();
    bar->Localize();
    dock->setWindowTitle(LoadResourceString(1119));
}
