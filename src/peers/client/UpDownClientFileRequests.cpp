/*
 * Deals with the files a peer asks us for: it answers hash set requests, keeps the peer registered
 * with the file it is being served, and counts requests for files we do not know. A miss in
 * SendHashSet goes to CountUnknownFileRequest, and both report failure by throwing a QString, so
 * callers must expect one.
 */
#include "peers/client/UpDownClient.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/credits/ClientCredits.h"
#include "peers/list/ClientList.h"

namespace
{
constexpr uint32_t STRING_FILE_NOT_FOUND = 338;
constexpr int32_t FLOODED_CONNECTIONS_TO_BAN = 2;
} // namespace

void CUpDownClient::CountUnknownFileRequest(const uint8_t* hash)
{
    // A download of ours, or a file the user stopped sharing, is a fair thing to ask for.
    if ((theApp.downloadqueue && theApp.downloadqueue->FindFileByHash(hash)) ||
        (theApp.sharedfiles && theApp.sharedfiles->WasUnshared(hash)))
        return;

    uint32_t failed = GetFailedFileIdRequests();
    if (failed < MAX_FAILED_FILE_ID_REQUESTS)
    {
        ++failed;
        // The count occupies four bits of flags, so the old value is masked out first, and the
        // maximum must stay at or below 15 or it would spill into the neighbouring bits.
        flags = (flags & ~(0xFu << FAILED_FILE_ID_SHIFT)) | (failed << FAILED_FILE_ID_SHIFT);
    }
    if (failed < MAX_FAILED_FILE_ID_REQUESTS)
        return;

    // The client list remembers the flooded connections beyond this object's life.
    if (theApp.clientlist)
    {
        if (theApp.clientlist->GetBadRequests(this) < FLOODED_CONNECTIONS_TO_BAN)
            theApp.clientlist->TrackBadRequest(this, 1);
        if (theApp.clientlist->GetBadRequests(this) == FLOODED_CONNECTIONS_TO_BAN)
        {
            // With 1 remembered, the step above makes it 2, the ban falls, and taking 2 back lets
            // the next round start from 0.
            theApp.clientlist->TrackBadRequest(this, -FLOODED_CONNECTIONS_TO_BAN);
            const QString reason = QStringLiteral("FileReq flood");
            Ban(reason);
        }
    }
    // Thrown with or without a ban; the preference only selects the text.
    throw CPreferenceStore::GetLogBannedClients() ? QStringLiteral("FileReq flood") : QString();
}

void CUpDownClient::SetUploadFile(CKnownFile* file)
{
    Hash hash{};
    if (file)
        std::copy_n(file->GetFileHash().data(), hash.size(), hash.begin());
    if (hash == uploadFileID)
        return;
    // Looked up before uploadFileID changes, since the old hash is what leads back to the old
    // file.
    CKnownFile* old = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(uploadFileID.data()) : nullptr;
    // The part map the peer sent belongs to the old file.
    upPartStatus.clear();
    upCompleteSourcesCount = 0;
    if (file)
        file->AddUploadingClient(this);
    uploadFileID = hash;
    if (old && old != file)
        old->RemoveUploadingClient(this);
}

void CUpDownClient::ResetWaitStartTime()
{
    if (credits)
        credits->SetSecWaitStartTime(userIP);
}

void CUpDownClient::SendHashSet(const uint8_t* fileHash)
{
    const CKnownFile* file = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(fileHash) : nullptr;
    if (!file)
    {
        // This may throw itself; if it returns, the line below still ends the request.
        CountUnknownFileRequest(fileHash);
        throw LoadResourceString(STRING_FILE_NOT_FOUND) + QStringLiteral(" (SendHashsetPacket)");
    }
    const std::vector<FileHash>& hashes = file->GetPartHashes();
    // Three part hashes give 16 + 2 + 48 = 66 bytes.
    CSafeMemFile data(16 + 2 + 16 * hashes.size());
    data.WriteHash16(file->GetFileHash().data());
    data.WriteUInt16(uint16_t(hashes.size()));
    for (const FileHash& hash : hashes)
        data.WriteHash16(hash.data());
    auto packet = Packet::PacketFromMemFile(data, PROT_EDONKEY, OP_HASHSETANSWER);
    // The size has to be read before the move empties the pointer.
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(std::move(packet));
}
