#include "files/queue/DownloadQueue.h"

#include "core/registry/ServiceRegistry.h"
#include "core/fs/AtomicFile.h"
#include "core/io/SafeMemFile.h"
#include "core/log/Log.h"
#include "core/text/ErrorText.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/UrlCoding.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/known/KnownFilesStore.h"
#include "files/links/ED2KLink.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/list/ClientList.h"
#include "platform/Clock.h"
#include "platform/FileMove.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/search/SearchFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <ctime>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace
{
constexpr uint32_t STRING_NO_PART_FILES = 324;
constexpr uint32_t STRING_FOUND_PART_FILES = 325;
constexpr uint32_t STRING_DOWNLOADING = 326;
constexpr uint32_t STRING_ALREADY_DOWNLOADING = 327;
constexpr uint32_t STRING_ALREADY_HAVE = 328;
constexpr uint32_t STRING_NO_LARGE_FILES = 1466;
constexpr int NOTIFY_NEW_DOWNLOAD = 7;
// Rate samples older than this leave the average.
constexpr uint32_t SAMPLE_WINDOW_MS = 10000;
constexpr uint32_t KAD_SEARCH_GAP_MS = 2000;
constexpr uint32_t UDP_ROUND_PAUSE_MS = 1500000;
// One server status ping at most this often.
constexpr uint32_t UDP_STATUS_PING_MS = 5000;
// Sources are weighed between the downloads they offer every eight minutes.
constexpr uint32_t A4AF_CHECK_INTERVAL_MS = 480000;

QString DownloadsListPath()
{
    return QDir(CPreferenceStore::GetFolderPath(OV_CONFIGDIR)).filePath(u"downloads.txt"_s);
}

// "%c" of the local time, as the user's locale writes it.
QString LocalDateText()
{
    const std::time_t now = static_cast<std::time_t>(CClock::GetTime());
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[256] = {};
    std::strftime(buffer, sizeof buffer, "%c", &local);
    return QString::fromLocal8Bit(buffer);
}

// The metadata files of a folder whose names end in the suffix, in name order.
QStringList PartMetFiles(const QString& folder, const QString& suffix)
{
    return QDir(folder).entryList({u"*.part.met"_s + suffix}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A one-entry answer of a server's source list: count, address and port.
void AddOneServerSource(CPartFile& file, const SearchSourceEntry& client)
{
    CSafeMemFile sources(7);
    sources.WriteUInt8(1);
    sources.WriteUInt32(client.ip);
    sources.WriteUInt16(client.port);
    sources.Seek(0, CFileDataIO::begin);
    file.AddServerSources(sources, client.serverIP, client.serverPort, false);
}
} // namespace

CDownloadQueue::CDownloadQueue() : creationTick(GetTickCount()), lastKadSearch(GetTickCount())
{
    filelist.reserve(10);
    localServerRequests.reserve(10);
    rateSamples.reserve(10);
}

CDownloadQueue::~CDownloadQueue()
{
    // Each download saves itself as it goes; a link's pending host names go with the resolver.
    byHash.clear();
    filelist.clear();
}

PartFileContext CDownloadQueue::MakePartFileContext() const
{
    PartFileContext context;
    context.canStoreLargeFiles = CPreferenceStore::CanStoreLargeFiles();
    context.connected = theApp.IsConnected();
    context.autoDownloadPriority = CPreferenceStore::GetBool(EPref::DAPPref);
    context.autoUploadPriority = CPreferenceStore::GetBool(EPref::UAPPref);
    context.autoFilenameCleanup = CPreferenceStore::GetBool(EPref::AutoFilenameCleanup);
    context.commitFiles = int(CPreferenceStore::GetInt(EPref::CommitFiles));
    context.shuttingDown = !theApp.IsRunning();
    context.verbose = CPreferenceStore::GetBool(EPref::Verbose);
    context.isFileAlreadyKnown = [this](const uint8_t* hash) { return IsFileAlreadyKnown(hash, true); };
    return context;
}

// ---- Loading

void CDownloadQueue::Init()
{
    // A completion copied in when the program ended is done again from its part file.
    RemoveStaleMoveTemporaries(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR));
    for (size_t index = 1; index < CPreferenceStore::GetCategoryCount(); ++index)
        RemoveStaleMoveTemporaries(CPreferenceStore::GetCategory(index)->incomingPath);
    for (size_t index = 0; index < CPreferenceStore::GetTempDirCount(); ++index)
        LoadFolder(CPreferenceStore::GetTempDirectory(index));

    if (!filelist.empty())
    {
        WriteLog(ResText(STRING_FOUND_PART_FILES, unsigned(filelist.size())));
        SortByPriority();
        CheckDiskspace(false);
    }
    else
        WriteLog(LoadResourceString(STRING_NO_PART_FILES));
    ExportPartFileList();
}

void CDownloadQueue::LoadFolder(const QString& folder)
{
    // A save cut off before its rename leaves only its ".backup"; that download is loaded from it.
    QStringList names = PartMetFiles(folder, QString());
    for (const QString& backup : PartMetFiles(folder, u".backup"_s))
        if (const QString name = backup.chopped(7); !names.contains(name))
            names.append(name);
    // A metadata file that cannot be read in any way is replaced by its copies in turn, so that a download
    // with a good copy is never dropped.
    const PartFileContext context = MakePartFileContext();
    for (const QString& name : names)
        if (std::unique_ptr<CPartFile> file = CPartFile::LoadWithRecovery(folder, name, context))
            AddLoadedFile(std::move(file));
}

void CDownloadQueue::AddLoadedFile(std::unique_ptr<CPartFile> file)
{
    // The same download found twice (its part.met and a leftover ".backup") is kept once.
    if (FindFileByHash(file->GetFileHash().data()) != nullptr)
        return;
    CPartFile& added = Enlist(std::move(file));
    if (added.GetStatus(true) == StatusReady && DownloadServices().sharedFiles != nullptr)
        DownloadServices().sharedFiles->AddFile(&added);
    DownloadListView().AddFile(added);
}

CPartFile& CDownloadQueue::Enlist(std::unique_ptr<CPartFile> file)
{
    CPartFile& added = *file;
    filelist.push_back(std::move(file));
    byHash[CCKey(added.GetFileHash().data())] = &added;
    return added;
}

// ---- New downloads

void CDownloadQueue::AddDownload(std::unique_ptr<CPartFile> file, bool paused)
{
    if (paused)
        file->PauseFile(false, false);
    SetAutoCategory(*file);
    CPartFile& added = Enlist(std::move(file));
    SortByPriority();
    CheckDiskspace(false);
    DownloadListView().AddFile(added);
    const QString text = ResText(STRING_DOWNLOADING, added.GetFileName());
    WriteLogFlags(LogFlagStatusBar, text);
    DownloadListView().ShowNotifier(NOTIFY_NEW_DOWNLOAD, text + u'\n', QString());
    ExportPartFileList();
}

void CDownloadQueue::AddFromFileLink(const CED2KFileLink& link, uint32_t category)
{
    CPartFile* file = nullptr;
    if (std::unique_ptr<CPartFile> created = CPartFile::CreateFromFileLink(link, category, MakePartFileContext());
        created->GetStatus(true) != StatusError)
    {
        file = created.get();
        AddDownload(std::move(created), CPreferenceStore::GetBool(EPref::AddNewFilesPaused));
    }
    else
        file = FindFileByHash(link.GetHashKey().data());

    if (file != nullptr)
    {
        if (CSafeMemFile* sources = link.SourcesList())
        {
            sources->Seek(0, CFileDataIO::begin);
            file->AddExchangedSources(*sources, 1, false, nullptr);
        }
        if (link.HasValidAICHHash())
        {
            CAICHFileHashSet& hashSet = file->GetAICHHashset();
            const CAICHHash linkHash(link.GetAICHHash().data());
            const bool trusted = hashSet.HasValidMasterHash() && (hashSet.GetStatus() == AICHStatusTrusted ||
                                                                  hashSet.GetStatus() == AICHStatusVerified);
            if (!(trusted && hashSet.GetMasterHash() == linkHash))
            {
                hashSet.SetMasterHash(linkHash, AICHStatusVerified);
                hashSet.FreeHashSet();
            }
        }
    }
    for (const SUnresolvedHostname& host : link.HostnameSources())
        hostnameResolver.QueueHostname(link.GetHashKey().data(), host.hostName, host.port, host.url);
}

void CDownloadQueue::AddFromLinkText(const QString& linkText, int paused, uint32_t category)
{
    std::unique_ptr<CPartFile> file = CPartFile::CreateFromLinkText(linkText, category, MakePartFileContext());
    if (file->GetStatus(true) == StatusError)
        return;
    if (paused == 2)
        paused = CPreferenceStore::GetBool(EPref::AddNewFilesPaused) ? 1 : 0;
    AddDownload(std::move(file), paused == 1);
}

void CDownloadQueue::AddFromSearchResult(const CSearchFile& result, int paused, uint32_t category)
{
    if (result.GetFileSize() == 0 || IsFileAlreadyKnown(result.GetFileHash().data(), true))
        return;
    if (result.GetFileSize() > OLD_MAX_FILE_SIZE && !CPreferenceStore::CanStoreLargeFiles())
    {
        WriteLogError(LoadResourceString(STRING_NO_LARGE_FILES));
        return;
    }
    std::unique_ptr<CPartFile> created = CPartFile::CreateFromSearchResult(result, category, MakePartFileContext());
    if (created->GetStatus(true) == StatusError)
        return;
    if (paused == 2)
        paused = CPreferenceStore::GetBool(EPref::AddNewFilesPaused) ? 1 : 0;
    CPartFile& file = *created;
    AddDownload(std::move(created), paused == 1);

    if (result.GetClientID() != 0 && result.GetClientPort() != 0)
        AddOneServerSource(file, {result.GetClientID(), result.GetClientServerIP(), result.GetClientPort(),
                                  result.GetClientServerPort()});
    for (const SearchSourceEntry& source : result.GetSources())
        AddOneServerSource(file, source);
}

bool CDownloadQueue::IsFileAlreadyKnown(const uint8_t* hash, bool log) const
{
    FileHash key{};
    std::memcpy(key.data(), hash, key.size());
    if (const CKnownFilesStore* known = DownloadServices().knownFiles)
        if (const CKnownFile* file = known->FindByHash(key))
        {
            if (log)
                WriteLogErrorFlags(LogFlagStatusBar,
                                   ResText(file->IsPartFile() ? STRING_ALREADY_DOWNLOADING : STRING_ALREADY_HAVE,
                                           file->GetFileName()));
            return true;
        }
    if (const CPartFile* file = FindFileByHash(hash))
    {
        if (log)
            WriteLogErrorFlags(LogFlagStatusBar, ResText(STRING_ALREADY_DOWNLOADING, file->GetFileName()));
        return true;
    }
    return false;
}

// ---- Leaving the queue

std::unique_ptr<CPartFile> CDownloadQueue::RemoveFile(CPartFile* file)
{
    RemoveLocalServerRequest(file);
    if (!ContainsFile(file))
        return nullptr;
    const auto found =
        std::find_if(filelist.begin(), filelist.end(), [&](const auto& held) { return held.get() == file; });
    byHash.erase(CCKey(file->GetFileHash().data()));
    std::unique_ptr<CPartFile> taken = std::move(*found);
    filelist.erase(found);
    SortByPriority();
    CheckDiskspace(false);
    ExportPartFileList();
    return taken;
}

void CDownloadQueue::AddLocalServerRequest(CPartFile* file)
{
    file->SetLocalSrcRequestQueued(true);
    localServerRequests.push_back(file);
}

void CDownloadQueue::RemoveLocalServerRequest(CPartFile* file)
{
    std::erase(localServerRequests, file);
    file->SetLocalSrcRequestQueued(false);
}

// ---- Lookups

CPartFile* CDownloadQueue::FindFileByHash(const uint8_t* hash) const
{
    if (hash == nullptr)
        return nullptr;
    const auto found = byHash.find(CCKey(hash));
    return found == byHash.end() ? nullptr : found->second;
}

CPartFile* CDownloadQueue::GetFileByIndex(size_t index) const
{
    return index < filelist.size() ? filelist[index].get() : nullptr;
}

bool CDownloadQueue::ContainsFile(const CKnownFile* file) const
{
    return file != nullptr && FindFileByHash(file->GetFileHash().data()) == file;
}

void CDownloadQueue::ApplyCommentFilterToAll()
{
    for (const std::unique_ptr<CPartFile>& file : filelist)
        file->ApplyCommentFilter();
}

size_t CDownloadQueue::GetReadyCount() const
{
    return size_t(std::count_if(filelist.begin(), filelist.end(),
                                [](const auto& file)
                                {
                                    const PartFileStatus status = file->GetStatus();
                                    return status == StatusReady || status == StatusEmpty;
                                }));
}

size_t CDownloadQueue::GetPausedCount() const
{
    return size_t(std::count_if(filelist.begin(), filelist.end(),
                                [](const auto& file) { return file->GetStatus() == StatusPaused; }));
}

CPartFile* CDownloadQueue::GetFileByKadSearchID(uint32_t id) const
{
    if (id == 0)
        return nullptr;
    for (const auto& file : filelist)
        if (file->GetKadFileSearchID() == id)
            return file.get();
    return nullptr;
}

// ---- Per tick

void CDownloadQueue::Process()
{
    SendLocalServerSourceRequest();
    const uint32_t now = GetTickCount();

    uint32_t downloadLimitFactor = 0;
    const uint64_t maxDownload = uint64_t(CPreferenceStore::GetInt(EPref::MaxDownload));
    // The factor below shares the limit among the sources once an average exists; the bucket holds it from the
    // first byte on.
    downloadBucket->Refill(maxDownload == uint64_t(CPreferenceStore::UNLIMITED) ? 0 : maxDownload * 1024,
                           CClock::GetTickCount64());
    if (maxDownload != uint64_t(CPreferenceStore::UNLIMITED) && averageDownload > 1500)
        downloadLimitFactor =
            uint32_t(std::clamp<uint64_t>(maxDownload * 1024 * 100 / (uint64_t(averageDownload) + 1), 50, 200));

    while (!rateSamples.empty() && now - rateSamples.front().timestamp > SAMPLE_WINDOW_MS)
    {
        sampleSum -= rateSamples.front().dataLen;
        rateSamples.erase(rateSamples.begin());
    }
    averageDownload = rateSamples.size() >= 2 ? uint32_t(sampleSum / rateSamples.size()) : 0;

    ++tickCounter;
    uint32_t received = 0;
    // A download may leave the list while it is processed (an automatic stop of a cancelled one).
    for (size_t index = 0; index < filelist.size();)
    {
        CPartFile* file = filelist[index].get();
        const PartFileStatus status = file->GetStatus();
        if (status == StatusReady || status == StatusEmpty)
            received += file->Process(downloadLimitFactor, tickCounter);
        else
            file->CheckAutoStop();
        if (index < filelist.size() && filelist[index].get() == file)
            ++index;
    }
    rateSamples.push_back({received, now});
    sampleSum += received;

    if (tickCounter == 5 && theApp.serverconnect && theApp.serverconnect->HasUDPSocket() &&
        (lastUdpStatTick == 0 || now - lastUdpStatTick > UDP_STATUS_PING_MS))
    {
        lastUdpStatTick = now;
        if (theApp.serverlist)
            theApp.serverlist->ServerStats();
    }
    if (tickCounter >= 10)
    {
        tickCounter = 0;
        if (theApp.serverconnect && theApp.serverconnect->HasUDPSocket() &&
            (lastUdpRoundEnd == 0 || now - lastUdpRoundEnd > UDP_ROUND_PAUSE_MS))
            SendNextUdpSourceRequest();
    }

    CheckDiskspaceTimed();

    if (!lastA4AFCheck || now - *lastA4AFCheck > A4AF_CHECK_INTERVAL_MS)
    {
        if (theApp.clientlist)
            theApp.clientlist->ProcessA4AFClients();
        lastA4AFCheck = now;
    }
}

void CDownloadQueue::SetActiveByConnection(bool connected)
{
    for (const auto& file : filelist)
    {
        const PartFileStatus status = file->GetStatus();
        if (status != StatusReady && status != StatusEmpty)
            continue;
        if (connected)
            file->StartActiveTime();
        else
            file->StopActiveTime();
    }
}

// ---- Order and downloads.txt

void CDownloadQueue::SortByPriority()
{
    const size_t count = filelist.size();
    if (count < 2)
        return;
    // A heap sort over positions, with the least preferred download on top of the heap so that it goes to the
    // back first; equal files end up in the order this walk gives them, every time.
    const auto siftDown = [this](size_t first, size_t last)
    {
        size_t root = first;
        while (2 * root + 1 <= last)
        {
            size_t child = 2 * root + 1;
            if (child + 1 <= last && !CPartFile::IsRightFilePreferred(filelist[child].get(), filelist[child + 1].get()))
                ++child;
            if (CPartFile::IsRightFilePreferred(filelist[root].get(), filelist[child].get()))
                return;
            std::swap(filelist[root], filelist[child]);
            root = child;
        }
    };
    for (size_t position = count / 2; position-- > 0;)
        siftDown(position, count - 1);
    for (size_t last = count - 1; last > 0; --last)
    {
        std::swap(filelist[0], filelist[last]);
        siftDown(0, last - 1);
    }
}

bool CDownloadQueue::ExportPartFileList()
{
    const bool oneFolder = CPreferenceStore::GetTempDirCount() == 1;
    QString text = u"Date:      "_s + LocalDateText() + u"\r\n"_s;
    if (oneFolder)
        text += u"Directory: "_s + CPreferenceStore::GetTempDirectory(0) + u"\r\n"_s;
    text += u"\r\nPart file\teD2K link\r\n"_s + QString(80, u'-') + u"\r\n"_s;
    for (const auto& file : filelist)
    {
        if (file->GetStatus(true) == StatusComplete)
            continue;
        const QString link =
            MakeEd2kFileLink(file->GetFileName(), file->GetFileSize(), file->GetFileHash().data(), true);
        const QString where = oneFolder ? QFileInfo(file->GetFilePath()).fileName() : file->GetFullName();
        text += where + u'\t' + link + u"\r\n"_s;
    }

    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);

    // The new list is whole on disk before the old one moves aside to ".bak"; a list that cannot be written
    // leaves both as they were.
    const QString path = DownloadsListPath();
    const QString temporary = path.chopped(4) + u".tmp"_s;
    const QString backup = path.chopped(4) + u".bak"_s;
    QString error;
    if (WriteFileAtomically(temporary, bytes, &error))
    {
        QFile::remove(backup);
        QFile::rename(path, backup);
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0)
            return true;
        error = GetSystemErrorMessage(errno);
        QFile::remove(temporary);
        QFile::rename(backup, path);
        WriteLogError("Failed to create part.met file list%s", u" - "_s + error);
        return false;
    }
    const bool writeFailed = errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO;
    const QString detail = error.isEmpty() ? QString() : u" - "_s + error;
    WriteLogError(writeFailed ? "Failed to write part.met file list%s" : "Failed to create part.met file list%s",
                  detail);
    return false;
}

// ---- Statistics

void CDownloadQueue::AddPartFilesToShare()
{
    CSharedFileIndex* shared = DownloadServices().sharedFiles;
    if (shared == nullptr)
        return;
    for (const auto& file : filelist)
        if (file->GetStatus(true) == StatusReady)
            shared->AddFile(file.get());
}

bool CDownloadQueue::IsKadSearchAllowed() const
{
    return GetTickCount() - lastKadSearch > KAD_SEARCH_GAP_MS;
}
