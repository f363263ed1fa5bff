/*
 * Carries out the requests of the web interface on the services of the application object.
 * OnWebAction takes the requests that fit one record and branches on its code; the meaning of the
 * record's argument, server and text depends on that code. Requests with parameters of their own,
 * such as links, renames and friends, have separate methods. Where a service is tested and found
 * absent, the request is dropped without a message.
 */
#include "app/AppWebHost.h"

#include "app/AppDownloadList.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/crypto/HashCoding.h"
#include "core/fs/FileNames.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "files/known/KnownFilesStore.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "peers/friends/FriendRegistry.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"
#include "platform/SystemPower.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchResults.h"
#include "web/server/WebServer.h"
#include "web/server/WebTransfer.h"
#include "web/server/WebStrings.h"

namespace
{
constexpr uint32_t STRING_FAILED = 221;
constexpr uint32_t STRING_REBOOT_SYSTEM = 1385;
} // namespace

void CAppWebHost::OnWebAction(const SWebAction& action)
{
    Kademlia::CKadEngine& kad = app.kademlia->GetEngine();
    switch (action.code)
    {
    case EWebAction::ShutdownComputer:
    {
        // An admin session asked (the web interface checks that); the setting must allow it too. The power-off
        // goes through the session manager with the user's own rights.
        const QString what = LoadResourceString(STRING_REBOOT_SYSTEM);
        if (!thePrefs.GetBool(EPref::WebAllowAdminHiLevelFunc))
        {
            WriteLogFlags(LogFlagStatusBar, what + u' ' + LoadResourceString(STRING_WEB_ACCESS_DENIED));
            return;
        }
        // 1 asks for a shutdown and 2 for a reboot; another number is dropped without a log line.
        if (action.argument != 1 && action.argument != 2)
            return;
        // Logged before the request, since there may be no time to write once the system goes
        // down.
        WriteLog("%s (%s) - %s", what, action.argument == 2 ? "reboot" : "shutdown", action.text);
        // A refusal by the system comes back as false and is reported on the status bar, so the
        // user learns why the computer is still on.
        if (!RequestSystemShutdown(action.argument == 2))
            WriteLogFlags(LogFlagStatusBar, what + u' ' + LoadResourceString(STRING_FAILED));
        return;
    }
    case EWebAction::StopConnecting:
        if (app.serverconnect)
            app.serverconnect->StopConnectionTry();
        return;
    case EWebAction::ConnectToServer:
        if (!app.serverconnect)
            return;
        // A request that names no server means that whichever server can be reached will do.
        if (action.server)
            app.serverconnect->ConnectToServer(action.server);
        else
            app.serverconnect->ConnectToAnyServer();
        return;
    // The argument selects the network by exclusion: 1 leaves Kad alone and ends the server
    // connection, 2 leaves the server alone and stops Kad, and another value, such as 0, does
    // both.
    case EWebAction::Disconnect:
        if (action.argument != 2 && app.serverconnect)
            app.serverconnect->Disconnect();
        if (action.argument != 1)
            kad.Stop();
        return;
    case EWebAction::RemoveServer:
        if (app.serverlist && action.server)
            app.serverlist->RemoveServer(action.server);
        return;
    case EWebAction::ReloadSharedFiles:
        if (app.sharedfiles)
            app.sharedfiles->Reload();
        return;
    case EWebAction::AddToStatic:
    case EWebAction::RemoveFromStatic:
        if (app.serverlist && action.server)
        {
            if (action.code == EWebAction::AddToStatic)
                app.serverlist->AddToStaticList(action.server);
            else
                app.serverlist->RemoveFromStaticList(action.server);
        }
        return;
    case EWebAction::UpdateServerMetFromUrl:
        if (app.serverlist)
            app.serverlist->UpdateServerMetFromURL(action.text);
        return;
    case EWebAction::DeleteAllSearches:
    {
        // Closing every search ends its lookups too: a running keyword lookup would refuse the next search for
        // its keyword.
        std::vector<uint32_t> keywordLookups;
        // The numbers are collected first and the lookups stopped afterwards, so the map is not
        // changed while it is being walked. Lookups of other types, which do not come from a
        // keyword search, keep running.
        for (const auto& [target, lookup] : kad.GetSearchManager().GetSearches())
            if (lookup->GetSearchType() == Kademlia::CSearch::KEYWORD)
                keywordLookups.push_back(lookup->GetSearchID());
        for (const uint32_t id : keywordLookups)
            kad.GetSearchManager().StopSearch(id, false);
        // The current server search is cancelled before the results are removed.
        if (app.ed2kSearch)
            app.ed2kSearch->CancelSearch(app.ed2kSearch->GetCurrentSearchID());
        if (app.searchlist)
            app.searchlist->RemoveAllSearches();
        return;
    }
    case EWebAction::KadBootstrap:
    {
        // The text has the form "host:port" and is split at the first colon, with blanks around
        // both parts removed: "myhost : 4672" gives "myhost" and 4672. A text without a colon is
        // dropped before Kad is touched.
        const qsizetype colon = action.text.indexOf(u':');
        if (colon < 0)
            return;
        const uint16_t port = uint16_t(action.text.mid(colon + 1).trimmed().toUInt());
        // Bootstrapping needs a running engine, so a stopped one is started first; a running one
        // keeps its state.
        if (!kad.IsRunning())
            kad.StartNew();
        kad.BootstrapFromHost(action.text.left(colon).trimmed(), port);
        return;
    }
    case EWebAction::KadStart:
        if (!kad.IsRunning())
            kad.StartNew();
        return;
    case EWebAction::KadStop:
        kad.Stop();
        return;
    case EWebAction::KadRecheckFirewall:
        kad.RecheckFirewalled();
        return;
    case EWebAction::UpdateStatistics:
        // The page shows the tree's texts: rewritten first, even while the statistics window is hidden.
        CPreferenceStore::View().RefreshTreeTexts(action.argument != 0);
        return;
    // These codes are named instead of being left to a default, so that a compiler can warn when a
    // new code is added to the enumeration and not handled here.
    case EWebAction::UpdateMyInfo:
    case EWebAction::UpdateCategoryTabs:
    case EWebAction::UpdateSharedFile:
    case EWebAction::UpdateServer:
        // Refreshes of windows the headless program does not have.
        return;
    }
}

// A text of 32 characters that does not begin with "ed2k" is taken as the hexadecimal form of a
// 16-byte hash. If it fails to decode, or there is no server search, the answer is false; it is
// not tried as a link afterwards. Other texts go to the application's link handling, which also
// supplies the result.
bool CAppWebHost::OnWebEd2kLink(const QString& link, uint32_t category)
{
    // A bare file hash downloads the search result with that hash.
    if (link.size() == 32 && !link.startsWith(QStringLiteral("ed2k"), Qt::CaseInsensitive))
    {
        uint8_t hash[16] = {};
        return app.ed2kSearch && DecodeHashFromHex(link, hash) &&
               app.ed2kSearch->DownloadResult(hash, 2, category & 0xFF);
    }
    return app.AddLinksFromText(link, category);
}

void CAppWebHost::OnWebClose()
{
    // Closing goes through the dialog, as the one place that handles the end of the program here.
    if (app.ovrixdlg)
        app.ovrixdlg->OnClose();
}

void CAppWebHost::OnWebClearCompleted(int category)
{
    if (!app.downloadList)
        return;
    // Without a window the list shows category 0's view.
    const int shown = category == -2 ? 0 : category;
    // The list picks the finished downloads and the function decides which of them go: -1 accepts
    // each of them, 0 and above asks the file whether that category shows it, and the remaining
    // negative numbers are view filters. So -2 is judged as category 0, while -3 reaches
    // IsInTransferCategory.
    app.downloadList->RemoveFinished(
        [shown](CPartFile& file)
        {
            if (shown == -1)
                return true;
            return shown >= 0 ? file.IsVisibleInCategory(uint32_t(shown)) : IsInTransferCategory(file, shown);
        });
}

void CAppWebHost::OnWebClearCompletedFile(const QByteArray& fileHash)
{
    // The length is checked because the copy below writes as many bytes as it is given.
    if (!app.downloadList || !app.knownfiles || fileHash.size() != 16)
        return;
    FileHash hash{};
    std::copy(fileHash.begin(), fileHash.end(), hash.begin());
    const CKnownFile* known = app.knownfiles->FindByHash(hash);
    // Compares addresses, not hashes, so at most the one object found in the known files is
    // removed. If the lookup finds nothing, no file matches and the list stays as it is.
    app.downloadList->RemoveFinished([known](CPartFile& file) { return &file == known; });
}

void CAppWebHost::OnWebFileRename(CPartFile& file, const QString& name)
{
    // The typed name is cleaned before use. If nothing remains, the file keeps its old name, and
    // the warning quotes the name as typed.
    const QString cleaned = CleanTypedFileName(name);
    if (cleaned.isEmpty())
    {
        WriteLogWarning(FormatPrintf(LoadResourceString(STRING_WEB_RENAME_REFUSED), name, file.GetFileName()));
        return;
    }
    // The name is set before the save, so that the stored data already carries it; the row is
    // refreshed last.
    file.SetFileNameAndKeywords(cleaned);
    file.SavePartMet();
    file.RefreshListRow(true);
}

// The sign is tested before the cast, because -1 would turn into 4294967295 as an unsigned
// category.
void CAppWebHost::OnWebDownloadQueueUpdate(int category, int priority)
{
    // A view filter (a negative number) names no category of downloads.
    if (app.downloadqueue && category >= 0)
        app.downloadqueue->SetCategoryPriority(uint32_t(category), uint8_t(priority));
}

void CAppWebHost::OnWebAddFriend(CUpDownClient& client)
{
    if (app.friendlist)
        app.friendlist->AddFriendFromClient(client);
}

void CAppWebHost::OnWebRemoveFriend(CFriend& entry)
{
    if (app.friendlist)
        app.friendlist->RemoveFriend(&entry);
}
