/*
 * Parses fuzzer bytes as a link, writes it back to text and reparses file links; a thrown QString
 * merely ends the input.
 */
#include "files/links/ED2KLink.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try
    {
        // The length's parity drives the flag: 10 bytes pass true, 11 false.
        const auto link = CED2KLink::ParseLink(text, size % 2 == 0);
        QString written;
        link->GetLink(written);
        if (link->GetKind() == kFile)
            CED2KLink::ParseLink(written);
    }
    catch (const QString&)
    {
    }
    return 0;
}
