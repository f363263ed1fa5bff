/*
 * Answers one phone's requests about status, downloads, finished files, limits and statistics, and
 * carries out its commands on the program's services. A connection passes a body through
 * CheckSession and then calls the matching Process method, which reads its arguments from CMVData,
 * fills a CMVPacket and sends it on the same socket. Login comes first, because it sets the
 * session number and the list sizes that later answers use. File commands name a download by its
 * index in the last list sent. One timer, driven by Process, serves both the delayed closing of
 * the program and the time limit on search and preview answers.
 */
#include "web/mobile/MVServer.h"

#include "core/registry/ServiceRegistry.h"
#include "core/registry/MainDialog.h"
#include "core/log/Log.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/Category.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFilesStore.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "kademlia/node/KadNode.h"
#include "platform/Clock.h"
#include "platform/SystemPower.h"
#include "servers/catalog/Server.h"
#include "servers/search/SearchFile.h"
#include "servers/connection/ServerConnect.h"
#include "web/mobile/ListenMVSocket.h"
#include "web/mobile/MVData.h"
#include "web/mobile/MVPacket.h"
#include "web/mobile/MVSocket.h"
#include "web/server/WebServer.h"
#include "web/server/WebStrings.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace
{
constexpr uint32_t STRING_MOBILE_SOCKET_FAILED = 1083;
constexpr uint32_t STRING_MOBILE_STARTED = 1084;
constexpr uint32_t STRING_MOBILE_LOCKED = 1166;
constexpr uint32_t STRING_MOBILE_LOGGED_IN = 1167;
constexpr const char* PROTOCOL_VERSION_TEXT = "0.9x";

constexpr uint8_t LOGIN_ACCEPTED = 1;
constexpr uint8_t LOGIN_WRONG_VERSION = 2;
constexpr uint8_t LOGIN_REFUSED = 3;

// Values wider than their field are shown as the largest the field holds rather than wrapped.
uint16_t Clamp16(uint64_t value)
{
    // 70000 goes out as 65535; a plain cast would wrap it to 4464.
    return uint16_t(std::min<uint64_t>(value, 0xFFFF));
}

uint8_t Clamp8(uint64_t value)
{
    return uint8_t(std::min<uint64_t>(value, 0xFF));
}

// A limit as the phone sees it: 0 for unlimited.
uint16_t LimitForPhone(EPref id)
{
    const int64_t value = thePrefs.GetInt(id);
    // Both ways of storing "no limit", a value at or above UNLIMITED and one of zero or less,
    // become the same 0 on the wire.
    return value >= CPreferenceStore::UNLIMITED || value <= 0 ? 0 : uint16_t(value);
}

// The wire counts in units of 100 bytes per second: 10 KB/s is 10240 bytes per second and goes out
// as 102. A negative rate is raised to 0 first, since converting a negative double to an unsigned
// type is undefined.
void WriteRate(CMVPacket& packet, double kbPerSecond)
{
    packet.WriteUInt16(Clamp16(uint64_t(std::max(0.0, kbPerSecond) * 1024 / 100)));
}

// A graph point's rate in bytes per second, cut to whole bytes.
uint64_t RateInBytes(double kbPerSecond)
{
    // The upper bound is the largest 32-bit value, so an average of such rates still fits the four
    // bytes ProcessStatisticsRequest gives it.
    return uint64_t(std::clamp(kbPerSecond * 1024, 0.0, 4294967295.0));
}
} // namespace

CMVServer::CMVServer() = default;

CMVServer::~CMVServer()
{
    // The connections go with the listener; none may be answered while the rest of the object goes.
    StopServer();
}

bool CMVServer::StartServer()
{
    // False also means "already listening": a second call leaves the running listener and its
    // connections alone.
    if (!thePrefs.GetBool(EPref::MobileEnabled) || listenSocket)
        return false;
    listenSocket = std::make_unique<CListenMVSocket>(this);
    if (!listenSocket->Start(uint16_t(thePrefs.GetInt(EPref::MobilePort))))
    {
        // A listener that failed to start must not stay behind: IsRunning goes by the pointer
        // alone, and the next StartServer would refuse to try again.
        listenSocket.reset();
        WriteLogError(LoadResourceString(STRING_MOBILE_SOCKET_FAILED));
        return false;
    }
    WriteLog(FormatPrintf(LoadResourceString(STRING_MOBILE_STARTED), unsigned(listenSocket->GetPort()),
                          PROTOCOL_VERSION_TEXT));
    return true;
}

void CMVServer::StopServer()
{
    // Cleared before the listener goes, so that a search or preview that ends later finds nobody
    // to answer instead of a dead socket.
    waitingSocket = nullptr;
    listenSocket.reset();
}

uint16_t CMVServer::GetPort() const
{
    return listenSocket ? listenSocket->GetPort() : 0;
}

void CMVServer::Process()
{
    if (listenSocket)
        listenSocket->Process();
    // The due time is looked at only here, so a command runs at the first call at or after its
    // tick, not exactly on it.
    if (commandDue != 0 && CClock::GetTickCount64() >= commandDue)
        CommandTimer();
}

void CMVServer::ForgetSocket(const CMVSocket* socket)
{
    // Only the addresses are compared, so a socket may call this from its destructor, and an
    // answer another connection waits for is not lost.
    if (waitingSocket == socket)
        waitingSocket = nullptr;
}

void CMVServer::AddFinishedFile(const CKnownFile& file)
{
    // New entries go to the end, so the indices the phone knows from its last finished list stay
    // valid. The pointer is not owned; its users ask the known files whether they still hold it
    // before following it.
    finishedFiles.push_back(&file);
}

QByteArray CMVServer::GetContentType() const
{
    // The choice made at login applies to the answers as a whole, lists and status included, not
    // only to pictures.
    return wapPictures ? "image/vnd.wap.wbmp" : "application/octet-stream";
}

void CMVServer::SendError(CMVSocket& socket, uint8_t opcode)
{
    socket.SendPacket(CMVPacket(opcode));
}

bool CMVServer::CheckSession(CMVSocket& socket, const QByteArray& body)
{
    // The shortest valid body is the opcode and two session bytes. Callers rely on this check when
    // they read the opcode and skip three bytes.
    if (body.size() < 3)
    {
        SendError(socket, MVOP_BAD_REQUEST);
        return false;
    }
    // The session number is little-endian: the bytes 0x34 0x12 give 0x1234.
    const uint16_t session = uint16_t(uint8_t(body.at(1)) | uint8_t(body.at(2)) << 8);
    // Zero means nobody is logged in, so a body carrying session 0 must not match it. A login
    // request passes with whatever number it carries.
    if ((sessionID != 0 && session == sessionID) || uint8_t(body.at(0)) == MVOP_LOGIN_REQUEST)
        return true;
    SendError(socket, MVOP_SESSION_ERROR);
    // A wrong number also ends the current session, so the phone has to log in again before its
    // next request.
    sessionID = 0;
    return false;
}

void CMVServer::StartCommandTimer(EPendingCommand command, uint32_t milliseconds)
{
    // There is one timer: starting it replaces both the command and the due time of one that still
    // runs.
    pendingCommand = command;
    commandDue = CClock::GetTickCount64() + milliseconds;
}

void CMVServer::KillCommandTimer()
{
    // The pending command is left as it is, because CommandTimer reads it after stopping the
    // timer.
    commandDue = 0;
}

void CMVServer::CommandTimer()
{
    // Stopped before the command runs, so that the next Process call does not run it a second
    // time.
    KillCommandTimer();
    try
    {
        switch (pendingCommand)
        {
        case CommandCloseProgram:
        case CommandShutDownComputer:
        {
            const bool shutDown = pendingCommand == CommandShutDownComputer;
            pendingCommand = CommandNone;
            // The setting is asked again because it may have changed during the delay. When it is
            // off or the system refuses, the program stays open, as the closing below is skipped.
            if (shutDown && (!thePrefs.GetBool(EPref::WebAllowAdminHiLevelFunc) || !RequestSystemShutdown(false)))
                return;
            // Closing deletes this object and the timer that called it: it runs once this call has returned.
            theApp.SetAppState(APP_STATE_SHUTTINGDOWN);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                []
                {
                    if (theApp.ovrixdlg)
                        theApp.ovrixdlg->OnClose();
                },
                Qt::QueuedConnection);
            return;
        }
        case CommandSearchAnswer:
            // SearchFinished returns at once unless the search is still the pending command, so
            // the command must not be cleared before this call. PreviewFinished has the same rule.
            SearchFinished(true);
            return;
        case CommandPreviewAnswer:
            PreviewFinished({});
            return;
        default:
            return;
        }
    }
    catch (const std::exception& e)
    {
        WriteDebugLog("Unknown %hs exception in CMVServer::CommandTimer - %s", typeid(e).name(), e.what());
    }
}

// ---- Login and status

void CMVServer::ProcessLoginRequest(CMVSocket& socket, CMVData& data)
{
    CMVPacket answer(MVOP_LOGIN_ANSWER);
    // Another protocol version is turned away before the password is read and does not count as a
    // failed login.
    if (data.ReadByte() != PROTOCOL_VERSION)
    {
        answer.WriteUInt8(LOGIN_WRONG_VERSION);
        socket.SendPacket(answer);
        return;
    }
    const uint64_t now = CClock::GetTickCount64();
    // While the lock lasts even the right password is refused, because it is not read at all. Such
    // attempts neither count nor prolong the lock.
    if (lockUntil != 0 && now < lockUntil)
    {
        answer.WriteUInt8(LOGIN_REFUSED);
        socket.SendPacket(answer);
        return;
    }
    const QString password = data.ReadString();
    // An empty text never logs in, whatever the setting holds.
    if (password.isEmpty() || !CPreferenceStore::VerifyMobilePassword(password))
    {
        // A lock that gets this far has run out. The third failure sets a new one of 600000 ms,
        // ten minutes, and starts the count afresh.
        lockUntil = 0;
        answer.WriteUInt8(LOGIN_REFUSED);
        socket.SendPacket(answer);
        if (++failedLogins >= MAX_FAILED_LOGINS)
        {
            WriteLog(LoadResourceString(STRING_MOBILE_LOCKED));
            failedLogins = 0;
            lockUntil = now + LOGIN_LOCK_MS;
        }
        return;
    }
    // These are read only after the password has been accepted, so a refused login does not
    // disturb the settings of a phone already logged in.
    wapPictures = data.ReadByte() != 0;
    maxListEntries = data.ReadUInt16();
    maxDetailEntries = data.ReadUInt16();
    clientFlag = data.ReadByte() != 0;
    WriteLog(LoadResourceString(STRING_MOBILE_LOGGED_IN));
    // Zero is kept for "no session", so it is drawn again. The new number replaces that of an
    // earlier login, whose requests then fail CheckSession.
    do
        sessionID = GetRandomUInt16();
    while (sessionID == 0);

    answer.WriteUInt8(LOGIN_ACCEPTED);
    answer.WriteUInt16(sessionID);
    answer.WriteString(thePrefs.GetText(EPref::Nick));
    answer.WriteUInt16(LimitForPhone(EPref::MaxUpload));
    answer.WriteUInt16(LimitForPhone(EPref::MaxDownload));
    // The status opcode inside the login answer introduces the same block a status answer carries.
    answer.WriteUInt8(MVOP_STATUS_ANSWER);
    WriteStatusBlock(answer);
    socket.SendPacket(answer);
}

// Login and status answers share this block. The phone reads it by position, so a change of order
// or width changes both answers, and values that are not available are written as 0 or an empty
// text rather than left out.
void CMVServer::WriteStatusBlock(CMVPacket& packet) const
{
    packet.WriteUInt16(Clamp16(theApp.GetUploadRate() / 100));
    WriteRate(packet, CPreferenceStore::GetUploadCapacity(true));
    packet.WriteUInt16(Clamp16(theApp.GetDownloadRate() / 100));
    WriteRate(packet, double(thePrefs.GetInt(EPref::DownloadCapacity)));
    uint64_t ready = 0;
    uint64_t paused = 0;
    if (theApp.downloadqueue)
    {
        ready = theApp.downloadqueue->GetReadyCount();
        paused = theApp.downloadqueue->GetPausedCount();
    }
    packet.WriteUInt8(Clamp8(ready));
    packet.WriteUInt8(Clamp8(paused));
    // Whole units of 1048576 bytes, rounded down: 5000000 bytes received show as 4.
    packet.WriteUInt32(uint32_t(theStats.GetSessionReceivedBytes() / 1048576));
    WriteRate(packet, theStats.GetAvgDownloadRate(CStatistics::AverageMode::Session));

    const CServerConnect* connection = theApp.serverconnect.get();
    const CServer* server = connection && connection->IsConnected() ? connection->GetCurrentServer() : nullptr;
    // 0 is no server, 1 a connection with a low ID, 2 one without.
    packet.WriteUInt8(!server ? 0 : connection->IsLowID() ? 1 : 2);
    packet.WriteUInt32(server ? server->GetUsers() : 0);
    packet.WriteString(server ? server->GetListName() : QString());

    const bool kadEnabled = thePrefs.GetBool(EPref::NetworkKademlia) && thePrefs.GetInt(EPref::UDPPort) != 0;
    const bool kadConnected = kadEnabled && theApp.kademlia && theApp.kademlia->GetEngine().IsConnected();
    // 0 is switched off, which includes a UDP port of 0; 1 is on but not connected, 2 connected.
    packet.WriteUInt8(!kadEnabled ? 0 : kadConnected ? 2 : 1);
    packet.WriteUInt32(kadConnected ? theApp.kademlia->GetEngine().GetKadUsers(false) : 0);
}

void CMVServer::ProcessStatusRequest(CMVSocket& socket)
{
    CMVPacket answer(MVOP_STATUS_ANSWER);
    WriteStatusBlock(answer);
    socket.SendPacket(answer);
}

// ---- Downloads

void CMVServer::WriteCategories(CMVPacket& packet) const
{
    // The count is a single byte, so categories after the 255th are left out.
    const size_t count = std::min<size_t>(CPreferenceStore::GetCategoryCount(), 0xFF);
    packet.WriteUInt8(uint8_t(count));
    for (size_t i = 0; i < count; ++i)
    {
        // A missing category still gets an empty name; otherwise fewer names than the count would
        // follow and everything after them would be misread.
        const Category_Struct* category = CPreferenceStore::GetCategory(i);
        packet.WriteString(category ? category->title : QString());
    }
}

void CMVServer::WriteFileInfo(CMVPacket& packet, CPartFile& file) const
{
    packet.WriteUInt64(file.GetFileSize());
    packet.WriteUInt64(file.GetTransferred());
    packet.WriteUInt64(file.GetCompletedSize());
    packet.WriteUInt16(Clamp16(file.GetDownloadRate() / 100));
    packet.WriteUInt16(Clamp16(file.GetSourceCount()));
    packet.WriteUInt16(Clamp16(file.GetTransferringSrcCount()));
    // 4 stands for automatic priority and takes the place of the priority currently in effect.
    packet.WriteUInt8(file.IsAutoDownPriority() ? 4 : file.GetDownPriority());
    // One byte a part; the display form ends with a 0 the wire does not carry.
    const QByteArray parts = file.GetPartDisplayStatus().left(file.GetPartCount());
    packet.WriteUInt16(uint16_t(parts.size()));
    packet.WriteBytes(parts);
}

bool CMVServer::WriteDownloadList(CMVPacket& packet)
{
    WriteCategories(packet);
    const size_t count = theApp.downloadqueue ? theApp.downloadqueue->GetFileCount() : 0;
    // The smallest of the phone's own limit, the queue length and 255 wins. With limits of 50
    // entries and 10 details, a queue of 30 gives 30 entries, the first 10 of them with details.
    const size_t shown = std::min<size_t>({size_t(maxListEntries), count, 0xFF});
    packet.WriteUInt8(uint8_t(shown));
    std::vector<CPartFile*> files;
    for (size_t i = 0; i < shown; ++i)
    {
        CPartFile* file = theApp.downloadqueue->GetFileByIndex(i);
        // Returning here leaves the previous list in shownDownloads, so the indices the phone
        // holds keep their meaning. The packet is half written by now, and the callers drop it and
        // send an error.
        if (!file)
            return false;
        // 0 is paused, 2 receiving from at least one source, 1 everything else.
        const uint8_t state = file->GetStatus() == StatusPaused ? 0 : file->GetTransferringSrcCount() > 0 ? 2 : 1;
        packet.WriteUInt8(state);
        packet.WriteString(file->GetFileName());
        packet.WriteUInt8(Clamp8(file->GetCategory()));
        // The flag byte tells the phone whether a detail block follows this entry.
        if (i < maxDetailEntries)
        {
            packet.WriteUInt8(1);
            WriteFileInfo(packet, *file);
        }
        else
            packet.WriteUInt8(0);
        files.push_back(file);
    }
    // Replaced only once the whole list is written; from here on the phone's indices refer to
    // these entries.
    shownDownloads = std::move(files);
    return true;
}

void CMVServer::ProcessDownloadListRequest(CMVSocket& socket)
{
    CMVPacket answer(MVOP_DOWNLOAD_LIST_ANSWER);
    if (WriteDownloadList(answer))
        socket.SendPacket(answer);
    else
        SendError(socket, MVOP_BAD_REQUEST);
}

CPartFile* CMVServer::GetShownDownload(uint8_t index) const
{
    // The index comes from the phone and may lie past the list, or arrive before any list was
    // sent.
    if (index >= shownDownloads.size() || !theApp.downloadqueue)
        return nullptr;
    CPartFile* file = shownDownloads[index];
    return theApp.downloadqueue->ContainsFile(file) ? file : nullptr;
}

void CMVServer::ProcessFileCommand(CMVSocket& socket, CMVData& data)
{
    const uint8_t command = data.ReadByte();
    CPartFile* file = GetShownDownload(data.ReadByte());
    if (!file)
        return SendError(socket, MVOP_BAD_REQUEST);
    switch (command)
    {
    case 1:
    {
        // A file being hashed or completed, or already complete, is not cancelled. The phone still
        // gets the usual answer.
        const PartFileStatus status = file->GetStatus(true);
        if (status == StatusWaitingForHash || status == StatusHashing || status == StatusCompleting ||
            status == StatusComplete)
            break;
        // Done before the download is deleted, because the category is read from the file.
        if (file->GetStatus() != StatusPaused)
            theApp.downloadqueue->StartNextFileByPreference(file->GetCategory());
        file->DeleteDownload();
        break;
    }
    case 2:
        file->ResumeFile();
        break;
    case 3:
        file->PauseFile();
        break;
    default:
        return SendError(socket, MVOP_BAD_REQUEST);
    }
    // The answer holds a fresh list because a cancelled download shifts the indices after it; the
    // next command counts by this one.
    CMVPacket answer(MVOP_FILE_COMMAND_ANSWER);
    answer.WriteUInt8(MVOP_DOWNLOAD_LIST_ANSWER);
    if (WriteDownloadList(answer))
        socket.SendPacket(answer);
    else
        SendError(socket, MVOP_BAD_REQUEST);
}

void CMVServer::ProcessDetailRequest(CMVSocket& socket, CMVData& data)
{
    CPartFile* file = GetShownDownload(data.ReadByte());
    if (!file)
        return SendError(socket, MVOP_BAD_REQUEST);
    CMVPacket answer(MVOP_DETAIL_ANSWER);
    WriteFileInfo(answer, *file);
    socket.SendPacket(answer);
}

void CMVServer::ProcessFinishedListRequest(CMVSocket& socket)
{
    // A finished file the known files no longer hold is gone from the list.
    std::erase_if(finishedFiles,
                  [](const CKnownFile* file) { return !theApp.knownfiles || !theApp.knownfiles->ContainsFile(file); });
    CMVPacket answer(MVOP_FINISHED_LIST_ANSWER);
    WriteCategories(answer);
    // Entries come in the order in which they finished, so with more than 30 the latest ones are
    // not shown.
    const size_t shown = std::min<size_t>(finishedFiles.size(), MAX_FINISHED_ENTRIES);
    answer.WriteUInt8(uint8_t(shown));
    for (size_t i = 0; i < shown; ++i)
    {
        const CKnownFile* file = finishedFiles[i];
        answer.WriteUInt8(0xFF);
        answer.WriteString(file->GetFileName());
        // A known file that is no longer held as a CPartFile object has no category to ask for and
        // is sent with 0.
        const auto* download = dynamic_cast<const CPartFile*>(file);
        answer.WriteUInt8(download ? Clamp8(const_cast<CPartFile*>(download)->GetCategory()) : 0);
    }
    socket.SendPacket(answer);
}

// ---- Program, limits and statistics

void CMVServer::ProcessProgramCommand(CMVSocket& socket, CMVData& data)
{
    switch (data.ReadByte())
    {
    case CommandCloseProgram:
        // The command waits five seconds, so the answer at the end of this method is handed to the
        // socket before the program closes.
        StartCommandTimer(CommandCloseProgram, CLOSE_DELAY_MS);
        break;
    case CommandShutDownComputer:
        // The machine goes down only where the web interface's high-level functions are allowed too.
        if (!thePrefs.GetBool(EPref::WebAllowAdminHiLevelFunc))
        {
            WriteLog(LoadResourceString(STRING_WEB_ACCESS_DENIED));
            return SendError(socket, MVOP_BAD_REQUEST);
        }
        StartCommandTimer(CommandShutDownComputer, CLOSE_DELAY_MS);
        break;
    case 3:
        if (theApp.serverconnect)
            theApp.serverconnect->ConnectToAnyServer();
        break;
    default:
        return SendError(socket, MVOP_BAD_REQUEST);
    }
    socket.SendPacket(CMVPacket(MVOP_PROGRAM_COMMAND_ANSWER));
}

void CMVServer::ProcessChangeLimitRequest(CMVSocket& socket, CMVData& data)
{
    const uint16_t upload = data.ReadUInt16();
    const uint16_t download = data.ReadUInt16();
    CPreferenceStore::SetMaxUpload(upload);
    CPreferenceStore::SetMaxDownload(download);
    theApp.KeepUserSetting(EPref::MaxUpload);
    theApp.KeepUserSetting(EPref::MaxDownload);
    CMVPacket answer(MVOP_CHANGE_LIMIT_ANSWER);
    // The limits are read back from the settings, so the phone shows what is in force, which may
    // differ from what it sent.
    answer.WriteUInt16(LimitForPhone(EPref::MaxUpload));
    answer.WriteUInt16(LimitForPhone(EPref::MaxDownload));
    socket.SendPacket(answer);
}

void CMVServer::ProcessStatisticsRequest(CMVSocket& socket, CMVData& data)
{
    const size_t wanted = data.ReadUInt16();
    const std::vector<UpDown> points = theApp.webserver ? theApp.webserver->GetStatsPoints() : std::vector<UpDown>();
    // Asked for no points, the phone gets an empty series.
    size_t group = 1;
    size_t outputs = wanted == 0 ? 0 : points.size();
    size_t first = 0;
    // More points than wanted are averaged in equal groups, and the remainder is skipped at the
    // start. With 250 points and 100 wanted, group is 2 and first is 50, so points 50 to 249 make
    // 100 outputs.
    if (wanted != 0 && wanted < points.size())
    {
        group = points.size() / wanted;
        outputs = wanted;
        first = points.size() % wanted;
    }
    CMVPacket answer(MVOP_STATISTICS_ANSWER);
    // The time the series spans: 100 outputs of 2 points at an interval of 3 give 600.
    answer.WriteUInt16(Clamp16(uint64_t(outputs * group) *
                               uint64_t(std::max<int64_t>(thePrefs.GetInt(EPref::StatGraphsInterval), 0))));
    // The cast loses nothing: outputs never exceeds wanted, which was read as 16 bits.
    answer.WriteUInt16(uint16_t(outputs));
    for (size_t out = 0; out < outputs; ++out)
    {
        uint64_t up = 0;
        uint64_t down = 0;
        uint64_t connections = 0;
        for (size_t i = first + out * group; i < first + (out + 1) * group; ++i)
        {
            up += RateInBytes(points[i].dataUp);
            down += RateInBytes(points[i].dataDown);
            connections += points[i].connections;
        }
        // Adding half the group rounds to the nearest whole value: 5 and 8 in a group of 2 give
        // (13 + 1) / 2 = 7.
        answer.WriteUInt32(uint32_t((up + group / 2) / group));
        answer.WriteUInt32(uint32_t((down + group / 2) / group));
        answer.WriteUInt16(Clamp16((connections + group / 2) / group));
    }
    socket.SendPacket(answer);
}
