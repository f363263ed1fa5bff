#include "app/OvrixDlg.h"

#include "app/AppPopupNotifier.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "platform/Clock.h"
#include "platform/ShellExecute.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QtEndian>

#include <optional>

namespace
{
constexpr uint32_t STRING_NEW_VERSION = 763;
constexpr uint32_t STRING_NEW_VERSION_SHORT = 764;
constexpr uint32_t STRING_VERSION_CHECK_FAILED = 765;
constexpr uint32_t STRING_NO_NEW_VERSION = 767;
constexpr uint32_t STRING_VISIT_INFORMATION_PAGE = 769;
constexpr double SECONDS_PER_DAY = 86400.0;
constexpr uint32_t VERSION_MASK = 0xFFFFFF;
} // namespace

void CovrixDlg::StartVersionCheck(bool force)
{
    if (!force)
    {
        const int64_t last = thePrefs.GetInt(EPref::VersionCheckLastAutomatic);
        if (last != 0 &&
            double(CClock::GetTime() - last) / SECONDS_PER_DAY < double(thePrefs.GetInt(EPref::Check4NewVersionDelay)))
            return;
    }
    // The service that answers with the newest version is the user's to name: by default nothing is asked.
    const QString host = thePrefs.GetText(EPref::VersionCheckHost).trimmed();
    if (host.isEmpty())
        return;
    QHostInfo::lookupHost(host, this, &CovrixDlg::OnVersionLookupDone);
}

void CovrixDlg::OnVersionLookupDone(const QHostInfo& answer)
{
    if (closing)
        return;
    std::optional<uint32_t> first;
    if (answer.error() == QHostInfo::NoError)
        for (const QHostAddress& address : answer.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
            {
                first = address.toIPv4Address();
                break;
            }
    if (!first)
    {
        WriteLogWarningFlags(LogFlagStatusBar, LoadResourceString(STRING_VERSION_CHECK_FAILED));
        return;
    }
    // The address read as a little-endian number: its first octet is the lowest byte.
    const uint32_t value = qbswap(*first);
    thePrefs.SetValue(EPref::WebMirrorAlertLevel, int(value >> 24));
    CPreferenceStore::UpdateLastVersionCheck();
    if ((value & VERSION_MASK) <= VERSION_CHECK_VALUE)
    {
        WriteLogFlags(LogFlagStatusBar, LoadResourceString(STRING_NO_NEW_VERSION));
        return;
    }
    window->BringToFront();
    WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(STRING_NEW_VERSION));
    ShowPopupNotification(CAppPopupNotifier::KIND_NEW_VERSION, LoadResourceString(STRING_NEW_VERSION_SHORT));
    if (!thePrefs.GetBool(EPref::NotifierPopNewVersion) &&
        window->AskYesNo(LoadResourceString(STRING_NEW_VERSION) + LoadResourceString(STRING_VISIT_INFORMATION_PAGE)))
        ShellExecuteOpen(CPreferenceStore::GetVersionCheckBaseURL(int(thePrefs.GetInt(EPref::WebMirrorAlertLevel))) +
                         QStringLiteral("/en/version_check.php?version=%1&language=%2")
                             .arg(VERSION_CHECK_VALUE)
                             .arg(thePrefs.GetInt(EPref::Language)));
}
