#pragma once

#include "platform/UniqueFd.h"

#include <QString>

#include <cstddef>

// The file an archive reader extracts one entry into. It is created new (an existing file or a link in its place
// makes the creation fail and stays untouched), and it is deleted again unless Commit succeeds, so that a failed
// extraction never leaves a partial file behind.
class CArchiveDestination final
{
public:
    explicit CArchiveDestination(const QString& path);
    ~CArchiveDestination();
    CArchiveDestination(const CArchiveDestination&) = delete;
    CArchiveDestination& operator=(const CArchiveDestination&) = delete;

    bool IsOpen() const { return file.IsValid(); }
    // False when not all bytes could be written.
    bool Write(const void* data, size_t size);
    uint64_t GetWritten() const { return written; }
    // Closes the file and keeps it; false (and the file deleted) when the close reports a late write error.
    bool Commit();

private:
    QString path;
    CUniqueFd file;
    uint64_t written = 0;
};
