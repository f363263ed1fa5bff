#include "web/mobile/MVData.h"

#include "platform/CodePage.h"

#include <QByteArray>

QString CMVData::ReadString()
{
    const uint8_t length = file.ReadUInt8();
    QByteArray bytes(length, '\0');
    // A short payload throws here.
    file.Read(bytes.data(), length);
    return CCodePage::ToWide(bytes);
}
