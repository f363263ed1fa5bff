/*
 * Builds the main window, with its toolbar, eight child pages, status bar and preferences sheet,
 * and turns clicks, keys and tray events into calls on the dialog's logic. The constructor makes
 * the widgets; OnInitDialog later sets fonts, picks the first page, loads the pop-up and only then
 * shows the window or sends it to the tray. Closing runs the other way: closeEvent queues the
 * dialog's closing routine, OnClosing saves placement and page, and EndDialog takes down what is
 * still open. Two flags tie these steps together: `ending` makes late answers and timers harmless,
 * and `restoreMaximized` remembers the window's shape while it is minimised or hidden.
 */
#include "gui/frame/MainDialogWindow.h"

#include "app/MeterIcon.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "app/stats/StatisticsPage.h"
#include "core/settings/PreferenceStore.h"
#include "gui/chat/ChatWnd.h"
#include "gui/frame/PageNeighbours.h"
#include "gui/frame/SystrayDlg.h"
#include "gui/irc/IrcWnd.h"
#include "gui/kad/KademliaWnd.h"
#include "gui/mini/MiniVrix.h"
#include "gui/prefs/PreferencesDlg.h"
#include "gui/search/SearchDlg.h"
#include "gui/server/ServerWnd.h"
#include "gui/shared/SharedFilesWnd.h"
#include "gui/splash/SplashScreen.h"
#include "gui/statistics/StatisticsDlg.h"
#include "gui/toolbar/VrixToolbarCtrl.h"
#include "gui/transfer/TransferWnd.h"
#include "kademlia/node/KadNode.h"
#include "platform/speech/Speech.h"

#include <QApplication>
#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>

namespace
{
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNORMAL = 1;
const QString APP_ICON = QStringLiteral("AAAOVRIXAPP");
const QString TRAY_ICON = QStringLiteral("TrayNotConnected");
constexpr int APP_ICON_SIZE = 32;
constexpr int SPLASH_MS = 2500;

constexpr int TOOLS_BUTTON = CVrixToolbarCtrl::FIRST_COMMAND + 10;
} // namespace

// The order in the body matters: SetAllIcons uses the toolbar without a check, so the toolbar
// comes first. The status bar comes after the pages, which is why the status pane methods test for
// null: calls made while the pages are built find no bar.
CMainDialogWindow::CMainDialogWindow(CovrixDlg& owner)
    : dialog(owner), dropTarget([this](const QString& link) { dialog.HandleLinkText(link); })
{
    toolbar = new CVrixToolbarCtrl(this);
    addToolBar(Qt::TopToolBarArea, toolbar);
    // The command id travels in the action's data, so an action on this toolbar has to carry its
    // id there to reach OnToolbarCommand.
    connect(toolbar, &QToolBar::actionTriggered, this,
            [this](QAction* action) { OnToolbarCommand(action->data().toInt()); });
    setWindowTitle(QStringLiteral("Ovrix v") + CovrixApp::GetVersionText());
    SetAllIcons();
    SetTrayTip(QStringLiteral("Ovrix"));
    CreateChildWindows();
    statusBarCtrl = new CVrixStatusBarCtrl(this);
    statusBarCtrl->SetActivateChildWindow([this](int id) { ActivateChildWindow(id); });
    setStatusBar(statusBarCtrl);
    InstallShortcuts();
    preferences = std::make_unique<CPreferencesDlg>(this);
}

// Defined here and not in the header because CPreferencesDlg is only declared there, and the
// unique_ptr needs the whole type to delete the sheet.
CMainDialogWindow::~CMainDialogWindow()
{
    delete splash.data();
}

void CMainDialogWindow::SetAllIcons()
{
    setWindowIcon(theOvrixApp.LoadSkinnedIcon(APP_ICON, APP_ICON_SIZE, APP_ICON_SIZE));
    SetTrayIconImage(theOvrixApp.LoadSkinnedIcon(TRAY_ICON));
    toolbar->LoadImages(thePrefs.GetText(EPref::ToolbarBitmap), true);
}

bool CMainDialogWindow::IsWindowVisible() const
{
    return isVisible() && !isMinimized();
}

// The colour holds red in its lowest byte, then green, then blue: 0xFF8000 is read as red 0, green
// 128, blue 255. It is taken apart by hand because QColor's own integer form has red and blue the
// other way round.
void CMainDialogWindow::SetTrayMeterIcon(const QString& baseIconName, int level, uint32_t colour)
{
    CMeterIcon meter;
    meter.Init(theOvrixApp.LoadSkinnedIcon(baseIconName), QColor(Qt::black));
    meter.SetColorLevels(QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)));
    SetTrayIconImage(meter.Create({level}));
}

bool CMainDialogWindow::HasStatusBar() const
{
    return statusBarCtrl != nullptr;
}

double CMainDialogWindow::StatusPaneScale() const
{
    // The pane widths are made for a font in which the connection pane's longest text takes 198 pixels; a wider
    // font widens them alike.
    static const QString longest = QStringLiteral("eD2K:Not Connected|Kad:Not Connected");
    // A font that needs 297 pixels for the text gives 297 / 198 = 1.5; one that needs fewer than
    // 198 stays at 1.0, so panes never shrink.
    return statusBarCtrl ? std::max(1.0, statusBarCtrl->fontMetrics().horizontalAdvance(longest) / 198.0) : 1.0;
}

// The width in unscaled units, the counterpart of SetStatusPaneEdges, which scales back up. At
// scale 1.5 a bar of 900 pixels is reported as 600, and an edge set at 600 lands on 900 again.
// Without a bar the width is 0.
int CMainDialogWindow::GetStatusBarWidth() const
{
    return statusBarCtrl ? int(statusBarCtrl->width() / StatusPaneScale()) : 0;
}

void CMainDialogWindow::SetStatusPaneEdges(const std::array<int, 5>& rightEdges)
{
    if (!statusBarCtrl)
        return;
    // A negative last edge is a marker and not a position, so it goes on as -1 unscaled. At scale
    // 2 an edge of 300 becomes 600, while a plain product would turn the marker into -2.
    const double scale = StatusPaneScale();
    std::vector<int> edges;
    for (const int edge : rightEdges)
        edges.push_back(edge < 0 && edge == rightEdges.back() ? -1 : int(edge * scale));
    statusBarCtrl->SetParts(edges);
}

void CMainDialogWindow::SetStatusPaneText(int pane, const QString& text)
{
    if (statusBarCtrl)
        statusBarCtrl->SetPaneText(pane, text);
}

void CMainDialogWindow::SetStatusPaneIcon(int pane, const QString& iconName)
{
    // An empty name clears the pane's icon.
    if (statusBarCtrl)
        statusBarCtrl->SetPaneIcon(pane, iconName.isEmpty() ? QIcon() : theOvrixApp.LoadSkinnedIcon(iconName));
}

void CMainDialogWindow::SetConnectButton(int image, const QString& text)
{
    toolbar->ChangeBitmap(CVrixToolbarCtrl::CONNECT_COMMAND, image);
    toolbar->SetLabel(CVrixToolbarCtrl::CONNECT_COMMAND, text);
}

void CMainDialogWindow::ShowServerWindowConnectionState()
{
    // The cast gives null when the server page has not been built yet, and the update is then
    // skipped.
    if (auto* servers = qobject_cast<CServerWnd*>(GetChildWindow(SERVER_WND)))
    {
        servers->UpdateMyInfo();
        servers->UpdateConnectButton();
    }
}

void CMainDialogWindow::changeEvent(QEvent* event)
{
    CTrayDialog::changeEvent(event);
    // Minimised, maximised or restored: what the panes, title and tray show follows at once.
    if (event->type() == QEvent::WindowStateChange && theApp.IsRunning())
    {
        dialog.RefreshTransferRates(true);
        dialog.ShowUSSStatus();
    }
}

void CMainDialogWindow::showEvent(QShowEvent* event)
{
    CTrayDialog::showEvent(event);
    if (theApp.IsRunning())
        dialog.RefreshTransferRates(true);
}

void CMainDialogWindow::resizeEvent(QResizeEvent* event)
{
    CTrayDialog::resizeEvent(event);
    dialog.LayoutStatusPanes();
}

void CMainDialogWindow::CreateChildWindows()
{
    // Every window of the program hangs below these; each is a plain page until its own window replaces it.
    childWindows = new QStackedWidget(this);
    setCentralWidget(childWindows);
    // Position i links CHILD_WINDOWS with childWindowWidgets, and GetChildWindow relies on that. A
    // page that is still being built finds null for itself and for those after it. QStackedWidget
    // makes the first page current by itself, but activeChildWindow stays 0 until
    // ActivateChildWindow runs.
    for (size_t i = 0; i < CHILD_WINDOWS.size(); ++i)
    {
        QWidget* page = CreateChildWindow(CHILD_WINDOWS[i]);
        // The window's size is the user's: no page holds it larger than it was left.
        page->setMinimumSize(1, 1);
        page->setObjectName(QStringLiteral("ChildWindow%1").arg(CHILD_WINDOWS[i]));
        childWindows->addWidget(page);
        childWindowWidgets[i] = page;
    }
}

QWidget* CMainDialogWindow::CreateChildWindow(int id)
{
    switch (id)
    {
    // The Kademlia object is dereferenced here, so it has to exist before this window is
    // constructed.
    case KAD_WND:
        return new CKademliaWnd(theOvrixApp.kademlia->GetEngine(), &dialog, childWindows);
    case TRANSFER_WND:
    {
        // It holds no state and outlives every page.
        static CPageNeighbours neighbours;
        auto* transfer = new CTransferWnd(childWindows);
        transfer->SetNeighbours(&neighbours);
        // Sized before OnInitDialog, so that its set-up sees the main window's size and not a new
        // widget's default.
        transfer->resize(size());
        transfer->OnInitDialog();
        return transfer;
    }
    case SHARED_FILES_WND:
        return new CSharedFilesWnd(childWindows);
    case STATISTICS_WND:
        // The function passed in tells the page whether it can be seen at the moment: it is the
        // active page and the window is neither hidden nor minimised. With no statistics page to
        // show, an empty widget keeps the id valid.
        if (CStatisticsPage* statistics = theOvrixApp.GetStatisticsPage())
            return new CStatisticsDlg(
                *statistics, [this] { return activeChildWindow == STATISTICS_WND && isVisible() && !isMinimized(); },
                childWindows);
        return new QWidget(childWindows);
    case SEARCH_WND:
        return new CSearchDlg(childWindows);
    case SERVER_WND:
        return new CServerWnd(childWindows, &dialog);
    case CHAT_WND:
        return new CChatWnd(&dialog, childWindows);
    case IRC_WND:
    {
        auto* irc = new CIrcWnd(childWindows);
        irc->OnInitDialog();
        return irc;
    }
    default:
        return new QWidget(childWindows);
    }
}

QWidget* CMainDialogWindow::GetChildWindow(int id) const
{
    for (size_t i = 0; i < CHILD_WINDOWS.size(); ++i)
        if (CHILD_WINDOWS[i] == id)
            return childWindowWidgets[i];
    return nullptr;
}

// The page is made current before it gets the focus, since a hidden widget cannot take it at once.
// activeChildWindow is set before the statistics texts are refreshed, so the statistics page
// already counts as active by then.
void CMainDialogWindow::ActivateChildWindow(int id)
{
    QWidget* page = GetChildWindow(id);
    if (!page || id == activeChildWindow)
        return;
    childWindows->setCurrentWidget(page);
    page->setFocus();
    activeChildWindow = id;
    // A window without a toolbar button gives 0 or less, and the checked button then stays as it
    // was.
    if (const int button = CovrixDlg::GetButtonForWindow(id); button > 0)
        toolbar->CheckWindowButton(button);
    if (id == STATISTICS_WND)
        CPreferenceStore::View().RefreshTreeTexts(false);
}

// Here -1 has two meanings: as the argument it keeps the sheet's current start page, as the result
// it says that the sheet was already open and has only been brought forward. In that second case
// the requested page is not applied.
int CMainDialogWindow::ShowPreferencesPage(int page)
{
    if (preferences->isVisible())
    {
        preferences->raise();
        preferences->activateWindow();
        return -1;
    }
    if (page != -1)
        preferences->SetStartPage(uint16_t(page));
    return preferences->DoModal();
}

void CMainDialogWindow::OnToolbarCommand(int commandId)
{
    if (commandId == TOOLS_BUTTON)
        ShowToolsMenu(true, QCursor::pos());
    else
        dialog.OnCommand(commandId);
}

void CMainDialogWindow::OnInitDialog()
{
    // A new version's first start shows its window whatever the settings say.
    const bool startMinimized = (thePrefs.GetBool(EPref::StartupMinimized) || theOvrixApp.IsAutoStarted()) &&
                                !CPreferenceStore::IsFirstStartOfVersion();
    if (thePrefs.GetBool(EPref::Splashscreen) && !startMinimized)
        ShowSplash();
    theOvrixApp.CreateAllFonts();
    notifier.SetDefaultFont(font());
    toolbar->Init();
    toolbar->UpdateBackground();
    if (thePrefs.GetBool(EPref::RestoreLastMainWndDlg))
        ActivateChildWindow(thePrefs.GetInt(EPref::LastMainWndDlgID));
    // Still 0 when the option is off or the stored id names no page, so the server page is the
    // fallback.
    if (activeChildWindow == 0)
        ActivateChildWindow(SERVER_WND);
    notifier.Create(this);
    notifier.SetClickHandler([this](const QString& link) { dialog.OnNotifierClicked(link); });
    notifier.SetBalloonHandler([this](const QString& text) { ShowTrayMessage(QStringLiteral("Ovrix"), text); });
    notifierReady = notifier.LoadConfiguration(thePrefs.GetText(EPref::NotifierConfiguration));
    BindMinimizeToTrayOption([] { return thePrefs.GetBool(EPref::MinToTray); });
    OnMinimizeToTrayOptionChanged();
    // A new user, or one after an update, is asked before the window shows.
    if (firstStartWizard && CPreferenceStore::IsFirstStartOfVersion())
    {
        DestroySplash();
        RunFirstTimeWizard();
    }
    // The program may have stopped during the steps above; the window is then neither shown nor
    // registered for drops.
    if (!theApp.IsRunning())
        return;
    ApplyStoredPlacement(startMinimized);
    dropTarget.Register(this);
}

void CMainDialogWindow::ShowSplash()
{
    if (splash)
        return;
    // A window of its own: as the main window's child it would make that window before its placement is set.
    splash = new CSplashScreen(this);
    splash->show();
    // Paints at once: start-up is still inside OnInitDialog, and a queued paint would wait for the
    // event loop.
    splash->repaint();
    // The first idle moment after the time, as the window's start-up has shown by then.
    QTimer::singleShot(SPLASH_MS, this, [this] { QTimer::singleShot(0, this, &CMainDialogWindow::DestroySplash); });
}

// Reached from the timer, the wizard's start and EndDialog. The QPointer turns null once the
// splash is deleted, so a later call does nothing.
void CMainDialogWindow::DestroySplash()
{
    if (splash)
        splash->close();
}

void CMainDialogWindow::OnTrayLButtonUp()
{
    if (!theApp.IsRunning() || RaiseOpenSystrayDlg())
        return;
    // The option counts only when the mini window is created; one that exists is brought forward
    // in any case. The providers capture this window, so the mini window must not outlive it, and
    // EndDialog deletes it.
    if (!miniWindow && thePrefs.GetBool(EPref::MiniVrix))
    {
        CMiniVrix::SProviders providers;
        providers.connectionIconIndex = [this] { return dialog.ComputeConnectionIconIndex(); };
        providers.uploadRateText = [this](int64_t rate) { return dialog.FormatUploadRateText(rate); };
        providers.downloadRateText = [this](int64_t rate) { return dialog.FormatDownloadRateText(rate); };
        providers.command = [this](int commandId) { dialog.OnCommand(commandId); };
        providers.showPreferences = [this] { return dialog.ShowPreferencesPage(-1); };
        providers.trayMenuOpen = [this] { return systrayDlg != nullptr; };
        miniWindow = new CMiniVrix(*this, std::move(providers));
        miniWindow->OnInitDialog();
    }
    if (miniWindow)
    {
        miniWindow->show();
        miniWindow->raise();
        miniWindow->activateWindow();
    }
}

void CMainDialogWindow::DestroyMiniWindow()
{
    if (miniWindow)
        delete miniWindow.data();
}

void CMainDialogWindow::ApplyStoredPlacement(bool startMinimized)
{
    // The stored corner is the frame's, so that the caption the window manager adds stays where it was; the size
    // is the window's own.
    const SWindowPlacement& placement = CPreferenceStore::GetWindowPlacement();
    // An empty or inverted rectangle, such as one never stored, leaves Qt's own position and size.
    if (placement.right > placement.left && placement.bottom > placement.top)
    {
        move(placement.left, placement.top);
        resize(placement.right - placement.left, placement.bottom - placement.top);
    }
    restoreMaximized = placement.showCmd == SW_SHOWMAXIMIZED;
    if (startMinimized && thePrefs.GetBool(EPref::MinToTray) && IsTrayHostAvailable())
    {
        // Never shown: the first idle moment puts the icon into the tray.
        QTimer::singleShot(0, this, &CMainDialogWindow::MinimizeAtStartup);
        return;
    }
    if (startMinimized)
    {
        // Both flags together let the window come back maximised when the user restores it from
        // the task bar.
        setWindowState(restoreMaximized ? Qt::WindowMinimized | Qt::WindowMaximized : Qt::WindowMinimized);
        show();
        return;
    }
    if (restoreMaximized)
        showMaximized();
    else
        show();
}

void CMainDialogWindow::MinimizeAtStartup()
{
    // The program may have ended between the queuing of this call and its run.
    if (!ending)
        MinimizeMainWindow();
}

void CMainDialogWindow::MinimizeMainWindow()
{
    // Only a visible window tells its real shape. One not shown yet, as at a start into the tray,
    // keeps the value ApplyStoredPlacement took from the settings.
    restoreMaximized = isVisible() ? isMaximized() : restoreMaximized;
    if (!MinimizeToTray())
    {
        if (!isVisible())
            show();
        showMinimized();
    }
}

bool CMainDialogWindow::RaiseOpenSystrayDlg()
{
    if (!systrayDlg)
        return false;
    QApplication::beep();
    systrayDlg->raise();
    systrayDlg->activateWindow();
    return true;
}

void CMainDialogWindow::OnTrayRButtonUp(const QPoint& position)
{
    if (!theApp.IsRunning() || RaiseOpenSystrayDlg())
        return;
    CVrixSystrayDlg menu(this, position, CPreferenceStore::GetUploadCapacity(true),
                         int(thePrefs.GetInt(EPref::DownloadCapacity)), int(thePrefs.GetInt(EPref::MaxUpload)),
                         int(thePrefs.GetInt(EPref::MaxDownload)));
    // The menu lives on this stack frame while DoModal runs its own event loop, so tray clicks can
    // arrive in between; the pointer lets RaiseOpenSystrayDlg catch them. If EndDialog ran during
    // that time, the chosen command is dropped.
    systrayDlg = &menu;
    const int command = menu.DoModal();
    systrayDlg = nullptr;
    if (!ending)
        dialog.OnSystrayMenuResult(command);
}

void CMainDialogWindow::RestoreWindow()
{
    if (RaiseOpenSystrayDlg())
        return;
    RemoveTrayIcon();
    DestroyMiniWindow();
    if (restoreMaximized)
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
}

void CMainDialogWindow::BringToFront()
{
    QApplication::alert(this);
    if (isMinimized() || !isVisible() || IsTrayIconShown())
        RestoreWindow();
    else
    {
        raise();
        activateWindow();
    }
}

bool CMainDialogWindow::Ask(const QString& text)
{
    // The text may carry what a link or a peer said: shown as it stands, never as markup.
    QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    // Lets EndDialog dismiss the box from inside exec's event loop. The `ending` test below then
    // makes the answer No, whichever button was pressed.
    openBox = &box;
    const int answer = box.exec();
    openBox = nullptr;
    return answer == QMessageBox::Yes && !ending;
}

bool CMainDialogWindow::ConfirmExit(const QString& question)
{
    return Ask(question);
}

bool CMainDialogWindow::AskYesNo(const QString& text)
{
    return Ask(text);
}

void CMainDialogWindow::OnClosing()
{
    dropTarget.Revoke();
    // A dialog still open loses its meaning with the program: it ends as if cancelled, before the saves.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* open = qobject_cast<QDialog*>(widget); open && open->isVisible() && open != openBox.data())
            open->reject();
    if (const auto* kad = dynamic_cast<const CKademliaWnd*>(GetChildWindow(KAD_WND)))
        kad->SaveBootstrapHistory();
    if (auto* servers = qobject_cast<CServerWnd*>(GetChildWindow(SERVER_WND)))
        servers->SaveSettings();
    SWindowPlacement placement = CPreferenceStore::GetWindowPlacement();
    const QRect normal =
        windowState() & Qt::WindowMaximized && normalGeometry().isValid() ? normalGeometry() : geometry();
    // With a 4 pixel border and a 30 pixel caption this is (4, 30), so a client area at (104, 130)
    // is stored as corner (100, 100), which move() takes as the frame's corner at the next start.
    const QPoint frameOffset = geometry().topLeft() - frameGeometry().topLeft();
    placement.length = sizeof(SWindowPlacement);
    placement.flags = 0;
    // One closed while minimised from maximised, or hidden in the tray so, comes back maximised.
    const bool maximized =
        isVisible() && !isMinimized() ? isMaximized() : restoreMaximized || windowState() & Qt::WindowMaximized;
    placement.showCmd = maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    placement.left = normal.left() - frameOffset.x();
    placement.top = normal.top() - frameOffset.y();
    // Built from the width because QRect::right() is left + width - 1: left 100 and width 800 give
    // 900, and ApplyStoredPlacement gets 800 back.
    placement.right = placement.left + normal.width();
    placement.bottom = placement.top + normal.height();
    CPreferenceStore::SetWindowPlacement(placement);
    thePrefs.SetValue(EPref::LastMainWndDlgID, activeChildWindow);
}

bool CMainDialogWindow::ShowNotifier(int type, const QString& text, const QString& link)
{
    // False until OnInitDialog has loaded the pop-up's configuration, and it stays so when that
    // load failed.
    if (!notifierReady)
        return false;
    notifier.Show(type, text, link);
    return true;
}

void CMainDialogWindow::EndDialog()
{
    // Set before the rest, because the steps below can make waiting code go on, such as Ask, and
    // that code tests this flag.
    ending = true;
    ShutdownSpeech();
    notifier.Hide();
    DestroySplash();
    DestroyMiniWindow();
    // A question still open has lost its meaning: it is dismissed, and its answer changes nothing.
    if (openBox)
        openBox->done(QMessageBox::No);
    RemoveTrayIcon();
    hide();
}

void CMainDialogWindow::closeEvent(QCloseEvent* event)
{
    // The window stays until the closing routine has run; it may also refuse.
    event->ignore();
    // Queued, so that the closing routine starts from the event loop and not inside this handler.
    // Once the end has begun, further close requests are ignored.
    if (!ending)
        QMetaObject::invokeMethod(
            &dialog, [this] { dialog.OnClose(); }, Qt::QueuedConnection);
}

void CMainDialogWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && thePrefs.GetInt(EPref::StraightWindowStyles) == 0)
    {
        MinimizeMainWindow();
        return;
    }
    CTrayDialog::keyPressEvent(event);
}
