#pragma once

#include <QFile>
#include <QString>

#include <utility>

#include <fcntl.h>
#include <unistd.h>

// The one owner of a file descriptor: closes it when it goes, and can be moved but not copied.
class CUniqueFd final
{
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int descriptor) : fd(descriptor) {}
    // Opens path (close-on-exec, new files 0666 less the umask); invalid with errno set when that failed.
    CUniqueFd(const QString& path, int flags) : fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666))
    {
    }
    CUniqueFd(CUniqueFd&& other) noexcept : fd(other.Release()) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;
    ~CUniqueFd() { Close(); }

    int Get() const { return fd; }
    bool IsValid() const { return fd >= 0; }

    // Closes the descriptor held and takes the new one.
    void Reset(int descriptor = -1)
    {
        Close();
        fd = descriptor;
    }
    // Hands the descriptor to a caller that closes it itself.
    int Release() { return std::exchange(fd, -1); }
    // The close of a written file can report a late write error, so its result is given back; 0 when none was open.
    int Close()
    {
        const int result = fd >= 0 ? ::close(fd) : 0;
        fd = -1;
        return result;
    }

private:
    int fd = -1;
};
