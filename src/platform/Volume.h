#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// Free space and file-system kind of the volumes the program writes to.

// Bytes available to this user on the volume holding the path (or its nearest existing parent); 0 when unknown.
uint64_t GetFreeDiskSpace(const QString& path);
// Tells volumes apart: equal for two paths on one volume; 0 when the path and its parents cannot be read.
uint64_t GetVolumeID(const QString& path);
// The sum over the folders, each volume counted once.
uint64_t GetFreeSpaceOfTempDirs(const std::vector<QString>& tempDirs);

// The file-system name of a statfs type ("FAT", "NTFS", "ext4", ...); empty when unknown.
QString FileSystemNameFromType(uint64_t type);
// The name of the volume holding the path, asked once per volume; empty when it cannot be told.
QString GetVolumeFileSystemName(const QString& path);
void ClearVolumeInfoCache();
// FAT volumes cannot hold files of 4 GiB and more.
bool IsFATVolume(const QString& path);
bool IsNTFSVolume(const QString& path);

// Whether files on the volume can have holes (blocks never written take no space); not on FAT and exFAT.
bool SupportsSparseFiles(const QString& path);

// Blocks actually allocated: less than the size for a sparse file; 0 when the file is not found.
uint64_t GetFileSizeOnDisk(const QString& path);
// A missing file counts as deleted. With `toTrash` the file goes to the user's trash instead.
bool DeleteFileOrRecycle(const QString& path, bool toTrash);

// The daylight-saving bias in minutes (normally negative) while daylight saving time is in force now.
bool GetDaylightBias(int32_t& bias);
// Adds the daylight bias to a file time of a file on an NTFS volume, whose times such volumes report shifted
// while daylight saving time is in force. Times of 0 and -1 are never adjusted.
bool AdjustNtfsDaylightFileTime(uint32_t& fileTime, const QString& path, bool adjustEnabled);
