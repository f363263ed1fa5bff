/*
 * Writes one new file that survives only a successful Commit. The open descriptor doubles as the
 * sign that the file is still uncommitted, and the destructor acts on it.
 */
#include "services/archive/ArchiveDestination.h"

#include <QFile>

#include <cerrno>

CArchiveDestination::CArchiveDestination(const QString& destination)
    : path(destination), file(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW)
{
}

CArchiveDestination::~CArchiveDestination()
{
    // When the creation failed there is no valid descriptor, so a file that was already at the
    // path is not deleted here.
    if (file.IsValid())
    {
        file.Close();
        ::unlink(QFile::encodeName(path).constData());
    }
}

bool CArchiveDestination::Write(const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0 && file.IsValid())
    {
        // A write may take fewer bytes than asked; the loop goes on with the rest.
        const ssize_t done = ::write(file.Get(), bytes, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        size -= size_t(done);
        written += uint64_t(done);
    }
    return size == 0;
}

bool CArchiveDestination::Commit()
{
    if (!file.IsValid())
        return false;
    if (file.Close() != 0)
    {
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    return true;
}
