/*
 * Sends log lines and server messages to the status bar, the log panes and files, and raises
 * pop-ups for events worth telling the user. OutputLogLine can be called from any thread, since
 * lines from other threads are queued and not shown directly. ShowPopupNotification remembers the
 * kind it last showed in lastPopupKind, and OnNotifierClicked uses that to choose the window to
 * open. The font methods store a choice, rebuild the application's fonts and then hand the new
 * font to the views.
 */
#include "app/OvrixDlg.h"

#include "app/AppPopupNotifier.h"
#include "app/FontDescription.h"
#include "app/OvrixApp.h"
#include "core/log/Log.h"
#include "core/log/LogPanes.h"
#include "core/log/LogService.h"
#include "core/registry/LogPaneView.h"
#include "core/settings/PreferenceStore.h"
#include "platform/ShellExecute.h"
#include "platform/SoundOutput.h"
#include "services/mail/NotifierMailThread.h"

#include <QUrl>

namespace
{
// The severity sits in the two lowest bits of the flags; other flags such as the status bar one do
// not disturb the test.
constexpr uint32_t SEVERITY_MASK = 3;
constexpr int NOTIFIER_SOUND_OFF = 0;
constexpr int NOTIFIER_SPEAK = 2;
} // namespace

void CovrixDlg::OutputLogLine(uint32_t flags, const QString& text)
{
    CLogService& service = CLogService::Instance();
    // Window and panes belong to the main thread, so another thread leaves its line in the queue
    // and touches nothing else.
    if (!CLogService::IsMainThread())
    {
        service.Queue().QueueLogLineEx(flags, text);
        return;
    }
    if (flags & LogFlagStatusBar)
    {
        // Without a status bar a message box takes its place. During closing the pane is left
        // alone.
        if (!window->HasStatusBar())
            window->ShowStatusMessageBox(text);
        else if (!closing)
            SetPaneText(0, text);
    }
    // The write must stay first in this condition: it does the logging, and the tests behind it
    // decide only about the pop-up.
    if (service.WriteToPanesAndFiles(flags, text) && !(flags & LogFlagNoNotify) && startupBegun)
        ShowPopupNotification(CAppPopupNotifier::KIND_LOG, text);
}

void CovrixDlg::OutputServerMessage(uint32_t flags, const QString& text)
{
    CLogPanes& panes = CLogPanes::Instance();
    // A line without severity is added as text whose links are recognised, and it has to bring its
    // own line feed.
    if (flags & SEVERITY_MASK)
        panes.AddLine(CLogPanes::PaneServerInfo, text, flags);
    else
        panes.AddTextWithLinks(CLogPanes::PaneServerInfo, text + u'\n');
}

void CovrixDlg::ApplyLogFont(const QFont& font)
{
    // There may be no view yet, in which case there is nothing to apply the font to.
    if (ILogPaneView* view = CLogPanes::Instance().GetView())
        view->ApplyLogFont(font);
}

void CovrixDlg::ApplyMessageFont(const QFont& font)
{
    if (ILogPaneView* view = CLogPanes::Instance().GetView())
        view->ApplyMessageFont(font);
    window->ApplyMessageFont(font);
}

bool CovrixDlg::ChangeLogFont(const QFont& font)
{
    // A blank family is refused before anything is stored.
    if (font.family().trimmed().isEmpty())
        return false;
    // The order matters: store the choice, rebuild the fonts, then read the rebuilt font back for
    // the view.
    CPreferenceStore::SetValue(EPref::LogTextFont, FontDescription::FromFont(font));
    theOvrixApp.CreateAllFonts();
    ApplyLogFont(theOvrixApp.GetLogFont());
    return true;
}

bool CovrixDlg::ChangeMessageFont(const QFont& font)
{
    if (font.family().trimmed().isEmpty())
        return false;
    CPreferenceStore::SetValue(EPref::HyperTextFont, FontDescription::FromFont(font));
    theOvrixApp.CreateAllFonts();
    ApplyMessageFont(theOvrixApp.GetMessageFont());
    return true;
}

void CovrixDlg::ShowPopupNotification(int kind, const QString& text, const QString& link)
{
    const CAppPopupNotifier::SKind* entry = CAppPopupNotifier::Find(kind);
    if (!entry || !CAppPopupNotifier::IsWanted(kind))
        return;
    // The mail goes out without a window too; the pop-up and its sound need the window's notifier.
    if (entry->mailed)
        CNotifierMailThread::SendNotificationMail(kind, text);
    // If no pop-up appears there is no sound either, and lastPopupKind keeps the kind of the one
    // shown before.
    if (!window->ShowNotifier(kind, text, link))
        return;
    lastPopupKind = kind;
    const int soundMode = int(thePrefs.GetInt(EPref::NotifierUseSound));
    if (soundMode == NOTIFIER_SOUND_OFF)
        return;
    ISoundOutput& sound = CDesktopSoundOutput::Get();
    // If speaking fails, the code goes on to the sound file and, without one, to the kind's sound
    // event.
    if (soundMode == NOTIFIER_SPEAK && sound.Speak(text))
        return;
    const QString soundFile = thePrefs.GetText(EPref::NotifierSoundPath);
    if (!soundFile.isEmpty())
        sound.PlayFile(soundFile, false);
    else if (entry->soundEvent)
        sound.PlayEvent(QString::fromLatin1(entry->soundEvent), entry->important);
}

void CovrixDlg::OnNotifierClicked(const QString& link)
{
    // Opening the link does not end the method; the action for the kind still follows.
    if (!link.isEmpty())
    {
        // Only addresses a browser or mail program opens; ed2k links are this program's own.
        const QString scheme = QUrl(link).scheme().toLower();
        if (scheme == QLatin1String("ed2k"))
            HandleLinkText(link);
        else if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                 scheme == QLatin1String("ftp") || scheme == QLatin1String("mailto"))
            ShellExecuteOpen(link);
    }
    switch (lastPopupKind)
    {
    case CAppPopupNotifier::KIND_CHAT:
        window->RestoreWindow();
        window->ActivateChildWindow(CHAT_WND);
        break;
    case CAppPopupNotifier::KIND_DOWNLOAD_FINISHED:
        // A pop-up with a link has already been answered above, so only one without a link leads
        // to the transfer window.
        if (link.isEmpty())
        {
            window->RestoreWindow();
            window->ActivateChildWindow(TRANSFER_WND);
        }
        break;
    case CAppPopupNotifier::KIND_LOG:
    case CAppPopupNotifier::KIND_IMPORTANT_ERROR:
        window->RestoreWindow();
        window->ActivateChildWindow(SERVER_WND);
        break;
    case CAppPopupNotifier::KIND_NEW_VERSION:
        ShellExecuteOpen(CPreferenceStore::GetVersionCheckBaseURL(int(thePrefs.GetInt(EPref::WebMirrorAlertLevel))) +
                         QStringLiteral("/en/version_check.php?version=%1&language=%2")
                             .arg(VERSION_CHECK_VALUE)
                             .arg(thePrefs.GetInt(EPref::Language)));
        break;
    case CAppPopupNotifier::KIND_DOWNLOAD_ADDED:
        window->RestoreWindow();
        window->ActivateChildWindow(TRANSFER_WND);
        break;
    default:
        break;
    }
}
