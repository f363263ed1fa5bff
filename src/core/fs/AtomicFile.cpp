#include "core/fs/AtomicFile.h"

#include "core/log/Log.h"
#include "core/text/ErrorText.h"
#include "platform/UniqueFd.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Reports the failure of the last system call and keeps errno as it left it, whatever the clean-up does.
bool Fail(QString* error, int code, const QString& leftover = {})
{
    if (!leftover.isEmpty())
        ::unlink(QFile::encodeName(leftover).constData());
    if (error != nullptr)
        *error = GetSystemErrorMessage(code);
    errno = code;
    return false;
}

mode_t ModeOf(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH}};
    for (const auto& [permission, bit] : bits)
        if (permissions.testFlag(permission))
            mode |= bit;
    return mode;
}

// A name no other writer of this process or another one uses at the same moment.
QString TemporaryPathFor(const QString& path)
{
    static std::atomic<unsigned> counter{0};
    return path + QStringLiteral(".%1.%2.tmp").arg(::getpid()).arg(counter.fetch_add(1));
}

// Renames the written (and synced) file over path, then makes the rename itself durable when asked; the file is
// already in place by then, so a failure of that last step is not reported.
bool RenameInto(const QString& temporaryPath, const QString& path, QString* error, bool syncToDisk = true)
{
    if (std::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(path).constData()) != 0)
        return Fail(error, errno, temporaryPath);
    if (!syncToDisk)
        return true;
    const CUniqueFd folder(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
    if (folder.IsValid())
        ::fsync(folder.Get());
    return true;
}
} // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error,
                         std::optional<QFileDevice::Permissions> permissions)
{
    const QByteArray target = QFile::encodeName(path);
    mode_t mode = 0666;
    bool exact = false;
    struct stat existing
    {
    };
    if (permissions)
    {
        mode = ModeOf(*permissions);
        exact = true;
    }
    else if (::stat(target.constData(), &existing) == 0)
    {
        mode = existing.st_mode & 07777;
        exact = true;
    }

    QString temporaryPath;
    CUniqueFd fd;
    do
    {
        temporaryPath = TemporaryPathFor(path);
        // Created owner-only, so that no one else can open it before its permissions are final.
        fd.Reset(::open(QFile::encodeName(temporaryPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        exact ? S_IRUSR | S_IWUSR : mode));
    } while (!fd.IsValid() && errno == EEXIST);
    if (!fd.IsValid())
        return Fail(error, errno);
    if (exact && ::fchmod(fd.Get(), mode) != 0)
        return Fail(error, errno, temporaryPath);

    const char* data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0)
    {
        const ssize_t written = ::write(fd.Get(), data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return Fail(error, written < 0 ? errno : EIO, temporaryPath);
        data += written;
        left -= size_t(written);
    }
    // fsync sees what the page cache could not write back; close can report a late error of its own.
    if (::fsync(fd.Get()) != 0 || fd.Close() != 0)
        return Fail(error, errno, temporaryPath);
    return RenameInto(temporaryPath, path, error);
}

bool ReplaceFileAtomically(const QString& temporaryPath, const QString& path, QString* error, bool syncToDisk)
{
    if (!syncToDisk)
        return RenameInto(temporaryPath, path, error, false);
    CUniqueFd fd(temporaryPath, O_RDONLY);
    if (!fd.IsValid() || ::fsync(fd.Get()) != 0 || fd.Close() != 0)
        return Fail(error, errno, temporaryPath);
    return RenameInto(temporaryPath, path, error);
}

bool WriteStateFile(const QString& path, const QByteArray& bytes, const QString& failure)
{
    QString error;
    if (WriteFileAtomically(path, bytes, &error))
        return true;
    WriteLogErrorFlags(LogFlagStatusBar, failure + QStringLiteral(" - ") + error);
    return false;
}

bool SetAsideUnreadableStateFile(const QString& path, const QString& reason, const QString& lost)
{
    const QString kept = path + QStringLiteral(".unreadable");
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) == 0)
    {
        WriteLogWarningFlags(LogFlagStatusBar,
                             "\"%s\" could not be read (%s); not loaded: %s. The file is kept as \"%s\"", path, reason,
                             lost, kept);
        return true;
    }
    const int code = errno;
    WriteLogErrorFlags(LogFlagStatusBar,
                       "\"%s\" could not be read (%s); not loaded: %s. The file could not be kept aside (%s) "
                       "and is not written in this run",
                       path, reason, lost, GetSystemErrorMessage(code));
    return false;
}
