#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <ctime>

struct CPeerCacheServiceKey;
class CPeerCacheVersionRules;

// The checks of a cache's signed descriptor: its text names the cache's address, the client addresses it serves
// and until when, the response headers the client versions it takes, and the last 256 bytes sign the text.
class CPeerCacheDescriptor final
{
public:
    static constexpr qsizetype SIGNATURE_BYTES = 256;

    struct SInput
    {
        QByteArray body;
        QList<QByteArray> headerLines; // the response's header lines after the status line
        uint32_t cacheIP = 0;          // network order, as the name lookup gave it
        uint32_t publicIP = 0;         // network order
        time_t now = 0;
    };

    // Empty when the descriptor holds for this client; otherwise the check it failed. The version headers go into
    // rules as they are read.
    static QString Check(const SInput& input, const CPeerCacheServiceKey& key, CPeerCacheVersionRules& rules);

    // The same checks on the text alone (no headers, no signature).
    static QString CheckText(const QByteArray& text, const SInput& input);
    static bool SignatureMatches(const QByteArray& text, const QByteArray& signature, const CPeerCacheServiceKey& key);
};
