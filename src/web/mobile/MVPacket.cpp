#include "web/mobile/MVPacket.h"

#include "platform/CodePage.h"

namespace
{
constexpr qsizetype GROWTH_STEP = 1024;
constexpr qsizetype MAX_STRING_BYTES = 255;

template <typename T> void AppendLittleEndian(QByteArray& data, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        data.append(char(uint8_t(value >> (8 * i))));
}
} // namespace

CMVPacket::CMVPacket(uint8_t opcode)
{
    data.reserve(GROWTH_STEP);
    data.append(char(opcode));
}

void CMVPacket::WriteUInt16(uint16_t value)
{
    AppendLittleEndian(data, value);
}

void CMVPacket::WriteUInt32(uint32_t value)
{
    AppendLittleEndian(data, value);
}

void CMVPacket::WriteUInt64(uint64_t value)
{
    AppendLittleEndian(data, value);
}

void CMVPacket::WriteString(const QString& text)
{
    const QByteArray bytes = CCodePage::FromWide(text).left(MAX_STRING_BYTES);
    data.append(char(uint8_t(bytes.size())));
    data.append(bytes);
}
