/*
 * Keeps the known servers in one ordered list that owns the records, and carries that list between
 * memory, server.met, the static text file and downloaded lists. Init must run first: it fills the
 * list and switches on the saves done by Process and the destructor. New servers from files, users
 * and the network pass through AddServerToList and AddServer, which filter them and turn away
 * duplicates. Changes to the list are reported to the attached view, and removals also to the
 * download queue. Look-ups and rotations hand out raw pointers that stay valid until the server is
 * removed.
 */
#include "servers/catalog/ServerCatalog.h"

#include "core/registry/ServiceRegistry.h"
#include "core/fs/AtomicFile.h"
#include "core/io/FileException.h"
#include "core/io/SafeBufferedFile.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/io/TextListFile.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/net/HttpDownloadDlg.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "core/text/Localisation.h"
#include "files/queue/DownloadQueue.h"
#include "peers/speed/LastCommonRouteFinder.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <unistd.h>

namespace
{
// Keys for LoadResourceString. Several of the texts go through FormatPrintf, so the arguments at
// the place of use have to fit the placeholders of the text behind the number.
constexpr uint32_t STRING_UPDATING_SERVER_LIST = 128;
constexpr uint32_t STRING_NO_SERVER_LIST_ADDRESS = 186;
constexpr uint32_t STRING_INVALID_MET_VERSION = 187;
constexpr uint32_t STRING_SERVERS_FOUND = 188;
constexpr uint32_t STRING_SERVERS_ADDED = 189;
constexpr uint32_t STRING_MET_CORRUPT = 190;
constexpr uint32_t STRING_MET_READ_ERROR = 191;
constexpr uint32_t STRING_MET_SAVE_FAILED = 192;
constexpr uint32_t STRING_INVALID_URL = 286;
constexpr uint32_t STRING_LIST_DOWNLOAD_FAILED = 287;
constexpr uint32_t STRING_DOWNLOADING_SERVER_MET = 1454;
constexpr uint32_t STRING_STATIC_OPEN_FAILED = 524;
constexpr uint32_t STRING_MET_LOAD_FAILED = 682;
constexpr uint32_t STRING_ADDED_TO_STATIC_LIST = 522;
constexpr uint32_t STRING_SERVER_ADDED = 545;
constexpr uint32_t STRING_SERVER_NOT_ADDED = 284;
constexpr uint32_t STRING_STATIC_HELD_IN_MEMORY = 67001;

// A server known by name has no address to test until it is resolved.
bool IsNamedOnly(const CServer& server)
{
    return server.HasDynIP();
}

// One priority of staticservers.dat: a digit 0 to 2; anything else is normal-high as the file format defines.
uint32_t StaticPriority(QChar digit)
{
    // digitValue gives -1 for a character that is no digit, so '1' yields 1 while '7' and 'x' both
    // end as SRV_PR_HIGH.
    const int value = digit.digitValue();
    return value >= 0 && value <= 2 ? uint32_t(value) : SRV_PR_HIGH;
}

// Writes the tag block of one server.met record: a 32-bit count followed by that many tags. Empty
// texts and zero numbers are left out, so the count is known only at the end and is filled in
// afterwards.
void WriteServerTags(CSafeMemFile& out, const CServer& server)
{
    const uint64_t countAt = out.GetPosition();
    // Placeholder for the count. It takes the same four bytes as the final value, so overwriting
    // it later shifts nothing.
    out.WriteUInt32(0);
    uint32_t count = 0;
    // The three helpers keep the count in step with the tags written. A tag written without going
    // through them would make a reader stop too early and take the remainder for the next record.
    auto text = [&](uint8_t id, const QString& value)
    {
        if (value.isEmpty())
            return;
        CTag::CTagString(id, value).WriteTagToFile(out, StrEncodingOptionalUtf8);
        ++count;
    };
    auto number = [&](uint8_t id, uint32_t value)
    {
        if (value == 0)
            return;
        CTag::CTagIntById(id, value).WriteTagToFile(out);
        ++count;
    };
    auto named = [&](const char* name, uint32_t value)
    {
        if (value == 0)
            return;
        CTag::CTagIntByName(name, value).WriteTagToFile(out);
        ++count;
    };
    text(ST_SERVERNAME, server.GetListName());
    text(ST_DYNIP, server.GetDynIP());
    text(ST_DESCRIPTION, server.GetDescription());
    number(ST_FAIL, server.GetFailedCount());
    number(ST_PREFERENCE, server.GetPreference());
    // The user and file counts are stored under a text name instead of a numeric id, hence the
    // separate helper.
    named("users", server.GetUsers());
    named("files", server.GetFiles());
    number(ST_PING, server.GetPing());
    number(ST_LASTPING, server.GetLastPingedTime());
    number(ST_MAXUSERS, server.GetMaxUsers());
    number(ST_SOFTFILES, server.GetSoftFiles());
    number(ST_HARDFILES, server.GetHardFiles());
    text(ST_VERSION, server.GetVersion());
    number(ST_UDPFLAGS, server.GetUDPFlags());
    number(ST_LOWIDUSERS, server.GetLowIDUsers());
    number(ST_UDPKEY, server.GetServerKeyUDP(true));
    number(ST_UDPKEYIP, server.GetServerKeyUDPIP());
    number(ST_TCPPORTOBFUSCATION, server.GetObfuscationPortTCP());
    number(ST_UDPPORTOBFUSCATION, server.GetObfuscationPortUDP());

    const uint64_t end = out.GetPosition();
    // Go back to fill in the count, then return to the end. Without the second seek the next
    // server would be written over the tags just stored.
    out.Seek(int64_t(countAt), CFileDataIO::begin);
    out.WriteUInt32(count);
    out.Seek(int64_t(end), CFileDataIO::begin);
}

// Appends the system's reason for an error code, or returns the text unchanged when there is no
// reason to show.
QString WithSystemError(const QString& text, int code)
{
    const QString reason = GetSystemErrorText(code);
    return reason.isEmpty() ? text : text + QStringLiteral(" - ") + reason;
}
} // namespace

// The save clock starts at construction, so the first periodic save waits for a full interval.
CServerCatalog::CServerCatalog(QString configFolder) : lastSaveTick(GetTickCount()), folder(std::move(configFolder)) {}

CServerCatalog::~CServerCatalog()
{
    // Without Init the catalog holds nothing from disk, and saving it would replace the stored
    // list with that state.
    if (initialised)
        SaveServermetToFile();
}

// A null view selects the built-in headless one, so the other methods can call the view without
// testing it. The catalog does not take ownership: a view has to be replaced here before it is
// destroyed.
void CServerCatalog::SetView(IServerListView* listView)
{
    view = listView ? listView : &headlessView;
}

QString CServerCatalog::PathOf(const char* name) const
{
    return QDir(folder).filePath(QString::fromLatin1(name));
}

// Compares pointers without dereferencing the argument, so it may be asked about a server that has
// already been destroyed. Gives -1 when the server is not listed.
int CServerCatalog::IndexOf(const CServer* server) const
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == server)
            return int(i);
    return -1;
}

// ---- Files

bool CServerCatalog::Init()
{
    // The order of the steps matters. Loading server.met can replace the whole list, so it comes
    // before the downloaded list is merged. The static file is read last, so that its name,
    // priority and static mark win over what the other two said. The route finder then gets the
    // addresses of the finished list.
    initialised = true;
    const bool autoUpdate = thePrefs.GetBool(EPref::Serverlist);
    if (autoUpdate)
        AutoUpdate();
    bool loaded = AddServerMetToList(PathOf(SERVER_MET), false);
    if (autoUpdate)
    {
        const QString downloaded = PathOf(SERVER_MET_DOWNLOAD);
        // Either source is enough for success: a downloaded list can make up for a missing
        // server.met, and a failed merge does not undo a good load.
        if (QFile::exists(downloaded) && AddServerMetToList(downloaded, true))
            loaded = true;
    }
    AddServersFromTextFile(PathOf(STATIC_SERVERS));
    GiveServersForTraceRoute();
    return loaded;
}

// Reads a binary server list. With merge false a complete file replaces the catalog; with merge
// true its servers are added to it. False means that the file could not be opened or its header
// could not be used. A file damaged after the header still gives true, and the records read up to
// that point are used.
bool CServerCatalog::AddServerMetToList(const QString& path, bool merge)
{
    CSafeBufferedFile file;
    if (!file.Open(path, "rb"))
    {
        // Failing to open a list that was to be merged is not logged here; only the main list
        // reports it.
        if (!merge)
            WriteLogError(WithSystemError(LoadResourceString(STRING_MET_LOAD_FAILED), errno));
        return false;
    }

    // The whole file is read before the list changes: a file that proves not to be a server list (missing,
    // another version, cut off in its header) leaves the catalog as it was, so the next save cannot write an
    // empty or partial list over a good one.
    std::vector<std::unique_ptr<CServer>> entries;
    uint32_t count = 0;
    bool complete = false;
    try
    {
        // The header is five bytes: one for the version and four for the number of records. Both
        // known versions are read in the same way.
        serverMetVersion = file.ReadUInt8();
        if (serverMetVersion != MET_HEADER && serverMetVersion != MET_HEADER_OLD)
        {
            WriteLogError(FormatPrintf(LoadResourceString(STRING_INVALID_MET_VERSION), unsigned(serverMetVersion)));
            return false;
        }
        count = file.ReadUInt32();
    }
    catch (const CFileException& error)
    {
        if (error.GetCause() == CFileException::endOfFile)
            WriteLogError(LoadResourceString(STRING_MET_CORRUPT));
        else
            WriteLogError(
                FormatPrintf(LoadResourceString(STRING_MET_READ_ERROR), GetSystemErrorText(error.GetOsError())));
        return false;
    }

    try
    {
        // The count is not trusted for a reservation: a file may claim more entries than it holds.
        for (uint32_t i = 0; i < count; ++i)
        {
            // Each record starts with ten fixed bytes: address, port and tag count. The tags
            // follow directly, and as the records carry no length, all tags must be consumed to
            // reach the next one.
            ServerMet_Struct fixed;
            fixed.ip = file.ReadUInt32();
            fixed.port = file.ReadUInt16();
            fixed.tagCount = file.ReadUInt32();
            auto server = std::make_unique<CServer>(fixed);
            for (uint32_t t = 0; t < fixed.tagCount; ++t)
                server->AddTagFromFile(file);
            // A record joins the entries after its last tag. If the file claims 100 servers and
            // ends inside the 41st, 40 are kept and the unfinished one is discarded.
            entries.push_back(std::move(server));
        }
        // Reached only when all the records the header announced were read. A damaged file leaves
        // this false, which keeps the current list from being cleared below.
        complete = true;
    }
    catch (const CFileException& error)
    {
        if (error.GetCause() == CFileException::endOfFile)
            WriteLogError(LoadResourceString(STRING_MET_CORRUPT));
        else
            WriteLogError(
                FormatPrintf(LoadResourceString(STRING_MET_READ_ERROR), GetSystemErrorText(error.GetOsError())));
    }

    // A complete list replaces the catalog; what a damaged one held before the damage joins it, so that nothing
    // listed before is lost.
    if (!merge && complete)
        RemoveAllServers();
    uint32_t added = 0;
    for (std::unique_ptr<CServer>& server : entries)
    {
        // Priorities in a merged list are somebody else's choice and are reset. Those in
        // server.met are kept.
        if (merge)
            server->SetPreference(SRV_PR_NORMAL);
        if (server->GetListName().isEmpty())
            server->SetListName(server->GetAddress());
        if (AddServerToList(server, true))
        {
            ++added;
            continue;
        }
        // A refused server is still owned here, so its data can update the listed one. The look-up
        // may find nothing, as the refusal can also come from the address check or the IP filter,
        // or from a match by IP under another address.
        if (CServer* known = FindServerByAddress(server->GetAddress(), server->GetPort()))
        {
            known->SetListName(server->GetListName());
            known->SetDescription(server->GetDescription());
            view->RefreshServer(*known);
        }
    }
    // What was read, not what the header declares: a damaged file may claim billions.
    const auto read = uint32_t(entries.size());
    if (!merge)
        WriteLog(FormatPrintf(LoadResourceString(STRING_SERVERS_FOUND), read));
    else
        WriteLog(FormatPrintf(LoadResourceString(STRING_SERVERS_ADDED), added, read - added));
    return true;
}

// Reads one server per line, as address, port, optional priority and name. The address ends at the
// first colon, or at the first comma if there is no colon. For example "host:4661,1,Main" gives
// address host, port 4661, priority 1 and name Main.
void CServerCatalog::AddServersFromTextFile(const QString& path)
{
    for (const QString& line : CTextListFile::Read(path))
    {
        if (line.size() < 5 || line[0] == u'#' || line[0] == u'/')
            continue;
        qsizetype separator = line.indexOf(u':');
        if (separator < 0)
            separator = line.indexOf(u',');
        if (separator < 0)
            continue;
        const QString address = line.left(separator);
        QString rest = line.mid(separator + 1);
        const qsizetype portEnd = rest.indexOf(u',');
        if (portEnd < 0)
            continue;
        const uint16_t port = uint16_t(rest.left(portEnd).toUInt());
        rest = rest.mid(portEnd + 1);

        uint32_t priority = SRV_PR_HIGH;
        QString name = rest;
        // One character followed by a comma is taken as the priority field, whatever the character
        // is. "host:4661,Main" has no such field, so the whole rest becomes the name and the
        // priority stays high; a name like "A,B" would lose its first two characters.
        if (rest.size() >= 2 && rest[1] == u',')
        {
            priority = StaticPriority(rest[0]);
            name = rest.mid(2);
        }
        name.remove(u'\r');
        name.remove(u'\n');

        auto server = std::make_unique<CServer>(port, address);
        server->SetListName(name);
        server->SetIsStaticMember(true);
        server->SetPreference(priority);
        if (AddServerToList(server, false))
            continue;
        // The server is already listed, for instance from server.met. The text file takes
        // precedence, and the static mark has to come from here because server.met does not store
        // it.
        if (CServer* known = FindServerByAddress(server->GetAddress(), server->GetPort()))
        {
            known->SetListName(name);
            known->SetIsStaticMember(true);
            known->SetPreference(priority);
            view->RefreshServer(*known);
        }
    }
}

bool CServerCatalog::SaveServermetToFile()
{
    if (thePrefs.GetLogFileSaving())
        WriteDebugLog("Saving servers list file \"%s\"", SERVER_MET);
    // Set before the write is attempted, so a failing save is tried again after the next interval
    // and not at every call of Process.
    lastSaveTick = GetTickCount();

    CSafeMemFile out(16384);
    // The layout has to match what AddServerMetToList reads: version byte, record count, then
    // address, port and tags for each server.
    out.WriteUInt8(MET_HEADER);
    out.WriteUInt32(uint32_t(list.size()));
    for (const std::unique_ptr<CServer>& server : list)
    {
        // A server known by host name is found again by its name: the address it resolved to may change.
        out.WriteUInt32(server->HasDynIP() ? 0 : server->GetIP());
        out.WriteUInt16(server->GetPort());
        WriteServerTags(out, *server);
    }

    // The list before this save stays as server_met.old; a hard link keeps it without copying, and the new list
    // replaces server.met in one rename, so neither is ever half written.
    const QString target = PathOf(SERVER_MET);
    const QString old = PathOf(SERVER_MET_OLD);
    if (QFile::exists(target))
    {
        // link refuses to overwrite an existing name, so the previous backup must go first. Where
        // the file system has no hard links, the copy takes over.
        QFile::remove(old);
        if (::link(QFile::encodeName(target).constData(), QFile::encodeName(old).constData()) != 0)
            QFile::copy(target, old);
    }
    QString error;
    const QByteArray bytes(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
    if (!WriteFileAtomically(target, bytes, &error))
    {
        WriteLogError(LoadResourceString(STRING_MET_SAVE_FAILED) + QStringLiteral(" - ") + error);
        return false;
    }
    return true;
}

bool CServerCatalog::SaveStaticServers()
{
    QStringList lines;
    for (const std::unique_ptr<CServer>& server : list)
        if (server->IsStaticMember())
            lines.append(FormatPrintf("%s:%i,%i,%s", server->GetAddress(), int(server->GetPort()),
                                      int(server->GetPreference()), server->GetListName()));
    QString error;
    if (CTextListFile::Write(PathOf(STATIC_SERVERS), lines, &error))
        return true;
    WriteLogError(LoadResourceString(STRING_STATIC_OPEN_FAILED));
    return false;
}

// Tries the configured addresses in order and stops at the first that delivers a list. The result
// is only stored on disk; Init merges it after server.met has been loaded.
void CServerCatalog::AutoUpdate()
{
    const QStringList& addresses = CPreferenceStore::GetServerListAddresses();
    if (addresses.isEmpty())
    {
        WriteLogWarningFlags(LogFlagStatusBar, LoadResourceString(STRING_NO_SERVER_LIST_ADDRESS));
        return;
    }
    // server.met stays where it is: a failed or cut-off download must never take the current list away.
    QFile::remove(PathOf(SERVER_MET_DOWNLOAD));
    for (const QString& address : addresses)
    {
        if (DownloadList(address, PathOf(SERVER_MET_DOWNLOAD), LoadResourceString(STRING_UPDATING_SERVER_LIST)))
            break;
        WriteLogError(FormatPrintf(LoadResourceString(STRING_LIST_DOWNLOAD_FAILED), address));
    }
}

// Fetches a list on request and merges it at once. True means that the download worked, even if
// the list brought no new server.
bool CServerCatalog::UpdateServerMetFromURL(const QString& address)
{
    if (address.isEmpty() || !address.contains(QStringLiteral("://")))
    {
        WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(STRING_INVALID_URL));
        return false;
    }
    // The tick count gives the download its own file name, apart from server.met and from the file
    // AutoUpdate uses.
    const QString target = QDir(folder).filePath(QStringLiteral("temp-%1-server.met").arg(GetTickCount()));
    WriteLog("Downloading server.met from %s", address);
    if (!DownloadList(address, target, LoadResourceString(STRING_DOWNLOADING_SERVER_MET)))
    {
        WriteLogErrorFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STRING_LIST_DOWNLOAD_FAILED), address));
        return false;
    }
    AddServerMetToList(target, true);
    // Comes after the merge because AddServer clears the failure count of a server it finds
    // already listed. Servers that the new list still names thus get another chance before the
    // dead ones are dropped.
    RemoveDeadServers();
    QFile::remove(target);
    return true;
}

// Downloads into a side file and moves it to the target once its first byte has been checked, so
// an existing target stays as it was if the download fails or brings something else.
bool CServerCatalog::DownloadList(const QString& address, const QString& target, const QString& title)
{
    CHttpDownloadDlg dialog;
    dialog.SetTitle(title);
    dialog.SetURL(address);
    const QString received = target + QStringLiteral(".part");
    dialog.SetFileToDownloadInto(received);
    dialog.SetLimits(downloadLimits.maxBytes, downloadLimits.timeoutMs);
    if (!dialog.DoModal())
    {
        WriteDebugLog("Server list download from %s failed: %s", address, dialog.GetError());
        return false;
    }
    // An error page or anything else that does not start like a server list is no list.
    QFile file(received);
    char header = 0;
    // An empty answer fails at getChar and so counts as no list. The check covers the version byte
    // alone; damage further on is dealt with when the list is read.
    const bool isList = file.open(QIODevice::ReadOnly) && file.getChar(&header) &&
                        (uint8_t(header) == MET_HEADER || uint8_t(header) == MET_HEADER_OLD);
    file.close();
    if (!isList)
        WriteDebugLog("Server list download from %s failed: the answer is no server list", address);
    if (!isList || !ReplaceFileAtomically(received, target))
    {
        QFile::remove(received);
        return false;
    }
    return true;
}

// Meant to be called again and again; it does nothing until Init has run and the interval has
// passed. The save itself restarts the interval.
void CServerCatalog::Process()
{
    if (initialised && GetTickCount() - lastSaveTick > SAVE_INTERVAL_MS)
        SaveServermetToFile();
}

// ---- Admission and removal

bool CServerCatalog::IsGoodServer(const CServer& server)
{
    // A server known by name passes without an address test, since its IP may still be unknown.
    return IsNamedOnly(server) || IsRoutableIPPort(server.GetIP(), server.GetPort());
}

// Decides whether a server may join the list. Ownership moves only on success: after a refusal the
// caller still holds the record, and several callers rely on that to look up the listed server.
// The view is not told of an addition here; AddServerToList does that.
bool CServerCatalog::AddServer(std::unique_ptr<CServer>& server, bool addTail)
{
    if (!server)
        return false;
    if (!IsGoodServer(*server))
    {
        if (thePrefs.GetLogFilteredIPs())
            WriteDebugLog("IPFilter(AddServer): Filtered server \"%s\" (IP=%s) - Invalid IP or LAN address.",
                          server->GetListName(), IPToString(server->GetIP()));
        return false;
    }
    if (thePrefs.GetBool(EPref::FilterServersByIP) && theApp.ipfilter && theApp.ipfilter->IsFiltered(server->GetIP()))
    {
        // The description belongs to the latest hit of the filter, so it has to be read before
        // another address is tested.
        if (thePrefs.GetLogFilteredIPs())
            WriteDebugLog("IPFilter(AddServer): Filtered server \"%s\" (IP=%s) - IP filter (%s)", server->GetListName(),
                          IPToString(server->GetIP()), theApp.ipfilter->GetLastHitDescription());
        return false;
    }
    CServer* existing = FindServerByAddress(server->GetAddress(), server->GetPort());
    // The second search catches a server listed by host name that now arrives by number, or the
    // reverse. Address 0 is left out, because all unresolved servers share it and those on the
    // same port would pass for one another.
    if (!existing && server->GetIP() != 0)
        existing = FindServerByIPPort(server->GetIP(), server->GetPort());
    if (existing)
    {
        // Hearing of a listed server again is taken as a sign of life, so its failures are
        // forgotten although nothing is added.
        existing->SetFailedCount(0);
        view->RefreshServer(*existing);
        return false;
    }
    if (addTail)
        list.push_back(std::move(server));
    else
        list.insert(list.begin(), std::move(server));
    return true;
}

// Adds a server and tells the view about it. Random placement puts it at the head with a chance of
// one in size + 1, otherwise at the tail: with 9 servers listed that is one in 10, and in an empty
// list it is always the head.
bool CServerCatalog::AddServerToList(std::unique_ptr<CServer>& server, bool randomPlacement)
{
    bool addTail = true;
    if (randomPlacement)
        addTail = GetRandomUInt32() % uint32_t(list.size() + 1) != 0;
    // Taken before the call because a successful AddServer leaves the caller's pointer empty.
    CServer* record = server.get();
    if (!AddServer(server, addTail))
        return false;
    view->ServerAdded(*record, addTail);
    return true;
}

// Adds a server of which only address and port are known, with the address text serving as its
// name. False may simply mean that it was listed already.
bool CServerCatalog::AddLearntServer(uint32_t ip, uint16_t port)
{
    auto server = std::make_unique<CServer>(port, IPToString(ip));
    server->SetListName(IPToString(ip));
    server->SetPreference(2);
    return AddServerToList(server, false);
}

void CServerCatalog::RemoveServerFromList(CServer* server)
{
    RemoveServer(server);
}

void CServerCatalog::RemoveServer(CServer* server)
{
    const int index = IndexOf(server);
    if (index < 0)
        return;
    // The queue and the view are told while the record still exists, as both receive it. After the
    // erase the caller's pointer is dangling. A server that is not listed is ignored.
    if (theApp.downloadqueue)
        theApp.downloadqueue->ServerRemoved(server);
    view->ServerRemoved(*server);
    list.erase(list.begin() + index);
    ++delServerCount;
}

void CServerCatalog::RemoveDeadServers()
{
    const uint32_t deadRetry = uint32_t(thePrefs.GetInt(EPref::DeadServerRetry));
    // The dead servers are collected first, because removing one inside the loop over the list
    // would invalidate the iterator. With a limit of 3, servers with three or more failures go.
    std::vector<CServer*> dead;
    for (const std::unique_ptr<CServer>& server : list)
        if (server->GetFailedCount() >= deadRetry)
            dead.push_back(server.get());
    for (CServer* server : dead)
        RemoveServerFromList(server);
}

// Adds a server the user typed or a link supplied, and tells apart a new one, one already listed
// and one refused.
CServerCatalog::EUserAdd CServerCatalog::AddServerByUser(uint16_t port, const QString& address, const QString& name)
{
    auto server = std::make_unique<CServer>(port, address);
    if (thePrefs.GetBool(EPref::ManualHighPrio))
        server->SetPreference(SRV_PR_HIGH);
    server->SetListName(name.isEmpty() ? server->GetAddress() : name);
    // Copied now, since the record has moved into the list by the time the message is written.
    const QString listName = server->GetListName();
    if (AddServerToList(server, false))
    {
        WriteLogFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STRING_SERVER_ADDED), listName));
        return EUserAdd::Added;
    }
    // Repeats the two searches of AddServer to find out why it refused. If neither finds a server,
    // it was the address check or the IP filter.
    CServer* listed = FindServerByAddress(server->GetAddress(), server->GetPort());
    if (!listed && server->GetIP() != 0)
        listed = FindServerByIPPort(server->GetIP(), server->GetPort());
    if (!listed)
    {
        // A link handed over or pasted has nobody else to tell why nothing was added.
        WriteLogWarningFlags(LogFlagStatusBar, FormatPrintf("%s (%s:%u)", LoadResourceString(STRING_SERVER_NOT_ADDED),
                                                            server->GetAddress(), unsigned(server->GetPort())));
        return EUserAdd::Refused;
    }
    // A pasted link carries no name: the listed server keeps the one it has.
    if (!name.isEmpty() && !name.startsWith(QStringLiteral("Server"), Qt::CaseInsensitive))
    {
        listed->SetListName(name);
        view->RefreshServer(*listed);
    }
    return EUserAdd::AlreadyListed;
}

bool CServerCatalog::AddToStaticList(CServer* server)
{
    if (!server || !Contains(server))
        return false;
    // The mark must be set before saving, as SaveStaticServers picks the servers by it. If the
    // write fails the mark stays for this session, and the false result tells the caller that it
    // is not on disk.
    server->SetIsStaticMember(true);
    const bool written = SaveStaticServers();
    view->RefreshServer(*server);
    const QString entry = FormatPrintf("'%s:%i,%s'", server->GetAddress(), int(server->GetPort()), server->GetListName());
    if (written)
        WriteLog(entry + QLatin1Char(' ') + LoadResourceString(STRING_ADDED_TO_STATIC_LIST));
    else
        WriteLogError(entry + QLatin1Char(' ') + LoadResourceString(STRING_STATIC_HELD_IN_MEMORY));
    return written;
}

bool CServerCatalog::RemoveFromStaticList(CServer* server)
{
    if (!server || !Contains(server))
        return false;
    // A server that is not static already has the wanted state, so this succeeds without writing
    // the file.
    if (!server->IsStaticMember())
        return true;
    server->SetIsStaticMember(false);
    const bool written = SaveStaticServers();
    view->RefreshServer(*server);
    return written;
}

void CServerCatalog::RemoveAllServers()
{
    // All records stay alive during the notifications and are destroyed together afterwards.
    // Erasing inside the loop would invalidate it.
    for (const std::unique_ptr<CServer>& server : list)
    {
        if (theApp.downloadqueue)
            theApp.downloadqueue->ServerRemoved(server.get());
        view->ServerRemoved(*server);
    }
    delServerCount += uint32_t(list.size());
    list.clear();
}

// Removes the first other server with the same IP and port and keeps the given one. The return
// right after the removal is required, since the erase invalidates the loop; one call thus drops
// at most one duplicate.
void CServerCatalog::RemoveDuplicatesByIP(const CServer* server)
{
    for (const std::unique_ptr<CServer>& other : list)
        if (other.get() != server && other->GetIP() == server->GetIP() && other->GetPort() == server->GetPort())
        {
            RemoveServerFromList(other.get());
            return;
        }
}

// Works like the removal by IP, but compares the address text without regard to case, so "Host"
// and "host" on the same port are duplicates here. FindServerByAddress does distinguish them.
void CServerCatalog::RemoveDuplicatesByAddress(const CServer* server)
{
    const QString address = server->GetAddress();
    for (const std::unique_ptr<CServer>& other : list)
        if (other.get() != server && other->GetAddress().compare(address, Qt::CaseInsensitive) == 0 &&
            other->GetPort() == server->GetPort())
        {
            RemoveServerFromList(other.get());
            return;
        }
}

// ---- Look-ups

CServer* CServerCatalog::GetServerAt(size_t index) const
{
    // An index beyond the end throws instead of giving null, unlike the searches below.
    if (index >= list.size())
        throw std::invalid_argument("server index out of range");
    return list[index].get();
}

// An unlisted server gives the last position rather than an error, which is -1 when the list is
// empty.
int CServerCatalog::GetPositionOfServer(const CServer* server) const
{
    const int index = IndexOf(server);
    return index >= 0 ? index : int(list.size()) - 1;
}

// Port 0 matches any port, and the first match in list order is returned.
CServer* CServerCatalog::FindServerByAddress(const QString& address, uint16_t port) const
{
    for (const std::unique_ptr<CServer>& server : list)
        if ((port == 0 || server->GetPort() == port) && server->GetAddress() == address)
            return server.get();
    return nullptr;
}

CServer* CServerCatalog::FindServerByIPPort(uint32_t ip, uint16_t port) const
{
    for (const std::unique_ptr<CServer>& server : list)
        if (server->GetIP() == ip && server->GetPort() == port)
            return server.get();
    return nullptr;
}

CServer* CServerCatalog::FindServerByIP(uint32_t ip) const
{
    for (const std::unique_ptr<CServer>& server : list)
        if (server->GetIP() == ip)
            return server.get();
    return nullptr;
}

CServer* CServerCatalog::FindServerByIPUDP(uint32_t ip, uint16_t udpPort) const
{
    for (const std::unique_ptr<CServer>& server : list)
    {
        if (server->GetIP() != ip)
            continue;
        const uint32_t port = server->GetPort();
        if (port + CServer::UDP_PORT_OFFSET == udpPort || server->GetObfuscationPortUDP() == udpPort ||
            port + CServer::OBFUSCATED_UDP_PORT_OFFSET == udpPort)
            return server.get();
    }
    return nullptr;
}

// ---- Rotations

CServer* CServerCatalog::GetNextServer(bool onlyObfuscated)
{
    if (serverPos >= list.size())
        return nullptr;
    for (size_t tries = 0; tries < list.size(); ++tries)
    {
        if (serverPos >= list.size())
            serverPos = 0;
        CServer* server = list[serverPos].get();
        ++serverPos;
        if (!onlyObfuscated || server->SupportsObfuscatedTCP())
            return server;
        if (serverPos >= list.size())
            return nullptr;
    }
    return nullptr;
}

// Endless round through the list, starting again after the last server: three servers give 0, 1,
// 2, 0. The position is checked first because removals may have shortened the list since the
// previous call.
CServer* CServerCatalog::NextInRotation(uint32_t& position)
{
    if (list.empty())
        return nullptr;
    if (position >= list.size())
        position = 0;
    CServer* server = list[position].get();
    position = (position + 1) % uint32_t(list.size());
    return server;
}

// Searches and status pings each have their own position, so one does not make the other skip
// servers.
CServer* CServerCatalog::GetNextSearchServer()
{
    return NextInRotation(searchServerPos);
}

CServer* CServerCatalog::GetNextStatServer()
{
    return NextInRotation(pingServerPos);
}

// Null or an unlisted server gives the first entry and the last entry gives null, so a caller can
// start with null and visit each server once.
CServer* CServerCatalog::GetSuccessorServer(const CServer* server) const
{
    if (list.empty())
        return nullptr;
    const int index = server ? IndexOf(server) : -1;
    if (index < 0)
        return list.front().get();
    return size_t(index) + 1 < list.size() ? list[size_t(index) + 1].get() : nullptr;
}

// ---- Order

void CServerCatalog::MoveServersByPriority()
{
    // One pass over the entries as they were: high ones go to the head (ending in reverse order), low ones to
    // the tail (keeping theirs).
    std::vector<CServer*> order;
    // The loop below reorders the list, so it runs over a snapshot. The raw pointers stay good
    // because only the owning pointers move, not the servers. With A high, B low, C normal and D
    // high the result is D, A, C, B.
    order.reserve(list.size());
    for (const std::unique_ptr<CServer>& server : list)
        order.push_back(server.get());
    for (CServer* server : order)
    {
        const int index = IndexOf(server);
        // The index has to be found before this move, which leaves the slot empty. Each branch
        // below either erases that slot or fills it again.
        std::unique_ptr<CServer> record = std::move(list[size_t(index)]);
        if (record->GetPreference() == SRV_PR_HIGH)
        {
            list.erase(list.begin() + index);
            list.insert(list.begin(), std::move(record));
        }
        else if (record->GetPreference() == SRV_PR_LOW)
        {
            list.erase(list.begin() + index);
            list.push_back(std::move(record));
        }
        else
            list[size_t(index)] = std::move(record);
    }
}

void CServerCatalog::GetUserSortedServers()
{
    // Brings the list into the order of the view's rows. A view without rows leaves it unchanged.
    const std::vector<const CServer*> rows = view->GetRowOrder();
    if (rows.empty())
        return;
    std::vector<std::unique_ptr<CServer>> sorted;
    sorted.reserve(list.size());
    for (const CServer* row : rows)
    {
        // A row whose server is no longer listed is passed over. Slots already emptied cannot
        // match a server either, so a row that appears twice does not add it twice.
        const int index = IndexOf(row);
        if (index >= 0)
            sorted.push_back(std::move(list[size_t(index)]));
    }
    // Records without a row keep their place after the sorted ones.
    for (std::unique_ptr<CServer>& rest : list)
        if (rest)
            sorted.push_back(std::move(rest));
    list = std::move(sorted);
}

void CServerCatalog::MoveServerToEnd(const CServer* server)
{
    const int index = IndexOf(server);
    if (index < 0)
        return;
    std::unique_ptr<CServer> record = std::move(list[size_t(index)]);
    list.erase(list.begin() + index);
    list.push_back(std::move(record));
}

// ---- Sums

void CServerCatalog::GetUserFileTotals(uint32_t& users, uint32_t& files) const
{
    // Servers with a failure on record are left out, as their last reported numbers may be out of
    // date.
    users = 0;
    files = 0;
    for (const std::unique_ptr<CServer>& server : list)
        if (server->GetFailedCount() == 0)
        {
            users += server->GetUsers();
            files += server->GetFiles();
        }
}

CServerCatalog::SStatistics CServerCatalog::GetStatistics() const
{
    // The plain sums cover servers without failures, the total sums cover the whole list.
    SStatistics stats;
    stats.servers = uint32_t(list.size());
    uint64_t limitedUsers = 0;
    uint64_t limits = 0;
    for (const std::unique_ptr<CServer>& server : list)
    {
        if (server->GetFailedCount() != 0)
            ++stats.failedServers;
        else
        {
            stats.users += server->GetUsers();
            stats.files += server->GetFiles();
            stats.lowIDUsers += server->GetLowIDUsers();
        }
        stats.totalUsers += server->GetUsers();
        stats.totalFiles += server->GetFiles();
        // Occupancy counts only servers that state a user limit, on both sides of the division,
        // and includes failing ones. With 300 users of 1000 on one server and 500 users without a
        // limit on another, the result is 30 percent.
        if (server->GetMaxUsers() != 0)
        {
            limitedUsers += server->GetUsers();
            limits += server->GetMaxUsers();
        }
    }
    stats.occupancy = limits != 0 ? float(double(limitedUsers) * 100.0 / double(limits)) : 0.0f;
    return stats;
}

uint32_t CServerCatalog::GetAvgFile() const
{
    uint64_t users = 0;
    uint64_t files = 0;
    for (const std::unique_ptr<CServer>& server : list)
        if (server->GetUsers() > 0 && server->GetFiles() > 0 && server->GetSoftFiles() > 1000)
        {
            users += server->GetUsers();
            files += server->GetFiles();
        }
    // Gives 0 when the servers counted have 500000 users or fewer between them. Otherwise it is
    // the whole-number average plus 50: 600000 users with 60000000 files give 150.
    return users > 500000 ? uint32_t(files / users + 50) : 0;
}

// Hands the route finder a copy of the addresses, so servers added later are not included until
// this runs again.
void CServerCatalog::GiveServersForTraceRoute() const
{
    if (!theApp.lastCommonRouteFinder)
        return;
    std::vector<uint32_t> addresses;
    addresses.reserve(list.size());
    for (const std::unique_ptr<CServer>& server : list)
        addresses.push_back(server->GetIP());
    theApp.lastCommonRouteFinder->AddHostsFromServers(addresses);
}

// Looks for UDP keys stored with a public address other than the current one, and changes the last
// ping time of their servers so that they are pinged again. Does nothing when protocol encryption
// is not supported.
void CServerCatalog::CheckForExpiredUDPKeys()
{
    if (!thePrefs.GetBool(EPref::CryptLayerSupported))
        return;
    const uint32_t ownIP = theApp.GetPublicIP();
    const uint32_t now = uint32_t(CClock::GetTime());
    uint32_t keys = 0;
    uint32_t expired = 0;
    uint32_t immediate = 0;
    uint32_t delayed = 0;
    for (const std::unique_ptr<CServer>& server : list)
    {
        if ((server->GetUDPFlags() & SRV_UDPFLG_UDPOBFUSCATION) == 0 || server->GetServerKeyUDP(true) == 0)
            continue;
        ++keys;
        if (server->GetServerKeyUDPIP() == ownIP)
            continue;
        ++expired;
        // Pinged long enough ago: at once; otherwise 1200 s after the last ping.
        if (now - server->GetRealLastPingedTime() >= 1200)
        {
            server->SetLastPingedTime(0);
            ++immediate;
        }
        else
        {
            server->SetLastPingedTime(server->GetRealLastPingedTime() - 15000);
            ++delayed;
        }
    }
    WriteDebugLog("Possible IP Change - Checking for expired Server UDP-Keys: %u UDP Keys total, %u UDP Keys expired, "
                  "%u immediate UDP Pings forced, %u delayed UDP Pings forced",
                  keys, expired, immediate, delayed);
}
