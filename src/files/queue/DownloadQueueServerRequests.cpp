#include "files/queue/DownloadQueue.h"
#include "core/io/Opcodes.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "files/partfile/PartFile.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"

#include <algorithm>

namespace
{
constexpr uint32_t LOCAL_BATCH_FILES = 15;
constexpr uint32_t LOCAL_BATCH_INTERVAL_MS = 300000;
// A server answers this many files of one round; after that the next server is asked.
constexpr uint32_t UDP_FILES_PER_SERVER = 35;
// What one source request datagram may carry beyond its two header bytes.
constexpr uint32_t UDP_REQUEST_BYTES = 508;
constexpr uint32_t UDP_ENTRY_BYTES_HASHES = 16;
constexpr uint32_t UDP_ENTRY_BYTES_SIZES = 20;
constexpr uint32_t UDP_LARGE_ENTRY_EXTRA = 8;

bool IsActive(const CPartFile& file)
{
    const PartFileStatus status = file.GetStatus();
    return status == StatusReady || status == StatusEmpty;
}

// The hash, then the size: 64 bits after a 32-bit 0 for a large file.
void WriteFileEntry(CSafeMemFile& out, const CPartFile& file)
{
    out.WriteHash16(file.GetFileHash().data());
    if (file.IsLargeFile())
    {
        out.WriteUInt32(0);
        out.WriteUInt64(file.GetFileSize());
    }
    else
        out.WriteUInt32(uint32_t(file.GetFileSize()));
}
} // namespace

// ---- The connected server, by TCP

void CDownloadQueue::SendLocalServerSourceRequest()
{
    const uint32_t now = GetTickCount();
    if (localServerRequests.empty() || !(nextLocalRequest < now))
        return;

    CServerConnect* connection = theApp.serverconnect.get();
    const CServer* server = connection && connection->IsConnected() ? connection->GetCurrentServer() : nullptr;
    CSafeMemFile batch(LOCAL_BATCH_FILES * (Packet::TCP_HEADER_SIZE + 28));
    uint32_t requested = 0;
    while (!localServerRequests.empty() && requested < LOCAL_BATCH_FILES)
    {
        // The next is the one asked longest ago, a tick earlier for each step of priority.
        CPartFile* chosen = nullptr;
        uint32_t chosenKey = 0;
        for (auto it = localServerRequests.begin(); it != localServerRequests.end();)
        {
            CPartFile* file = *it;
            if (!IsActive(*file))
            {
                it = localServerRequests.erase(it);
                file->SetLocalSrcRequestQueued(false);
                if (CPreferenceStore::VerboseAnd(EPref::DebugSourceExchange))
                    WriteDebugLog("SXSend: Local server source request for file \"%s\" not sent because of status '%s'",
                                  file->GetFileName(), file->GetStatusText());
                continue;
            }
            const uint32_t key = file->GetLastLocalServerRequest() - std::min<uint32_t>(file->GetDownPriority(), 2) + 2;
            if (!chosen || key < chosenKey)
            {
                chosen = file;
                chosenKey = key;
            }
            ++it;
        }
        if (!chosen)
            break;
        std::erase(localServerRequests, chosen);
        chosen->SetLocalSrcRequestQueued(false);
        chosen->SetLastLocalServerRequest(now);
        if (chosen->IsLargeFile() && !(server && (server->GetTCPFlags() & SRV_TCPFLG_LARGEFILES)))
        {
            WriteDebugLogError("Large file (%s) on local requestqueue for server without support for large files",
                               chosen->GetFileName());
            continue;
        }
        ++requested;
        CSafeMemFile entry(28);
        WriteFileEntry(entry, *chosen);
        const bool obfuscated = thePrefs.GetBool(EPref::CryptLayerSupported) && server &&
                                (server->GetTCPFlags() & SRV_TCPFLG_TCPOBFUSCATION);
        auto packet = Packet::PacketFromMemFile(entry, PROT_EDONKEY, obfuscated ? OP_GETSOURCES_OBFU : OP_GETSOURCES);
        batch.Write(packet->GetPacket(), packet->GetWireSize());
        if (CPreferenceStore::VerboseAnd(EPref::DebugSourceExchange))
            WriteDebugLog("SXSend: Local server source request; File=\"%s\"", chosen->GetFileName());
    }

    const auto size = uint32_t(batch.GetLength());
    if (size > 0 && connection)
    {
        // One send for the whole batch; without a connection it is freed unsent.
        auto all = Packet::PacketFromBuffer(batch.Detach(), size);
        theStats.AddUpOverheadServer(size);
        connection->SendPacket(all.release(), true);
    }
    nextLocalRequest = now + LOCAL_BATCH_INTERVAL_MS;
}

void CDownloadQueue::ResetLocalServerRequests()
{
    nextLocalRequest = 0;
    for (CPartFile* file : localServerRequests)
        file->SetLocalSrcRequestQueued(false);
    localServerRequests.clear();
    for (const auto& file : filelist)
        if (IsActive(*file))
            file->ResumeFile();
}

// ---- The other servers, by UDP

bool CDownloadQueue::IsUdpPacketFull(uint32_t files, uint32_t largeFiles) const
{
    const uint32_t flags = currentUdpServer ? currentUdpServer->GetUDPFlags() : 0;
    if (!(flags & SRV_UDPFLG_EXT_GETSOURCES))
        return files > 0;
    const uint32_t entry = (flags & SRV_UDPFLG_EXT_GETSOURCES2) ? UDP_ENTRY_BYTES_SIZES : UDP_ENTRY_BYTES_HASHES;
    return udpFilesRequested >= UDP_FILES_PER_SERVER ||
           entry * files + UDP_LARGE_ENTRY_EXTRA * largeFiles > UDP_REQUEST_BYTES;
}

// The large-file count is the debug trace's.
bool CDownloadQueue::SendGlobalSourcePacket(CSafeMemFile& buffer, bool secondFormat, uint32_t files,
                                            uint32_t /*largeFiles*/)
{
    if (!currentUdpServer || !theApp.serverconnect)
        return false;
    Packet packet(secondFormat ? OP_GLOBGETSOURCES2 : OP_GLOBGETSOURCES, uint32_t(buffer.GetLength()), PROT_EDONKEY);
    std::copy_n(buffer.GetBuffer(), buffer.GetLength(), packet.GetPayload());
    theStats.AddUpOverheadServer(packet.GetSize());
    theApp.serverconnect->SendUDPPacket(&packet, currentUdpServer, false);
    udpFilesRequested += files;
    return true;
}

void CDownloadQueue::EndUdpSourceRound()
{
    currentUdpServer = nullptr;
    lastUdpFile = nullptr;
    udpServersAsked = 0;
    lastUdpRoundEnd = GetTickCount();
}

bool CDownloadQueue::TakeNextUdpServer(const CServer* connected)
{
    CServerCatalog* catalog = theApp.serverlist.get();
    const int64_t deadRetry = thePrefs.GetInt(EPref::DeadServerRetry);
    CServer* next = currentUdpServer;
    do
        next = catalog ? catalog->GetSuccessorServer(next) : nullptr;
    while (next && (next == connected || int64_t(next->GetFailedCount()) >= deadRetry));
    currentUdpServer = next;
    udpFilesRequested = 0;
    if (next)
        return true;
    EndUdpSourceRound();
    return false;
}

void CDownloadQueue::SendNextUdpSourceRequest()
{
    CServerConnect* connection = theApp.serverconnect.get();
    CServerCatalog* catalog = theApp.serverlist.get();
    if (filelist.empty() || !connection || !catalog || !connection->HasUDPSocket() || !connection->IsConnected() ||
        CPreferenceStore::IsClientCryptLayerRequired())
        return;
    const CServer* current = connection->GetCurrentServer();
    const CServer* connected =
        current ? catalog->FindServerByAddress(current->GetAddress(), current->GetPort()) : nullptr;
    if (!currentUdpServer && !TakeNextUdpServer(connected))
        return;

    bool secondFormat = (currentUdpServer->GetUDPFlags() & SRV_UDPFLG_EXT_GETSOURCES2) != 0;
    bool largeAllowed = (currentUdpServer->GetUDPFlags() & SRV_UDPFLG_LARGEFILES) != 0;
    CSafeMemFile buffer(UDP_REQUEST_BYTES + 28);
    uint32_t files = 0;
    uint32_t largeFiles = 0;
    if (!IsUdpPacketFull(0, 0))
    {
        // The walk goes on after the download asked about last; one that left the list starts it anew.
        const auto last = std::find_if(filelist.begin(), filelist.end(),
                                       [this](const auto& held) { return held.get() == lastUdpFile; });
        size_t index = last == filelist.end() ? 0 : size_t(last - filelist.begin()) + 1;
        while (true)
        {
            if (index == filelist.size())
            {
                const bool sent = files > 0 && SendGlobalSourcePacket(buffer, secondFormat, files, largeFiles);
                if (!TakeNextUdpServer(connected))
                    return;
                ++udpServersAsked;
                lastUdpFile = nullptr;
                if (sent)
                    return;
                secondFormat = (currentUdpServer->GetUDPFlags() & SRV_UDPFLG_EXT_GETSOURCES2) != 0;
                largeAllowed = (currentUdpServer->GetUDPFlags() & SRV_UDPFLG_LARGEFILES) != 0;
                index = 0;
                continue;
            }
            CPartFile* file = filelist[index++].get();
            lastUdpFile = file;
            if (!IsActive(*file) || file->GetSourceCount() >= file->GetSourceLimit75() ||
                (file->IsLargeFile() && !largeAllowed))
                continue;
            if (secondFormat)
                WriteFileEntry(buffer, *file);
            else
                buffer.WriteHash16(file->GetFileHash().data());
            ++files;
            if (file->IsLargeFile())
                ++largeFiles;
            if (IsUdpPacketFull(files, largeFiles))
                break;
        }
    }

    if (files > 0)
        SendGlobalSourcePacket(buffer, secondFormat, files, largeFiles);
    if (udpFilesRequested < UDP_FILES_PER_SERVER)
        return;
    // The next server hears first about the downloads this one was not asked for.
    if (filelist.size() >= UDP_FILES_PER_SERVER)
        std::rotate(filelist.begin(), filelist.end() - UDP_FILES_PER_SERVER, filelist.end());
    if (!TakeNextUdpServer(connected))
        return;
    ++udpServersAsked;
    lastUdpFile = nullptr;
}

void CDownloadQueue::ServerRemoved(const CServer* server)
{
    // The round goes on from the start of the catalog.
    if (server == currentUdpServer)
        currentUdpServer = nullptr;
}
