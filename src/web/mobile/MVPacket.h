#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// One answer of the mobile remote control: the answer opcode byte, then its payload. Integers go out
// little-endian, strings as a length byte and at most 255 bytes of text in the local code page.
class CMVPacket final
{
public:
    explicit CMVPacket(uint8_t opcode);

    void WriteUInt8(uint8_t value) { data.append(char(value)); }
    void WriteUInt16(uint16_t value);
    void WriteUInt32(uint32_t value);
    void WriteUInt64(uint64_t value);
    void WriteBytes(const QByteArray& bytes) { data.append(bytes); }
    // Converts to the local code page; a longer text is cut to its first 255 bytes.
    void WriteString(const QString& text);

    const QByteArray& GetData() const { return data; }
    uint8_t GetOpcode() const { return uint8_t(data.at(0)); }

    // The status line and content type went out earlier on this connection (a delayed answer): only the length
    // line precedes the body.
    bool headerSent = false;

private:
    QByteArray data;
};
