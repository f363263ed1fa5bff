#pragma once

#include <QFile>
#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

// Writes the file out and drops it from the page cache, so that its next read has to come from the disk. False
// where the machine keeps it in memory anyway (a file system in memory, or one that cannot tell): a test of the
// disk path is then skipped.
inline bool DropFromPageCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char byte = 0;
    iovec span{&byte, 1};
    const bool dropped = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 &&
                         ::preadv2(fd, &span, 1, 0, RWF_NOWAIT) < 0 && errno == EAGAIN;
    ::close(fd);
    return dropped;
}
