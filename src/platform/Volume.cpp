/*
 * Answers questions about the volume behind a path, and about the files on it, from stat, statvfs
 * and statfs. A path that does not exist yet is first replaced by its nearest existing parent, so
 * free space and file system can be asked before a file is created. File-system names are cached
 * by device number under a mutex, and the FAT, NTFS and sparse-file tests all read that cache. The
 * daylight correction of file times builds on the NTFS test.
 */
#include "platform/Volume.h"

#include "core/fs/FileHelpers.h"
#include "platform/KnownFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace
{
// The path itself, or its nearest parent that exists.
QByteArray ExistingPath(const QString& path)
{
    QString current = QDir(path).absolutePath();
    // With only /data existing, /data/new/file ends as /data; the root ends the loop in any case.
    while (!QFileInfo::exists(current) && current != QLatin1String("/"))
        current = QFileInfo(current).absolutePath();
    return QFile::encodeName(current);
}

std::mutex cacheMutex;
std::map<dev_t, QString> volumeNames;
} // namespace

uint64_t GetFreeDiskSpace(const QString& path)
{
    struct statvfs info
    {
    };
    // An empty path is refused first, because ExistingPath would make it the current folder.
    if (path.isEmpty() || ::statvfs(ExistingPath(path).constData(), &info) != 0)
        return 0;
    // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit it is counted in.
    return uint64_t(info.f_bavail) * uint64_t(info.f_frsize);
}

uint64_t GetVolumeID(const QString& path)
{
    struct stat info
    {
    };
    if (path.isEmpty() || ::stat(ExistingPath(path).constData(), &info) != 0)
        return 0;
    return uint64_t(info.st_dev);
}

uint64_t GetFreeSpaceOfTempDirs(const std::vector<QString>& tempDirs)
{
    std::set<dev_t> counted;
    uint64_t total = 0;
    for (const QString& folder : tempDirs)
    {
        struct stat info
        {
        };
        // insert reports false for a device already counted: two folders on one volume with 10 GiB
        // free add 10, not 20.
        if (::stat(ExistingPath(folder).constData(), &info) != 0 || !counted.insert(info.st_dev).second)
            continue;
        total += GetFreeDiskSpace(folder);
    }
    return total;
}

QString FileSystemNameFromType(uint64_t type)
{
    static const std::map<uint64_t, const char*> names{
        {0x4D44, "FAT"},         {0x2011BAB0, "exFAT"}, {0x5346544E, "NTFS"},    {0x7366746E, "NTFS"},
        {0xEF53, "ext4"},        {0x9123683E, "btrfs"}, {0x58465342, "xfs"},     {0x01021994, "tmpfs"},
        {0x794C7630, "overlay"}, {0x2FC12FC1, "zfs"},   {0x6969, "nfs"},         {0xFF534D42, "cifs"},
        {0x65735546, "fuseblk"}, {0xF2F52010, "f2fs"},  {0x3153464A, "jfs"},     {0x52654973, "reiserfs"},
        {0x9660, "iso9660"},     {0x15013346, "udf"},   {0x73717368, "squashfs"}};
    const auto it = names.find(type);
    return it != names.end() ? QString::fromLatin1(it->second) : QString();
}

QString GetVolumeFileSystemName(const QString& path)
{
    const QByteArray existing = ExistingPath(path);
    struct stat info
    {
    };
    if (path.isEmpty() || ::stat(existing.constData(), &info) != 0)
        return {};
    // Held across statfs as well, so threads asking about a new volume at once query it one after
    // the other.
    std::lock_guard lock(cacheMutex);
    const auto cached = volumeNames.find(info.st_dev);
    if (cached != volumeNames.end())
        return cached->second;
    struct statfs fs
    {
    };
    const QString name =
        ::statfs(existing.constData(), &fs) == 0 ? FileSystemNameFromType(uint64_t(fs.f_type)) : QString();
    // An empty name is stored too, so an unknown type is not asked again until
    // ClearVolumeInfoCache.
    volumeNames.emplace(info.st_dev, name);
    return name;
}

void ClearVolumeInfoCache()
{
    std::lock_guard lock(cacheMutex);
    volumeNames.clear();
}

bool SupportsSparseFiles(const QString& path)
{
    // An unknown file system has an empty name and therefore counts as supporting holes.
    const QString name = GetVolumeFileSystemName(path);
    return name != QLatin1String("FAT") && name != QLatin1String("exFAT");
}

bool IsFATVolume(const QString& path)
{
    // "exFAT" does not start with "FAT", so it gives false here.
    return GetVolumeFileSystemName(path).startsWith(QLatin1String("FAT"), Qt::CaseInsensitive);
}

bool IsNTFSVolume(const QString& path)
{
    return GetVolumeFileSystemName(path) == QLatin1String("NTFS");
}

uint64_t GetFileSizeOnDisk(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // st_blocks counts units of 512 bytes whatever the block size of the file system: 8 means 4096
    // bytes.
    return uint64_t(info.st_blocks) * 512u;
}

bool DeleteFileOrRecycle(const QString& path, bool toTrash)
{
    // exists() follows links and is false for a dangling one; the isSymLink test keeps such a link
    // from passing as already deleted.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return true;
    if (!toTrash)
        return QFile::remove(path);
    // Without an existing data folder the trash would be made relative to the current folder.
    const QString dataHome = GetKnownFolderPath(EKnownFolder::UserData);
    return !dataHome.isEmpty() && MakeFolder(dataHome) && QFile::moveToTrash(path);
}

bool GetDaylightBias(int32_t& bias)
{
    const time_t now = std::time(nullptr);
    struct tm local
    {
    };
    // A negative tm_isdst means unknown and is treated like no daylight saving; bias is then left
    // untouched.
    if (localtime_r(&now, &local) == nullptr || local.tm_isdst <= 0)
        return false;
    // Sets the global timezone, which localtime_r need not do. One hour east of UTC in summer,
    // tm_gmtoff is 7200 and timezone is -3600, so the bias becomes -(3600 / 60) = -60.
    tzset();
    // tm_gmtoff is east of UTC including daylight saving; timezone is west of UTC without it.
    bias = -static_cast<int32_t>((local.tm_gmtoff + ::timezone) / 60);
    return true;
}

bool AdjustNtfsDaylightFileTime(uint32_t& fileTime, const QString& path, bool adjustEnabled)
{
    int32_t bias = 0;
    // The volume is looked up last, after the tests that need no file access; on false fileTime is
    // unchanged.
    if (!adjustEnabled || fileTime == 0 || fileTime == 0xFFFFFFFFu || !GetDaylightBias(bias) || !IsNTFSVolume(path))
        return false;
    // A bias of -60 gives -3600, which wraps as unsigned, so the addition takes an hour off.
    fileTime += static_cast<uint32_t>(bias * 60);
    return true;
}
