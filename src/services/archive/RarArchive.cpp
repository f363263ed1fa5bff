/*
 * Walks a RAR archive strictly forward through libarchive. After Open, each ReadNextHeader makes
 * one entry current, and ExtractCurrent or SkipCurrent then acts on that entry's data.
 */
#include "services/archive/RarArchive.h"

#include "services/archive/ArchiveDestination.h"

#include <archive.h>
#include <archive_entry.h>

#include <vector>

namespace
{
constexpr size_t EXTRACT_BUFFER = 128 * 1024;
}

bool RarArchive::Open(const QString& archivePath)
{
    Close();
    reader = OpenArchiveReader(archivePath, EArchiveReaderFormat::Rar);
    if (!reader)
        return false;
    path = archivePath;
    return true;
}

bool RarArchive::ReadNextHeader(QString& name)
{
    // The entry belongs to the reader and is reused by the next header call, so the old pointer is
    // dropped first and stays null on failure.
    current = nullptr;
    if (!reader)
        return false;
    archive_entry* entry = nullptr;
    const int result = archive_read_next_header(reader.get(), &entry);
    // ARCHIVE_WARN still delivers a usable header; the end of the archive and real errors do not.
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
        return false;
    current = entry;
    name = GetArchiveEntryName(entry);
    return !name.isEmpty();
}

bool RarArchive::ExtractCurrent(const QString& destination)
{
    // Only regular files carry data; links and folders are never written.
    if (!reader || !current || archive_entry_filetype(current) != AE_IFREG)
        return false;
    CArchiveDestination output(destination);
    if (!output.IsOpen())
        return false;
    std::vector<char> buffer(EXTRACT_BUFFER);
    for (;;)
    {
        const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
        if (got < 0)
            return false;
        // Zero marks the end of the entry's data, the only point where the output is committed.
        if (got == 0)
            return output.Commit();
        if (!output.Write(buffer.data(), size_t(got)))
            return false;
    }
}

bool RarArchive::SkipCurrent()
{
    return reader && current && archive_read_data_skip(reader.get()) == ARCHIVE_OK;
}

void RarArchive::Close()
{
    current = nullptr;
    reader.reset();
    path.clear();
}
