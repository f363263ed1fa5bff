#include "files/known/Known2File.h"

#include "core/text/ErrorText.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/io/SafeBufferedFile.h"
#include "core/settings/PreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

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

// Opens for reading and writing, creating the file when it is missing; errno tells why on failure.
bool OpenForUpdate(CSafeBufferedFile& file, const QString& path)
{
    if (file.Open(path, "r+b"))
        return true;
    return errno == ENOENT && file.Open(path, "w+b");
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

void Truncate(CSafeBufferedFile& file, uint64_t length)
{
    file.Flush();
    if (::ftruncate(fileno(file.GetStream()), off_t(length)) != 0)
        file.ThrowError(CFileException::hardIO);
    file.Seek(int64_t(length), CFileDataIO::begin);
}

// Flushes the written file to disk and renames it over the target.
void CommitReplacement(CSafeBufferedFile& file, const QString& target)
{
    file.Flush();
    if (::fsync(fileno(file.GetStream())) != 0)
        file.ThrowError(CFileException::hardIO);
    const QString written = file.GetFilePath();
    file.Close();
    if (std::rename(QFile::encodeName(written).constData(), QFile::encodeName(target).constData()) != 0)
        throw CFileException(CFileException::genericException, errno, target);
}

QString TemporaryPathOf(const QString& path)
{
    return path + QStringLiteral(".tmp");
}
} // namespace

void CKnown2File::SetFolder(const QString& value)
{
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
    const QString path = GetPath();
    CSafeBufferedFile file;
    if (!file.Open(path, "rb"))
    {
        if (errno != ENOENT)
            LogOpenFailure(FILE_NAME, errno);
        else
            WriteDebugLog("Failed to load HashSet: HashSet not found!");
        return false;
    }
    try
    {
        const uint64_t length = file.GetLength();
        CheckVersion(file);
        while (file.GetPosition() < length)
        {
            CAICHHash stored;
            file.Read(stored.GetRawHash(), CAICHHash::HASHSIZE);
            const uint32_t count = file.ReadUInt32();
            if (!(stored == masterHash))
            {
                SkipLeaves(file, count, length);
                continue;
            }
            if (count != expectedCount)
            {
                WriteDebugLog("Failed to load HashSet: Available Hashs and expected hashcount differ!");
                return false;
            }
            leaves.resize(qsizetype(uint64_t(count) * CAICHHash::HASHSIZE));
            file.Read(leaves.data(), size_t(leaves.size()));
            return true;
        }
        WriteDebugLog("Failed to load HashSet: HashSet not found!");
    }
    catch (const CFileException& error)
    {
        LogFileException(error);
    }
    return false;
}

bool CKnown2File::Append(const CAICHHash& masterHash, const QByteArray& leaves)
{
    std::unique_lock lock(GetMutex(), std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(APPEND_LOCK_TIMEOUT_MS)))
        return false;
    CSafeBufferedFile file;
    if (!OpenForUpdate(file, GetPath()))
    {
        LogOpenFailure(FILE_NAME, errno);
        return false;
    }
    try
    {
        uint64_t length = file.GetLength();
        if (length == 0)
        {
            file.WriteUInt8(FILE_VERSION);
            length = 1;
        }
        else
            CheckVersion(file);
        while (file.GetPosition() < length)
        {
            CAICHHash stored;
            file.Read(stored.GetRawHash(), CAICHHash::HASHSIZE);
            if (stored == masterHash)
                return true;
            SkipLeaves(file, file.ReadUInt32(), length);
        }

        const uint32_t count = uint32_t(uint64_t(leaves.size()) / CAICHHash::HASHSIZE);
        file.Seek(int64_t(length), CFileDataIO::begin);
        try
        {
            file.Write(masterHash.GetRawHash(), CAICHHash::HASHSIZE);
            file.WriteUInt32(count);
            file.Write(leaves.constData(), size_t(leaves.size()));
            file.Flush();
        }
        catch (const CFileException&)
        {
            Truncate(file, length);
            WriteDebugLogError("Failed to save HashSet: WriteLowestLevelHashs() failed!");
            return false;
        }
        if (file.GetLength() != length + RECORD_HEADER_SIZE + uint64_t(count) * CAICHHash::HASHSIZE)
        {
            Truncate(file, length);
            WriteDebugLogError("Failed to save HashSet: Calculated and real size of hashset differ!");
            return false;
        }
        file.Close();
        WriteDebugLog("Successfully saved OvrixAC Hashset, %u Hashs + 1 Masterhash written", count);
        return true;
    }
    catch (const CFileException& error)
    {
        LogFileException(error);
    }
    return false;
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
    CSafeBufferedFile file;
    if (!OpenForUpdate(file, GetPath()))
    {
        LogOpenFailure(FILE_NAME, errno);
        return false;
    }
    uint64_t goodEnd = 0;
    try
    {
        const uint64_t length = file.GetLength();
        if (length == 0)
        {
            file.WriteUInt8(FILE_VERSION);
            file.Close();
            return true;
        }
        CheckVersion(file);
        goodEnd = 1;
        while (file.GetPosition() < length)
        {
            CAICHHash stored;
            file.Read(stored.GetRawHash(), CAICHHash::HASHSIZE);
            SkipLeaves(file, file.ReadUInt32(), length);
            hashes.push_back(stored);
            goodEnd = file.GetPosition();
        }
        file.Close();
    }
    catch (const CFileException& error)
    {
        LogFileException(error);
        if (error.GetCause() != CFileException::endOfFile)
            return false;
        try
        {
            Truncate(file, goodEnd);
            if (goodEnd == 0)
                file.WriteUInt8(FILE_VERSION);
            file.Close();
        }
        catch (const CFileException& repairError)
        {
            LogFileException(repairError);
        }
    }
    return true;
}

bool CKnown2File::Compact(const std::function<Verdict(const CAICHHash&)>& verdict, CompactResult& result)
{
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
            const Verdict decision = verdict(stored);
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
            CommitReplacement(target, path);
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
