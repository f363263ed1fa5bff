/*
 * Keeps the bytes in ownPayload and never fills completeBuffer, so the payload pointer is also the
 * start of what goes on the wire.
 */
#include "core/io/RawPacket.h"

#include <cstring>

CRawPacket::CRawPacket(const unsigned char* bytes, uint32_t count, bool isFromPartFile) : Packet(uint8_t(0))
{
    fromPartFile = isFromPartFile;
    size = count;
    // Copies the input, so the caller's buffer need not outlive the packet; an empty input still
    // gets a one-byte block.
    ownPayload = std::unique_ptr<unsigned char[]>(new unsigned char[count > 0 ? count : 1]);
    if (count > 0)
        std::memcpy(ownPayload.get(), bytes, count);
    payload = ownPayload.get();
}

CRawPacket::CRawPacket(const QByteArray& text)
    : CRawPacket(reinterpret_cast<const unsigned char*>(text.constData()), uint32_t(text.size()), false)
{
}

std::unique_ptr<CRawPacket> CRawPacket::CRawPacketFromBytes(const unsigned char* bytes, uint32_t count,
                                                            bool fromPartFile)
{
    return std::unique_ptr<CRawPacket>(new CRawPacket(bytes, count, fromPartFile));
}

std::unique_ptr<unsigned char[]> CRawPacket::DetachPacket()
{
    // Cleared because ownership of the block it points to leaves with the return value.
    payload = nullptr;
    return std::move(ownPayload);
}

void CRawPacket::AttachPayload(std::unique_ptr<unsigned char[]> buffer, uint32_t bufferSize, bool partFile)
{
    ownPayload = std::move(buffer);
    payload = ownPayload.get();
    size = bufferSize;
    fromPartFile = partFile;
}
