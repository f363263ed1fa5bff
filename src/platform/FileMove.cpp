#include "platform/FileMove.h"

#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t COPY_CHUNK = 1024 * 1024;
// Hidden, and of a fixed length whatever the destination's name.
constexpr char MOVE_TEMPORARY_PREFIX[] = ".ovrix-move-";

uint32_t LastError()
{
    return errno != 0 ? uint32_t(errno) : uint32_t(EIO);
}

// 0, or the errno when the rename cannot be done here; EXDEV and the "not supported" answers mean "copy instead".
int RenameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // A file system without an exclusive rename: a hard link fails on a taken name just the same.
    if (::link(from.constData(), to.constData()) != 0)
        return errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP ? EXDEV : errno;
    if (::unlink(from.constData()) != 0)
    {
        const int error = errno;
        ::unlink(to.constData());
        return error;
    }
    return 0;
}

uint32_t WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        data += written;
        size -= size_t(written);
    }
    return 0;
}

uint32_t CopyData(int in, int out, uint64_t total, const FileMoveProgress& progress)
{
    std::vector<char> buffer(COPY_CHUNK);
    uint64_t done = 0;
    if (progress)
        progress(total, 0);
    for (;;)
    {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        if (got == 0)
            return 0;
        if (const uint32_t error = WriteAll(out, buffer.data(), size_t(got)))
            return error;
        done += uint64_t(got);
        if (progress)
            progress(total, done);
    }
}

QByteArray FolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The directory entry of a rename reaches the disk: without it an end of the machine could lose the name.
void SyncFolder(const QByteArray& folder)
{
    const CUniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.IsValid())
        ::fsync(fd.Get());
}

uint32_t CopyThenRemove(const QByteArray& from, const QByteArray& to, const FileMoveProgress& progress)
{
    CUniqueFd in(::open(from.constData(), O_RDONLY | O_CLOEXEC));
    if (!in.IsValid())
        return LastError();
    struct stat info
    {
    };
    if (::fstat(in.Get(), &info) != 0)
        return LastError();
    const QByteArray folder = FolderOf(to);
    // A taken name is refused before anything is copied; the rename below refuses one taken meanwhile.
    if (::access(to.constData(), F_OK) == 0)
        return EEXIST;
    QByteArray temporary = folder + '/' + MOVE_TEMPORARY_PREFIX + "XXXXXX";
    CUniqueFd out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!out.IsValid())
        return LastError();

    uint32_t error = CopyData(in.Get(), out.Get(), uint64_t(info.st_size), progress);
    if (error == 0)
    {
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(out.Get(), times);
        ::fchmod(out.Get(), info.st_mode & 07777);
        if (::fsync(out.Get()) != 0 || out.Close() != 0)
            error = LastError();
    }
    if (error == 0)
    {
        error = uint32_t(RenameNoReplace(temporary, to));
        if (error == 0)
            SyncFolder(folder);
    }
    if (error != 0)
    {
        out.Close();
        ::unlink(temporary.constData());
        return error;
    }
    if (::unlink(from.constData()) != 0)
    {
        // One file, not two: the source stays as it was.
        error = LastError();
        ::unlink(to.constData());
    }
    return error;
}
} // namespace

uint32_t MoveFileNoReplace(const QString& source, const QString& destination, const FileMoveProgress& progress)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    const int renamed = RenameNoReplace(from, to);
    if (renamed != EXDEV)
        return uint32_t(renamed);
    return CopyThenRemove(from, to, progress);
}

bool IsMoveTemporary(const QString& fileName)
{
    return fileName.startsWith(QLatin1String(MOVE_TEMPORARY_PREFIX)) &&
           fileName.size() == qsizetype(sizeof MOVE_TEMPORARY_PREFIX - 1 + 6);
}

void RemoveStaleMoveTemporaries(const QString& folder)
{
    if (folder.isEmpty())
        return;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QLatin1String(MOVE_TEMPORARY_PREFIX) + QLatin1Char('*')},
                                             QDir::Files | QDir::Hidden | QDir::System))
        if (IsMoveTemporary(name))
            QFile::remove(dir.filePath(name));
}
