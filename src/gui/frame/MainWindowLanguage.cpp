#include "gui/frame/MainDialogWindow.h"

#include "app/OvrixDlg.h"
#include "gui/chat/ChatSelector.h"
#include "gui/chat/ChatWnd.h"
#include "gui/dialogs/PartFileConvertDlg.h"
#include "gui/irc/IrcWnd.h"
#include "gui/kad/KademliaWnd.h"
#include "gui/prefs/PreferencesDlg.h"
#include "gui/search/SearchDlg.h"
#include "gui/server/ServerWnd.h"
#include "gui/shared/SharedFilesWnd.h"
#include "gui/statistics/StatisticsDlg.h"
#include "gui/toolbar/VrixToolbarCtrl.h"
#include "gui/transfer/TransferWnd.h"

#include <QApplication>

namespace
{
template <typename Window> Window* ChildAs(const CMainDialogWindow& main, int id)
{
    return dynamic_cast<Window*>(main.GetChildWindow(id));
}
} // namespace

void CMainDialogWindow::ApplyMessageFont(const QFont& font)
{
    if (auto* chat = ChildAs<CChatWnd>(*this, CHAT_WND))
        chat->GetChatSelector().ApplyFontAll(font);
    if (auto* irc = ChildAs<CIrcWnd>(*this, IRC_WND))
        irc->ApplyFont(font);
}

void CMainDialogWindow::Localize()
{
    toolbar->Localize();
    if (miniWindow)
        miniWindow->Localize();
}

void CMainDialogWindow::ApplyLanguage()
{
    preferences->Localize();
    if (auto* statistics = ChildAs<CStatisticsDlg>(*this, STATISTICS_WND))
    {
        statistics->BuildTree();
        statistics->RefreshCaptions();
        statistics->RefreshTreeTexts(true);
    }
    if (auto* servers = ChildAs<CServerWnd>(*this, SERVER_WND))
    {
        servers->Localize();
        servers->UpdateMyInfo();
    }
    if (auto* transfer = ChildAs<CTransferWnd>(*this, TRANSFER_WND))
    {
        transfer->Localize();
        transfer->UpdateCatTabTitles(true);
    }
    if (auto* search = ChildAs<CSearchDlg>(*this, SEARCH_WND))
        search->Localize();
    if (auto* shared = ChildAs<CSharedFilesWnd>(*this, SHARED_FILES_WND))
        shared->Localize();
    if (auto* chat = ChildAs<CChatWnd>(*this, CHAT_WND))
        chat->ApplyLanguage();
    dialog.Localize();
    if (auto* irc = ChildAs<CIrcWnd>(*this, IRC_WND))
        irc->ApplyLanguage();
    if (auto* kad = ChildAs<CKademliaWnd>(*this, KAD_WND))
        kad->ApplyLanguage();
    // The import window is the importer's own and only open while it is shown.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* import = dynamic_cast<CPartFileConvertDlg*>(window))
            import->Localize();
}
