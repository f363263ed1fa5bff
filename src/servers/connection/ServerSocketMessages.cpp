/*
 * Carries out what the server sends: ProcessPacket picks a handler by opcode, and the handlers
 * read the payload through a CSafeMemFile and pass the results to the catalog, the search, the
 * download queue, the client list or the windows. Reads past the payload throw, and
 * ProcessPacket's catch decides whether that costs one answer or the whole connection. The ID
 * change is the turning point: it completes the login, and the TCP flags it stores in the catalog
 * record decide how later names and messages are decoded. That record is looked up per message and
 * may be absent.
 */
#include "core/registry/ServiceRegistry.h"
#include "core/io/Opcodes.h"
#include "core/registry/MainDialog.h"
#include "core/io/FileException.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "core/ipfilter/IPFilter.h"
#include "core/log/Log.h"
#include "core/log/LogFile.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "core/text/TextHelpers.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/connection/ServerPacketError.h"
#include "servers/connection/ServerSocket.h"
#include "servers/search/Ed2kSearch.h"
#include "servers/search/SearchResults.h"

#include <new>

namespace
{
constexpr uint32_t STRING_CORRUPT_LOGIN_ANSWER = 222;
constexpr uint32_t STRING_NEW_CLIENT_ID = 223;
constexpr uint32_t STRING_NEW_SERVERS = 232;
constexpr uint32_t STRING_INVALID_SERVER_LIST = 260;
constexpr uint32_t STRING_SERVER = 404;
constexpr uint32_t STRING_UNKNOWN_SERVER_INFO = 686;
constexpr uint32_t STRING_ERROR = 828;
constexpr uint32_t STRING_WARNING = 1125;
constexpr uint32_t STRING_CONNECTION_ESTABLISHED = 347;
constexpr uint32_t STRING_OBFUSCATED_CONNECTION_ESTABLISHED = 1506;

// A longer version text is cut to this length; a longer host name is refused whole.
constexpr size_t MAX_VERSION_LENGTH = 64;
constexpr qsizetype MAX_DYNIP_LENGTH = 50;

// "17.5" reads as 17.05: the minor number is two digits.
QString NormaliseVersion(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    bool majorOk = false;
    bool minorOk = false;
    // Anything but two plain numbers around one dot, such as "17.5.1" or "v17.5", is returned
    // unchanged.
    if (parts.size() == 2)
    {
        const unsigned major = parts[0].toUInt(&majorOk);
        const unsigned minor = parts[1].toUInt(&minorOk);
        if (majorOk && minorOk)
            return CServer::VersionText(major, minor);
    }
    return text;
}

} // namespace

bool CServerSocket::ProcessPacket(const uint8_t* data, uint32_t size, uint8_t opcode)
{
    try
    {
        switch (opcode)
        {
        case OP_REJECT:
            if (CPreferenceStore::GetVerbose())
                WriteDebugLogError("Server rejected last command");
            break;
        case OP_SERVERLIST:
            ProcessServerList(data, size);
            break;
        case OP_SEARCHRESULT:
        {
            bool moreResults = false;
            const CServer* server = curServer.get();
            // The answer to a mobile search is no news for the search window's search.
            const bool mobile = theApp.searchlist && theApp.searchlist->IsMobileSearchPending();
            // The pending flag is read before this call, so nothing the call does to the search
            // can change whose answer this is.
            const uint32_t results =
                theApp.searchlist ? theApp.searchlist->ProcessSearchAnswer(data, size, server ? server->GetIP() : 0,
                                                                           server ? server->GetPort() : 0, &moreResults)
                                  : 0;
            if (mobile)
                break;
            if (theApp.ed2kSearch)
                theApp.ed2kSearch->LocalEd2kSearchEnd(results, moreResults);
            serverConnect.GetOutput().LocalSearchEnd(results, moreResults);
            break;
        }
        case OP_SERVERSTATUS:
        {
            // A short message is dropped here; reading past its end would throw and cost the
            // connection.
            if (size < 8)
                break;
            CSafeMemFile status(data, size);
            const uint32_t users = status.ReadUInt32();
            const uint32_t files = status.ReadUInt32();
            if (CServer* listed = FindListedServer())
            {
                listed->SetUserCount(users);
                listed->SetFileCount(files);
                serverConnect.GetOutput().ShowUserAndFileCount();
                serverConnect.GetOutput().RefreshServer(listed);
            }
            break;
        }
        case OP_CALLBACKREQUESTED:
            ProcessCallbackRequested(data, size);
            break;
        case OP_CALLBACK_FAIL:
            break;
        case OP_SERVERMESSAGE:
            ProcessServerMessage(data, size);
            break;
        case OP_IDCHANGE:
            ProcessIDChange(data, size);
            break;
        case OP_SERVERIDENT:
            ProcessServerIdent(data, size);
            break;
        case OP_FOUNDSOURCES:
        case OP_FOUNDSOURCES_OBFU:
            ProcessFoundSources(data, size, opcode == OP_FOUNDSOURCES_OBFU);
            break;
        default:
            break;
        }
        return true;
    }
    catch (...)
    {
        // Must run inside this catch block, because it rethrows the current exception to learn its
        // type.
        const QString description = DescribeServerPacketError(QStringLiteral("server packet"));
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogWarning("Error: Failed to process server TCP packet from %s: opcode=0x%02x size=%u - %s",
                                 curServer ? IPPortToString(curServer->GetIP(), curServer->GetPort())
                                           : QStringLiteral("Unknown"),
                                 unsigned(opcode), size, description);
        // A damaged answer to a search or a source request costs that answer only.
        if (opcode == OP_SEARCHRESULT || opcode == OP_FOUNDSOURCES)
            return true;
        SetConnectionState(StateDisconnected);
        serverConnect.DestroySocket(this);
        return false;
    }
}

void CServerSocket::ProcessServerList(const uint8_t* data, uint32_t size)
{
    if (!thePrefs.GetBool(EPref::AddServersFromServer) || size < 1 || !theApp.serverlist)
        return;
    CSafeMemFile list(data, size);
    uint32_t added = 0;
    try
    {
        const uint32_t count = list.ReadUInt8();
        // The count is at most 255, so the product cannot overflow. Three servers need 1 + 6 * 3 =
        // 19 bytes; a list shorter than it claims is dropped whole, before any server is added.
        if (1 + 6 * count > size)
            return;
        // learntServers runs on across all lists of this connection, so many small lists share the
        // one limit. It grows only with servers the catalog accepted.
        for (uint32_t i = 0; i < count && learntServers < MAX_LEARNT_SERVERS; ++i)
        {
            const uint32_t ip = list.ReadUInt32();
            const uint16_t port = list.ReadUInt16();
            if (theApp.serverlist->AddLearntServer(ip, port))
            {
                ++added;
                ++learntServers;
            }
        }
    }
    catch (const CFileException&)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogError(LoadResourceString(STRING_INVALID_SERVER_LIST));
    }
    if (added > 0)
        WriteLog(FormatPrintf(LoadResourceString(STRING_NEW_SERVERS), added));
}

void CServerSocket::ProcessCallbackRequested(const uint8_t* data, uint32_t size)
{
    if (size < 6)
        return;
    CSafeMemFile request(data, size);
    const uint32_t ip = request.ReadUInt32();
    const uint16_t port = request.ReadUInt16();
    // The short form is address and port, 4 + 2 = 6 bytes; the long form adds one options byte and
    // a 16-byte hash, 6 + 1 + 16 = 23.
    const bool longForm = size >= 23;
    uint8_t options = 0;
    uint8_t hash[16] = {};
    if (longForm)
    {
        options = request.ReadUInt8();
        request.ReadHash16(hash);
    }

    // The filter and ban checks come before a client is created, so a filtered or banned address
    // gets no client object and no connection from this request.
    if (theApp.ipfilter && theApp.ipfilter->IsFiltered(ip))
    {
        theStats.AddFilteredConnection();
        if (CPreferenceStore::GetLogFilteredIPs())
            WriteDebugLog("Ignored callback request (IP=%s) - IP filter (%s)", IPToString(ip),
                          theApp.ipfilter->GetLastHitDescription());
        return;
    }
    if (!theApp.clientlist)
        return;
    if (theApp.clientlist->IsBannedIP(ip))
    {
        if (CPreferenceStore::GetLogBannedClients())
        {
            const CUpDownClient* banned = theApp.clientlist->FindClientByIP(ip);
            WriteDebugLog("Ignored callback request from banned client %s; %s",
                          banned ? banned->GetDebugDescription() : QString(), IPToString(ip));
        }
        return;
    }

    CUpDownClient* client = theApp.clientlist->FindClientByIPAndTCPPort(ip, port);
    if (!client)
    {
        client = new CUpDownClient(nullptr, port, ip, 0, 0, true);
        theApp.clientlist->AddClient(client);
    }
    if (longForm)
    {
        // A hash that contradicts the known one discredits the options sent with it: they are
        // reset to 0 and the stored hash stays. The connection is tried all the same.
        if (client->HasValidHash() && memcmp(client->GetUserHash(), hash, sizeof hash) != 0)
        {
            WriteDebugLogError("Reported Userhash from OP_CALLBACKREQUESTED differs with our stored hash");
            client->SetConnectOptions(0, false);
        }
        else
        {
            if (!client->HasValidHash())
                client->SetUserHash(hash);
            client->SetConnectOptions(options & 0x07, false);
        }
    }
    client->TryToConnect();
}

void CServerSocket::ShowServerMessageLine(const QString& line)
{
    CServerConnectOutput& output = serverConnect.GetOutput();
    // The heading is written once, with the first line to be shown, so a connection whose server
    // sends none gets no heading.
    if (startNewMessageLog)
    {
        startNewMessageLog = false;
        output.AddServerMessageLine(QString(), false);
        if (curServer)
        {
            const bool obfuscated = IsObfuscating();
            const uint16_t port = obfuscated && curServer->GetObfuscationPortTCP() != 0
                                      ? curServer->GetObfuscationPortTCP()
                                      : curServer->GetPort();
            const QString text = FormatPrintf(LoadResourceString(obfuscated ? STRING_OBFUSCATED_CONNECTION_ESTABLISHED
                                                                            : STRING_CONNECTION_ESTABLISHED),
                                              curServer->GetListName()) +
                                 FormatPrintf(" (%s:%u)", curServer->GetAddress(), unsigned(port));
            const QByteArray format = thePrefs.GetText(EPref::DateTimeFormat4Log).left(127).toLocal8Bit();
            output.AddServerMessageLine(FormatTimedLogLine(format, text, CClock::GetTime()).chopped(2), true);
        }
    }
    output.AddServerMessageLine(line, false);
}

void CServerSocket::ProcessServerMessage(const uint8_t* data, uint32_t size)
{
    CSafeMemFile message(data, size);
    CServer* listed = FindListedServer();
    // The encoding follows the Unicode flag of the catalog record, which the ID change sets;
    // without a record the text is read as not UTF-8.
    const bool utf8 = listed && (listed->GetTCPFlags() & SRV_TCPFLG_UNICODE) != 0;
    const QString text = message.ReadString(utf8);

    for (const QString& raw : text.split(QStringLiteral("\r\n")))
    {
        // Every piece counts, including empty ones and those that go to the log, over all messages
        // of the connection; from the 101st on they are only counted.
        if (messageLines >= MAX_MESSAGE_LINES)
        {
            ++droppedMessageLines;
            continue;
        }
        ++messageLines;
        const QString line = PrintableText(raw);
        if (line.left(14).compare(QLatin1String("server version"), Qt::CaseInsensitive) == 0)
        {
            // From "server version 17.5" the 14 characters of the keyword go, the space is trimmed
            // and "17.5" is left to normalise. The line is not used up by this and is shown as
            // well.
            const QString version = NormaliseVersion(line.mid(14).trimmed().left(MAX_VERSION_LENGTH));
            if (listed)
            {
                listed->SetVersion(version);
                serverConnect.GetOutput().RefreshServer(listed);
            }
        }
        const bool isError = line.startsWith(QLatin1String("ERROR"));
        const bool isWarning = !isError && line.startsWith(QLatin1String("WARNING"));
        if (isError || isWarning)
        {
            // "ERROR: disk full" leaves ": disk full" after five characters, and the loop then
            // skips the colon and the space.
            QString rest = line.mid(isError ? 5 : 7);
            qsizetype skip = 0;
            while (skip < rest.size() && (rest[skip] == QLatin1Char(' ') || rest[skip] == QLatin1Char(':')))
                ++skip;
            rest = rest.mid(skip);
            const QString logged = FormatPrintf(
                "%s %s (%s:%u) - %s", LoadResourceString(isError ? STRING_ERROR : STRING_WARNING),
                listed ? listed->GetListName() : LoadResourceString(STRING_SERVER),
                curServer ? curServer->GetAddress() : QString(), unsigned(curServer ? curServer->GetPort() : 0), rest);
            if (isError)
                WriteLogErrorFlags(LogFlagStatusBar, logged);
            else
                WriteLogWarningFlags(LogFlagStatusBar, logged);
            // These lines end in the log and reach neither the message pane nor the host name
            // check below.
            continue;
        }
        if (const qsizetype open = line.indexOf(QLatin1String("[ovDynIP: ")); open >= 0)
        {
            // The marker is 10 characters long. In "[ovDynIP: myhost]" with open at 0, the name
            // starts at 10, the bracket is at 16 and six characters are taken.
            const qsizetype start = open + 10;
            const qsizetype close = line.indexOf(QLatin1Char(']'), start);
            if (close >= 0)
            {
                const QString name = line.mid(start, close - start).trimmed();
                if (!name.isEmpty() && name.size() <= MAX_DYNIP_LENGTH && listed && !ParseDottedIPv4(name))
                {
                    // Compared before the new name is stored; afterwards both would be equal and
                    // duplicates would never be looked for.
                    const bool changed = listed->GetDynIP().compare(name, Qt::CaseInsensitive) != 0;
                    listed->SetDynIP(name);
                    if (curServer)
                        curServer->SetDynIP(name);
                    if (changed)
                        theApp.serverlist->RemoveDuplicatesByAddress(listed);
                    serverConnect.GetOutput().RefreshServer(listed);
                }
            }
        }
        ShowServerMessageLine(line);
    }
}

void CServerSocket::ProcessIDChange(const uint8_t* data, uint32_t size)
{
    // The thrown text reaches ProcessPacket's catch, which logs it when verbose and ends the
    // connection.
    if (size < 4)
        throw LoadResourceString(STRING_CORRUPT_LOGIN_ANSWER);
    CSafeMemFile answer(data, size);
    const uint32_t newID = answer.ReadUInt32();
    uint32_t tcpFlags = 0;
    uint32_t reportedIP = 0;
    if (size >= 8)
        tcpFlags = answer.ReadUInt32();
    if (curServer)
    {
        // Stored even when the ID is then ignored or refused below. An answer under 8 bytes sets
        // the flags to 0.
        curServer->SetTCPFlags(tcpFlags);
        if (CServer* listed = FindListedServer())
            listed->SetTCPFlags(tcpFlags);
    }
    if (size >= 20)
    {
        answer.ReadUInt32(); // not used
        const uint32_t ownIP = answer.ReadUInt32();
        const uint32_t obfuscationPort = answer.ReadUInt32();
        if (ownIP >= LOW_ID_LIMIT)
            reportedIP = ownIP;
        if (obfuscationPort != 0 && curServer)
        {
            curServer->SetObfuscationPortTCP(uint16_t(obfuscationPort));
            if (CServer* listed = FindListedServer())
                listed->SetObfuscationPortTCP(uint16_t(obfuscationPort));
        }
    }

    // Flags and port above are still taken from a repeated answer; only the ID is fixed for the
    // life of the connection, and the warning appears once.
    if (clientIDTaken)
    {
        if (!ignoredIDChangeLogged)
            WriteDebugLogWarning("Server %s sent another ID change on this connection; it is ignored",
                                 ServerAddressText());
        ignoredIDChangeLogged = true;
        return;
    }
    // A client that just had a high id takes a low one only from a server it chose: a pass moves on instead.
    if (thePrefs.GetBool(EPref::SmartIdCheck))
    {
        if (!IsLowID(newID))
            serverConnect.SetSmartIdCheckState(1);
        else if (serverConnect.GetSmartIdCheckState() > 0)
        {
            const uint32_t checkState = serverConnect.GetSmartIdCheckState();
            // A low id right after a high one: the router may have dropped our mappings.
            if (checkState == 1 && theApp.ovrixdlg)
                theApp.ovrixdlg->RecheckUPnPMappings(false);
            // After a high ID the state is 1. A first low ID moves it to 2 and has the port
            // mappings checked, a second moves it to 0; both are refused in a pass. A third low ID
            // in a row finds 0 and is taken.
            serverConnect.SetSmartIdCheckState(checkState == 1 ? 2 : 0);
            if (!manualSingleConnect)
            {
                WriteLog("Server %s gave a low ID right after a high one: the login is not taken, in case another "
                         "server (or the router's port mappings, checked again) gives a high ID",
                         ServerAddressText());
                // Returning here leaves the socket in StateWaitForLogin with no ID taken.
                return;
            }
        }
    }
    // An ID of 0 is no login; clientIDTaken stays false, so a later ID change on this connection
    // can still complete it.
    if (newID == 0)
        return;

    // The id is ours before the connection counts as made: the first offer of files names it.
    clientIDTaken = true;
    serverConnect.SetClientID(newID);
    if (connectionState != StateConnected)
    {
        SetConnectionState(StateConnected);
        theApp.UpdateOnlineSignature();
    }
    // A high ID is itself our public address in eD2k, so the reported one matters only with a low
    // ID.
    if (IsLowID(newID) && reportedIP != 0)
        theApp.SetPublicIP(reportedIP);
    WriteLog(FormatPrintf(LoadResourceString(STRING_NEW_CLIENT_ID), newID));
    if (theApp.downloadqueue)
        theApp.downloadqueue->ResetLocalServerRequests();
}

void CServerSocket::ProcessServerIdent(const uint8_t* data, uint32_t size)
{
    // Hash 16, address 4, port 2 and tag count 4 make 26 bytes, the least an ident can have; a
    // shorter one is skipped without ending the connection.
    if (size < 26)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLogError(LoadResourceString(STRING_UNKNOWN_SERVER_INFO));
        return;
    }
    CSafeMemFile ident(data, size);
    uint8_t hash[16];
    ident.ReadHash16(hash);
    ident.ReadUInt32(); // IP and port are only traced
    ident.ReadUInt16();
    CServer* listed = FindListedServer();
    const bool utf8 = listed && (listed->GetTCPFlags() & SRV_TCPFLG_UNICODE) != 0;
    QString name;
    QString description;
    const uint32_t tagCount = ident.ReadUInt32();
    // A count larger than the tags present ends in a read past the end, which throws; the record
    // is changed only after the loop, so it is then left as it was.
    for (uint32_t i = 0; i < tagCount; ++i)
    {
        const CTag tag = CTag::CTagFromFile(ident, utf8);
        // Only string tags with a numeric name are used; of two with the same number the last one
        // wins.
        if (tag.HasName() || !tag.IsStr())
            continue;
        if (tag.GetNameID() == 0x01)
            name = tag.GetStr();
        else if (tag.GetNameID() == 0x0B)
            description = tag.GetStr();
    }
    if (!listed)
        return;
    listed->SetListName(PrintableText(name));
    listed->SetDescription(PrintableText(description));
    if (memcmp(hash, "****", 4) == 0)
        listed->SetVersion(listed->GetVersion().isEmpty() ? QStringLiteral("eFarm")
                                                          : QStringLiteral("eFarm ") + listed->GetVersion());
    serverConnect.GetOutput().ShowConnectionState();
    serverConnect.GetOutput().RefreshServer(listed);
}

void CServerSocket::ProcessFoundSources(const uint8_t* data, uint32_t size, bool withObfuscation)
{
    if (!curServer)
        return;
    CSafeMemFile sources(data, size);
    uint8_t hash[16];
    sources.ReadHash16(hash);
    // Reading the hash has left the stream at the source data, where AddServerSources goes on. An
    // answer for a file that is not in the download queue is dropped.
    if (CPartFile* file = theApp.downloadqueue ? theApp.downloadqueue->FindFileByHash(hash) : nullptr)
        file->AddServerSources(sources, curServer->GetIP(), curServer->GetPort(), withObfuscation);
}
