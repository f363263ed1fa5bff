#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

// An open POSIX file descriptor, closed when it goes; Get() is negative when the open failed, with errno telling why.
class CFileDescriptor final
{
public:
    explicit CFileDescriptor(int descriptor) : fd(descriptor) {}
    CFileDescriptor(const QString& path, int flags)
        : fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666))
    {
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    ~CFileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }

    int Get() const { return fd; }

private:
    int fd = -1;
};
