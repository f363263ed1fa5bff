#pragma once

#include <QString>

#include <exception>
#include <string>

// Thrown by the typed binary I/O on a failed read, write or seek. Readers catch it around a whole record or
// packet, so a parser can read field after field without checking lengths.
class CFileException final : public std::exception
{
public:
    enum Cause
    {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        accessDenied = 5,
        invalidFile = 6,
        badSeek = 9,
        hardIO = 10,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileException(Cause errorCause, int errorNumber, const QString& path)
        : cause(errorCause), osError(errorNumber), fileName(path),
          message(QStringLiteral("file error %1 (os error %2) in \"%3\"")
                      .arg(int(errorCause))
                      .arg(errorNumber)
                      .arg(path)
                      .toStdString())
    {
    }

    Cause GetCause() const { return cause; }
    int GetOsError() const { return osError; }
    const QString& GetFileName() const { return fileName; }
    const char* what() const noexcept override { return message.c_str(); }

private:
    Cause cause = none;
    int osError = 0;
    QString fileName;
    std::string message;
};
