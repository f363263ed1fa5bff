/*
 * Opens an archive through libarchive with support for just the requested format switched on, and
 * reads entry names from it.
 */
#include "platform/ArchiveReader.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

namespace
{
constexpr size_t READ_BLOCK = 64 * 1024;
}

void ArchiveReaderFree::operator()(archive* reader) const
{
    archive_read_free(reader);
}

ArchiveReaderPtr OpenArchiveReader(const QString& path, EArchiveReaderFormat format)
{
    // The handle is owned from here on, so an early return below frees it through
    // ArchiveReaderFree.
    ArchiveReaderPtr reader(archive_read_new());
    if (!reader)
        return {};
    if (format == EArchiveReaderFormat::Rar)
    {
        // libarchive has separate readers for the two RAR generations, so both are registered.
        archive_read_support_format_rar(reader.get());
        archive_read_support_format_rar5(reader.get());
    }
    else
        archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), READ_BLOCK) != ARCHIVE_OK)
        return {};
    return reader;
}

QString GetArchiveEntryName(archive_entry* entry)
{
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    // The UTF-8 form is null when the stored name cannot be converted; the raw bytes are tried
    // next, and a null there gives a null QString.
    const char* name = archive_entry_pathname(entry);
    return name ? QString::fromLocal8Bit(name) : QString();
}
