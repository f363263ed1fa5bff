/*
 * Picks the one filter list out of a packed download and writes it unpacked to a path the caller
 * supplies. ZIP and RAR input go through helpers that match entry names against a shared list,
 * while gzip, which is handled as a single stream, is unpacked without a name check. Each reader
 * is a local object, so the packed file is closed again on return.
 */
#include "services/archive/PackedIPFilter.h"

#include "services/archive/GZipFile.h"
#include "services/archive/RarArchive.h"
#include "services/archive/ZipArchive.h"

#include <array>

namespace
{
const std::array<QString, 3> FILTER_NAMES{QStringLiteral("ipfilter.dat"), QStringLiteral("guarding.p2p"),
                                          QStringLiteral("guardian.p2p")};

EPackedIPFilterResult ExtractFromZip(const QString& packedPath, const QString& destination)
{
    ZipArchive zip;
    if (!zip.Open(packedPath))
        return EPackedIPFilterResult::CannotOpen;
    // Names are the outer loop, so their order decides and not the archive's: with both
    // "guardian.p2p" and "ipfilter.dat" inside, the latter is taken. The whole entry name must
    // match, so "lists/ipfilter.dat" does not. A failed extraction ends the search.
    for (const QString& name : FILTER_NAMES)
        if (const ZipArchiveEntry* entry = zip.FindEntry(name))
            return entry->Extract(destination) ? EPackedIPFilterResult::Extracted
                                               : EPackedIPFilterResult::ExtractFailed;
    return EPackedIPFilterResult::NoFilterEntry;
}

EPackedIPFilterResult ExtractFromRar(const QString& packedPath, const QString& destination)
{
    RarArchive rar;
    if (!rar.Open(packedPath))
        return EPackedIPFilterResult::CannotOpen;
    QString name;
    // A read error on the first header also ends up here, as NoFilterEntry.
    if (!rar.ReadNextHeader(name))
        return EPackedIPFilterResult::NoFilterEntry;
    for (const QString& wanted : FILTER_NAMES)
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return rar.ExtractCurrent(destination) ? EPackedIPFilterResult::Extracted
                                                   : EPackedIPFilterResult::ExtractFailed;
    return EPackedIPFilterResult::NoFilterEntry;
}
} // namespace

EPackedIPFilterResult ExtractPackedIPFilter(const QString& packedPath, EPackedIPFilterKind kind,
                                            const QString& destination, QString& extractedPath)
{
    extractedPath = destination;
    switch (kind)
    {
    case EPackedIPFilterKind::Zip:
        return ExtractFromZip(packedPath, destination);
    case EPackedIPFilterKind::Rar:
        return ExtractFromRar(packedPath, destination);
    case EPackedIPFilterKind::GZip:
        break;
    }
    GZipFile gzip;
    if (!gzip.Open(packedPath))
        return EPackedIPFilterResult::CannotOpen;
    const QString original = gzip.GetOriginalFileName();
    // For example, destination "/tmp/f" and packed file "list.p2p.gz" give "/tmp/f.list.p2p".
    if (!original.isEmpty())
        extractedPath += QLatin1Char('.') + original;
    return gzip.Extract(extractedPath) ? EPackedIPFilterResult::Extracted : EPackedIPFilterResult::ExtractFailed;
}
