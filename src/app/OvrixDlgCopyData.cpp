/*
 * Carries out requests that arrive as records of a kind and a text: a link to add, a collection to
 * show or a command word. OnCopyData sorts them by kind, holding them back until startup has
 * finished and dropping them once closing has begun. ProcessCommand drives the networks, the rate
 * limits and the status file, while HandleLinkText parses a link and passes it to the download
 * queue, the server list or the Kad window. A request whose service does not exist does not fail:
 * it is skipped or logged.
 */
#include "app/OvrixDlg.h"

#include "app/CommandLine.h"
#include "app/OvrixApp.h"
#include "core/fs/AtomicFile.h"
#include "core/ipfilter/IPFilter.h"
#include "core/registry/KadWindow.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/UrlCoding.h"
#include "core/text/Utf8Conversion.h"
#include "files/links/ED2KLink.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "files/links/CollectionViewer.h"
#include "files/links/FileCollection.h"
#include "files/queue/DownloadQueue.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "kademlia/node/KadNode.h"
#include "platform/CodePage.h"
#include "servers/connection/ServerConnect.h"

#include <QDir>
#include <QFileInfo>

namespace
{
constexpr uint32_t STRING_DISCONNECTED = 211;
constexpr uint32_t STRING_CONNECTED = 214;
constexpr uint32_t STRING_COULD_NOT_ADD_LINK = 215;
constexpr uint32_t STRING_CONNECTING = 220;
constexpr uint32_t STRING_UP_DOWN_RATES = 753;
const QString STATUS_FILE = QStringLiteral("status.log");
const QString LIMITS_COMMAND = QStringLiteral("limits=");
// "limits=" has 7 characters, so a command needs at least 9 to be parsed. "limits=5" has 8 and
// gets nothing but its log line.
constexpr qsizetype MIN_LIMITS_VALUE = 2;
constexpr uint32_t STRING_NODES_LIST_QUESTION = 1561;
constexpr uint32_t IDS_LIMITS_REFUSED = 61811;
constexpr uint32_t IDS_NODES_LIST_UNUSED = 61812;
} // namespace

bool CovrixDlg::OnCopyData(const SCopyData& record)
{
    // During closing the record is dropped but still answered as handled.
    if (closing)
        return true;
    if (!startupFinished)
    {
        // Records are kept in the order of arrival. The caller gets true at once, although nothing
        // has been carried out yet.
        heldCopyData.push_back(record);
        return true;
    }
    switch (record.kind)
    {
    case COPYDATA_LINK:
        // A link raises the window only if the preference asks for it; a collection always does.
        if (thePrefs.GetBool(EPref::BringToFront))
            window->BringToFront();
        HandleLinkText(record.text);
        break;
    case COPYDATA_COLLECTION:
    {
        window->BringToFront();
        // The viewer opens on a collection that loads; the loader reports its own errors.
        CFileCollection collection;
        if (collection.LoadFromDisk(record.text, QFileInfo(record.text).fileName()))
        {
            // The plain base object stands in when no viewer has been set. The collection is a
            // local, so a viewer may use the reference only during this call and must copy
            // whatever it wants to keep.
            static ICollectionViewer logOnly;
            (collectionViewer ? *collectionViewer : logOnly).ShowCollection(collection);
        }
        break;
    }
    case COPYDATA_COMMAND:
        ProcessCommand(record.text);
        break;
    default:
        break;
    }
    return true;
}

void CovrixDlg::ProcessCommand(const QString& text)
{
    // Lower-casing the whole text makes the comparisons below independent of case. The log line
    // and the limits parser see the lowered text too.
    const QString command = text.toLower();
    WriteLogFlags(LogFlagStatusBar, FormatPrintf("CLI: %s", command));
    if (command == QStringLiteral("connect"))
        ConnectNetworks();
    else if (command == QStringLiteral("disconnect"))
        DisconnectNetworks();
    else if (command == QStringLiteral("resume"))
    {
        // Without a download queue the command ends with its log line.
        if (theApp.downloadqueue)
            theApp.downloadqueue->ResumeFromCommand();
    }
    else if (command == QStringLiteral("exit"))
    {
        // After the answer to the start that asked: the closing routine may take a while.
        QMetaObject::invokeMethod(this, &CovrixDlg::OnClose, Qt::QueuedConnection);
    }
    else if (command == QStringLiteral("restore"))
        window->RestoreWindow();
    else if (command == QStringLiteral("reloadipf"))
    {
        if (theApp.ipfilter)
            theApp.ipfilter->ReloadFromDefaultFile(true);
    }
    else if (command.startsWith(LIMITS_COMMAND) && command.size() >= LIMITS_COMMAND.size() + MIN_LIMITS_VALUE)
    {
        // Only the part behind "limits=" goes to the parser.
        const SLimits limits = ParseLimits(command.mid(LIMITS_COMMAND.size()));
        if (!limits.valid)
            WriteLogWarning(FormatPrintf(LoadResourceString(IDS_LIMITS_REFUSED), command));
        else if (limits.download)
        {
            // The two limits are independent: one that the command does not name keeps its present
            // value. A value that is set is also marked as a user setting.
            CPreferenceStore::SetMaxDownload(*limits.download);
            theApp.KeepUserSetting(EPref::MaxDownload);
        }
        // The chain above may have ended in the refusal, so validity is tested again; a refused
        // command changes neither limit.
        if (limits.valid && limits.upload)
        {
            CPreferenceStore::SetMaxUpload(*limits.upload);
            theApp.KeepUserSetting(EPref::MaxUpload);
        }
    }
    else if (command == QStringLiteral("status"))
        WriteStatusFile();
    // "help", "/?" and anything else: the log line is all.
}

// Takes links from other programs' records and from clicks on a notifier. The parsed link answers
// for one kind at a time, and the first kind that matches decides which service gets it.
void CovrixDlg::HandleLinkText(const QString& text)
{
    QString decoded = text;
    decoded.replace(QStringLiteral("%7c"), QStringLiteral("|"));
    // The escapes go first, because UTF-8 bytes may themselves be escaped and can be joined into
    // characters only after that.
    decoded = DecodeUtf8InWideString(DecodeUrlEscapes(decoded));
    try
    {
        // The pointers fetched below point into this object and must not outlive the try block.
        const std::unique_ptr<CED2KLink> link = CED2KLink::ParseLink(decoded);
        if (CED2KFileLink* fileLink = link->GetFileLink(); fileLink && theApp.downloadqueue)
            theApp.downloadqueue->AddFromFileLink(*fileLink, 0);
        else if (CED2KServerListLink* listLink = link->GetServerListLink(); listLink && theApp.serverlist)
        {
            // A list link without an address is ignored without a message.
            if (!listLink->GetAddress().isEmpty())
                theApp.serverlist->UpdateServerMetFromURL(listLink->GetAddress());
        }
        else if (const CED2KServerLink* serverLink = link->GetServerLink(); serverLink && theApp.serverlist)
            AddServerFromLink(*serverLink);
        else if (const CED2KNodesListLink* nodesLink = link->GetNodesListLink())
        {
            if (!nodesLink->GetAddress().isEmpty())
                OfferNodesList(nodesLink->GetAddress());
        }
    }
    catch (const QString& error)
    {
        // A thrown text is the reason for the failure and is appended to the general message.
        WriteLogWarningFlags(LogFlagStatusBar,
                             LoadResourceString(STRING_COULD_NOT_ADD_LINK) + QStringLiteral(" - ") + error);
    }
    catch (...)
    {
        // Other exceptions carry no text that could be shown. They are caught here so that a bad
        // link cannot disturb the caller.
        WriteLogWarningFlags(LogFlagStatusBar, LoadResourceString(STRING_COULD_NOT_ADD_LINK));
    }
}

void CovrixDlg::AddServerFromLink(const CED2KServerLink& link)
{
    // The server window's Add: the link's own name ("Server <address>:<port>") renames no listed server.
    theApp.serverlist->AddServerByUser(link.GetPort(), link.GetAddress(), link.GetDefaultName());
}

void CovrixDlg::OfferNodesList(const QString& address)
{
    // Without a Kad window nothing could load the list, so the address is logged and no question
    // is asked.
    if (!kadWindow)
    {
        WriteLog(FormatPrintf(LoadResourceString(IDS_NODES_LIST_UNUSED), address));
        return;
    }
    // The question names the address, and the download starts only after a yes.
    if (window->AskYesNo(FormatPrintf(LoadResourceString(STRING_NODES_LIST_QUESTION), address)))
        kadWindow->DownloadNodesFile(address);
}

// Builds the text with bare line feeds: the connection word, the rates, then one row for each file
// in the download list.
void CovrixDlg::WriteStatusFile() const
{
    const CServerConnect* server = theApp.serverconnect.get();
    // Only the server connection decides this word; Kad has no part in it. A missing service
    // counts as disconnected.
    QString text = LoadResourceString(server && server->IsConnected()    ? STRING_CONNECTED
                                      : server && server->IsConnecting() ? STRING_CONNECTING
                                                                         : STRING_DISCONNECTED);
    text += QLatin1Char('\n');
    // Rates are divided by 1024, so 2048 is passed on as 2.0.
    text += FormatPrintf(LoadResourceString(STRING_UP_DOWN_RATES), theApp.GetUploadRate() / 1024.0,
                         theApp.GetDownloadRate() / 1024.0);
    // The rows of the download list: finished downloads stay until they are cleared.
    std::vector<CPartFile*> files;
    DownloadListView().GetAllFiles(files);
    // A row holds name, percentage, transferring sources out of all sources, and status, as in
    // "film.avi [42.5%] 3/10 - " followed by the status text.
    for (const CPartFile* file : files)
        text += FormatPrintf("\n%s\t [%.1f%%] %i/%i - %s", file->GetFileName(), double(file->GetPercentCompleted()),
                             int(file->GetTransferringSrcCount()), int(file->GetSourceCount()), file->GetStatusText());
    // Each row starts with a line feed and does not end in one, so the last line is closed here.
    text += QLatin1Char('\n');
    // Written as text files were where this file comes from: every line ends in a carriage return and line feed.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // A status file that cannot be written is skipped: nobody waits for it.
    WriteFileAtomically(QDir(CPreferenceStore::GetFolderPath(OV_CONFIGBASEDIR)).filePath(STATUS_FILE),
                        CCodePage::FromWide(text));
}
