#pragma once

#include "platform/ArchiveReader.h"

#include <QString>

// Reads a RAR archive (versions 4 and 5) entry by entry.
class RarArchive final
{
public:
    RarArchive() = default;
    ~RarArchive() { Close(); }
    RarArchive(const RarArchive&) = delete;
    RarArchive& operator=(const RarArchive&) = delete;

    // Closes any open archive; true when the file opened as RAR.
    bool Open(const QString& path);
    // The next entry's name; false at the end, on an error or for an entry without a name.
    bool ReadNextHeader(QString& name);
    // Writes the current entry to a new file (an existing file fails untouched, a failure leaves no file).
    bool ExtractCurrent(const QString& destination);
    bool SkipCurrent();
    void Close();

private:
    QString path;
    ArchiveReaderPtr reader;
    archive_entry* current = nullptr;
};
