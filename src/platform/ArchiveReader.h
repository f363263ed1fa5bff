#pragma once

#include <QString>

#include <memory>

struct archive;
struct archive_entry;

// Reading packed files through libarchive, one way for every reader of ours. The library only reads: each caller
// writes the entries itself, to files it creates.
struct ArchiveReaderFree
{
    void operator()(archive* reader) const;
};
using ArchiveReaderPtr = std::unique_ptr<archive, ArchiveReaderFree>;

enum class EArchiveReaderFormat
{
    Zip,
    Rar // RAR 4 and RAR 5
};

// The archive opened for reading its entries in order; null when it cannot be opened as that format.
ArchiveReaderPtr OpenArchiveReader(const QString& path, EArchiveReaderFormat format);
// The entry's name as stored, in UTF-8 where the archive says so, else in the local encoding.
QString GetArchiveEntryName(archive_entry* entry);
