#include "gui/frame/MainDialogWindow.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/TitleMenu.h"
#include "gui/dialogs/ipfilter/IPFilterDlg.h"
#include "gui/server/ServerListCtrl.h"
#include "gui/server/ServerWnd.h"
#include "gui/splash/CreditsDlg.h"
#include "gui/toolbar/VrixToolbarCtrl.h"

#include <QShortcut>

namespace
{
constexpr uint32_t STRING_ABOUT = 105;
constexpr uint32_t STRING_DISCONNECT = 144;
constexpr uint32_t STRING_CANCEL = 194;
constexpr uint32_t STRING_CONNECT = 208;
constexpr uint32_t STRING_EXIT = 219;
constexpr uint32_t STRING_IRC = 360;
constexpr uint32_t STRING_PASTE_LINKS = 356;
constexpr uint32_t STRING_SCHEDULER = 359;
constexpr uint32_t STRING_DOWNLOAD_LIMIT = 398;
constexpr uint32_t STRING_UPLOAD_LIMIT = 399;
constexpr uint32_t STRING_MINIMIZE_TO_TRAY = 413;
constexpr uint32_t STRING_TRANSFERS = 428;
constexpr uint32_t STRING_SERVERS = 429;
constexpr uint32_t STRING_SEARCH = 430;
constexpr uint32_t STRING_SHARED_FILES = 431;
constexpr uint32_t STRING_MESSAGES = 432;
constexpr uint32_t STRING_STATISTICS = 433;
constexpr uint32_t STRING_OPTIONS = 434;
constexpr uint32_t STRING_MINIMUM_RECOMMENDED = 641;
constexpr uint32_t STRING_EDIT_WEB_SERVICES = 759;
constexpr uint32_t STRING_VERSION_CHECK = 768;
constexpr uint32_t STRING_IP_FILTER = 815;
constexpr uint32_t STRING_OPEN_INCOMING = 829;
constexpr uint32_t STRING_HOTMENU = 830;
constexpr uint32_t STRING_WIZARD = 933;
constexpr uint32_t STRING_LINKS = 943;
constexpr uint32_t STRING_SCHEDULER_ON = 944;
constexpr uint32_t STRING_SCHEDULER_OFF = 945;
constexpr uint32_t STRING_HOMEPAGE = 946;
constexpr uint32_t STRING_FAQ = 947;
constexpr uint32_t STRING_VERSIONCHECK_LINK = 948;
constexpr uint32_t STRING_TOOLS = 1118;
constexpr uint32_t STRING_IMPORT = 1126;
constexpr uint32_t STRING_KAD = 1176;
constexpr uint32_t STRING_HELP = 1207;
constexpr uint32_t STRING_KBPS = 1340;

constexpr int SC_ABOUT = 336;
constexpr int MP_HM_IPFILTER = 10245;
constexpr int SC_VERSION_CHECK = 352;
constexpr int SC_MINIMIZE_TO_TRAY = 368;
constexpr int COMMAND_CONNECT = 288;
constexpr int COMMAND_DISCONNECT = 304;
constexpr int UPLOAD_RECOMMENDED = 10512;

struct SMenuEntry
{
    int command;
    uint32_t text;
    const char* icon;
};
const SMenuEntry MAIN_ENTRIES[] = {
    {10229, STRING_KAD, "KADEMLIA"},         {10210, STRING_SERVERS, "SERVER"},
    {10211, STRING_TRANSFERS, "TRANSFER"},   {10212, STRING_SEARCH, "SEARCH"},
    {10213, STRING_SHARED_FILES, "SharedFiles"}, {10214, STRING_MESSAGES, "MESSAGES"},
    {10215, STRING_IRC, "IRC"},              {10216, STRING_STATISTICS, "STATISTICS"},
    {10217, STRING_OPTIONS, "PREFERENCES"},  {10242, STRING_HELP, "HELP"},
};
const SMenuEntry TOOLS_ENTRIES[] = {
    {10218, STRING_OPEN_INCOMING, "INCOMING"}, {10227, STRING_IMPORT, "CONVERT"},
    {10243, STRING_WIZARD, "WIZARD"},          {10245, STRING_IP_FILTER, "IPFILTER"},
    {10247, STRING_PASTE_LINKS, "PASTELINK"},
};

void AppendSpeedEntries(CTitleMenu& menu, int firstCommand, int capacity)
{
    const QString unit = LoadResourceString(STRING_KBPS);
    for (int step = 1; step <= 5; ++step)
    {
        const int percent = step * 20;
        menu.AppendMenu(CTitleMenu::MF_STRING, firstCommand + step * 2 - 1,
                        QStringLiteral("%1%\t%2 %3").arg(percent).arg(uint16_t(capacity * percent / 100)).arg(unit));
    }
}
} // namespace

void CMainDialogWindow::InstallShortcuts()
{
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this), &QShortcut::activated, this,
            [this] { ActivateNextWindow(1); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this), &QShortcut::activated, this,
            [this] { ActivateNextWindow(-1); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), this), &QShortcut::activated, this,
            [this] { ActivateNextWindow(-1); });
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_X), this), &QShortcut::activated, this,
            [this] { ShowToolsMenu(false, QCursor::pos()); });
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this), &QShortcut::activated, this,
            [this] { ShowWindowMenu(mapToGlobal(QPoint(0, 0))); });
}

std::vector<int> CMainDialogWindow::GetToolbarButtonOrder() const
{
    // Two digits a button: its index in the button table, 99 a separator.
    const QString order = toolbar->GetOrderText();
    std::vector<int> buttons;
    for (qsizetype i = 0; i + 1 < order.size(); i += 2)
        if (const int code = order.mid(i, 2).toInt(); code != CVrixToolbarCtrl::SEPARATOR_CODE)
            buttons.push_back(CVrixToolbarCtrl::FIRST_COMMAND + code);
    return buttons;
}

void CMainDialogWindow::ActivateNextWindow(int step)
{
    const int button = CovrixDlg::GetNextWindowButton(GetToolbarButtonOrder(),
                                                      CovrixDlg::GetButtonForWindow(activeChildWindow), step);
    if (button > 0)
        ActivateChildWindow(CovrixDlg::GetWindowForButton(button));
}

void CMainDialogWindow::BuildSpeedMenu(CTitleMenu& popup)
{
    const int uploadCapacity = CPreferenceStore::GetUploadCapacity(true);
    auto* upload = new CTitleMenu(&popup);
    AppendSpeedEntries(*upload, 10501, uploadCapacity);
    upload->AppendMenu(CTitleMenu::MF_SEPARATOR);
    const int recommended = CovrixDlg::GetRecommendedUploadLimit(uploadCapacity);
    if (uploadCapacity > 6 && recommended > 0)
        upload->AppendMenu(CTitleMenu::MF_STRING, UPLOAD_RECOMMENDED,
                           QString(LoadResourceString(STRING_MINIMUM_RECOMMENDED))
                                   .replace(QStringLiteral("\\t"), QStringLiteral("\t"))
                                   .replace(QStringLiteral("%u"), QString::number(recommended)) +
                               LoadResourceString(STRING_KBPS));
    popup.AppendSubMenu(upload, LoadResourceString(STRING_UPLOAD_LIMIT) + u':');

    auto* download = new CTitleMenu(&popup);
    AppendSpeedEntries(*download, 10521, int(thePrefs.GetInt(EPref::DownloadCapacity)));
    popup.AppendSubMenu(download, LoadResourceString(STRING_DOWNLOAD_LIMIT) + u':');

    popup.AppendMenu(CTitleMenu::MF_SEPARATOR);
    popup.AppendMenu(CTitleMenu::MF_STRING, COMMAND_CONNECT, LoadResourceString(STRING_CONNECT));
    popup.AppendMenu(CTitleMenu::MF_STRING, COMMAND_DISCONNECT, LoadResourceString(STRING_DISCONNECT));
}

void CMainDialogWindow::ShowWindowMenu(const QPoint& globalPosition)
{
    CTitleMenu menu(this);
    menu.setObjectName(QStringLiteral("WindowMenu"));
    menu.AppendMenu(CTitleMenu::MF_STRING, SC_ABOUT, LoadResourceString(STRING_ABOUT));
    menu.AppendMenu(CTitleMenu::MF_STRING, SC_VERSION_CHECK, LoadResourceString(STRING_VERSION_CHECK));
    if (!thePrefs.GetBool(EPref::MinToTray))
        menu.AppendMenu(CTitleMenu::MF_STRING, SC_MINIMIZE_TO_TRAY, LoadResourceString(STRING_MINIMIZE_TO_TRAY));
    menu.AppendMenu(CTitleMenu::MF_SEPARATOR);
    CTitleMenu speed(&menu);
    BuildSpeedMenu(speed);
    menu.AppendSubMenu(&speed, LoadResourceString(STRING_OPTIONS));
    RunCommand(menu.TrackPopupMenu(globalPosition));
}

void CMainDialogWindow::ShowToolsMenu(bool toolsOnly, const QPoint& globalPosition)
{
    CTitleMenu menu(this);
    menu.setObjectName(QStringLiteral("HotMenu"));
    menu.AddMenuTitle(LoadResourceString(toolsOnly ? STRING_TOOLS : STRING_HOTMENU), true);
    if (!toolsOnly)
    {
        const QString connectText = dialog.GetConnectButtonText();
        const char* connectIcon = connectText == LoadResourceString(STRING_DISCONNECT) ? "DISCONNECT"
                                  : connectText == LoadResourceString(STRING_CANCEL)   ? "STOPCONNECTING"
                                                                                       : "CONNECT";
        menu.AppendMenu(CTitleMenu::MF_STRING, 10209,
                        connectText.isEmpty() ? LoadResourceString(STRING_CONNECT) : connectText,
                        QString::fromLatin1(connectIcon));
        for (const SMenuEntry& entry : MAIN_ENTRIES)
            menu.AppendMenu(CTitleMenu::MF_STRING, entry.command, LoadResourceString(entry.text),
                            QString::fromLatin1(entry.icon));
        menu.AppendMenu(CTitleMenu::MF_SEPARATOR);
    }
    for (const SMenuEntry& entry : TOOLS_ENTRIES)
        menu.AppendMenu(CTitleMenu::MF_STRING, entry.command, LoadResourceString(entry.text),
                        QString::fromLatin1(entry.icon));
    menu.AppendMenu(CTitleMenu::MF_SEPARATOR);

    CTitleMenu links(&menu);
    links.EnableIcons();
    links.AppendMenu(CTitleMenu::MF_STRING, 10230, LoadResourceString(STRING_HOMEPAGE), QStringLiteral("WEB"));
    links.AppendMenu(CTitleMenu::MF_STRING, 10231, LoadResourceString(STRING_FAQ), QStringLiteral("WEB"));
    links.AppendMenu(CTitleMenu::MF_STRING, 10232, LoadResourceString(STRING_VERSIONCHECK_LINK),
                     QStringLiteral("WEB"));
    links.AppendMenu(CTitleMenu::MF_SEPARATOR);
    links.AppendMenu(CTitleMenu::MF_STRING, 10246, LoadResourceString(STRING_EDIT_WEB_SERVICES));
    menu.AppendSubMenu(&links, LoadResourceString(STRING_LINKS), QStringLiteral("WEB"));

    CTitleMenu scheduler(&menu);
    scheduler.AppendMenu(CTitleMenu::MF_STRING, 10233,
                         LoadResourceString(thePrefs.GetBool(EPref::EnableScheduler) ? STRING_SCHEDULER_OFF
                                                                                     : STRING_SCHEDULER_ON));
    menu.AppendSubMenu(&scheduler, LoadResourceString(STRING_SCHEDULER), QStringLiteral("SCHEDULER"));
    if (!toolsOnly)
    {
        menu.AppendMenu(CTitleMenu::MF_SEPARATOR);
        menu.AppendMenu(CTitleMenu::MF_STRING, 10219, LoadResourceString(STRING_EXIT), QStringLiteral("EXIT"));
    }
    RunCommand(menu.TrackPopupMenu(globalPosition));
}

void CMainDialogWindow::RunCommand(int command)
{
    switch (command)
    {
    case 0:
        return;
    case SC_ABOUT:
    {
        CCreditsDlg box(this);
        box.exec();
        break;
    }
    case SC_VERSION_CHECK:
        dialog.StartVersionCheck(true);
        break;
    case SC_MINIMIZE_TO_TRAY:
        MinimizeToTray();
        break;
    case MP_HM_IPFILTER:
        if (theApp.ipfilter)
        {
            CIPFilterDlg filters(*theApp.ipfilter,
                                 [this]
                                 {
                                     if (auto* servers = qobject_cast<CServerWnd*>(GetChildWindow(SERVER_WND)))
                                         servers->GetServerList().RemoveFilteredServers();
                                 },
                                 this);
            filters.exec();
        }
        break;
    default:
        dialog.OnCommand(command);
        break;
    }
    // The rates and panes follow a change of the window's state at once.
    if (command == SC_MINIMIZE_TO_TRAY)
        dialog.RefreshTransferRates(true);
}
