#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// A temporary folder on another file system than `nearPath` (in memory, below /dev/shm), for the moves that must
// copy; IsUsable is false where the machine offers no second file system.
class COtherFileSystemFolder final
{
public:
    COtherFileSystemFolder(const QString& nearPath, const QString& pattern)
        : folder(QStringLiteral("/dev/shm/") + pattern)
    {
        struct stat here
        {
        }, there{};
        usable = folder.isValid() && ::stat(QFile::encodeName(nearPath).constData(), &here) == 0 &&
                 ::stat(QFile::encodeName(folder.path()).constData(), &there) == 0 && here.st_dev != there.st_dev;
    }

    bool IsUsable() const { return usable; }
    QString path() const { return folder.path(); }
    QString filePath(const QString& name) const { return folder.filePath(name); }

private:
    QTemporaryDir folder;
    bool usable = false;
};

// A small file system in memory (tmpfs) mounted over an existing folder for one test and removed after it; what the
// folder held is hidden meanwhile. Fill takes its last free byte, so that every further write fails as on a full
// disk. IsUsable is false where this process may not mount.
class CSmallFileSystem final
{
public:
    explicit CSmallFileSystem(const QString& folder, const char* options = "size=4m,mode=0700")
        : mountPoint(QFile::encodeName(folder))
    {
        mounted = ::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
    }
    CSmallFileSystem(const CSmallFileSystem&) = delete;
    CSmallFileSystem& operator=(const CSmallFileSystem&) = delete;
    ~CSmallFileSystem()
    {
        if (mounted)
            ::umount2(mountPoint.constData(), MNT_DETACH);
    }

    bool IsUsable() const { return mounted; }
    // Mounts it again with new options, e.g. a larger size, keeping what it holds.
    bool Remount(const char* options) const
    {
        return ::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options) == 0;
    }

    // True once a write has failed for want of space.
    bool Fill() const
    {
        const QByteArray path = mountPoint + "/.filler";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const char block[4096] = {};
        // Whole blocks first, then single bytes for what a partial block still takes.
        size_t size = sizeof block;
        bool full = false;
        while (!full)
        {
            if (::write(fd, block, size) >= 0)
                continue;
            if (errno != ENOSPC)
                break;
            full = size == 1;
            size = 1;
        }
        ::close(fd);
        return full;
    }

private:
    QByteArray mountPoint;
    bool mounted = false;
};
