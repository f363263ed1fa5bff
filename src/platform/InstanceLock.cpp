#include "platform/InstanceLock.h"

#include "core/text/ErrorText.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

CInstanceLock::EResult CInstanceLock::TryAcquire(const QString& path, QString* error)
{
    Release();
    // A link planted in place of the file must not make us lock (or create) a file elsewhere.
    CUniqueFd file(path, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (!file.IsValid() || ::fchmod(file.Get(), 0600) != 0)
    {
        if (error)
            *error = path + QStringLiteral(" - ") + GetSystemErrorText(errno);
        return EResult::Failed;
    }
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EWOULDBLOCK)
            return EResult::HeldByOther;
        if (error)
            *error = path + QStringLiteral(" - ") + GetSystemErrorText(errno);
        return EResult::Failed;
    }
    fd = std::move(file);
    return EResult::Acquired;
}
