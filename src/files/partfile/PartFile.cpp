/*
 * Creates, saves and loads a download, which lives on disk as a data file and a part.met with its
 * hashes, counters and missing ranges. The factory functions fill in name, size and hash and then
 * have the files created; LoadWithRecovery goes through LoadPartMet, which reads the tags, builds
 * the gaps, opens the data file and decides whether finished parts need hashing again. Progress
 * and the saved gaps both come from the ranges object. The data file's modification time, stored
 * at each save, ties the two files together, so data is flushed and closed before the last save.
 */
#include "files/partfile/PartFile.h"

#include "core/fs/AtomicFile.h"
#include "core/text/ErrorText.h"
#include "core/io/FileException.h"
#include "core/fs/FileNames.h"
#include "core/crypto/HashCoding.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/text/Printf.h"
#include "core/io/SafeBufferedFile.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "files/links/ED2KLink.h"
#include "files/partfile/DownloadServices.h"
#include "files/queue/DownloadQueue.h"
#include "kademlia/store/Entry.h"
#include "servers/search/SearchFile.h"
#include "platform/Clock.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Volume.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{
// Tag ids of part.met beyond those of the known-file record.
enum : uint8_t
{
    FT_LASTSEENCOMPLETE = 0x05,
    FT_TRANSFERRED = 0x08,
    // The two gap ids are not written as numeric ids: each is the first character of a tag name,
    // followed by the gap's index in decimal.
    FT_GAPSTART = 0x09,
    FT_GAPEND = 0x0A,
    FT_PARTFILENAME = 0x12,
    FT_STATUS = 0x14,
    FT_DLPRIORITY = 0x18,
    FT_COMPRESSION = 0x1A,
    FT_CORRUPTED = 0x1B,
    FT_ACTIVETIME = 0x23,
    FT_CORRUPTEDPARTS = 0x24,
    FT_DL_PREVIEW = 0x25,
    FT_CATEGORY = 0x53,
    FT_MAXSOURCES = 0x55,
};

constexpr size_t PART_MET_BUFFER = 16384;


QString FileErrorText(const CFileException& error)
{
    // A short read carries no system error, so it gets its own text; other failures use the
    // system's message if there is an error number.
    if (error.GetCause() == CFileException::endOfFile)
        return u"unexpected end of file"_s;
    return error.GetOsError() != 0 ? GetSystemErrorMessage(error.GetOsError()) : QString::fromUtf8(error.what());
}

// The modification time in seconds, 0 when it cannot be read.
uint32_t LastWriteTime(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return 0;
    return static_cast<uint32_t>(info.lastModified().toSecsSinceEpoch());
}

bool IsIntegerTag(const CTag& tag)
{
    return tag.IsInt() || tag.IsInt64();
}

// Thrown by the tag reader when the name tag has the wrong type: the file is unusable.
struct CorruptNameTag
{
};

// The serialised archive strings of the foreign format: a length in 1, 3 or 7 bytes, with a marker for UTF-16.
QString ReadArchiveString(CFileDataIO& file)
{
    bool wide = false;
    uint64_t length = file.ReadUInt8();
    // A first byte below 0xFF is the length itself. 0xFF leads to a 16-bit value, so 300 is stored
    // as 0xFF and then 300; 0xFFFF there leads on to 32 bits, and 0xFFFE marks UTF-16 and starts
    // the length over.
    if (length == 0xFF)
    {
        length = file.ReadUInt16();
        if (length == 0xFFFE)
        {
            wide = true;
            length = file.ReadUInt8();
            if (length == 0xFF)
                length = file.ReadUInt16();
        }
        if (length == 0xFFFF)
            length = file.ReadUInt32();
    }
    if (length > file.GetLength() - file.GetPosition())
        throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
    // The length counts characters: a UTF-16 string of length 5 takes 10 bytes.
    QByteArray bytes(static_cast<qsizetype>(wide ? 2 * length : length), Qt::Uninitialized);
    file.Read(bytes.data(), static_cast<size_t>(bytes.size()));
    if (wide)
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), qsizetype(length));
    return QString::fromLatin1(bytes);
}
} // namespace

CPartFile::CPartFile(const PartFileContext& fileContext)
    : CKnownFile(fileContext.autoUploadPriority), context(fileContext)
{
    InitFields();
    // A flush while data arrives checks parts too: the tree for their recovery is known from the start.
    receiving.SetAICHHashSet(&GetAICHHashset());
    ApplyDataFileSettings();
}

CPartFile::~CPartFile()
{
    // The hashing thread reports its progress to this object: it stops before anything of it goes.
    completion.StopRehash();
    WaitForCompletionThread();
    RemoveArchivePreview();
    DetachSources();
    // Buffered data goes to disk before the writer closes and part.met is saved, since part.met
    // lists ranges still in the buffer as missing and they would be downloaded again.
    receiving.FlushBeforeClosing();
    if (receiving.Writer().IsOpen())
    {
        receiving.Writer().Close();
        // Saved after the close, so that the stored date is that of the last write; an older date
        // would make the next load hash the finished parts again.
        SavePartMet(false);
    }
}

void CPartFile::InitFields()
{
    status = StatusEmpty;
    progressChanged = true;
    partHashesNeeded = true;
    paused = stopped = insufficientSpace = completionFailed = false;
    transferred = compressionGain = lostToCorruption = completedSize = 0;
    percentCompleted = 0;
    lastPause = static_cast<uint32_t>(CClock::GetTime());
    autoDownPriority = context.autoDownloadPriority;
    downPriority = autoDownPriority ? PR_HIGH : PR_NORMAL;
    // This value and the one below stand for a date that is not known; OpenDataFile and
    // SavePartMet set the same ones when the date cannot be read.
    dataFileDate = -1;
    SetUtcFileDate(0xFFFFFFFF);
    const uint32_t now = GetTickCount();
    lastNoNeededPurge = lastFullQueuePurge = lastHighQueueRankPurge = lastLowToLowPurge = lastSwapTo = now;
    deadSources.Init(false);
}

// Returns an object even when the link is bad: the parser's error and the one thrown here for a
// link that names no file end in the same handler, and the caller tells failure by StatusError.
std::unique_ptr<CPartFile> CPartFile::CreateFromLinkText(const QString& linkText, uint32_t category,
                                                         const PartFileContext& context)
{
    auto partFile = std::make_unique<CPartFile>(context);
    try
    {
        const auto link = CED2KLink::ParseLink(linkText, context.canStoreLargeFiles);
        const CED2KFileLink* fileLink = link->GetFileLink();
        if (fileLink == nullptr)
            throw LoadResourceString(479);
        partFile->InitFromFileLink(*fileLink, category);
    }
    catch (const QString& error)
    {
        WriteLogErrorFlags(LogFlagStatusBar, ResText(277, error));
        WriteDebugLogError(ResText(278, error));
        partFile->status = StatusError;
    }
    return partFile;
}

std::unique_ptr<CPartFile> CPartFile::CreateFromSearchResult(const CSearchFile& result, uint32_t category,
                                                             const PartFileContext& context)
{
    auto partFile = std::make_unique<CPartFile>(context);
    for (const auto& note : result.GetKadNotes())
        partFile->kadNotes.push_back(note->Copy());
    partFile->UpdateRatingCommentAvailability(false);
    partFile->SetFileHash(result.GetFileHash().data());
    for (const auto& tag : result.GetTags())
    {
        switch (tag->GetNameID())
        {
        case FT_FILENAME:
            // The first string name wins; later name tags find the name set already.
            if (tag->IsStr() && partFile->GetFileName().isEmpty())
                partFile->SetFileNameAndKeywords(tag->GetStr(), true);
            break;
        case FT_FILESIZE:
            if (tag->IsInt() || tag->IsInt64())
                partFile->SetFileSize(tag->GetInt64());
            break;
        case FT_MEDIA_ARTIST:
        case FT_MEDIA_ALBUM:
        case FT_MEDIA_TITLE:
        case FT_MEDIA_CODEC:
        case FT_FILETYPE:
        case FT_FILEFORMAT:
            if (tag->IsStr() && !tag->GetStr().isEmpty())
                partFile->AddTag(std::make_unique<CTag>(*tag));
            break;
        case FT_MEDIA_LENGTH:
        case FT_MEDIA_BITRATE:
            // A length or bitrate of 0 says nothing about the file and is left out.
            if (tag->IsInt() && tag->GetInt() != 0)
                partFile->AddTag(std::make_unique<CTag>(*tag));
            break;
        default:
            break;
        }
    }
    // Comes last because it builds the gap from the size and writes name, hash and tags into the
    // first part.met.
    partFile->CreateNewPartFiles(category);
    return partFile;
}

std::unique_ptr<CPartFile> CPartFile::CreateFromFileLink(const CED2KFileLink& link, uint32_t category,
                                                         const PartFileContext& context)
{
    auto partFile = std::make_unique<CPartFile>(context);
    partFile->InitFromFileLink(link, category);
    return partFile;
}

void CPartFile::InitFromFileLink(const CED2KFileLink& link, uint32_t categoryIndex)
{
    InitFields();
    SetFileName(link.GetName(), true);
    SetFileSize(link.GetFileSize());
    SetFileHash(link.GetHashKey().data());
    // The look-up needs the hash, so it follows SetFileHash. A known file ends here with
    // StatusError and leaves nothing on disk.
    if (context.isFileAlreadyKnown && context.isFileAlreadyKnown(GetFileHash().data()))
    {
        status = StatusError;
        return;
    }
    // A damaged hash set does not stop the download: partHashesNeeded simply stays true from
    // InitFields.
    if (CSafeMemFile* linkHashSet = link.HashSet())
    {
        try
        {
            linkHashSet->Seek(0, CFileDataIO::begin);
            if (ReadHashset(*linkHashSet, true))
                partHashesNeeded = false;
            else
                WriteDebugLogError("eD2K link \"%s\" specified with invalid hashset", link.GetLink());
        }
        catch (const CFileException& error)
        {
            WriteDebugLogError("Error: Failed to process hashset for eD2K link \"%s\" - %s", link.GetLink(),
                               FileErrorText(error));
        }
        linkHashSet->Seek(0, CFileDataIO::begin);
    }
    CreateNewPartFiles(categoryIndex);
}

void CPartFile::CreateNewPartFiles(uint32_t categoryIndex)
{
    if (GetFileSize() >= MAX_HASHED_FILE_SIZE)
    {
        WriteLogError(LoadResourceString(480));
        status = StatusError;
        return;
    }
    // Stored first, so that the first part.met already carries it.
    category = categoryIndex;

    // The queue picks the folder with room for the file; a download made outside a queue, or one the context
    // places, uses the given one.
    const CDownloadQueue* queue = DownloadServices().downloadQueue;
    const bool queuePicks = queue != nullptr && !context.intoTempFolder;
    const QString tempFolder = QDir::cleanPath(
        queuePicks ? CPreferenceStore::GetTempDirectory(queue->GetOptimalTempDir(categoryIndex, GetFileSize()))
                   : context.tempFolder);
    int number = 1;
    // The first number without a data file is taken: with 001.part and 002.part present it is 003,
    // and part.met becomes 003.part.met. Only the data file is looked for.
    while (QFileInfo::exists(FormatPrintf("%s/%03i.part", tempFolder, number)))
        ++number;
    partMetName = FormatPrintf("%03i.part.met", number);
    partMetPath = tempFolder + u'/' + partMetName;
    SetPath(tempFolder);
    // Without its last four characters, 003.part.met becomes the data file's name 003.part; the
    // same cut gives the data file's path below.
    AddTag(std::make_unique<CTag>(CTag::CTagString(FT_PARTFILENAME, partMetName.chopped(4))));

    ranges.SetFile(GetFileSize(), GetFileHash(), GetFileName());
    ranges.ClearGaps();
    // A new download is one gap over the whole file; ends are inclusive, so 1000 bytes make the
    // gap 0-999.
    ranges.AddGap(0, GetFileSize() - 1);

    SetFilePath(partMetPath.chopped(4));
    // The data file has to exist before SavePartMet, which refuses to write part.met without it.
    if (!receiving.Writer().CreateNew(GetFilePath()))
    {
        WriteLogError("%s - %s", LoadResourceString(480), GetSystemErrorMessage(errno));
        status = StatusError;
        return;
    }
    // A sparse data file takes space only as data arrives; any other is grown ahead of the data, so that a full
    // disk shows before the bytes are in memory.
    receiving.Writer().SetSparse(CPreferenceStore::GetSparsePartFiles() && SupportsSparseFiles(tempFolder));
    dataFileDate = LastWriteTime(GetFilePath());

    // No part hashes are expected for this file, so none have to be fetched.
    if (GetPartHashCount() == 0)
        partHashesNeeded = false;
    partFrequency.assign(GetPartCount(), 0);
    paused = false;
    UpdateCompletionCounters();
    if (context.autoFilenameCleanup)
        SetFileNameAndKeywords(CleanupFileName(GetFileName()));

    if (!SavePartMet(false))
        status = StatusError;
    if (context.connected)
        activatedAt = static_cast<uint32_t>(CClock::GetTime());
}

void CPartFile::ResetImportedCounters()
{
    lostToCorruption = 0;
    compressionGain = 0;
}

void CPartFile::SetCategory(uint32_t index)
{
    category = index;
    if (IsPartFile())
        SavePartMet(false);
}

QString CPartFile::GetTempFolder() const
{
    // The trailing slash is kept: /temp/003.part.met gives /temp/.
    return partMetPath.left(partMetPath.lastIndexOf(u'/') + 1);
}

void CPartFile::LogVerbose(const QString& text) const
{
    if (context.verbose)
        WriteDebugLog(text);
}

void CPartFile::AddGap(uint64_t start, uint64_t end)
{
    // AddGap and FillGap keep the completion figures in step with the ranges. Code that changes
    // ranges directly has to call UpdateCompletionCounters itself, as the creation and import
    // paths do.
    ranges.AddGap(start, end);
    progressChanged = true;
    UpdateCompletionCounters();
}

void CPartFile::FillGap(uint64_t start, uint64_t end)
{
    ranges.FillGap(start, end);
    progressChanged = true;
    UpdateCompletionCounters();
}

void CPartFile::UpdateCompletionCounters()
{
    SetCompletedFromGapTotal(ranges.GetTotalGapSize());
}

void CPartFile::SetCompletedFromGapTotal(uint64_t total)
{
    const uint64_t size = GetFileSize();
    // Capped at the file size, so the subtraction below cannot wrap around.
    total = std::min(total, size);
    // Without gaps the file is only complete if no requested block is outstanding either.
    if (!ranges.HasGaps() && !ranges.HasRequestedBlocks())
    {
        completedSize = size;
        percentCompleted = 100;
        return;
    }
    // With 1 byte missing of 3000 the percentage comes to about 99.97 and is cut to 99.9.
    completedSize = size - total;
    // Floored to one decimal: a download that still misses a byte never shows 100.0%.
    percentCompleted = size == 0 ? 0.0f : float(std::floor((1.0 - double(total) / double(size)) * 1000.0) / 10.0);
}

void CPartFile::WritePartMet(CFileDataIO& file) const
{
    const bool large = IsLargeFile();
    file.WriteUInt8(large ? PARTFILE_VERSION_LARGEFILE : PARTFILE_VERSION);
    file.WriteUInt32(GetUtcFileDate());
    file.WriteHash16(GetFileHash().data());
    const auto& hashes = GetPartHashes();
    file.WriteUInt16(static_cast<uint16_t>(hashes.size()));
    for (const FileHash& hash : hashes)
        file.WriteHash16(hash.data());

    const uint64_t countPosition = file.GetPosition();
    // Placeholder for the tag count, which is known only after the conditional tags below; it is
    // filled in at the end.
    file.WriteUInt32(0);
    uint32_t count = 0;
    // Tags must go through this lambda, or the count in the header falls behind and the loader
    // stops before the last ones.
    const auto write = [&](const CTag& tag, StringEncoding encoding = StrEncodingLocal)
    {
        tag.WriteTagToFile(file, encoding);
        ++count;
    };
    const auto writeSize = [&](uint8_t id, uint64_t value) { write(CTag::CTagIntById(id, value, large)); };
    const auto writeInt = [&](uint8_t id, uint32_t value) { write(CTag::CTagIntById(id, value)); };

    write(CTag::CTagString(FT_FILENAME, GetFileName()), StrEncodingOptionalUtf8);
    writeSize(FT_FILESIZE, GetFileSize());
    // These three counters are left out at zero, which is what InitFields gives them before a
    // load.
    if (transferred != 0)
        writeSize(FT_TRANSFERRED, transferred);
    if (compressionGain != 0)
        writeSize(FT_COMPRESSION, compressionGain);
    if (lostToCorruption != 0)
        writeSize(FT_CORRUPTED, lostToCorruption);
    if (paused)
        writeInt(FT_STATUS, 1);
    // An automatic priority is saved as PR_AUTO and not as its current level; loading sets the
    // flag again and starts from PR_HIGH.
    writeInt(FT_DLPRIORITY, autoDownPriority ? uint8_t(PR_AUTO) : downPriority);
    writeInt(FT_ULPRIORITY, IsAutoUpPriority() ? uint8_t(PR_AUTO) : GetUpPriority());
    if (lastSeenComplete != 0)
        writeInt(FT_LASTSEENCOMPLETE, lastSeenComplete);
    if (category != 0)
        writeInt(FT_CATEGORY, category);
    if (GetLastPublishTimeKadSrc() != 0)
        writeInt(FT_KADLASTPUBLISHSRC, GetLastPublishTimeKadSrc());
    if (GetLastPublishTimeKadNotes() != 0)
        writeInt(FT_KADLASTPUBLISHNOTES, GetLastPublishTimeKadNotes());
    // The running session is added to the written value only, not to activeTime, so repeated saves
    // do not count it twice.
    const uint32_t running = activatedAt != 0 ? static_cast<uint32_t>(CClock::GetTime()) - activatedAt : 0;
    if (activeTime + running != 0)
        writeInt(FT_ACTIVETIME, activeTime + running);
    if (previewFirst)
        writeInt(FT_DL_PREVIEW, 1);
    const uint64_t allTimeTransferred = Statistic().GetAllTimeTransferred();
    if (allTimeTransferred != 0)
    {
        // The 64-bit total is split into two 32-bit tags. The low half must come first: on loading
        // it replaces the total, and the high half is then added to it.
        writeInt(FT_ATTRANSFERRED, static_cast<uint32_t>(allTimeTransferred));
        writeInt(FT_ATTRANSFERREDHI, static_cast<uint32_t>(allTimeTransferred >> 32));
    }
    if (Statistic().GetAllTimeRequests() != 0)
        writeInt(FT_ATREQUESTED, Statistic().GetAllTimeRequests());
    if (Statistic().GetAllTimeAccepts() != 0)
        writeInt(FT_ATACCEPTED, Statistic().GetAllTimeAccepts());
    if (sourceLimit != 0)
        writeInt(FT_MAXSOURCES, sourceLimit);
    if (!corruptedParts.empty())
    {
        // Parts 3 and 17 are saved as the text "3,17".
        QStringList numbers;
        for (uint16_t part : corruptedParts)
            numbers.append(QString::number(part));
        write(CTag::CTagString(FT_CORRUPTEDPARTS, numbers.join(u',')));
    }
    // Only a verified hash is written, because the loader takes what it finds here as verified.
    const CAICHFileHashSet& aichHashSet = GetAICHHashset();
    if (aichHashSet.HasValidMasterHash() && aichHashSet.GetStatus() == AICHStatusVerified)
        write(CTag::CTagString(FT_AICH_HASH, aichHashSet.GetMasterHash().GetBase32String()));
    for (const auto& tag : GetTags())
        if (tag->IsStr() || tag->IsInt())
            write(*tag, StrEncodingOptionalUtf8);

    uint32_t index = 0;
    // Ranges still in the buffer are saved as missing: part.met claims only bytes that are on disk.
    for (const Gap_Struct& gap : ranges.GetGapsOnDisk())
    {
        // Start and end of a gap share an index that pairs them on loading. The stored end is
        // exclusive: gap 100-199 is written as 100 and 200, and ApplyTag takes the 1 off again.
        const QByteArray number = QByteArray::number(index++);
        write(CTag::CTagIntByName((char(FT_GAPSTART) + number).constData(), gap.start, large));
        write(CTag::CTagIntByName((char(FT_GAPEND) + number).constData(), gap.end + 1, large));
    }
    file.Seek(static_cast<int64_t>(countPosition), CFileDataIO::begin);
    file.WriteUInt32(count);
    file.Seek(0, CFileDataIO::end);
}

bool CPartFile::SavePartMet(bool keepExistingBackup)
{
    // Part.met still holds the old date while a check is due. Saving now would store the current
    // date, and a program stopped before the check ended would skip it on the next load.
    if (status == StatusWaitingForHash || status == StatusHashing)
        return false;
    if (!QFileInfo::exists(GetFilePath()))
    {
        WriteLogError("%s - %s", ResText(164, partMetName, GetFileName()), LoadResourceString(162));
        return false;
    }
    const uint32_t lastWrite = LastWriteTime(GetFilePath());
    if (lastWrite != 0)
        SetUtcFileDate(lastWrite);
    else
    {
        SetUtcFileDate(0xFFFFFFFF);
        LogVerbose(FormatPrintf("Failed to get file date of \"%s\" (%s)", partMetName, GetFileName()));
    }

    // Written beside part.met first; if the program ends before the rename, LoadWithRecovery can
    // still try this file as its last choice.
    const QString temporary = partMetPath + u".backup"_s;
    try
    {
        CSafeBufferedFile file;
        if (!file.Open(temporary, "wb"))
            throw CFileException(CFileException::genericException, errno, temporary);
        std::setvbuf(file.GetStream(), nullptr, _IOFBF, PART_MET_BUFFER);
        WritePartMet(file);
        // Closing pushes the buffered bytes out, so it has to happen before the rename.
        file.Close();
    }
    catch (const CFileException& error)
    {
        WriteLogError("%s - %s", ResText(164, partMetName, GetFileName()), FileErrorText(error));
        QFile::remove(temporary);
        return false;
    }

    // The rename replaces the old part.met in one step: there is never a moment without a whole one. It waits for
    // the disk only as CommitFiles asks: with the data file being written, a sync takes up to a second, and the
    // transfers stop for that long.
    const bool commit = context.commitFiles > 1 || (context.commitFiles > 0 && context.shuttingDown);
    QString error;
    // A commitFiles of 2 or more asks for a sync at each save, 1 only while shutting down, and 0
    // leaves the writing to the system.
    if (!ReplaceFileAtomically(temporary, partMetPath, &error, commit))
    {
        LogVerbose(FormatPrintf("Failed to move temporary part.met file \"%s\" to \"%s\" - %s", temporary, partMetPath,
                                error));
        WriteLogError("%s - %s", ResText(164, partMetName, GetFileName()), error);
        return false;
    }

    const QString backup = partMetPath + u".bak"_s;
    // A load from a backup passes true, so that the copy which just proved readable is not
    // overwritten.
    if (!keepExistingBackup || !QFileInfo::exists(backup))
    {
        // Written in place, without the sync a copy through a temporary file makes: part.met is whole already, and a
        // copy that fails is removed rather than left half written.
        QFile saved(partMetPath);
        QFile copy(backup);
        if (!saved.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            copy.write(saved.readAll()) != saved.size() || !copy.flush())
        {
            // Read before close, which resets the device's error.
            const QString reason = copy.error() != QFileDevice::NoError ? copy.errorString() : saved.errorString();
            // Only a copy begun here can be half written; a backup that could not be opened is left as it is.
            const bool begun = copy.isOpen();
            copy.close();
            if (begun)
                QFile::remove(backup);
            // The save still counts as done, since part.met itself is already in place.
            WriteLogError("Failed to create backup of %s (%s) - %s", partMetPath, GetFileName(), reason);
        }
    }
    return true;
}

std::unique_ptr<CPartFile> CPartFile::LoadWithRecovery(const QString& folder, const QString& partMetName,
                                                       const PartFileContext& context)
{
    // Tries part.met, then .bak, then .backup, and returns nothing if none loads. Each try gets a
    // fresh object, as a failed load leaves behind the tags it had read.
    for (const QString& suffix : {QString(), u".bak"_s, u".backup"_s})
    {
        const QString name = partMetName + suffix;
        if (!suffix.isEmpty() && !QFileInfo::exists(QDir(folder).filePath(name)))
            continue;
        auto partFile = std::make_unique<CPartFile>(context);
        if (partFile->LoadPartMet(folder, name) != PartMetLoaded)
            continue;
        if (!suffix.isEmpty())
        {
            // LoadPartMet has cut the suffix off the names, so this writes the real part.met again
            // and keeps an existing .bak.
            partFile->SavePartMet(true);
            WriteLog(ResText(709, partFile->GetFileName()));
        }
        return partFile;
    }
    return nullptr;
}

void CPartFile::ReadHeader(CFileDataIO& file, uint8_t version, bool& splitted)
{
    splitted = version == PARTFILE_SPLITTEDVERSION;
    if (!splitted)
    {
        // An old writer put the 0xE1 layout under a 0xE0 version byte; the tag count's high bytes followed by
        // the first tag's type and name length give it away.
        static const uint8_t oldLayout[4] = {0x00, 0x00, 0x02, 0x01};
        uint8_t probe[4] = {};
        if (file.GetLength() >= 28)
        {
            // In the other layout the date starts at byte 2, the hash at 6 and the tag count at
            // 22, so bytes 24 to 27 hold the count's upper half, a tag type and the low byte of
            // its name length. A file under 28 bytes leaves the probe at zero, which does not
            // match.
            file.Seek(24, CFileDataIO::begin);
            file.Read(probe, sizeof probe);
        }
        splitted = std::memcmp(probe, oldLayout, sizeof probe) == 0;
    }
    file.Seek(1, CFileDataIO::begin);
    if (!splitted)
    {
        SetUtcFileDate(file.ReadUInt32());
        ReadHashset(file, false);
        return;
    }
    // Zero in these four bytes means a hash set follows. Otherwise they are not a field of their
    // own: reading starts again at byte 2 with date and file hash, and part hashes may follow
    // after the tags.
    if (file.ReadUInt32() == 0)
    {
        ReadHashset(file, false);
        return;
    }
    file.Seek(2, CFileDataIO::begin);
    SetUtcFileDate(file.ReadUInt32());
    uint8_t hash[16];
    file.ReadHash16(hash);
    SetFileHash(hash);
}

void CPartFile::ApplyTag(std::unique_ptr<CTag> tag, bool headerOnly, uint8_t version,
                         std::vector<std::pair<uint64_t, uint64_t>>& gapTags)
{
    if (tag->GetName() != nullptr)
    {
        const char* name = tag->GetName();
        // Header reading needs only name and size, which are stored under numeric ids.
        if (headerOnly)
            return;
        if ((name[0] == char(FT_GAPSTART) || name[0] == char(FT_GAPEND)) && IsIntegerTag(*tag))
        {
            // The digits after the first character are the index, so start and end can arrive in
            // either order.
            const unsigned long index = std::strtoul(name + 1, nullptr, 10);
            // A gap index far beyond any real list is a damaged name: ignore rather than allocate for it.
            if (index >= 0x100000)
                return;
            // New slots are filled with UINT64_MAX, so a gap with only one of its tags is
            // recognised and dropped by BuildGaps.
            if (index >= gapTags.size())
                gapTags.resize(index + 1, {UINT64_MAX, UINT64_MAX});
            // The stored end is exclusive and becomes inclusive here; a stored 0 wraps to
            // UINT64_MAX and so counts as missing.
            if (name[0] == char(FT_GAPSTART))
                gapTags[index].first = tag->GetInt64();
            else
                gapTags[index].second = tag->GetInt64() - 1;
        }
        else
            AddTag(std::move(tag));
        return;
    }

    const uint8_t id = tag->GetNameID();
    if (id == FT_FILENAME)
    {
        // The exception leaves the tag loop and makes LoadPartMet report a corrupt file.
        if (!tag->IsStr())
            throw CorruptNameTag{};
        if (GetFileName().isEmpty())
            SetFileName(tag->GetStr());
        return;
    }
    if (id == FT_FILESIZE)
    {
        if (IsIntegerTag(*tag))
            SetFileSize(tag->GetInt64());
        return;
    }
    if (headerOnly)
        return;

    // Byte totals accept either integer width, since WritePartMet asks for the wide form when the
    // file is large.
    const bool int32 = tag->IsInt();
    const bool integer = IsIntegerTag(*tag);
    switch (id)
    {
    case FT_FILETYPE:
        if (tag->IsStr())
            SetFileType(tag->GetStr());
        return;
    case FT_LASTSEENCOMPLETE:
        if (int32)
            lastSeenComplete = tag->GetInt();
        return;
    case FT_TRANSFERRED:
        if (integer)
            transferred = tag->GetInt64();
        return;
    case FT_COMPRESSION:
        if (integer)
            compressionGain = tag->GetInt64();
        return;
    case FT_CORRUPTED:
        if (integer)
            lostToCorruption = tag->GetInt64();
        return;
    case FT_STATUS:
        if (int32)
            paused = stopped = tag->GetInt() != 0;
        return;
    // Taken out here so that the default case does not keep them and have them written back.
    case FT_RETIRED_16:
    case FT_RETIRED_20:
        return;
    case FT_DLPRIORITY:
        if (int32 && version != PARTFILE_SPLITTEDVERSION)
        {
            // PR_AUTO sets the flag and starts at PR_HIGH; a value outside the known levels
            // becomes PR_NORMAL.
            const uint32_t value = tag->GetInt();
            autoDownPriority = value == PR_AUTO;
            downPriority = value <= PR_HIGH ? uint8_t(value) : autoDownPriority ? uint8_t(PR_HIGH) : uint8_t(PR_NORMAL);
        }
        return;
    case FT_ULPRIORITY:
        if (int32 && version != PARTFILE_SPLITTEDVERSION)
        {
            const uint32_t value = tag->GetInt();
            SetAutoUpPriority(value == PR_AUTO);
            SetUpPriority(value <= PR_VERYLOW ? uint8_t(value)
                          : value == PR_AUTO  ? uint8_t(PR_HIGH)
                                              : uint8_t(PR_NORMAL));
        }
        return;
    case FT_KADLASTPUBLISHSRC:
        if (int32)
        {
            // A time further ahead of the clock than one republish interval cannot be that of a
            // past publish and is dropped. The sum is made in 64 bits so that it cannot wrap.
            const uint32_t value = tag->GetInt();
            const bool stale = uint64_t{value} > uint64_t(CClock::GetTime()) + KADEMLIAREPUBLISHTIMES;
            SetLastPublishTimeKadSrc(stale ? 0 : value, 0);
        }
        return;
    case FT_ACTIVETIME:
        if (int32)
            activeTime = tag->GetInt();
        return;
    case FT_DL_PREVIEW:
        previewFirst = integer && tag->GetInt64() == 1;
        return;
    case FT_KADLASTPUBLISHNOTES:
        if (int32)
            SetLastPublishTimeKadNotes(tag->GetInt());
        return;
    case FT_CORRUPTEDPARTS:
        if (tag->IsStr())
        {
            // Entries that are no number, lie past the last part or repeat are ignored: with 20
            // parts, "3, 3,x,25" gives only part 3. The part count depends on the size, so the
            // size tag has to come earlier, as WritePartMet writes it.
            for (const QString& item : tag->GetStr().split(u','))
            {
                bool ok = false;
                const uint32_t part = item.trimmed().toUInt(&ok);
                if (ok && part < GetPartCount() &&
                    std::find(corruptedParts.begin(), corruptedParts.end(), part) == corruptedParts.end())
                    corruptedParts.push_back(static_cast<uint16_t>(part));
            }
        }
        return;
    case FT_AICH_HASH:
        if (tag->IsStr())
        {
            uint8_t raw[CAICHHash::HASHSIZE];
            // The first call has no output buffer and serves to check the decoded length before
            // the second one writes into raw.
            if (DecodeBase32(nullptr, tag->GetStr(), 0) == sizeof raw &&
                DecodeBase32Hash20(raw, tag->GetStr()) == sizeof raw)
                GetAICHHashset().SetMasterHash(CAICHHash(raw), AICHStatusVerified);
        }
        return;
    case FT_ATTRANSFERRED:
        if (int32)
            Statistic().SetAllTimeTransferred(tag->GetInt());
        return;
    case FT_ATTRANSFERREDHI:
        // Added to the low half already loaded: low 5 and high 1 give 4294967301.
        if (int32)
            Statistic().SetAllTimeTransferred(Statistic().GetAllTimeTransferred() + (uint64_t{tag->GetInt()} << 32));
        return;
    case FT_ATREQUESTED:
        if (int32)
            Statistic().SetAllTimeRequests(tag->GetInt());
        return;
    case FT_ATACCEPTED:
        if (int32)
            Statistic().SetAllTimeAccepts(tag->GetInt());
        return;
    case FT_CATEGORY:
        if (int32)
            category = tag->GetInt();
        return;
    case FT_MAXSOURCES:
        if (int32)
            sourceLimit = tag->GetInt();
        return;
    default:
        // Unknown ids are kept, so that a later save can write them back.
        AddTag(std::move(tag));
        return;
    }
}

void CPartFile::ReadTrailingPartHashes(CFileDataIO& file)
{
    if (file.GetPosition() >= file.GetLength())
        return;
    file.ReadUInt8();
    std::vector<FileHash> hashes;
    for (uint16_t i = 0; i < GetPartCount() && file.GetPosition() + 16 < file.GetLength(); ++i)
    {
        FileHash hash;
        file.ReadHash16(hash.data());
        hashes.push_back(hash);
    }
    // With none read, the hashes ReadHeader may have loaded stay.
    if (!hashes.empty())
        SetPartHashes(hashes);
}

void CPartFile::BuildGaps(const std::vector<std::pair<uint64_t, uint64_t>>& gapTags)
{
    // The size must be final here: gaps are checked against it and part borders follow from it.
    ranges.SetFile(GetFileSize(), GetFileHash(), GetFileName());
    ranges.ClearGaps();
    for (const auto& [start, end] : gapTags)
    {
        // Skips half pairs, reversed ranges and gaps that begin past the end; one that only
        // reaches past it is shortened. In a file of 1000 bytes, 900-1200 becomes 900-999.
        if (start == UINT64_MAX || end == UINT64_MAX || end < start || start >= GetFileSize())
            continue;
        AddGap(start, std::min(end, GetFileSize() - 1));
    }
    // A part listed as corrupted but without gaps has all its bytes again, so it leaves the list.
    std::erase_if(corruptedParts, [this](uint16_t part)
                  { return ranges.IsRangeComplete(ranges.PartStart(part), ranges.PartEnd(part)); });
}

EPartMetLoadResult CPartFile::LoadPartMet(const QString& metFolder, const QString& name, int* headerFormat)
{
    // A caller that passes headerFormat wants only the layout, name and size; the data file is
    // then not opened.
    const bool headerOnly = headerFormat != nullptr;
    transferred = 0;
    partMetName = name;
    SetPath(QDir::cleanPath(metFolder));
    partMetPath = GetPath() + u'/' + partMetName;

    uint8_t version = 0;
    bool splitted = false;
    // Gap tags are collected first and turned into ranges after the loop, when the file size is
    // known.
    std::vector<std::pair<uint64_t, uint64_t>> gapTags;
    {
        CSafeBufferedFile file;
        if (!file.Open(partMetPath, "rb"))
        {
            WriteLogError("%s - %s", ResText(154, partMetName, GetFileName()), GetSystemErrorMessage(errno));
            return PartMetCannotOpen;
        }
        std::setvbuf(file.GetStream(), nullptr, _IOFBF, PART_MET_BUFFER);
        try
        {
            version = file.ReadUInt8();
            if (version == 'S')
            {
                // Closed first, because the import reads the file itself and then replaces it.
                file.Close();
                return ImportForeignPartMet(partMetPath, headerFormat);
            }
            if (version != PARTFILE_VERSION && version != PARTFILE_SPLITTEDVERSION &&
                version != PARTFILE_VERSION_LARGEFILE)
            {
                WriteLogError(ResText(155, partMetName, GetFileName()));
                return PartMetCorrupt;
            }
            ReadHeader(file, version, splitted);

            const uint32_t tagCount = file.ReadUInt32();
            for (uint32_t i = 0; i < tagCount; ++i)
                ApplyTag(std::make_unique<CTag>(CTag::CTagFromFile(file, false)), headerOnly, version, gapTags);
            if (splitted && !headerOnly)
                ReadTrailingPartHashes(file);
        }
        catch (const CorruptNameTag&)
        {
            WriteLogError(ResText(156, partMetName, GetFileName()));
            return PartMetCorrupt;
        }
        catch (const CFileException& error)
        {
            if (error.GetCause() == CFileException::endOfFile)
                WriteLogError(ResText(156, partMetName, GetFileName()));
            else
                WriteLogError(ResText(157, partMetName, GetFileName(), FileErrorText(error)));
            return PartMetFailed;
        }
    }

    if (GetFileSize() >= MAX_HASHED_FILE_SIZE)
    {
        WriteLogError(ResText(157, partMetName, GetFileName(), u"File size exceeds supported limit"_s));
        return PartMetFailed;
    }
    if (headerOnly)
    {
        *headerFormat = version == PARTFILE_SPLITTEDVERSION ? PartMetFormatSplitted
                        : splitted                          ? PartMetFormatNativeAsSplitted
                                                            : PartMetFormatNative;
        return PartMetHeaderRead;
    }
    if (GetFileSize() == 0)
    {
        // Nothing to download: no size tag, or a zero one.
        WriteLogError(ResText(156, partMetName, GetFileName()));
        return PartMetFailed;
    }

    BuildGaps(gapTags);

    // A backup was loaded: the next save writes the real part.met.
    for (const QString& suffix : {u".backup"_s, u".bak"_s})
    {
        // 003.part.met.bak becomes 003.part.met. This has to precede OpenDataFile, which finds the
        // data file by cutting four characters off the path.
        if (partMetName.endsWith(suffix))
        {
            partMetName.chop(suffix.size());
            partMetPath.chop(suffix.size());
        }
    }

    if (!OpenDataFile())
        return PartMetFailed;
    CheckStatusAfterLoad(version);
    return PartMetLoaded;
}

bool CPartFile::OpenDataFile()
{
    SetFilePath(partMetPath.chopped(4));
    CPartFileWriter& writer = receiving.Writer();
    if (!writer.OpenExisting(GetFilePath()))
    {
        WriteLogError("%s - %s", ResText(158, GetFilePath(), GetFileName()), GetSystemErrorMessage(errno));
        return false;
    }
    // Holes left in the data file say it was made sparse; otherwise the settings say what it is to be.
    writer.SetSparse(GetFileSizeOnDisk(GetFilePath()) < writer.GetLength() ||
                     (CPreferenceStore::GetSparsePartFiles() && SupportsSparseFiles(GetFilePath())));
    const uint32_t lastWrite = LastWriteTime(GetFilePath());
    if (lastWrite == 0)
        LogVerbose(
            FormatPrintf("Failed to get file date for \"%s\" - %s", GetFilePath(), GetSystemErrorMessage(errno)));
    dataFileDate = lastWrite == 0 ? -1 : int64_t{lastWrite};

    // The data file is the truth about what we have: a short one means the tail is missing.
    const uint64_t length = writer.GetLength();
    // With 600 bytes on disk of a 1000-byte file, 600-999 becomes a gap, whatever part.met said
    // about it.
    if (length < GetFileSize())
        AddGap(length, GetFileSize() - 1);
    else if (length > GetFileSize())
    {
        try
        {
            writer.Truncate(GetFileSize());
        }
        catch (const CFileException& error)
        {
            WriteLogError("Failed to initialize part file \"%s\" (%s)", GetFilePath(), FileErrorText(error));
            return false;
        }
    }
    partFrequency.assign(GetPartCount(), 0);
    status = StatusEmpty;
    return true;
}

void CPartFile::CheckStatusAfterLoad(uint8_t version)
{
    // Without the full set of part hashes nothing can be checked, so neither the date test nor
    // completion follows, even if no gap is left.
    if (GetPartHashCount() != GetPartHashes().size())
    {
        partHashesNeeded = true;
        UpdateCompletionCounters();
        return;
    }
    partHashesNeeded = false;
    for (uint16_t part = 0; part < GetPartHashCount() && part < GetPartCount(); ++part)
    {
        if (ranges.IsRangeComplete(ranges.PartStart(part), ranges.PartEnd(part)))
        {
            status = StatusReady;
            break;
        }
    }
    // A download without gaps skips the date test and goes to completion below.
    if (ranges.HasGaps() && version != PARTFILE_SPLITTEDVERSION)
    {
        const uint32_t lastWrite = LastWriteTime(GetFilePath());
        if (lastWrite == 0)
            LogVerbose(FormatPrintf("Failed to get file date of \"%s\" (%s)", partMetName, GetFileName()));
        else if (lastWrite != GetUtcFileDate())
        {
            // The data changed behind our back: the completed parts are checked against their hashes again.
            WriteLogWarning(ResText(160, FormatPrintf("%s (%s)", partMetName.chopped(4), GetFileName())));
            // Set before the check starts, so that SavePartMet leaves the old date in part.met
            // while the check is due.
            status = StatusWaitingForHash;
            if (!StartRehash())
                status = StatusError;
        }
    }
    UpdateCompletionCounters();
    if (!ranges.HasGaps())
        BeginCompletion(false);
}

EPartMetLoadResult CPartFile::ImportForeignPartMet(const QString& path, int* headerFormat)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
    {
        WriteLogError("%s - %s", ResText(154, partMetName, GetFileName()), source.errorString());
        return PartMetCannotOpen;
    }
    // The layout is found by searching the whole file, so it is read whole: only within the bound.
    if (source.size() > MAX_METADATA_FILE_SIZE)
    {
        WriteLogError(ResText(157, partMetName, GetFileName(), u"Metadata file larger than 64 MiB"_s));
        return PartMetFailed;
    }
    const QByteArray content = source.read(MAX_METADATA_FILE_SIZE);
    source.close();
    if (!content.startsWith("SDL"))
    {
        if (headerFormat != nullptr)
            *headerFormat = PartMetFormatUnknown;
        return PartMetFailed;
    }

    CSafeMemFile file(reinterpret_cast<const unsigned char*>(content.constData()), size_t(content.size()));
    FileHash hash{};
    bool hasHash = false;
    uint32_t version = 0;
    try
    {
        // The fields have no ids and lie one behind the other, so each must be read or skipped in
        // exactly this order, and the version decides which are there. Version 30, for example,
        // has the optional 16 bytes and the hash but none of the extra 32-bit values.
        file.Seek(3, CFileDataIO::begin);
        version = file.ReadUInt32();
        const QString name = ReadArchiveString(file);
        const uint64_t size = file.ReadUInt64();
        // A non-zero 32-bit flag announces a field of the given size; zero means the next field
        // follows at once.
        const auto skipOptional = [&](size_t bytes)
        {
            if (file.ReadUInt32() != 0)
                file.Seek(int64_t(bytes), CFileDataIO::current);
        };
        skipOptional(20);
        if (version >= 31)
            file.ReadUInt32();
        skipOptional(24);
        if (version >= 31)
            file.ReadUInt32();
        if (version >= 22)
        {
            skipOptional(16);
            if (version >= 31)
                file.ReadUInt32();
        }
        if (version >= 13)
        {
            if (file.ReadUInt32() != 0)
            {
                file.ReadHash16(hash.data());
                hasHash = true;
            }
            if (version >= 31)
                file.ReadUInt32();
        }
        SetFileName(name);
        SetFileSize(size);
    }
    catch (const CFileException& error)
    {
        WriteLogError(ResText(157, partMetName, GetFileName(), FileErrorText(error)));
        return PartMetFailed;
    }
    if (!hasHash)
    {
        WriteLogError(LoadResourceString(1456));
        return PartMetFailed;
    }
    SetFileHash(hash.data());
    if (headerFormat != nullptr)
    {
        *headerFormat = PartMetFormatForeign;
        return PartMetHeaderRead;
    }
    if (GetFileSize() == 0 || GetFileSize() >= MAX_HASHED_FILE_SIZE)
    {
        WriteLogError(ResText(157, partMetName, GetFileName(), u"File size exceeds supported limit"_s));
        return PartMetFailed;
    }

    const qsizetype searchStart = qsizetype(file.GetPosition());
    const bool wide = version >= 29;
    const uint64_t size = GetFileSize();
    QByteArray sizeBytes;
    // Lowest byte first: a size of 1000 is searched as E8 03 00 00, followed by four more zero
    // bytes in the wide form. The gap list begins with the file size, so the match marks its
    // start.
    for (int i = 0; i < (wide ? 8 : 4); ++i)
        sizeBytes.append(char((size >> (8 * i)) & 0xFF));
    const qsizetype gapList = content.indexOf(sizeBytes, searchStart);
    ranges.SetFile(GetFileSize(), GetFileHash(), GetFileName());
    ranges.ClearGaps();
    if (gapList < 0)
        WriteLog(LoadResourceString(1458));
    else
    {
        bool corrupt = false;
        try
        {
            file.Seek(gapList, CFileDataIO::begin);
            const auto readValue = [&] { return wide ? file.ReadUInt64() : uint64_t{file.ReadUInt32()}; };
            const uint64_t first = readValue();
            const uint64_t second = readValue();
            const uint32_t count = file.ReadUInt32();
            // The first value is the size just matched, and a larger second one shows that this is
            // no gap list.
            corrupt = first < second;
            for (uint32_t i = 0; i < count && !corrupt; ++i)
            {
                const uint64_t start = readValue();
                const uint64_t length = readValue();
                // In a file of 1000 bytes, start 900 with length 200 ends at 1100 and is refused;
                // the second test catches a sum that wraps around. A length of 0 is skipped, as it
                // has no inclusive end.
                if (start + length > size || start + length < start)
                    corrupt = true;
                else if (length != 0)
                    AddGap(start, start + length - 1);
            }
        }
        catch (const CFileException&)
        {
            // A list cut off by the end of the file is treated like a false one.
            corrupt = true;
        }
        if (corrupt)
        {
            // Nothing of a list that does not hold together says what is done: all of it is to be downloaded.
            ranges.ClearGaps();
            AddGap(0, size - 1);
            WriteLog(LoadResourceString(1457));
        }
    }

    const qsizetype hashAt =
        content.indexOf(QByteArray(reinterpret_cast<const char*>(hash.data()), qsizetype(hash.size())), searchStart);
    // Below 4 covers both a hash that was not found (-1) and one with no room for the count that
    // stands before it.
    if (hashAt < 4)
        WriteLog(LoadResourceString(1460));
    else
    {
        try
        {
            // The count comes first, then the file hash, then the part hashes; the 16-byte jump
            // passes over the file hash.
            file.Seek(hashAt - 4, CFileDataIO::begin);
            const uint32_t count = file.ReadUInt32();
            file.Seek(16, CFileDataIO::current);
            std::vector<FileHash> hashes;
            // Stops one past the part count, so a wrong count does not read on through the file.
            for (uint32_t i = 0; i < count && i < GetPartCount() + 1u; ++i)
            {
                FileHash partHash;
                file.ReadHash16(partHash.data());
                hashes.push_back(partHash);
            }
            if (!hashes.empty() && !SetPartHashes(hashes))
                WriteLog(LoadResourceString(1459));
        }
        catch (const CFileException&)
        {
            WriteLog(LoadResourceString(1459));
        }
    }
    UpdateCompletionCounters();

    SetFilePath(partMetPath.chopped(4));
    // Replaces the foreign part.met by a native one, and needs the data file to be present under
    // its name.
    if (!SavePartMet(false))
        return PartMetFailed;
    // Hashes, gaps and name are cleared, so that the load below takes them from the new file
    // alone; ApplyTag would keep a name that is already set.
    SetPartHashes({});
    ranges.ClearGaps();
    // Copies, because LoadPartMet rewrites the members these come from.
    const QString metFolder = GetPath();
    const QString name = partMetName;
    SetFileName(QString());
    return LoadPartMet(metFolder, name, nullptr);
}
