#include "files/known/Known2File.h"

#include "core/fs/AtomicFile.h"
#include "core/text/ErrorText.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/io/SafeBufferedFile.h"
#include "core/settings/PreferenceStore.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr uint64_t RECORD_HEADER_SIZE = CAICHHash::HASHSIZE + 4;
// The tree's part and block sizes; the stored leaf count follows from them.
constexpr uint64_t PART_SIZE = 9728000;
constexpr uint64_t BLOCK_SIZE = 184320;
constexpr size_t COPY_CHUNK = 64 * 1024;

[[noreturn]] void ThrowEndOfFile(const CSafeBufferedFile& file)
{
    throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
}

void LogOpenFailure(const char* fileName, int error)
{
    const QString message = GetSystemErrorText(error);
    WriteLogError(FormatPrintf("Failed to load %s file", fileName) +
                  (message.isEmpty() ? QString() : QStringLiteral(" - ") + message));
}

// The file holds the hash trees, not the known files: those load from known.met whatever happens here.
void LogFileException(const CFileException& error)
{
    const QString name = QFileInfo(error.GetFileName()).fileName();
    if (error.GetCause() == CFileException::endOfFile)
        WriteLogError(FormatPrintf(LoadResourceString(1464), name));
    else
        WriteLogError("Unexpected file error while reading %s: %s, unable to load the stored hash trees", name,
                      GetSystemErrorMessage(error.GetOsError()));
}

void CheckVersion(CSafeBufferedFile& file)
{
    if (file.ReadUInt8() != CKnown2File::FILE_VERSION)
        ThrowEndOfFile(file);
}

// Skips n leaf hashes; a record that claims more than the file holds counts as cut short.
void SkipLeaves(CSafeBufferedFile& file, uint64_t count, uint64_t length)
{
    const uint64_t end = file.GetPosition() + count * CAICHHash::HASHSIZE;
    if (end > length)
        ThrowEndOfFile(file);
    file.Seek(int64_t(end), CFileDataIO::begin);
}

void CopyBytes(CSafeBufferedFile& from, CSafeBufferedFile& to, uint64_t count)
{
    char buffer[COPY_CHUNK];
    while (count > 0)
    {
        const size_t chunk = size_t(std::min<uint64_t>(count, COPY_CHUNK));
        from.Read(buffer, chunk);
        to.Write(buffer, chunk);
        count -= chunk;
    }
}

// Closes the written file, which flushes what is still buffered, and puts it in place of the target.
void CommitReplacement(CSafeBufferedFile& file, const QString& target)
{
    const QString written = file.GetFilePath();
    file.Close();
    if (!ReplaceFileAtomically(written, target))
        throw CFileException(errno == ENOSPC ? CFileException::diskFull : CFileException::hardIO, errno, target);
}

QString TemporaryPathOf(const QString& path)
{
    return path + QStringLiteral(".tmp");
}

uint32_t LittleEndian32(const char* bytes)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[i]);
    return value;
}

QByteArray LittleEndianBytes(uint32_t value)
{
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    return QByteArray(bytes, 4);
}

// False on a read error (errno set) or when the file ends first (errno 0).
bool ReadAt(int fd, uint64_t offset, char* buffer, size_t size)
{
    while (size > 0)
    {
        const ssize_t got = ::pread(fd, buffer, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            if (got == 0)
                errno = 0;
            return false;
        }
        buffer += got;
        offset += uint64_t(got);
        size -= size_t(got);
    }
    return true;
}

bool WriteAt(int fd, uint64_t offset, const char* buffer, size_t size)
{
    while (size > 0)
    {
        const ssize_t done = ::pwrite(fd, buffer, size, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
        {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        buffer += done;
        offset += uint64_t(done);
        size -= size_t(done);
    }
    return true;
}

bool WriteVersionByte(int fd)
{
    const char version = char(CKnown2File::FILE_VERSION);
    return WriteAt(fd, 0, &version, 1);
}

// Reads the file's small pieces through one window, so that walking the record headers costs a read per window,
// not a seek and a read per record.
class CWindowReader final
{
public:
    CWindowReader(int descriptor, uint64_t fileLength) : fd(descriptor), length(fileLength) {}

    bool Read(uint64_t offset, char* target, size_t size)
    {
        if (offset < start || offset + size > start + uint64_t(window.size()))
        {
            window.resize(qsizetype(std::min<uint64_t>(WINDOW, length - std::min(offset, length))));
            start = offset;
            if (size_t(window.size()) < size)
            {
                errno = 0;
                return false;
            }
            if (!ReadAt(fd, offset, window.data(), size_t(window.size())))
            {
                window.clear();
                return false;
            }
        }
        std::memcpy(target, window.constData() + (offset - start), size);
        return true;
    }

private:
    static constexpr uint64_t WINDOW = 256 * 1024;
    int fd;
    uint64_t length;
    uint64_t start = 0;
    QByteArray window;
};

struct Location
{
    static constexpr uint64_t COLLECTED = ~uint64_t(0);
    // Of the record's first byte in the file, or COLLECTED with the index into the collected records.
    uint64_t offset = COLLECTED;
    uint32_t count = 0;
    size_t collected = 0;
};

struct Collected
{
    CAICHHash masterHash;
    QByteArray leaves;
};

struct FileIdentity
{
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified = 0;
    bool operator==(const FileIdentity&) const = default;
};

enum class Access
{
    Read,   // a missing file stays missing, a broken tail stays
    Update, // a missing file is created, a broken tail cut off
};

// Where each stored record lies, as read from the file, and the records collected for the next batch. Guarded by
// the file mutex.
struct StoredIndex
{
    bool loaded = false;
    bool updatable = false;
    // An unreadable file that could not be moved aside is never written in this run.
    bool leftAlone = false;
    FileIdentity file;
    std::unordered_map<CAICHHash, Location, CAICHHashKeyHasher> records;
    std::vector<Collected> collected;
    size_t collectedBytes = 0;
    // Every tree added since start-up; a compaction keeps them (see Compact).
    std::unordered_set<CAICHHash, CAICHHashKeyHasher> addedThisRun;
};

StoredIndex& Index()
{
    static StoredIndex index;
    return index;
}

enum class ScanResult
{
    Complete,
    Damaged,   // wrong version or a record cut short; goodEnd is where the last whole record ends (0: wrong version)
    ReadError, // errno tells why
};

ScanResult ScanRecords(int fd, uint64_t length, std::vector<std::pair<CAICHHash, Location>>& found, uint64_t& goodEnd)
{
    CWindowReader reader(fd, length);
    char version = 0;
    goodEnd = 0;
    if (!reader.Read(0, &version, 1))
        return errno == 0 ? ScanResult::Damaged : ScanResult::ReadError;
    if (uint8_t(version) != CKnown2File::FILE_VERSION)
        return ScanResult::Damaged;
    goodEnd = 1;
    char header[RECORD_HEADER_SIZE];
    while (goodEnd < length)
    {
        if (!reader.Read(goodEnd, header, sizeof header))
            return errno == 0 ? ScanResult::Damaged : ScanResult::ReadError;
        const uint32_t count = LittleEndian32(header + CAICHHash::HASHSIZE);
        const uint64_t end = goodEnd + RECORD_HEADER_SIZE + uint64_t(count) * CAICHHash::HASHSIZE;
        if (end > length)
            return ScanResult::Damaged;
        found.push_back({CAICHHash(reinterpret_cast<const uint8_t*>(header)), Location{goodEnd, count, 0}});
        goodEnd = end;
    }
    return ScanResult::Complete;
}

FileIdentity IdentityOf(int fd)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return {};
    return {true, uint64_t(info.st_dev), uint64_t(info.st_ino), uint64_t(info.st_size),
            int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

FileIdentity IdentityOfPath()
{
    const CUniqueFd file(CKnown2File::GetPath(), O_RDONLY);
    return file.Get() < 0 ? FileIdentity{} : IdentityOf(file.Get());
}

void ForgetIndex()
{
    StoredIndex& index = Index();
    index.loaded = false;
    index.updatable = false;
    index.file = {};
    index.records.clear();
}

// The collected records join the index unless the file holds them by now.
void IndexCollected()
{
    StoredIndex& index = Index();
    for (size_t i = 0; i < index.collected.size(); ++i)
    {
        const Collected& record = index.collected[i];
        index.records.emplace(record.masterHash,
                              Location{Location::COLLECTED, uint32_t(record.leaves.size() / CAICHHash::HASHSIZE), i});
    }
}

QString DamageText(uint64_t goodEnd)
{
    return goodEnd == 0 ? QStringLiteral("it does not start with version %1").arg(CKnown2File::FILE_VERSION)
                        : QStringLiteral("the record at byte %1 runs past its end").arg(goodEnd);
}

// Copies the first `size` bytes of the file open as fd to a new file at path.
bool CopyStart(int fd, uint64_t size, const QString& path)
{
    const CUniqueFd target(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!target.IsValid())
        return false;
    QByteArray buffer(qsizetype(COPY_CHUNK), '\0');
    for (uint64_t done = 0; done < size;)
    {
        const size_t chunk = size_t(std::min<uint64_t>(size - done, COPY_CHUNK));
        if (!ReadAt(fd, done, buffer.data(), chunk) || !WriteAt(target.Get(), done, buffer.constData(), chunk))
            return false;
        done += chunk;
    }
    return true;
}

// Moves the file open as fd aside whole and puts its first goodEnd bytes in its place (none: the path is left free
// for a new file). False when the file is still as it was, or gone with nothing in its place: it is not written in
// this run.
bool SetAsideKeepingGoodPart(int fd, uint64_t goodEnd, const QString& reason)
{
    const QString path = CKnown2File::GetPath();
    const QString goodPart = TemporaryPathOf(path);
    if (goodEnd > 0 && !CopyStart(fd, goodEnd, goodPart))
    {
        WriteLogError(FormatPrintf(LoadResourceString(330), GetSystemErrorMessage(errno)));
        QFile::remove(goodPart);
        return false;
    }
    const QString lost = goodEnd > 1 ? QStringLiteral("the stored hash trees from byte %1 on").arg(goodEnd)
                                     : QStringLiteral("the stored hash trees");
    if (!SetAsideUnreadableStateFile(path, reason, lost))
    {
        QFile::remove(goodPart);
        return false;
    }
    QString error;
    if (goodEnd > 0 && !ReplaceFileAtomically(goodPart, path, &error))
    {
        WriteLogError(FormatPrintf(LoadResourceString(330), error));
        return false;
    }
    return true;
}

// Reads where every record lies; order, when given, receives the stored master hashes in file order.
bool ReadIndex(Access access, std::vector<CAICHHash>* order)
{
    StoredIndex& index = Index();
    if (access == Access::Update && index.leftAlone)
        return false;
    const CUniqueFd file(CKnown2File::GetPath(), access == Access::Update ? O_RDWR | O_CREAT : O_RDONLY);
    if (file.Get() < 0)
    {
        if (errno == ENOENT)
            return true;
        LogOpenFailure(CKnown2File::FILE_NAME, errno);
        return false;
    }
    uint64_t length = IdentityOf(file.Get()).size;
    std::vector<std::pair<CAICHHash, Location>> found;
    uint64_t goodEnd = 0;
    const ScanResult result = length == 0 ? ScanResult::Complete : ScanRecords(file.Get(), length, found, goodEnd);
    const int scanError = errno;
    if (access == Access::Update && result != ScanResult::Complete)
    {
        // A file that does not read whole is never cut in place: it is kept aside as it is, and the new file holds
        // the whole records before the damage, so that only the trees from there on are computed again.
        if (result == ScanResult::Damaged && goodEnd > 0)
            WriteLogError(FormatPrintf(LoadResourceString(1464), CKnown2File::FILE_NAME));
        if (!SetAsideKeepingGoodPart(file.Get(), result == ScanResult::ReadError ? 0 : goodEnd,
                                     result == ScanResult::ReadError ? GetSystemErrorMessage(scanError)
                                                                     : DamageText(goodEnd)))
        {
            index.leftAlone = true;
            return false;
        }
        return ReadIndex(access, order);
    }
    // A tree stored twice is found at its first place, as a walk through the file would find it.
    for (const auto& [hash, location] : found)
    {
        index.records.emplace(hash, location);
        if (order != nullptr)
            order->push_back(hash);
    }
    if (result == ScanResult::ReadError)
    {
        WriteLogError(FormatPrintf(LoadResourceString(330), GetSystemErrorMessage(scanError)));
        return false;
    }
    if (result == ScanResult::Damaged)
        WriteLogError(FormatPrintf(LoadResourceString(1464), CKnown2File::FILE_NAME));
    if (access == Access::Update && length == 0)
    {
        if (!WriteVersionByte(file.Get()))
        {
            WriteLogError(FormatPrintf(LoadResourceString(330), GetSystemErrorMessage(errno)));
            return false;
        }
        length = 1;
    }
    index.file = IdentityOf(file.Get());
    return index.file.size == length;
}

bool LoadIndex(Access access, std::vector<CAICHHash>* order = nullptr)
{
    ForgetIndex();
    StoredIndex& index = Index();
    index.loaded = ReadIndex(access, order);
    index.updatable = index.loaded && access == Access::Update;
    IndexCollected();
    return index.loaded;
}

// Appends the collected records in one write.
bool FlushLocked()
{
    StoredIndex& index = Index();
    if (index.collected.empty())
        return true;
    // Read again when something else changed the file since, so that nothing lands twice or after a broken record.
    const bool changed = index.loaded && index.updatable && IdentityOfPath() != index.file;
    if (changed)
        WriteDebugLog("%s changed on disk, reading it again", CKnown2File::FILE_NAME);
    if ((changed || !index.loaded || !index.updatable) && !LoadIndex(Access::Update))
        return false;

    const uint64_t length = index.file.size;
    QByteArray batch;
    batch.reserve(qsizetype(index.collectedBytes));
    std::vector<std::pair<CAICHHash, Location>> written;
    for (const Collected& record : index.collected)
    {
        if (index.records[record.masterHash].offset != Location::COLLECTED)
            continue;
        const uint32_t count = uint32_t(record.leaves.size() / CAICHHash::HASHSIZE);
        written.push_back({record.masterHash, Location{length + uint64_t(batch.size()), count, 0}});
        batch.append(reinterpret_cast<const char*>(record.masterHash.GetRawHash()), CAICHHash::HASHSIZE);
        batch.append(LittleEndianBytes(count));
        batch.append(record.leaves);
    }

    const CUniqueFd file(CKnown2File::GetPath(), O_RDWR);
    if (file.Get() < 0 || !WriteAt(file.Get(), length, batch.constData(), size_t(batch.size())))
    {
        const int error = errno;
        if (file.Get() < 0 || ::ftruncate(file.Get(), off_t(length)) != 0)
            ForgetIndex();
        WriteLogError(FormatPrintf("Failed to save HashSet: %s", GetSystemErrorMessage(error)));
        return false;
    }
    index.file = IdentityOf(file.Get());
    for (const auto& [hash, location] : written)
    {
        index.records[hash] = location;
        WriteDebugLog("Successfully saved OvrixAC Hashset, %u Hashs + 1 Masterhash written", location.count);
    }
    index.collected.clear();
    index.collectedBytes = 0;
    return true;
}

} // namespace

void CKnown2File::SetFolder(const QString& value)
{
    std::lock_guard lock(GetMutex());
    if (Index().loaded)
        FlushLocked();
    Index() = StoredIndex();
    folder = value;
}

QString CKnown2File::GetPath()
{
    const QString base = folder.isEmpty() ? CPreferenceStore::GetFolderPath(OV_CONFIGDIR) : folder;
    return QDir(base).filePath(QString::fromLatin1(FILE_NAME));
}

QString CKnown2File::GetOldPath()
{
    const QString base = folder.isEmpty() ? CPreferenceStore::GetFolderPath(OV_CONFIGDIR) : folder;
    return QDir(base).filePath(QString::fromLatin1(OLD_FILE_NAME));
}

std::timed_mutex& CKnown2File::GetMutex()
{
    static std::timed_mutex mutex;
    return mutex;
}

uint32_t CKnown2File::GetExpectedHashCount(uint64_t fileSize)
{
    const auto blocksIn = [](uint64_t size) { return (size + BLOCK_SIZE - 1) / BLOCK_SIZE; };
    return uint32_t(fileSize / PART_SIZE * blocksIn(PART_SIZE) + blocksIn(fileSize % PART_SIZE));
}

bool CKnown2File::ReadLeaves(const CAICHHash& masterHash, uint32_t expectedCount, QByteArray& leaves)
{
    std::lock_guard lock(GetMutex());
    StoredIndex& index = Index();
    // A file changed behind our back is indexed again; one that cannot be read still has the collected records.
    const bool indexed = index.loaded && IdentityOfPath() == index.file ? true : LoadIndex(Access::Read);
    const auto found = index.records.find(masterHash);
    if (found != index.records.end() && found->second.count != expectedCount)
    {
        WriteDebugLog("Failed to load HashSet: Available Hashs and expected hashcount differ!");
        return false;
    }
    if (found != index.records.end() && found->second.offset == Location::COLLECTED)
    {
        leaves = index.collected[found->second.collected].leaves;
        return true;
    }
    if (found != index.records.end() && indexed)
    {
        // The record is read with its header, which must still be the one indexed there.
        const Location location = found->second;
        const CUniqueFd file(GetPath(), O_RDONLY);
        QByteArray record(qsizetype(RECORD_HEADER_SIZE + uint64_t(location.count) * CAICHHash::HASHSIZE), '\0');
        if (file.Get() >= 0 && ReadAt(file.Get(), location.offset, record.data(), size_t(record.size())) &&
            CAICHHash(reinterpret_cast<const uint8_t*>(record.constData())) == masterHash &&
            LittleEndian32(record.constData() + CAICHHash::HASHSIZE) == location.count)
        {
            leaves = record.mid(qsizetype(RECORD_HEADER_SIZE));
            return true;
        }
    }
    WriteDebugLog("Failed to load HashSet: HashSet not found!");
    return false;
}

bool CKnown2File::Append(const CAICHHash& masterHash, const QByteArray& leaves)
{
    std::unique_lock lock(GetMutex(), std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(APPEND_LOCK_TIMEOUT_MS)))
        return false;
    StoredIndex& index = Index();
    if (!index.updatable && !LoadIndex(Access::Update))
        return false;
    const uint32_t count = uint32_t(uint64_t(leaves.size()) / CAICHHash::HASHSIZE);
    if (!index.records.emplace(masterHash, Location{Location::COLLECTED, count, index.collected.size()}).second)
        return true;
    index.collected.push_back({masterHash, leaves});
    index.addedThisRun.insert(masterHash);
    index.collectedBytes += RECORD_HEADER_SIZE + size_t(leaves.size());
    if (index.collectedBytes >= FLUSH_BYTES)
        FlushLocked();
    return true;
}

bool CKnown2File::Flush()
{
    std::unique_lock lock(GetMutex(), std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(APPEND_LOCK_TIMEOUT_MS)))
        return false;
    return FlushLocked();
}

bool CKnown2File::ConvertOldFile()
{
    const QString path = GetPath();
    const QString oldPath = GetOldPath();
    if (QFile::exists(path) || !QFile::exists(oldPath))
        return false;
    WriteLog(FormatPrintf(LoadResourceString(1461), OLD_FILE_NAME, FILE_NAME));

    CSafeBufferedFile oldFile;
    CSafeBufferedFile newFile;
    const QString temporary = TemporaryPathOf(path);
    if (!oldFile.Open(oldPath, "rb"))
        LogOpenFailure(OLD_FILE_NAME, errno);
    else if (!newFile.Open(temporary, "wb"))
        LogOpenFailure(FILE_NAME, errno);
    else
    {
        try
        {
            const uint64_t length = oldFile.GetLength();
            newFile.WriteUInt8(FILE_VERSION);
            QByteArray hashes;
            while (oldFile.GetPosition() < length)
            {
                CAICHHash master;
                oldFile.Read(master.GetRawHash(), CAICHHash::HASHSIZE);
                const uint16_t count = oldFile.ReadUInt16();
                if (oldFile.GetPosition() + uint64_t(count) * CAICHHash::HASHSIZE > length)
                    ThrowEndOfFile(oldFile);
                hashes.resize(qsizetype(count) * qsizetype(CAICHHash::HASHSIZE));
                oldFile.Read(hashes.data(), size_t(hashes.size()));
                newFile.Write(master.GetRawHash(), CAICHHash::HASHSIZE);
                newFile.WriteUInt32(count);
                newFile.Write(hashes.constData(), size_t(hashes.size()));
            }
            CommitReplacement(newFile, path);
            ForgetIndex();
            WriteLog(LoadResourceString(1463));
            return true;
        }
        catch (const CFileException& error)
        {
            LogFileException(error);
        }
    }
    QFile::remove(temporary);
    WriteLogError(LoadResourceString(1462));
    return false;
}

bool CKnown2File::ReadStoredHashes(std::vector<CAICHHash>& hashes)
{
    FlushLocked();
    const bool readToEnd = LoadIndex(Access::Update, &hashes);
    // Records whose batch could not be written are stored all the same, in memory.
    for (const Collected& record : Index().collected)
        if (Index().records[record.masterHash].offset == Location::COLLECTED)
            hashes.push_back(record.masterHash);
    return readToEnd;
}

bool CKnown2File::Compact(const std::function<Verdict(const CAICHHash&)>& verdict, CompactResult& result)
{
    FlushLocked();
    const QString path = GetPath();
    const QString temporary = TemporaryPathOf(path);
    CSafeBufferedFile source;
    CSafeBufferedFile target;
    if (!source.Open(path, "rb"))
    {
        LogOpenFailure(FILE_NAME, errno);
        return false;
    }
    if (!target.Open(temporary, "wb"))
    {
        LogOpenFailure(FILE_NAME, errno);
        return false;
    }
    try
    {
        const uint64_t length = source.GetLength();
        CheckVersion(source);
        target.WriteUInt8(FILE_VERSION);
        while (source.GetPosition() < length)
        {
            CAICHHash stored;
            source.Read(stored.GetRawHash(), CAICHHash::HASHSIZE);
            const uint32_t count = source.ReadUInt32();
            const uint64_t leavesSize = uint64_t(count) * CAICHHash::HASHSIZE;
            const Verdict decision = Index().addedThisRun.count(stored) > 0 ? Verdict::Keep : verdict(stored);
            if (decision == Verdict::Keep)
            {
                if (source.GetPosition() + leavesSize > length)
                    ThrowEndOfFile(source);
                target.Write(stored.GetRawHash(), CAICHHash::HASHSIZE);
                target.WriteUInt32(count);
                CopyBytes(source, target, leavesSize);
                continue;
            }
            SkipLeaves(source, count, length);
            ++(decision == Verdict::Purge ? result.purged : result.removed);
            result.freedBytes += RECORD_HEADER_SIZE + leavesSize;
        }
        source.Close();
        if (result.removed + result.purged > 0)
        {
            CommitReplacement(target, path);
            ForgetIndex();
        }
        else
        {
            target.Close();
            QFile::remove(temporary);
        }
        WriteDebugLog("Cleaned up known2.met, removed %u hashsets and purged %u hashsets of old known files (%s)",
                      result.removed, result.purged, FormatByteSize64(result.freedBytes));
        return true;
    }
    catch (const CFileException& error)
    {
        LogFileException(error);
    }
    QFile::remove(temporary);
    return false;
}
