#include "gui/frame/MainDialogWindow.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "gui/server/ServerWnd.h"
#include "gui/transfer/TransferWnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTimer>

namespace
{
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNORMAL = 1;
const QString APP_ICON = QStringLiteral("AAAOVRIXAPP");
const QString TRAY_ICON = QStringLiteral("TrayNotConnected");
constexpr int APP_ICON_SIZE = 32;
} // namespace

CMainDialogWindow::CMainDialogWindow(CovrixDlg& owner)
    : dialog(owner), dropTarget([this](const QString& link) { dialog.HandleLinkText(link); })
{
    setWindowTitle(QStringLiteral("Ovrix v") + CovrixApp::GetVersionText());
    SetAllIcons();
    SetTrayTip(QStringLiteral("Ovrix"));
    CreateChildWindows();
}

CMainDialogWindow::~CMainDialogWindow() = default;

void CMainDialogWindow::SetAllIcons()
{
    setWindowIcon(theOvrixApp.LoadSkinnedIcon(APP_ICON, APP_ICON_SIZE, APP_ICON_SIZE));
    SetTrayIconImage(theOvrixApp.LoadSkinnedIcon(TRAY_ICON));
}

void CMainDialogWindow::CreateChildWindows()
{
    // Every window of the program hangs below these; each is a plain page until its own window replaces it.
    childWindows = new QStackedWidget(this);
    setCentralWidget(childWindows);
    for (size_t i = 0; i < CHILD_WINDOWS.size(); ++i)
    {
        QWidget* page = CreateChildWindow(CHILD_WINDOWS[i]);
        page->setObjectName(QStringLiteral("ChildWindow%1").arg(CHILD_WINDOWS[i]));
        childWindows->addWidget(page);
        childWindowWidgets[i] = page;
    }
}

QWidget* CMainDialogWindow::CreateChildWindow(int id)
{
    switch (id)
    {
    case TRANSFER_WND:
    {
        auto* transfer = new CTransferWnd(childWindows);
        transfer->resize(size());
        transfer->OnInitDialog();
        return transfer;
    }
    case SERVER_WND:
        return new CServerWnd(childWindows);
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

void CMainDialogWindow::ActivateChildWindow(int id)
{
    QWidget* page = GetChildWindow(id);
    if (!page || id == activeChildWindow)
        return;
    childWindows->setCurrentWidget(page);
    page->setFocus();
    activeChildWindow = id;
}

void CMainDialogWindow::OnInitDialog()
{
    // A new version's first start shows its window whatever the settings say.
    const bool startMinimized = (thePrefs.GetBool(EPref::StartupMinimized) || theOvrixApp.IsAutoStarted()) &&
                                !CPreferenceStore::IsFirstStartOfVersion();
    theOvrixApp.CreateAllFonts();
    if (thePrefs.GetBool(EPref::RestoreLastMainWndDlg))
        ActivateChildWindow(thePrefs.GetInt(EPref::LastMainWndDlgID));
    if (activeChildWindow == 0)
        ActivateChildWindow(SERVER_WND);
    BindMinimizeToTrayOption([] { return thePrefs.GetBool(EPref::MinToTray); });
    OnMinimizeToTrayOptionChanged();
    ApplyStoredPlacement(startMinimized);
    dropTarget.Register(this);
}

void CMainDialogWindow::ApplyStoredPlacement(bool startMinimized)
{
    // The stored corner is the frame's, so that the caption the window manager adds stays where it was; the size
    // is the window's own.
    const SWindowPlacement& placement = CPreferenceStore::GetWindowPlacement();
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
    if (!ending)
        MinimizeMainWindow();
}

void CMainDialogWindow::MinimizeMainWindow()
{
    restoreMaximized = isVisible() ? isMaximized() : restoreMaximized;
    if (!MinimizeToTray())
    {
        if (!isVisible())
            show();
        showMinimized();
    }
}

void CMainDialogWindow::RestoreWindow()
{
    RemoveTrayIcon();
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
    if (auto* servers = qobject_cast<CServerWnd*>(GetChildWindow(SERVER_WND)))
        servers->SaveSettings();
    SWindowPlacement placement = CPreferenceStore::GetWindowPlacement();
    const QRect normal =
        windowState() & Qt::WindowMaximized && normalGeometry().isValid() ? normalGeometry() : geometry();
    const QPoint frameOffset = geometry().topLeft() - frameGeometry().topLeft();
    placement.length = sizeof(SWindowPlacement);
    placement.flags = 0;
    // One closed while minimised from maximised, or hidden in the tray so, comes back maximised.
    const bool maximized =
        isVisible() && !isMinimized() ? isMaximized() : restoreMaximized || windowState() & Qt::WindowMaximized;
    placement.showCmd = maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    placement.left = normal.left() - frameOffset.x();
    placement.top = normal.top() - frameOffset.y();
    placement.right = placement.left + normal.width();
    placement.bottom = placement.top + normal.height();
    CPreferenceStore::SetWindowPlacement(placement);
    thePrefs.SetValue(EPref::LastMainWndDlgID, activeChildWindow);
}

void CMainDialogWindow::EndDialog()
{
    ending = true;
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
