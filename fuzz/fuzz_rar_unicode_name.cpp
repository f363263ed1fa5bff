// The Unicode names of RAR headers on arbitrary bytes: decoding ends inside the field, at 260 characters at most
// after the zero byte that ends the 8-bit name.
#include "services/archive/ArchivePreviewContent.h"
#include "FuzzCheck.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray field(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = CArchivePreviewContent::DecodeRarUnicodeName(field);
    Check(!field.contains(char(0)) || name.size() <= 260);
    return 0;
}
