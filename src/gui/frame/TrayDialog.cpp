/*
 * Keeps a main window behind a tray icon and turns the icon's activations into calls of virtual
 * methods. A first click only notes a due time, which a repeating timer checks until the click is
 * carried out or a double click or the menu cancels it. Minimising takes a queued path through
 * changeEvent to MinimizeToTray, which hides the window only once an icon is there.
 */
#include "gui/frame/TrayDialog.h"

#include "core/log/Log.h"
#include "core/text/Localisation.h"
#include "platform/Clock.h"

#include <QCursor>
#include <QEvent>

#include <utility>

namespace
{
constexpr uint32_t IDS_NO_TRAY_HOST = 61813;
constexpr qsizetype MAX_TIP_CHARS = 64;
// The due time is checked every 20 ms, so a click takes effect slightly after its 300 ms rather
// than exactly then.
constexpr int CLOCK_LOOK_MS = 20;
} // namespace

CTrayDialog::CTrayDialog(QWidget* parent) : QMainWindow(parent)
{
    singleClickClock.setInterval(CLOCK_LOOK_MS);
    connect(&singleClickClock, &QTimer::timeout, this, &CTrayDialog::CheckSingleClickTimer);
    connect(&trayIcon, &QSystemTrayIcon::activated, this, &CTrayDialog::OnTrayActivated);
}

CTrayDialog::~CTrayDialog()
{
    KillSingleClickTimer();
    RemoveTrayIcon();
}

bool CTrayDialog::IsTrayHostAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CTrayDialog::AddTrayIcon()
{
    if (iconShown || !IsTrayHostAvailable())
        return false;
    trayIcon.show();
    iconShown = true;
    return true;
}

bool CTrayDialog::RemoveTrayIcon()
{
    if (!iconShown)
        return false;
    trayIcon.hide();
    iconShown = false;
    return true;
}

void CTrayDialog::SetTrayIconImage(const QIcon& icon)
{
    if (!icon.isNull())
        trayIcon.setIcon(icon);
}

void CTrayDialog::SetTrayTip(const QString& text)
{
    trayIcon.setToolTip(text.left(MAX_TIP_CHARS));
}

void CTrayDialog::ShowTrayMessage(const QString& title, const QString& text)
{
    trayIcon.showMessage(title, text);
}

void CTrayDialog::RestoreWindow()
{
    show();
}

void CTrayDialog::OnTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason)
    {
    case QSystemTrayIcon::Trigger:
        // A further click while one is pending does not push the due time back.
        if (!IsSingleClickPending() && !isVisible())
        {
            singleClickDue = CClock::GetTickCount64() + SINGLE_CLICK_MS;
            singleClickClock.start();
        }
        break;
    case QSystemTrayIcon::DoubleClick:
        KillSingleClickTimer();
        RestoreWindow();
        break;
    case QSystemTrayIcon::Context:
    {
        KillSingleClickTimer();
        // Out of the icon's own mouse event: what the menu picks may take the icon (and the program) away.
        const QPoint position = QCursor::pos();
        QMetaObject::invokeMethod(this, [this, position] { OnTrayRButtonUp(position); }, Qt::QueuedConnection);
        break;
    }
    default:
        break;
    }
}

void CTrayDialog::CheckSingleClickTimer()
{
    if (IsSingleClickPending() && CClock::GetTickCount64() >= singleClickDue)
    {
        // Cleared before the call, so the click acts once even if the handler runs an event loop
        // of its own.
        KillSingleClickTimer();
        OnTrayLButtonUp();
    }
}

void CTrayDialog::KillSingleClickTimer()
{
    singleClickDue = 0;
    singleClickClock.stop();
}

bool CTrayDialog::MinimizeToTray()
{
    if (!minimizeToTrayOption || !minimizeToTrayOption())
        return false;
    if (!IsTrayHostAvailable())
    {
        if (!std::exchange(noTrayHostLogged, true))
            WriteLog(LoadResourceString(IDS_NO_TRAY_HOST));
        return false;
    }
    AddTrayIcon();
    // AddTrayIcon also returns false for an icon already shown, so the flag is asked instead.
    // Hiding without an icon would leave the user no way back to the window.
    if (!iconShown)
        return false;
    hide();
    return true;
}

void CTrayDialog::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible())
    {
        // Hidden once the window system has finished minimising, not in the middle of it.
        QMetaObject::invokeMethod(
            this,
            [this]
            {
                // Asked again because the window may have been restored or hidden before the
                // queued call runs.
                if (isMinimized() && isVisible())
                    MinimizeToTray();
            },
            Qt::QueuedConnection);
    }
}
