/*
 * Creates downloads from eD2K links, tracks which byte ranges are missing and saves that state as
 * tags. A link passes through InitFromFileLink, which sets name, size and hash and checks an
 * optional hashset, and then through CreateNewPartFiles, which creates the data file and saves the
 * first part.met. AddGap and FillGap edit the gap list, from which completedSize is recomputed.
 * WritePartMet turns fields into tags and ApplyTag turns them back, so both must agree on ids and
 * on how gap ends are stored.
 */
#include "files/PartFile.h"

#include "core/FileException.h"
#include "core/HashCoding.h"
#include "core/Localisation.h"
#include "core/Log.h"
#include "core/Printf.h"
#include "core/SafeFile.h"
#include "core/Tag.h"
#include "files/ED2KLink.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cryptopp/md4.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace
{
// These ids are written into part.met, so changing a value makes existing files load wrongly.
// FT_GAPSTART and FT_GAPEND serve as the first character of a tag name, followed by the gap's
// index.
enum : uint8_t
{
    FT_FILENAME = 0x01,
    FT_FILESIZE = 0x02,
    FT_FILETYPE = 0x03,
    FT_LASTSEENCOMPLETE = 0x05,
    FT_TRANSFERRED = 0x08,
    FT_GAPSTART = 0x09,
    FT_GAPEND = 0x0A,
    FT_PARTFILENAME = 0x12,
    FT_STATUS = 0x14,
    FT_OLDDLPRIORITY = 0x16,
    FT_DLPRIORITY = 0x18,
    FT_ULPRIORITY = 0x19,
    FT_COMPRESSION = 0x1A,
    FT_CORRUPTED = 0x1B,
    FT_OLDULPRIORITY = 0x20,
    FT_KADLASTPUBLISHSRC = 0x21,
    FT_CORRUPTEDPARTS = 0x24,
    FT_DL_PREVIEW = 0x25,
    FT_KADLASTPUBLISHNOTES = 0x26,
    FT_AICH_HASH = 0x27,
    FT_ACTIVETIME = 0x23,
    FT_ATTRANSFERRED = 0x50,
    FT_ATREQUESTED = 0x51,
    FT_ATACCEPTED = 0x52,
    FT_CATEGORY = 0x53,
    FT_ATTRANSFERREDHI = 0x54,
    FT_MAXSOURCES = 0x55
};

// Stored in place of a priority to mean automatic; it lies above the manual values, 0 to 2 for
// download and 0 to 4 for upload.
constexpr uint8_t PR_AUTO = 5;

// Hashes the digests joined in list order, so SetPartHashes notices a reordered list as well as a
// changed one.
std::array<uint8_t, 16> Md4Of(const std::vector<std::array<uint8_t, 16>>& hashes)
{
    CryptoPP::Weak::MD4 md4;
    for (const auto& hash : hashes)
        md4.Update(hash.data(), hash.size());
    std::array<uint8_t, 16> digest{};
    md4.Final(digest.data());
    return digest;
}

uint32_t FileModificationTime(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return 0xFFFFFFFF;
    return static_cast<uint32_t>(info.lastModified().toSecsSinceEpoch());
}
} // namespace

CPartFile::CPartFile() = default;
CPartFile::~CPartFile() = default;

// Rounds up: 20,000,000 bytes give 3 parts, 19,456,000 give exactly 2. Sizes below
// MAX_EMULE_FILE_SIZE give at most 28,257, which fits 16 bits.
uint16_t CPartFile::GetPartCount() const
{
    return static_cast<uint16_t>((fileSize + ED2K_PART_SIZE - 1) / ED2K_PART_SIZE);
}

// Not the same as GetPartCount. Below one full part there are no part hashes; from there on there
// is one more than the number of full parts, even when the size divides evenly: 19,456,000 bytes
// have 2 parts but 3 hashes.
uint16_t CPartFile::GetED2KPartHashCount() const
{
    const uint64_t full = fileSize / ED2K_PART_SIZE;
    return full == 0 ? 0 : static_cast<uint16_t>(full + 1);
}

void CPartFile::SetFileSize(uint64_t size)
{
    fileSize = size;
}

QString CPartFile::GetFilePath() const
{
    // Drops ".met", so "001.part.met" gives "001.part". partMetPath must be set first, since
    // chopped() needs at least four characters.
    return partMetPath.chopped(4);
}

QString CPartFile::GetTempFolder() const
{
    // The trailing slash is kept.
    return partMetPath.left(partMetPath.lastIndexOf(u'/') + 1);
}

void CPartFile::InitFields(const PartFileContext& context)
{
    status = StatusEmpty;
    partHashesNeeded = true;
    paused = stopped = false;
    autoDownPriority = context.autoDownloadPriority;
    downPriority = autoDownPriority ? 2 : 1;
    fileDate = 0xFFFFFFFF;
}

std::unique_ptr<CPartFile> CPartFile::CreateFromLinkText(const QString& linkText, uint32_t category,
                                                         const PartFileContext& context)
{
    auto partFile = std::make_unique<CPartFile>();
    // Done before parsing, because a link that fails to parse still yields an object; its
    // StatusError tells the caller.
    partFile->InitFields(context);
    try
    {
        const auto link = CED2KLink::ParseLink(linkText);
        const CED2KFileLink* fileLink = link->GetFileLink();
        // Thrown as a QString so that a link of another kind ends in the same handler as a parse
        // error.
        if (fileLink == nullptr)
            throw LoadResourceString(479);
        partFile->InitFromFileLink(*fileLink, category, context);
    }
    catch (const QString& error)
    {
        const QString message = FormatPrintf(LoadResourceString(277), error);
        WriteLogError(FormatPrintf(LoadResourceString(278), message));
        partFile->status = StatusError;
    }
    return partFile;
}

std::unique_ptr<CPartFile> CPartFile::CreateFromFileLink(const CED2KFileLink& link, uint32_t category,
                                                         const PartFileContext& context)
{
    auto partFile = std::make_unique<CPartFile>();
    partFile->InitFromFileLink(link, category, context);
    return partFile;
}

// Size and hash are set before the hashset is read, because ReadHashset compares with the hash and
// SetPartHashes with the count that follows from the size.
bool CPartFile::InitFromFileLink(const CED2KFileLink& link, uint32_t categoryIndex, const PartFileContext& context)
{
    InitFields(context);
    fileName = StripInvalidFilenameChars(link.GetName());
    SetFileSize(link.GetFileSize());
    fileHash = link.GetHashKey();
    // A known file stops here, before anything is created on disk; without a callback the check is
    // skipped.
    if (context.isFileAlreadyKnown != nullptr && context.isFileAlreadyKnown(fileHash.data()))
    {
        status = StatusError;
        return false;
    }
    // A hashset that fails to match or to read does not stop the download. It is logged and
    // partHashesNeeded stays true, unless the file turns out too small to have part hashes.
    if (CSafeMemFile* hashSet = link.HashSet())
    {
        try
        {
            hashSet->Seek(0, CFileDataIO::begin);
            if (ReadHashset(*hashSet))
                partHashesNeeded = false;
            else
                WriteDebugLog(FormatPrintf("eD2K link \"%s\" specified with invalid hashset", link.GetLink()));
        }
        catch (const CFileException& error)
        {
            WriteDebugLog(FormatPrintf("Error: Failed to process hashset for eD2K link \"%s\" - %s",
                                       link.GetLink(), QString::fromUtf8(error.what())));
        }
    }
    // Set before the files are created, since the save at the end of that step writes the
    // category.
    category = categoryIndex;
    return CreateNewPartFiles(context);
}

// Expects the file hash, a 16-bit count and that many part hashes, the order in which WritePartMet
// stores them. A set that names another file is refused before any field changes.
bool CPartFile::ReadHashset(CFileDataIO& file)
{
    std::array<uint8_t, 16> hash{};
    file.ReadHash16(hash.data());
    if (hash != fileHash && fileHash != std::array<uint8_t, 16>{})
        return false;
    fileHash = hash;
    const uint16_t count = file.ReadUInt16();
    std::vector<std::array<uint8_t, 16>> hashes(count);
    for (auto& partHash : hashes)
        file.ReadHash16(partHash.data());
    return SetPartHashes(std::move(hashes));
}

// A list that is not empty must hash to fileHash, or the stored hashes are cleared. An empty list
// passes that test, and the result then says whether the size calls for none.
bool CPartFile::SetPartHashes(std::vector<std::array<uint8_t, 16>> hashes)
{
    if (!hashes.empty() && Md4Of(hashes) != fileHash)
    {
        partHashes.clear();
        return false;
    }
    partHashes = std::move(hashes);
    return partHashes.size() == GetED2KPartHashCount();
}

bool CPartFile::CreateNewPartFiles(const PartFileContext& context)
{
    // The limit itself is refused, so the largest accepted size is 274,877,906,943 bytes.
    if (fileSize >= MAX_EMULE_FILE_SIZE)
    {
        WriteLogError(LoadResourceString(480));
        status = StatusError;
        return false;
    }
    folder = context.tempFolder;
    // Finds the lowest free number: with 001.part and 002.part present it becomes 3.
    int number = 1;
    while (QFileInfo::exists(FormatPrintf("%s/%03i.part", folder, number)))
        ++number;
    partMetName = FormatPrintf("%03i.part.met", number);
    partMetPath = folder + u'/' + partMetName;
    // Kept among the extra tags that WritePartMet copies out, so the metadata names its data file.
    tags.push_back(std::make_unique<CTag>(FT_PARTFILENAME, partMetName.chopped(4)));

    gaps.clear();
    // Gap ends are inclusive: a new file of 1000 bytes is one gap from 0 to 999.
    gaps.push_back({0, fileSize - 1});

    // A new file of any size takes no space until data arrives: Linux files are sparse until written.
    QFile data(GetFilePath());
    // NewOnly makes the open fail if the name was taken since the loop looked, so an existing file
    // is not truncated.
    if (!data.open(QIODevice::ReadWrite | QIODevice::NewOnly))
    {
        WriteLogError(LoadResourceString(480));
        status = StatusError;
        return false;
    }
    data.close();

    if (GetED2KPartHashCount() == 0)
        partHashesNeeded = false;
    partFrequency.assign(GetPartCount(), 0);
    paused = false;
    UpdateCompletionCounters();
    // Comes last because SavePartMet needs the data file to exist and records its modification
    // time.
    return SavePartMet(false);
}

void CPartFile::SetCategory(uint32_t index)
{
    category = index;
    if (status != StatusComplete)
        SavePartMet(false);
}

// Adds a missing range, inclusive at both ends, and absorbs the gaps it overlaps. The range grows
// as the loop erases them: with [100,199] and [300,399] present, adding [150,350] leaves the
// single gap [100,399]. A range already inside a gap changes nothing, and ranges that merely touch
// stay separate.
void CPartFile::AddGap(uint64_t start, uint64_t end)
{
    for (auto it = gaps.begin(); it != gaps.end();)
    {
        if (it->start >= start && it->start <= end)
        {
            end = std::max(end, it->end);
            it = gaps.erase(it);
        }
        else if (it->end >= start && it->end <= end)
        {
            start = it->start;
            it = gaps.erase(it);
        }
        else if (it->start <= start && it->end >= end)
            return;
        else
            ++it;
    }
    // Merged and new gaps go to the back, so the list is not sorted by position.
    gaps.push_back({start, end});
    UpdateCompletionCounters();
}

// Removes an arrived range, inclusive at both ends, from the gaps. Filling [100,199] in the gap
// [0,999] shortens it to [0,99] and appends [200,999].
void CPartFile::FillGap(uint64_t start, uint64_t end)
{
    for (auto it = gaps.begin(); it != gaps.end();)
    {
        if (it->start >= start && it->end <= end)
            it = gaps.erase(it);
        else if (it->start >= start && it->start <= end)
        {
            // The first test has failed, so this gap reaches past end and keeps at least one byte.
            it->start = end + 1;
            ++it;
        }
        else if (it->end <= end && it->end >= start)
        {
            // The gap begins before start, so start is at least 1 and the subtraction cannot wrap.
            it->end = start - 1;
            ++it;
        }
        else if (it->start < start && it->end > end)
        {
            // The range lies strictly inside this gap. As gaps do not overlap, no other one can be
            // affected and the loop may stop.
            const uint64_t oldEnd = it->end;
            it->end = start - 1;
            gaps.push_back({end + 1, oldEnd});
            break;
        }
        else
            ++it;
    }
    UpdateCompletionCounters();
}

void CPartFile::UpdateCompletionCounters()
{
    uint64_t total = 0;
    // With 1000 bytes and the gaps [0,99] and [500,999], 600 bytes are missing and 400 complete.
    // The std::min below keeps the unsigned subtraction from wrapping.
    for (const Gap_Struct& gap : gaps)
        total += gap.end - gap.start + 1;
    completedSize = fileSize - std::min(total, fileSize);
}

void CPartFile::WritePartMet(CFileDataIO& file) const
{
    const bool large = IsLargeFile();
    file.WriteUInt8(large ? PARTFILE_VERSION_LARGEFILE : PARTFILE_VERSION);
    file.WriteUInt32(fileDate);
    file.WriteHash16(fileHash.data());
    file.WriteUInt16(static_cast<uint16_t>(partHashes.size()));
    for (const auto& hash : partHashes)
        file.WriteHash16(hash.data());

    // Most tags are conditional, so their number is unknown here; a zero holds the place until the
    // count is written at the end.
    const uint64_t countPosition = file.GetPosition();
    file.WriteUInt32(0);
    uint32_t count = 0;
    // Tags must go through this lambda, or the stored count no longer matches them.
    const auto write = [&](const CTag& tag, StringEncoding encoding = StrEncodingLocal)
    {
        tag.WriteTagToFile(file, encoding);
        ++count;
    };
    const auto writeSize = [&](uint8_t id, uint64_t value)
    {
        if (large)
            write(CTag(id, value, true));
        else
            write(CTag(id, static_cast<uint32_t>(value)));
    };

    write(CTag(FT_FILENAME, fileName), StrEncodingOptionalUtf8);
    // Must precede the corrupted parts, which ApplyTag checks against a part count derived from
    // this size.
    writeSize(FT_FILESIZE, fileSize);
    // Counters at zero are left out, here and below; without a tag ApplyTag leaves the field at
    // its initial value.
    if (transferred != 0)
        writeSize(FT_TRANSFERRED, transferred);
    if (compressionGain != 0)
        writeSize(FT_COMPRESSION, compressionGain);
    if (lostToCorruption != 0)
        writeSize(FT_CORRUPTED, lostToCorruption);
    if (paused)
        write(CTag(FT_STATUS, uint32_t{1}));
    write(CTag(FT_DLPRIORITY, uint32_t{autoDownPriority ? PR_AUTO : downPriority}));
    write(CTag(FT_ULPRIORITY, uint32_t{autoUpPriority ? PR_AUTO : upPriority}));
    if (lastSeenComplete != 0)
        write(CTag(FT_LASTSEENCOMPLETE, static_cast<uint32_t>(lastSeenComplete)));
    if (category != 0)
        write(CTag(FT_CATEGORY, category));
    if (nextKadSourcePublish != 0)
        write(CTag(FT_KADLASTPUBLISHSRC, nextKadSourcePublish));
    if (nextKadNotesPublish != 0)
        write(CTag(FT_KADLASTPUBLISHNOTES, nextKadNotesPublish));
    if (activeTime != 0)
        write(CTag(FT_ACTIVETIME, activeTime));
    if (previewFirst)
        write(CTag(FT_DL_PREVIEW, uint32_t{1}));
    if (allTimeTransferred != 0)
    {
        // Split into 32-bit halves: 5,000,000,000 is stored as 705,032,704 and 1.
        write(CTag(FT_ATTRANSFERRED, static_cast<uint32_t>(allTimeTransferred)));
        write(CTag(FT_ATTRANSFERREDHI, static_cast<uint32_t>(allTimeTransferred >> 32)));
    }
    if (allTimeRequests != 0)
        write(CTag(FT_ATREQUESTED, allTimeRequests));
    if (allTimeAccepted != 0)
        write(CTag(FT_ATACCEPTED, allTimeAccepted));
    if (sourceLimit != 0)
        write(CTag(FT_MAXSOURCES, sourceLimit));
    if (!corruptedParts.empty())
    {
        QStringList numbers;
        for (uint16_t part : corruptedParts)
            numbers.append(QString::number(part));
        write(CTag(FT_CORRUPTEDPARTS, numbers.join(u',')));
    }
    if (aichMasterVerified)
        write(CTag(FT_AICH_HASH, EncodeBase32Hash20(aichMasterHash.data())));
    // Tags for which ApplyTag has no field pass through here, so loading and saving again keeps
    // those that hold a string or an integer.
    for (const auto& tag : tags)
        if (tag->IsStr() || tag->IsInt())
            write(*tag, StrEncodingOptionalUtf8);

    uint32_t index = 0;
    for (const Gap_Struct& gap : gaps)
    {
        // Both halves of a gap carry the same index after their id character, which is how
        // ApplyTag pairs them again.
        const QByteArray number = QByteArray::number(index++);
        const QByteArray startName = char(FT_GAPSTART) + number;
        const QByteArray endName = char(FT_GAPEND) + number;
        if (large)
        {
            write(CTag(startName.constData(), gap.start, true));
            // The file holds the first byte after the gap: [0,999] is written as 0 and 1000, and
            // ApplyTag subtracts the 1 again.
            write(CTag(endName.constData(), gap.end + 1, true));
        }
        else
        {
            write(CTag(startName.constData(), static_cast<uint32_t>(gap.start)));
            write(CTag(endName.constData(), static_cast<uint32_t>(gap.end + 1)));
        }
    }
    file.Seek(static_cast<int64_t>(countPosition), CFileDataIO::begin);
    file.WriteUInt32(count);
    file.Seek(0, CFileDataIO::end);
}

// Writes a complete temporary file, renames it over part.met and then refreshes the ".bak" copy. A
// failure up to the rename leaves the old part.met in place and returns false; a failed ".bak"
// copy is logged, yet the save counts as done.
bool CPartFile::SavePartMet(bool keepExistingBackup)
{
    if (status == StatusWaitingForHash || status == StatusHashing)
        return false;
    const QString dataPath = GetFilePath();
    if (!QFileInfo::exists(dataPath))
    {
        WriteLogError(FormatPrintf(LoadResourceString(164), partMetName, fileName) + u" - "_s
                      + LoadResourceString(162));
        return false;
    }
    // Taken before writing, because WritePartMet stores it in the header.
    fileDate = FileModificationTime(dataPath);

    const QString temporary = partMetPath + u".backup"_s;
    try
    {
        CSafeBufferedFile file(temporary, CSafeBufferedFile::modeWrite);
        WritePartMet(file);
        // Flushed and closed before the rename, and inside the try, so that a write error is
        // caught while the old part.met still stands.
        file.Flush();
        file.Close();
    }
    catch (const CFileException& error)
    {
        WriteLogError(FormatPrintf(LoadResourceString(164), partMetName, fileName) + u" - "_s
                      + QString::fromUtf8(error.what()));
        QFile::remove(temporary);
        return false;
    }
    // rename() replaces the old part.met in one step, so there is never a moment without one.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(partMetPath).constData()) != 0)
    {
        WriteLogError(FormatPrintf(LoadResourceString(164), partMetName, fileName) + u" - "_s
                      + QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const QString backup = partMetPath + u".bak"_s;
    if (!keepExistingBackup || !QFileInfo::exists(backup))
    {
        // QFile::copy does not overwrite, so the old backup has to go first.
        QFile::remove(backup);
        if (!QFile::copy(partMetPath, backup))
            WriteLogError(FormatPrintf("Failed to create backup of %s (%s) - %s", partMetPath, fileName,
                                       QString::fromLocal8Bit(strerror(errno))));
    }
    return true;
}

// Owns the tag and either copies its value into a field, moves the tag to the extra tags or drops
// it. With headerOnly set, just the name and size fields are filled. A file name of the wrong type
// throws, since no usable header can follow from it.
void CPartFile::ApplyTag(std::unique_ptr<CTag> tag, bool headerOnly, uint8_t version, std::vector<Gap_Struct>& gapTags)
{
    if (tag->GetName() != nullptr)
    {
        const char* name = tag->GetName();
        if ((name[0] == char(FT_GAPSTART) || name[0] == char(FT_GAPEND)) && tag->IsInt64(true) && !headerOnly)
        {
            const size_t index = std::strtoul(name + 1, nullptr, 10);
            // The halves of a gap may come in any order, so UINT64_MAX marks one that has not been
            // seen yet.
            if (index >= gapTags.size())
                gapTags.resize(index + 1, {UINT64_MAX, UINT64_MAX});
            if (name[0] == char(FT_GAPSTART))
                gapTags[index].start = tag->GetInt64();
            else
                gapTags[index].end = tag->GetInt64() - 1;
        }
        else
            tags.push_back(std::move(tag));
        return;
    }
    const uint8_t id = tag->GetNameID();
    if (id == FT_FILENAME)
    {
        if (!tag->IsStr())
            throw CFileException(CFileException::invalidFile, 0, partMetName);
        // The first file name wins; later ones are ignored.
        if (fileName.isEmpty())
            fileName = tag->GetStr();
        return;
    }
    if (id == FT_FILESIZE && tag->IsInt64(true))
    {
        SetFileSize(tag->GetInt64());
        return;
    }
    if (headerOnly)
        return;
    const bool int32 = tag->IsInt();
    const bool int64 = tag->IsInt64(true);
    const time_t now = CClock::GetTime();
    switch (id)
    {
    case FT_FILETYPE: if (tag->IsStr()) fileType = tag->GetStr(); return;
    case FT_LASTSEENCOMPLETE: if (int32) lastSeenComplete = tag->GetInt(); return;
    case FT_TRANSFERRED: if (int64) transferred = tag->GetInt64(); return;
    case FT_COMPRESSION: if (int64) compressionGain = tag->GetInt64(); return;
    case FT_CORRUPTED: if (int64) lostToCorruption = tag->GetInt64(); return;
    case FT_STATUS: if (int32) paused = stopped = tag->GetInt() != 0; return;
    case FT_OLDDLPRIORITY:
    case FT_OLDULPRIORITY: return;
    case FT_DLPRIORITY:
        if (int32 && version != PARTFILE_SPLITTEDVERSION)
        {
            const uint32_t value = tag->GetInt();
            autoDownPriority = value == PR_AUTO;
            // A value of 5 switches to automatic and gives 2, 0 to 2 are taken as they are, and
            // others, such as 4, fall back to 1.
            downPriority = value <= 2 ? static_cast<uint8_t>(value) : (autoDownPriority ? 2 : 1);
        }
        return;
    case FT_ULPRIORITY:
        if (int32 && version != PARTFILE_SPLITTEDVERSION)
        {
            const uint32_t value = tag->GetInt();
            autoUpPriority = value == PR_AUTO;
            upPriority = value <= 4 ? static_cast<uint8_t>(value) : (autoUpPriority ? 2 : 1);
        }
        return;
    case FT_KADLASTPUBLISHSRC:
        if (int32)
        {
            nextKadSourcePublish = tag->GetInt();
            lastBuddyIp = 0;
            // A time more than 18,000 seconds, or five hours, ahead is discarded as if none had
            // been stored.
            if (nextKadSourcePublish > now + 18000)
                nextKadSourcePublish = 0;
        }
        return;
    case FT_ACTIVETIME: if (int32) activeTime = tag->GetInt(); return;
    case FT_DL_PREVIEW: previewFirst = tag->IsInt64(true) && tag->GetInt64() == 1; return;
    case FT_KADLASTPUBLISHNOTES: if (int32) nextKadNotesPublish = tag->GetInt(); return;
    case FT_CORRUPTEDPARTS:
        if (tag->IsStr())
            for (const QString& item : tag->GetStr().split(u','))
            {
                const uint32_t part = item.trimmed().toUInt();
                // Depends on the size having been applied already, as an unset size means zero
                // parts and drops the whole list. With 3 parts, "0,2,2,7" leaves 0 and 2.
                if (part < GetPartCount()
                    && std::find(corruptedParts.begin(), corruptedParts.end(), part) == corruptedParts.end())
                    corruptedParts.push_back(static_cast<uint16_t>(part));
            }
        return;
    case FT_AICH_HASH:
        // The first call, without an output buffer, checks the decoded length, so that text of
        // another length does not reach the 20-byte array.
        if (tag->IsStr() && DecodeBase32(nullptr, tag->GetStr(), 0) == 20)
            aichMasterVerified = DecodeBase32Hash20(aichMasterHash.data(), tag->GetStr()) == 20;
        return;
    // Replaces the lower half and keeps the upper one, so the two halves may arrive in either
    // order.
    case FT_ATTRANSFERRED: if (int32) allTimeTransferred = (allTimeTransferred & ~0xFFFFFFFFULL) | tag->GetInt(); return;
    case FT_ATTRANSFERREDHI: if (int32) allTimeTransferred += uint64_t{tag->GetInt()} << 32; return;
    case FT_ATREQUESTED: if (int32) allTimeRequests = tag->GetInt(); return;
    case FT_ATACCEPTED: if (int32) allTimeAccepted = tag->GetInt(); return;
    case FT_CATEGORY: if (int32) category = tag->GetInt(); return;
    case FT_MAXSOURCES: if (int32) sourceLimit = tag->GetInt(); return;
    default: tags.push_back(std::move(tag)); return;
    }
}
