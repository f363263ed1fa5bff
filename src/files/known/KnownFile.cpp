/*
 * Keeps what is known about one complete or downloading file: its hashes, size, tags, statistics,
 * priority and the peers asking for it. Hashing reads the file once, derives the eD2k hash and the
 * AICH tree from the same buffers, and accepts the result only if the file stayed unchanged. A
 * record read back from disk is rebuilt from a hash set followed by tags, so the reading and
 * writing methods must agree on order and types. Part counts derived from the size link these
 * areas: they fix how many part hashes are needed and how long a peer's part map must be.
 * Publishing and source estimates are paced by stored times at which they next fall due.
 */
#include "files/known/KnownFile.h"
#include "files/partfile/PartFileDisplay.h"

#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/crypto/MD4.h"
#include "core/text/Formatting.h"
#include "core/crypto/HashCoding.h"
#include "core/settings/Ini.h"
#include "core/io/Tag.h"
#include "core/crypto/SHA.h"
#include "core/io/FileDataIO.h"
#include "files/hashing/HashingControl.h"
#include "files/known/KnownFilesStore.h"
#include "files/known/MediaMetaData.h"
#include "files/known/SourceExchangeAnswer.h"
#include "files/known/UploadClient.h"
#include "files/links/FileCollection.h"
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/settings/PreferenceStore.h"
#include "core/registry/ServiceRegistry.h"
#include "core/fs/FileTypes.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/search/SearchManager.h"
#include "peers/list/ClientList.h"
#include "platform/Clock.h"
#include "servers/search/SearchFile.h"
#include "services/FrameGrabThread.h"
#include "web/mobile/MVServer.h"
#include "platform/UniqueFd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// 31 days of 86400 seconds, compared with the time since the file was last seen.
constexpr uint32_t PURGE_AFTER_SECONDS = 2678400;
// One day in seconds, the wait between two publications of a file's comment and rating.
constexpr uint32_t KADEMLIAREPUBLISHTIMEK = 86400;
constexpr uint32_t COMPLETE_SOURCES_INTERVAL = 60;

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Device and inode reveal a different file under the same path; size and the modification time
// down to the nanosecond reveal an edit of the same one.
bool SameFileState(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Reads exactly length bytes; a short read means the file shrank under us.
bool ReadFully(int fd, uint8_t* buffer, uint64_t length, QString& error)
{
    // A read may deliver less than was asked for, so the loop moves the buffer on until nothing is
    // left. When it fails, the buffer holds only the beginning of the data.
    while (length > 0)
    {
        const ssize_t got = ::read(fd, buffer, length);
        if (got < 0)
        {
            // A signal that arrives before any data is no failure; the same read is simply tried
            // again.
            if (errno == EINTR)
                continue;
            error = ErrnoText(errno);
            return false;
        }
        if (got == 0)
        {
            error = QStringLiteral("the file became shorter while it was hashed");
            return false;
        }
        buffer += got;
        length -= static_cast<uint64_t>(got);
    }
    return true;
}

// Reads the file once, part by part. Each part read is hashed on two threads, MD4 on one and its block hashes on
// the other, while the next parts are read; parts are independent, so a few are in flight at once. A file of one
// piece has nothing to overlap: it is hashed on the calling thread, which spares two thread starts per small file.
// md4s receives one digest per part and one of the rest (which may be empty) when given.
bool HashFileParts(int fd, uint64_t size, CAICHHashTree& root, std::vector<FileHash>* md4s, QString& error,
                   const std::function<void(uint64_t done)>& progress = {})
{
    // Bounds memory as well as threads: at most four part buffers exist, with up to two hashing
    // tasks on each.
    constexpr uint64_t PARTS_IN_FLIGHT = 4;
    // A size that is an exact multiple of the part size gets one more, empty piece. With a part
    // size P, a file of 2P has three pieces of P, P and 0 bytes, while 2.5P gives P, P and P/2.
    const uint64_t pieces = size / ED2K_PART_SIZE + 1;
    auto pieceLength = [&](uint64_t index)
    { return index + 1 < pieces ? ED2K_PART_SIZE : size - index * ED2K_PART_SIZE; };
    const size_t slots = static_cast<size_t>(std::min(pieces, PARTS_IN_FLIGHT));
    // At least one byte is allocated, so that an empty file still has a buffer to point at. A
    // small file takes no more than its own size.
    const size_t bufferSize = static_cast<size_t>(std::max<uint64_t>(1, std::min(size, ED2K_PART_SIZE)));
    std::vector<std::vector<uint8_t>> buffers(slots, std::vector<uint8_t>(bufferSize));
    // The futures are declared after the buffers and so destroyed before them. The destructor of a
    // future from std::async waits for its task, which is why the early returns below cannot free
    // a buffer that a thread is still hashing.
    std::vector<std::future<void>> md4Tasks(slots);
    std::vector<std::future<void>> shaTasks(slots);
    // The vector gets its full length before any task starts, because the tasks write through
    // pointers into it and a later reallocation would leave those dangling.
    if (md4s)
        md4s->assign(pieces, FileHash{});

    for (uint64_t index = 0; index < pieces; ++index)
    {
        if (CHashingControl::IsStopRequested())
        {
            error = QStringLiteral("stopped at shut-down");
            return false;
        }
        // Slots are reused in turn. With four of them, piece 4 goes into the buffer of piece 0, so
        // both hashes of piece 0 have to be finished before the read overwrites it.
        const size_t slot = static_cast<size_t>(index % slots);
        if (md4Tasks[slot].valid())
            md4Tasks[slot].wait();
        if (shaTasks[slot].valid())
            shaTasks[slot].wait();
        const uint64_t length = pieceLength(index);
        uint8_t* data = buffers[slot].data();
        if (!ReadFully(fd, data, length, error))
            return false;
        // Progress counts bytes read, not bytes hashed, so the last report can come while the
        // final parts are still being worked on.
        if (progress)
            progress(index * ED2K_PART_SIZE + length);
        // An empty file still gets a one-leaf tree: the hash of no data. The nodes on the way are made here, on
        // this thread; the hashing threads only touch the subtree of their own part.
        CAICHHashTree* node = length > 0 || size == 0 ? root.FindHash(index * ED2K_PART_SIZE, length) : nullptr;
        // Null when only the AICH tree is wanted, in which case no MD4 task is started. The empty
        // last piece of an exact multiple is the reverse case: it has an MD4 but no tree node.
        uint8_t* out = md4s ? (*md4s)[index].data() : nullptr;
        // The lambdas copy the pointers and the length, since these locals end with the iteration
        // while the tasks may run on beyond it.
        const auto md4 = [=] { CKnownFile::CreateMD4FromBuffer(data, length, out); };
        const auto sha = [=] { CKnownFile::CreateHash(data, length, nullptr, node); };
        if (pieces == 1)
        {
            if (out)
                md4();
            if (node)
                sha();
            continue;
        }
        if (out)
            md4Tasks[slot] = std::async(std::launch::async, md4);
        if (node)
            shaTasks[slot] = std::async(std::launch::async, sha);
    }
    // Digests and tree nodes may be used by the caller only after the last tasks have ended.
    for (size_t slot = 0; slot < slots; ++slot)
    {
        if (md4Tasks[slot].valid())
            md4Tasks[slot].wait();
        if (shaTasks[slot].valid())
            shaTasks[slot].wait();
    }
    return true;
}

// Refuses a hash whose file changed, was replaced or vanished while it was read.
bool FileStayedTheSame(int fd, const QString& path, const struct stat& before, QString& error)
{
    struct stat after
    {
    };
    struct stat onDisk
    {
    };
    // The open descriptor is checked first and the path afterwards. An edit in place shows on the
    // descriptor, whereas a new file renamed over the old one leaves the descriptor's inode as it
    // was and shows only under the path.
    if (::fstat(fd, &after) != 0 || !SameFileState(before, after))
    {
        error = QStringLiteral("the file changed while it was hashed");
        return false;
    }
    if (::stat(QFile::encodeName(path).constData(), &onDisk) != 0)
    {
        error = QStringLiteral("the file vanished while it was hashed");
        return false;
    }
    if (!SameFileState(before, onDisk))
    {
        error = QStringLiteral("the file was replaced while it was hashed");
        return false;
    }
    char probe;
    // Relies on the descriptor standing right behind the last hashed byte, as HashFileParts leaves
    // it. Anything other than end of file here means there is data that no hash covers.
    if (::read(fd, &probe, 1) != 0)
    {
        error = QStringLiteral("the file grew while it was hashed");
        return false;
    }
    return true;
}

// Opens the file for reading; on failure logs why and returns -1.
int OpenForHashing(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        WriteLogError(FormatPrintf((LoadResourceString(158) + QStringLiteral(" - %s")).toUtf8().constData(), path,
                                   QFileInfo(path).fileName(), ErrnoText(errno)));
    return fd;
}

// A file of several parts is named by the MD4 of its part hashes one after the other.
FileHash HashOfPartHashes(const std::vector<FileHash>& partHashes)
{
    // The digests are joined in part order, and that order decides the result. With 16 bytes each,
    // three parts give 48 bytes of input.
    std::vector<uint8_t> concatenated;
    for (const FileHash& part : partHashes)
        concatenated.insert(concatenated.end(), part.begin(), part.end());
    FileHash hash;
    CKnownFile::CreateMD4FromBuffer(concatenated.data(), concatenated.size(), hash.data());
    return hash;
}

// Computes the root of a tree whose leaves are hashed, and stores it when it checks out.
void CompleteAICHTree(CAICHFileHashSet& hashSet, const QString& fileName)
{
    auto sha = CAICHFileHashSet::GetNewHashAlgo();
    // Only the inner nodes are computed here; the leaves must already be there. The status becomes
    // complete only after the verification, and before the tree is stored.
    hashSet.GetHashTree().ReCalculateHash(*sha, false);
    if (hashSet.VerifyHashTree(true))
    {
        hashSet.SetStatus(AICHStatusComplete);
        // Once stored, the tree is loaded again only to answer recovery requests.
        if (hashSet.AppendToKnown2())
            hashSet.FreeHashSet();
        else
            WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(1337));
    }
    else
        WriteDebugLogErrorFlags(LogFlagStatusBar, "Failed to calculate AICH Hashset from file %s", fileName);
}

// Files are hashed on a worker; what the main thread owns (the index, its rows) is touched only from there.
bool OnMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

// The three Add methods count for this session and for all time, and pass the same amount on to
// the store's totals when the file belongs to a store.
void FileTransferStats::AddRequest()
{
    ++requested;
    ++allTimeRequested;
    if (owner->GetStore())
        owner->GetStore()->AddTotalRequests(1);
}

void FileTransferStats::AddAccepted()
{
    ++accepted;
    ++allTimeAccepted;
    if (owner->GetStore())
        owner->GetStore()->AddTotalAccepted(1);
}

void FileTransferStats::AddTransferred(uint64_t bytes)
{
    transferred += bytes;
    allTimeTransferred += bytes;
    if (owner->GetStore())
        owner->GetStore()->AddTotalTransferred(bytes);
}

// Adds the counters of another record for the same file. The store's totals are not touched,
// unlike in the Add methods, so merging does not count old traffic as new.
void FileTransferStats::Merge(const FileTransferStats& other)
{
    requested += other.requested;
    accepted += other.accepted;
    transferred += other.transferred;
    allTimeRequested += other.allTimeRequested;
    allTimeTransferred += other.allTimeTransferred;
    allTimeAccepted += other.allTimeAccepted;
}

// Automatic priority starts at high, the level UpdateAutoUploadPriority also picks for fewer than
// two asking clients. The first source estimate falls due once the clock has passed the second of
// construction.
CKnownFile::CKnownFile(bool autoUploadPriorityForNewFiles)
    : completeSourcesTime(static_cast<uint32_t>(CClock::GetTime())),
      upPriority(autoUploadPriorityForNewFiles ? PR_HIGH : PR_NORMAL), autoUpPriority(autoUploadPriorityForNewFiles)
{
}

CKnownFile::~CKnownFile() = default;

void CKnownFile::SetFileSize(uint64_t size)
{
    CAbstractFile::SetFileSize(size);
    // The hash set needs the size before any hashing, since its tree is laid out for it.
    hashSet.SetFileSize(size);
    // An empty file has zero parts in all three counts, although hashing still treats it as one
    // empty piece.
    if (size == 0)
    {
        partCount = ed2kPartCount = partHashCount = 0;
        return;
    }
    // The three counts differ at exact multiples. With a part size P, half of P gives 1, 1 and 0;
    // P gives 1, 2 and 2; 2P gives 2, 3 and 3; 2.5P gives 3, 3 and 3. The last count is that of
    // the part hashes, which a file below one part does not have.
    const uint64_t wholeParts = size / ED2K_PART_SIZE;
    partCount = static_cast<uint16_t>((size + ED2K_PART_SIZE - 1) / ED2K_PART_SIZE);
    ed2kPartCount = static_cast<uint16_t>(wholeParts + 1);
    partHashCount = wholeParts == 0 ? 0 : static_cast<uint16_t>(wholeParts + 1);
}

void CKnownFile::SetFileNameAndKeywords(const QString& name, bool replaceInvalidChars, bool removeControlChars)
{
    // The index lives on the main thread, and only there may its pointer be read; a file named on the hashing
    // thread is in no index yet.
    CSharedFileIndex* index = nullptr;
    if (OnMainThread())
        index = store && store->GetSharedFileIndex() ? store->GetSharedFileIndex() : theApp.sharedfiles.get();
    // The index may hold another object with the same hash, or none. Only if it holds this very
    // object may its keywords be exchanged.
    if (index && index->FindFileByHash(GetFileHash().data()) != this)
        index = nullptr;
    // The file leaves the keyword index while it still carries its old words, and returns once the
    // new list is built. Renaming first would leave the old words pointing at this file.
    if (index)
        index->RemoveFileKeywords(this);
    CAbstractFile::SetFileName(name, replaceInvalidChars, true, removeControlChars);
    SetFileTypeVerified(false);
    keywords.clear();
    // A collection is also found by its author's key.
    const QString text =
        collection ? QStringLiteral("%1 %2").arg(collection->GetAuthorKeyString(), GetFileName()) : GetFileName();
    Kademlia::CSearchManager::GetWords(text, keywords);
    if (index)
        index->AddFileKeywords(this);
}

void CKnownFile::SetCollection(std::unique_ptr<CFileCollection> fileCollection)
{
    // Takes ownership but does not rebuild the keywords. The author's key gets among them only
    // when SetFileNameAndKeywords runs afterwards.
    collection = std::move(fileCollection);
}

void CKnownFile::RedrawSharedRow() const
{
    // Rows belong to the main thread; a file hashed on a worker is in no list yet.
    if (OnMainThread() && theApp.sharedfiles)
        theApp.sharedfiles->UpdateFile(this);
}

void CKnownFile::UpdateRatingCommentAvailability(bool forceRedraw)
{
    if (StoreRatingAndComment(false, 0, 0) || forceRedraw)
        RedrawSharedRow();
}

void CKnownFile::SetOfferedToServer(bool offered)
{
    offeredToServer = offered;
    RedrawSharedRow();
}

bool CKnownFile::IsMovie() const
{
    return GetFileTypeIdFromName(GetFileName()) == ED2KFT_VIDEO;
}

// Returns false for a file whose name does not mark it as video. True means only that the grab was
// started; the frames are not ready at that point.
bool CKnownFile::StartFrameGrab(uint8_t frameCount, double startSeconds, bool reduceColors, uint16_t maxWidth,
                                IUploadClient* requester)
{
    if (!IsMovie())
        return false;
    CFrameGrabThread::Start(*this, QDir(GetPath()).filePath(GetFileName()), frameCount, startSeconds, reduceColors,
                            maxWidth, requester);
    return true;
}

void CKnownFile::OnImageGrabbed(const std::vector<QImage>& frames, IUploadClient* requester)
{
    // Without a requesting peer the mobile remote control asked.
    if (!requester)
    {
        if (theApp.mvserver)
            theApp.mvserver->PreviewFinished(frames);
        return;
    }
    // The peer may have gone while the frames were grabbed.
    if (theApp.clientlist && theApp.clientlist->IsValidClient(requester))
        requester->SendPreviewAnswer(*this, frames);
    else
        WriteDebugLog("Couldn't find Sender of FrameGrabbing Request");
}

void CKnownFile::SavePartMetIf(bool save)
{
    // Only a download has a part file to save; for a plain known file the cast gives null and
    // nothing happens.
    if (auto* download = dynamic_cast<CPartFile*>(this); save && download)
        download->SavePartMet();
}

void CKnownFile::UpdatePartAvailability()
{
    // The vector grows but never shrinks here, so it can be longer than the part count. The search
    // for the rarest part below therefore stops at partCount instead of the end.
    if (availPartFrequency.size() < partCount)
        availPartFrequency.resize(partCount);
    std::fill(availPartFrequency.begin(), availPartFrequency.end(), 0);

    const auto now = static_cast<uint32_t>(CClock::GetTime());
    // Part frequencies are counted anew on every call, but the source estimate is renewed at most
    // once per COMPLETE_SOURCES_INTERVAL seconds.
    const bool estimateDue = now > completeSourcesTime;
    std::vector<uint16_t> reported;
    for (const IUploadClient* client : uploadClients)
    {
        const std::vector<bool>& status = client->GetUpPartStatus();
        // A map of another length cannot be matched to our parts, so that client counts neither
        // for the frequencies nor for the estimate.
        if (status.empty() || status.size() != partCount)
            continue;
        for (uint16_t part = 0; part < partCount; ++part)
            if (status[part])
                ++availPartFrequency[part];
        if (estimateDue)
            reported.push_back(client->GetUpCompleteSourcesCount());
    }

    if (estimateDue)
    {
        // Our own copy counts as one more than the rarest part shows.
        const uint16_t rarest =
            partCount == 0 ? 0 : *std::min_element(availPartFrequency.begin(), availPartFrequency.begin() + partCount);
        // This entry also keeps the list from being empty, so the indexing below is valid without
        // any clients.
        reported.push_back(static_cast<uint16_t>(rarest + 1));
        std::sort(reported.begin(), reported.end());
        const size_t n = reported.size();
        // With few reports, the median serves as both estimate and lower bound, and the upper
        // bound lies at three quarters. Clients reporting 4, 8 and 6 with a rarest part of 1 give
        // the sorted list 2, 4, 6, 8: the estimate is 6 and the upper bound 8.
        if (n < 20)
        {
            completeSourcesCount = completeSourcesCountLo = std::max(reported[n / 2], rarest);
            completeSourcesCountHi = std::max(reported[3 * n / 4], rarest);
        }
        else
        {
            // From 20 reports on, the rarest part is the lower bound and the estimate moves up to
            // three quarters. For n = 20 these are the entries at index 15 and, for the upper
            // bound, 17. No result may fall below the rarest part.
            completeSourcesCountLo = rarest;
            completeSourcesCount = std::max(reported[3 * n / 4], rarest);
            completeSourcesCountHi = std::max(reported[7 * n / 8], rarest);
        }
        completeSourcesTime = now + COMPLETE_SOURCES_INTERVAL;
    }
    RedrawSharedRow();
}

void CKnownFile::AddUploadingClient(IUploadClient* client)
{
    // A client is listed once however often it is added, because the length of the list drives the
    // automatic priority. The list does not own the clients.
    if (std::find(uploadClients.begin(), uploadClients.end(), client) == uploadClients.end())
        uploadClients.push_back(client);
    UpdateAutoUploadPriority();
}

void CKnownFile::RemoveUploadingClient(IUploadClient* client)
{
    std::erase(uploadClients, client);
    UpdateAutoUploadPriority();
}

void CKnownFile::UpdateAutoUploadPriority()
{
    if (!autoUpPriority)
        return;
    const size_t asking = uploadClients.size();
    // Few requests raise the priority and many lower it: 0 or 1 client gives high, 2 to 20 normal,
    // 21 or more low.
    const uint8_t priority = asking > 20 ? PR_LOW : asking < 2 ? PR_HIGH : PR_NORMAL;
    // Stopping here when nothing changed spares a save and a redraw for each client that comes or
    // goes.
    if (priority == upPriority)
        return;
    upPriority = priority;
    SavePartMetIf(true);
    RedrawSharedRow();
}

std::unique_ptr<Packet> CKnownFile::CreateSourceExchangeAnswer(const IUploadClient& requester, uint8_t version,
                                                               uint16_t options)
{
    // Answers only a peer whose requested file is this one. A null result means that there is
    // nothing to send.
    if (uploadClients.empty() || !requester.GetUploadFileID() ||
        std::memcmp(requester.GetUploadFileID(), GetFileHash().data(), GetFileHash().size()) != 0)
        return nullptr;
    // A requester without a part map asks for any source; one with a map of another size is confused.
    const std::vector<bool>& wanted = requester.GetUpPartStatus();
    if (!wanted.empty() && wanted.size() != partCount)
        return nullptr;

    CSourceExchangeAnswer answer(requester, version, options, GetFileHash().data());
    for (const IUploadClient* client : uploadClients)
    {
        // One unknown pointer gives up the whole answer rather than being skipped, since the list
        // can then no longer be relied on.
        if (theApp.clientlist && !theApp.clientlist->IsValidClient(client))
        {
            WriteLogError("Invalid client in uploading list for file %s", GetFileName());
            return nullptr;
        }
        const uint8_t state = client->GetUploadState();
        // Left out are the requester itself, peers with a low ID, which cannot be contacted
        // directly, peers neither uploading nor queued, and peers of another network.
        if (client == &requester || client->HasLowID() ||
            (state != IUploadClient::US_UPLOADING && state != IUploadClient::US_ONUPLOADQUEUE) ||
            !client->IsEd2kClient())
            continue;
        const std::vector<bool>& has = client->GetUpPartStatus();
        bool useful = false;
        if (!wanted.empty())
        {
            if (has.size() != wanted.size())
                continue;
            // A source is useful once it has a part the requester lacks. If the requester has only
            // part 0 and the source has parts 0 and 1, part 1 decides; a source with part 0 alone
            // is passed over.
            for (size_t part = 0; part < has.size() && !useful; ++part)
                useful = has[part] && !wanted[part];
        }
        else
            useful = std::find(has.begin(), has.end(), true) != has.end();
        if (!useful)
            continue;

        // The version held by the answer, not the argument, selects the form of the address. The
        // loop ends as soon as the answer takes no more sources.
        if (!answer.Add(*client, answer.GetVersion() >= 3 ? client->GetUserIDHybrid() : client->GetConnectIP()))
            break;
    }
    return answer.Finish(thePrefs.VerboseAnd(EPref::DebugSourceExchange), GetFileName());
}

void CKnownFile::CreateMD4FromBuffer(const uint8_t* data, uint64_t length, uint8_t* md4Out)
{
    CMD4::Hash(data, static_cast<size_t>(length), md4Out);
}

// Either output may be left out by passing null. The node must cover exactly this data, because
// block offsets count from the start of the buffer and not of the file.
void CKnownFile::CreateHash(const uint8_t* data, uint64_t length, uint8_t* md4Out, CAICHHashTree* node)
{
    if (md4Out)
        CreateMD4FromBuffer(data, length, md4Out);
    if (!node)
        return;
    CSHA sha;
    if (length == 0)
        node->SetBlockHashFromData(sha, 0, 0);
    // Each block becomes a leaf and the last may be shorter. With a block size B, 2.5B bytes give
    // leaves at 0, B and 2B, the third of B/2 bytes.
    for (uint64_t offset = 0; offset < length; offset += AICH_BLOCK_SIZE)
    {
        const uint64_t blockLength = std::min(AICH_BLOCK_SIZE, length - offset);
        sha.Reset();
        sha.Add(data + offset, static_cast<uint32_t>(blockLength));
        node->SetBlockHashFromData(sha, blockLength, offset);
    }
    // Joins the leaves into the hash of this subtree. The nodes above it are left to
    // CompleteAICHTree, as other threads may still be hashing their parts.
    node->ReCalculateHash(sha, false);
}

bool CKnownFile::HashFromDisk(const QString& directory, const QString& name, bool extractMetaData,
                              CPartFile* progressTarget)
{
    SetPath(directory);
    SetFileNameAndKeywords(name, false, false);
    // A slash would let the name lead out of the given directory, so only a bare file name is
    // accepted.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
    {
        WriteLogError(FormatPrintf(LoadResourceString(158).toUtf8().constData(), QDir(directory).filePath(name),
                                   name.isEmpty() ? QStringLiteral("the name is empty") : name));
        return false;
    }
    const QString path = QDir(directory).filePath(name);
    SetFilePath(path);

    const CUniqueFd fd(OpenForHashing(path));
    if (!fd.IsValid())
        return false;
    // This state is the reference for the whole run: size and date are taken from it, and
    // FileStayedTheSame compares against it at the end.
    struct stat before
    {
    };
    if (::fstat(fd.Get(), &before) != 0 || !S_ISREG(before.st_mode))
    {
        const QString reason = S_ISREG(before.st_mode) ? ErrnoText(errno) : QStringLiteral("not a regular file");
        WriteLogError("Failed to hash file \"%s\" - %s", path, reason);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(before.st_size);
    if (size > MAX_HASHED_FILE_SIZE)
    {
        WriteLogError("Skipped hashing of file \"%s\" - File size exceeds limit.", path);
        return false;
    }
    // Only a hint to the system to read ahead, so its result is ignored. A file of up to one part
    // is read in one go anyway.
    if (size > ED2K_PART_SIZE)
        ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // Must come before the hashing, which looks up its nodes in a tree of this size.
    SetFileSize(size);
    availPartFrequency.assign(partCount, 0);
    std::vector<FileHash> md4s;
    QString error;
    std::function<void(uint64_t)> progress;
    if (progressTarget)
        progress = [progressTarget, size](uint64_t done) { progressTarget->SetFileOperationProgress(size, done); };
    if (!HashFileParts(fd.Get(), size, hashSet.GetHashTree(), &md4s, error, progress) ||
        !FileStayedTheSame(fd.Get(), path, before, error))
    {
        WriteLogError("Failed to hash file \"%s\" - %s", path, error);
        // A partly filled tree must not remain as if it described the file.
        hashSet.FreeHashSet();
        return false;
    }

    CompleteAICHTree(hashSet, GetFileName());

    // A file of exactly one part already has two digests, its own and that of the empty rest, and
    // is named by the hash of both. Below that size the single digest is the file hash itself.
    // There is at least one digest, as even an empty file is one piece.
    if (md4s.size() > 1)
    {
        partHashes = md4s;
        fileHash = HashOfPartHashes(partHashes);
    }
    else
    {
        partHashes.clear();
        fileHash = md4s.front();
    }
    // The date comes from the state taken before reading, which the check above has shown to be
    // still true.
    fileDate = static_cast<uint32_t>(before.st_mtim.tv_sec);

    // Extraction opens the file through the stored path, so SetFilePath has to come earlier.
    UpdateMetaDataTags(extractMetaData);
    UpdatePartAvailability();
    if (progressTarget)
        progressTarget->SetFileOperationProgress(1, 1);
    return true;
}

// Builds the AICH tree anew and leaves the eD2k hash and the part hashes as they are. The old root
// is copied before the tree is freed, because the store is later told which root has been
// replaced.
bool CKnownFile::ComputeAICHOnly()
{
    const bool hadMasterHash = hashSet.HasValidMasterHash();
    const CAICHHash oldMasterHash = hashSet.GetMasterHash();
    hashSet.FreeHashSet();

    const QString path = GetFilePath();
    const CUniqueFd fd(OpenForHashing(path));
    if (!fd.IsValid())
        return false;
    struct stat before
    {
    };
    QString error;
    // The size must equal the known one, since the tree is laid out for that size. Each later step
    // runs only while no error is set, so the first failure is the one logged.
    if (::fstat(fd.Get(), &before) != 0 || static_cast<uint64_t>(before.st_size) != GetFileSize())
        error = QStringLiteral("the file changed since it was hashed");
    if (error.isEmpty())
        HashFileParts(fd.Get(), GetFileSize(), hashSet.GetHashTree(), nullptr, error);
    if (error.isEmpty())
        FileStayedTheSame(fd.Get(), path, before, error);
    if (!error.isEmpty())
    {
        WriteLogError("Failed to hash file \"%s\" - %s", path, error);
        hashSet.FreeHashSet();
        return false;
    }

    // The root is computed again from the new leaves; the tree of a one-block file is its leaf, hashed just now.
    CompleteAICHTree(hashSet, GetFileName());
    // Null stands for a file that had no valid root before, so that the store has no old entry to
    // give up.
    if (store && hashSet.HasValidMasterHash())
        store->AICHHashChanged(hadMasterHash ? &oldMasterHash : nullptr, hashSet.GetMasterHash(), this);
    return true;
}

// The file hash must be set before this call, as the list is checked against it. An empty list is
// accepted without a check; one that does not fit is dropped, leaving no part hashes.
bool CKnownFile::SetPartHashes(const std::vector<FileHash>& hashes)
{
    partHashes = hashes;
    if (hashes.empty())
        return true;
    if (HashOfPartHashes(hashes) == fileHash)
        return true;
    partHashes.clear();
    return false;
}

const uint8_t* CKnownFile::GetPartHashAt(size_t index) const
{
    // The pointer leads into the vector and is valid only until the part hashes change.
    return index < partHashes.size() ? partHashes[index].data() : nullptr;
}

bool CKnownFile::ReadHashset(CFileDataIO& file, bool checkAgainstCurrent)
{
    FileHash hash;
    file.ReadHash16(hash.data());
    const uint16_t count = file.ReadUInt16();
    // On a mismatch the part hashes are left unread, so the stream stands in the middle of the
    // hash set and cannot simply be read on.
    if (checkAgainstCurrent && (hash != fileHash || count != partHashCount))
    {
        partHashes.clear();
        return false;
    }
    if (!checkAgainstCurrent)
        fileHash = hash;
    std::vector<FileHash> hashes(count);
    for (FileHash& part : hashes)
        file.ReadHash16(part.data());
    // A list of one cannot be checked by hashing it: the MD4 of a single digest differs from that
    // digest. It is taken as it is here, and ReadKnownRecord later compares its length with the
    // size.
    if (!checkAgainstCurrent && count < 2)
    {
        partHashes = std::move(hashes);
        return true;
    }
    return SetPartHashes(hashes);
}

// Despite the name, the time kept is when sources may next be published: PublishSources stores the
// present time plus the interval.
void CKnownFile::SetLastPublishTimeKadSrc(uint32_t time, uint32_t buddyIP)
{
    lastPublishTimeKadSrc = time;
    lastBuddyIP = buddyIP;
}

void CKnownFile::ApplyRecordTag(std::unique_ptr<CTag> tag)
{
    // A known tag of the wrong type is dropped, not kept as an ordinary tag. Tags with an unknown
    // ID are handed over to the file's tag list.
    const uint8_t type = tag->GetType();
    const bool isInt32 = type == TagTypeUInt32;
    switch (tag->GetNameID())
    {
    case FT_FILENAME:
        // The first name wins; a second name tag in the same record changes nothing.
        if (tag->IsStr() && GetFileName().isEmpty())
            SetFileNameAndKeywords(tag->GetStr());
        return;
    case FT_FILESIZE:
        if (isInt32 || type == TagTypeUInt64)
        {
            SetFileSize(tag->GetInt64());
            availPartFrequency.assign(partCount, 0);
        }
        return;
    case FT_ULPRIORITY:
        if (isInt32)
        {
            const uint32_t value = tag->GetInt();
            // Automatic priority starts again at high and is corrected when clients come or go. A
            // number above PR_VERYLOW that is not PR_AUTO falls back to normal.
            autoUpPriority = value == PR_AUTO;
            upPriority = value == PR_AUTO      ? uint8_t(PR_HIGH)
                         : value <= PR_VERYLOW ? static_cast<uint8_t>(value)
                                               : uint8_t(PR_NORMAL);
        }
        return;
    // These are swallowed, so they disappear from the record the next time it is written.
    case FT_RETIRED_16:
    case FT_RETIRED_20:
        return;
    case FT_KADLASTPUBLISHSRC:
        if (isInt32)
            SetLastPublishTimeKadSrc(tag->GetInt(), 0);
        // A time further ahead than one interval cannot come from a normal publication, for
        // instance after the clock was set back. It is cleared, so that publishing is not held up
        // until then.
        if (lastPublishTimeKadSrc > CClock::GetTime() + KADEMLIAREPUBLISHTIMES)
            SetLastPublishTimeKadSrc(0, 0);
        return;
    case FT_FLAGS:
        if (isInt32)
            metaDataVer = tag->GetInt() & 0x0F;
        return;
    case FT_KADLASTPUBLISHNOTES:
        if (isInt32)
            lastPublishTimeKadNotes = tag->GetInt();
        return;
    case FT_AICH_HASH:
        if (tag->IsStr())
        {
            uint8_t raw[CAICHHash::HASHSIZE];
            // Only text that decodes to exactly one full hash is accepted; anything else leaves
            // the root unset.
            if (DecodeBase32(raw, tag->GetStr(), sizeof(raw)) == sizeof(raw))
                hashSet.SetMasterHash(CAICHHash(raw), AICHStatusComplete);
        }
        return;
    case FT_LASTSHARED:
        if (isInt32)
            lastSeen = tag->GetInt();
        return;
    case FT_ATTRANSFERRED:
        // Replaces the whole 64-bit counter, so this tag has to come before the one with the upper
        // half, as WriteKnownRecord writes them. A lower half of 5 and an upper half of 1 give
        // 4294967301.
        if (isInt32)
            statistic.SetAllTimeTransferred(tag->GetInt());
        return;
    case FT_ATTRANSFERREDHI:
        if (isInt32)
            statistic.SetAllTimeTransferred((statistic.GetAllTimeTransferred() & 0xFFFFFFFFull) |
                                            (uint64_t(tag->GetInt()) << 32));
        return;
    case FT_ATREQUESTED:
        if (isInt32)
            statistic.SetAllTimeRequests(tag->GetInt());
        return;
    case FT_ATACCEPTED:
        if (isInt32)
            statistic.SetAllTimeAccepts(tag->GetInt());
        return;
    default:
        CSearchFile::ConvertOldMediaTag(tag);
        // The conversion may have consumed the tag, so the pointer is tested before it is added.
        if (tag)
            AddTag(std::move(tag));
    }
}

bool CKnownFile::ReadKnownRecord(CFileDataIO& file)
{
    fileDate = file.ReadUInt32();
    // The result is kept instead of returned at once, because the tags must still be read to bring
    // the stream to the end of the record.
    const bool hashsetOk = ReadHashset(file, false);
    const uint32_t tagCount = file.ReadUInt32();
    for (uint32_t i = 0; i < tagCount; ++i)
        ApplyRecordTag(std::make_unique<CTag>(CTag::CTagFromFile(file, true)));

    // Done after the loop because the version arrives in a tag itself. Without one it is 0, and
    // the media tags are removed.
    if (metaDataVer == 0)
        RemoveMetaDataTags();
    else if (metaDataVer == 1)
    {
        // Text from version 1 that contains a question mark is dropped, the other media tags stay,
        // and the record then counts as version 2.
        for (uint8_t id : {FT_MEDIA_ARTIST, FT_MEDIA_ALBUM, FT_MEDIA_TITLE, FT_MEDIA_CODEC})
        {
            const CTag* tag = GetTagOfType(id, TagTypeString);
            if (tag && tag->GetStr().contains(QLatin1Char('?')))
                DeleteTag(tag);
        }
        metaDataVer = 2;
    }
    UpdatePartAvailability();
    // Only now is the size known from its tag, and with it the number of part hashes required. A
    // size of two full parts, for example, needs three.
    return hashsetOk && partHashCount == partHashes.size();
}

// The order of date, file hash, part hashes and tags is the one ReadKnownRecord expects. A partly
// purged record keeps its name, size, root hash and last-seen time but loses statistics, priority,
// publishing times and media tags.
bool CKnownFile::WriteKnownRecord(CFileDataIO& file, bool partiallyPurgeSetting)
{
    file.WriteUInt32(fileDate);
    file.WriteHash16(fileHash.data());
    file.WriteUInt16(static_cast<uint16_t>(partHashes.size()));
    for (const FileHash& part : partHashes)
        file.WriteHash16(part.data());

    // The number of tags depends on the conditions below, so a zero holds its place and is
    // overwritten at the end. The file must therefore allow seeking.
    const uint64_t countPosition = file.GetPosition();
    uint32_t tagCount = 0;
    file.WriteUInt32(0);
    auto write = [&](const CTag& tag)
    {
        tag.WriteTagToFile(file, StrEncodingOptionalUtf8);
        ++tagCount;
    };

    write(CTag::CTagString(FT_FILENAME, GetFileName()));
    write(CTag::CTagIntById(FT_FILESIZE, GetFileSize(), IsLargeFile()));
    if (hashSet.HasValidMasterHash() &&
        (hashSet.GetStatus() == AICHStatusVerified || hashSet.GetStatus() == AICHStatusComplete))
        write(CTag::CTagString(FT_AICH_HASH, hashSet.GetMasterHash().GetBase32String()));

    const uint32_t now = CClock::GetTime();
    if (lastSeen == 0)
    {
        static bool warned = false;
        if (!warned)
            WriteDebugLog("Unknown last seen date on stored file(s), upgrading from old version?");
        warned = true;
    }
    // A time that is unset or lies in the future is written as the present one, which also starts
    // the purge period afresh.
    write(CTag::CTagIntById(FT_LASTSHARED, lastSeen >= 1 && lastSeen <= now ? lastSeen : now));

    if (!ShouldPartiallyPurge(partiallyPurgeSetting))
    {
        const uint64_t allTimeBytes = statistic.GetAllTimeTransferred();
        if (allTimeBytes != 0)
        {
            // The counter is split into two 32-bit tags. 5368709120 bytes become 1073741824 in the
            // lower and 1 in the upper half.
            write(CTag::CTagIntById(FT_ATTRANSFERRED, static_cast<uint32_t>(allTimeBytes)));
            write(CTag::CTagIntById(FT_ATTRANSFERREDHI, static_cast<uint32_t>(allTimeBytes >> 32)));
        }
        if (statistic.GetAllTimeRequests() != 0)
            write(CTag::CTagIntById(FT_ATREQUESTED, statistic.GetAllTimeRequests()));
        if (statistic.GetAllTimeAccepts() != 0)
            write(CTag::CTagIntById(FT_ATACCEPTED, statistic.GetAllTimeAccepts()));
        write(CTag::CTagIntById(FT_ULPRIORITY, autoUpPriority ? uint32_t(PR_AUTO) : uint32_t(upPriority)));
        if (lastPublishTimeKadSrc != 0)
            write(CTag::CTagIntById(FT_KADLASTPUBLISHSRC, lastPublishTimeKadSrc));
        if (lastPublishTimeKadNotes != 0)
            write(CTag::CTagIntById(FT_KADLASTPUBLISHNOTES, lastPublishTimeKadNotes));
        // Must be written whenever media tags are to survive, since a record without a version
        // loses them on reading.
        if (metaDataVer != 0)
            write(CTag::CTagIntById(FT_FLAGS, metaDataVer & 0x0F));
        for (const auto& tag : GetTags())
            if (tag->GetType() == TagTypeString || tag->GetType() == TagTypeUInt32)
                write(*tag);
    }

    const uint64_t endPosition = file.GetPosition();
    file.Seek(static_cast<int64_t>(countPosition), CFileDataIO::begin);
    file.WriteUInt32(tagCount);
    // Returns to the end of the record, so that the next one is appended and does not overwrite
    // the tags.
    file.Seek(static_cast<int64_t>(endPosition), CFileDataIO::begin);
    return true;
}

bool CKnownFile::ShouldPartiallyPurge(bool partiallyPurgeSetting) const
{
    if (!partiallyPurgeSetting || lastSeen == 0)
        return false;
    const uint32_t now = CClock::GetTime();
    // The first comparison keeps the unsigned subtraction from wrapping when the last-seen time
    // lies in the future. Exactly 31 days is still kept; one second more is purged.
    return lastSeen < now && now - lastSeen > PURGE_AFTER_SECONDS;
}

// Tells whether sources are due for publishing and, if so, books the next time at once. A caller
// that gets true is expected to publish, as the next call will refuse until the interval is over.
bool CKnownFile::PublishSources()
{
    const auto now = static_cast<uint32_t>(CClock::GetTime());
    uint32_t buddyIP = 0;
    // Behind a firewall whose datagram port is not known to be open, peers reach us only through the buddy.
    if (theApp.IsFirewalled() && (theApp.kademlia->GetUDPFirewallTester().IsUDPFirewalled(true) ||
                                  !theApp.kademlia->GetUDPFirewallTester().IsVerified()))
    {
        buddyIP = theApp.clientlist ? theApp.clientlist->GetBuddyIP() : 0;
        // Without a buddy nobody could reach us, so nothing is published. The stored time stays as
        // it is, and a later call can succeed as soon as a buddy is found.
        if (buddyIP == 0)
            return false;
        // Sources published under the former buddy lead nowhere, so a new address is published at
        // once, even if the interval has not passed.
        if (buddyIP != lastBuddyIP)
        {
            SetLastPublishTimeKadSrc(now + KADEMLIAREPUBLISHTIMES, buddyIP);
            return true;
        }
    }
    if (now < lastPublishTimeKadSrc)
        return false;
    SetLastPublishTimeKadSrc(now + KADEMLIAREPUBLISHTIMES, buddyIP);
    return true;
}

bool CKnownFile::PublishNotes()
{
    const uint32_t now = static_cast<uint32_t>(CClock::GetTime());
    // A file with neither comment nor rating has nothing to publish. Changing either one sets the
    // stored time to zero, which makes it due at the next call.
    if (now < lastPublishTimeKadNotes || (GetFileComment().isEmpty() && GetFileRating() == 0))
        return false;
    lastPublishTimeKadNotes = now + KADEMLIAREPUBLISHTIMEK;
    return true;
}

QString CKnownFile::BuildInfoText() const
{
    // The nine placeholders must keep the order of the arguments below. The translated texts
    // become part of the format, so a percent sign in one of them would act as a placeholder.
    const QString format = QStringLiteral("%s\n") + LoadResourceString(438) + QStringLiteral(" %s\n") +
                           LoadResourceString(439) + QStringLiteral(" %s\n<br_head>\n") + LoadResourceString(196) +
                           QStringLiteral(": %s\n") + LoadResourceString(821) + QStringLiteral(": %s\n\n") +
                           LoadResourceString(231) + QStringLiteral(": %s\n") + LoadResourceString(503) +
                           QStringLiteral(": %s\n") + LoadResourceString(504) + QStringLiteral(": %s\n") +
                           LoadResourceString(505) + QStringLiteral(": %s");
    const FileTransferStats& stats = statistic;
    return FormatPrintf(format.toUtf8().constData(), GetFileName(), HashToHexString(fileHash.data()),
                        FormatByteSize64(GetFileSize()), TypeTextOrDash(), FolderWithoutTrailingSeparator(),
                        GetUploadPriorityText(),
                        FormatPrintf("%u (%u)", stats.GetRequests(), stats.GetAllTimeRequests()),
                        FormatPrintf("%u (%u)", stats.GetAccepts(), stats.GetAllTimeAccepts()),
                        FormatPrintf("%s (%s)", FormatByteSize64(stats.GetTransferred()),
                                     FormatByteSize64(stats.GetAllTimeTransferred())));
}

void CKnownFile::SetFileComment(const QString& text)
{
    if (GetFileComment() == text)
        return;
    // The comment is stored in a section named after the file hash, so it survives a renaming of
    // the file. Resetting the time lets the new text be published without waiting a day.
    lastPublishTimeKadNotes = 0;
    CIni(FileInfoPath(), HashToHexString(fileHash.data())).WriteStringUTF8(QStringLiteral("Comment"), text);
    comment = text;
    MarkUploadClientsCommentDirty();
}

void CKnownFile::SetFileRating(uint32_t value)
{
    if (GetFileRating() == value)
        return;
    lastPublishTimeKadNotes = 0;
    CIni(FileInfoPath(), HashToHexString(fileHash.data()))
        .WriteInt(QStringLiteral("Rate"), static_cast<int32_t>(value));
    rating = value;
    MarkUploadClientsCommentDirty();
}

void CKnownFile::MarkUploadClientsCommentDirty()
{
    // Marks the comment as changed for the clients now in the upload list.
    for (IUploadClient* client : uploadClients)
        client->SetCommentDirty(true);
}

QString CKnownFile::GetUploadPriorityText() const
{
    // Automatic mode assigns just these three levels and has its own texts for them; any other
    // value gives an empty text.
    if (autoUpPriority)
    {
        switch (upPriority)
        {
        case PR_LOW:
            return LoadResourceString(695);
        case PR_NORMAL:
            return LoadResourceString(692);
        case PR_HIGH:
            return LoadResourceString(693);
        default:
            return {};
        }
    }
    switch (upPriority)
    {
    case PR_LOW:
        return LoadResourceString(227);
    case PR_NORMAL:
        return LoadResourceString(228);
    case PR_HIGH:
        return LoadResourceString(229);
    case PR_VERYHIGH:
        return LoadResourceString(291);
    case PR_VERYLOW:
        return LoadResourceString(290);
    default:
        return {};
    }
}

void CKnownFile::RemoveMetaDataTags(uint8_t onlyType)
{
    for (uint8_t id :
         {FT_MEDIA_ARTIST, FT_MEDIA_ALBUM, FT_MEDIA_TITLE, FT_MEDIA_LENGTH, FT_MEDIA_BITRATE, FT_MEDIA_CODEC})
    {
        // The loop also removes several tags with the same ID. A type of 0 means tags of whatever
        // type.
        while (const CTag* tag = onlyType ? GetTagOfType(id, onlyType) : GetTag(id))
            DeleteTag(tag);
    }
    // The version falls to 0 even when only one type was removed, so a caller that wants to keep
    // the remaining tags must set it again.
    metaDataVer = 0;
}

void CKnownFile::UpdateMetaDataTags(bool extractMetaData)
{
    RemoveMetaDataTags();
    if (!extractMetaData)
        return;
    // The version becomes 2 only if at least one tag was found. Otherwise it stays at the 0 set by
    // RemoveMetaDataTags.
    for (auto& tag : ExtractMediaTags(GetFilePath(), GetFileName()))
    {
        AddTagUnique(std::move(tag));
        metaDataVer = 2;
    }
}

QString FormatSecondsAsTime(uint32_t seconds)
{
    // Hours appear only from 3600 seconds on: 75 gives 1:15, 3599 gives 59:59 and 3661 gives
    // 1:01:01.
    if (seconds < 3600)
        return FormatPrintf("%u:%02u", seconds / 60, seconds % 60);
    return FormatPrintf("%u:%02u:%02u", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

void CKnownFile::DrawUploadAvailabilityBar(ISpanBarCanvas& canvas, bool onlyGrey, bool flat) const
{
    std::vector<SUploadBarPart> parts;
    // With onlyGrey the list stays empty, and the bar is painted without any availability.
    if (!onlyGrey)
        for (uint16_t part = 0; part < GetPartCount(); ++part)
        {
            const uint64_t start = uint64_t(part) * ED2K_PART_SIZE;
            if (start >= GetFileSize())
                break;
            // Ends are inclusive, hence the minus one. With a part size P and a file of 2.5P, the
            // last part runs from 2P to 2.5P - 1. A part without a counted frequency is passed on
            // as 0.
            const uint64_t end = std::min(start + ED2K_PART_SIZE, GetFileSize()) - 1;
            parts.push_back({start, end, part < availPartFrequency.size() ? availPartFrequency[part] : 0u});
        }
    PaintUploadAvailabilityBar(canvas, GetFileSize(), parts, true, flat);
}
