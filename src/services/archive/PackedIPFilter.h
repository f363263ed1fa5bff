#pragma once

#include <QString>

// Unpacks an IP filter list that came packed, as the security page and the IP filter dialog take it: from a ZIP
// the first of "ipfilter.dat", "guarding.p2p" and "guardian.p2p"; from a RAR its first entry when it has one of
// those names; from a gzip file its whole stream.
enum class EPackedIPFilterKind
{
    Zip,
    Rar,
    GZip
};

enum class EPackedIPFilterResult
{
    Extracted,
    CannotOpen,
    NoFilterEntry,
    ExtractFailed
};

// The filter is written to a new file at destination; for gzip, "." and the packed file's own name are appended
// when it has one, so that the loader sees the packed file's extension. extractedPath receives the file written.
EPackedIPFilterResult ExtractPackedIPFilter(const QString& packedPath, EPackedIPFilterKind kind,
                                            const QString& destination, QString& extractedPath);
