/*
 * Builds outgoing packets, parses received headers, and compresses or inflates payloads with zlib.
 * The payload pointer leads either into completeBuffer, which has header room in front, or into
 * ownPayload, which has none; GetPacket and DetachPacket choose their path by whether
 * completeBuffer is set. A received packet starts as a bare header, gains its bytes through
 * AdoptPayload and can then go through Unpack. The size field counts the payload alone, so the TCP
 * length field is size + 1 to include the opcode.
 */
#include "core/io/Packet.h"

#include "core/io/LittleEndian.h"
#include "core/io/SafeMemFile.h"

#include <QString>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace
{
// A complete buffer has room for the header in front and a little slack behind the payload.
constexpr uint32_t COMPLETE_BUFFER_EXTRA = 10;

std::unique_ptr<unsigned char[]> NewBlock(size_t count)
{
    // Asks for at least one byte, so a count of 0 still gives a block; the contents are left
    // unfilled.
    return std::unique_ptr<unsigned char[]>(new unsigned char[std::max<size_t>(count, 1)]);
}
} // namespace

Packet::Packet(uint8_t protocolId) : protocol(protocolId) {}

Packet::Packet(uint8_t opcodeId, uint32_t payloadSize, uint8_t protocolId, bool isFromPartFile)
    : size(payloadSize), opcode(opcodeId), protocol(protocolId), fromPartFile(isFromPartFile)
{
    if (size == 0)
        return;
    // Widening to size_t before the addition keeps a size near the 32-bit maximum from wrapping to
    // a tiny block.
    completeBuffer = std::make_unique<unsigned char[]>(size_t(size) + COMPLETE_BUFFER_EXTRA);
    payload = completeBuffer.get() + TCP_HEADER_SIZE;
}

std::unique_ptr<Packet> Packet::PacketForOverwrite(uint8_t opcode, uint32_t size, uint8_t protocol,
                                                   bool fromPartFile)
{
    auto packet = std::unique_ptr<Packet>(new Packet(protocol));
    packet->opcode = opcode;
    packet->size = size;
    packet->fromPartFile = fromPartFile;
    if (size == 0)
        return packet;
    packet->completeBuffer = std::make_unique_for_overwrite<unsigned char[]>(size_t(size) + COMPLETE_BUFFER_EXTRA);
    packet->payload = packet->completeBuffer.get() + TCP_HEADER_SIZE;
    return packet;
}

std::unique_ptr<Packet> Packet::PacketFromMemFile(CSafeMemFile& data, uint8_t protocol, uint8_t opcode)
{
    const auto length = uint32_t(data.GetLength());
    auto packet = std::make_unique<Packet>(opcode, length, protocol);
    if (length > 0)
        std::memcpy(packet->payload, data.GetBuffer(), length);
    // The bytes were copied above, so the block that Detach returns is freed here at once.
    data.Detach();
    return packet;
}

std::unique_ptr<Packet> Packet::PacketFromBuffer(std::unique_ptr<unsigned char[]> buffer, uint32_t totalSize)
{
    auto packet = std::unique_ptr<Packet>(new Packet(uint8_t(0)));
    packet->split = true;
    packet->lastSplit = true;
    // Leaves out the first header because GetWireSize adds it back: a block of 106 bytes gives
    // size 100 and wire size 106.
    packet->size = totalSize >= TCP_HEADER_SIZE ? totalSize - TCP_HEADER_SIZE : 0;
    packet->completeBuffer = std::move(buffer);
    packet->payload = packet->completeBuffer.get() + TCP_HEADER_SIZE;
    return packet;
}

std::unique_ptr<Packet> Packet::PacketFromHeader(const unsigned char* header)
{
    // Reads six bytes: protocol, a little-endian length in bytes 1 to 4, then the opcode. A length
    // of 11 means the opcode plus a payload of 10.
    const auto length = LoadLittleEndian<uint32_t>(header + 1);
    if (length == 0)
        throw QStringLiteral("Packet header with a length of 0");
    auto packet = std::unique_ptr<Packet>(new Packet(header[0]));
    packet->size = length - 1;
    packet->opcode = header[5];
    return packet;
}

std::unique_ptr<Packet> Packet::PacketWithProtocol(uint8_t protocol)
{
    return std::unique_ptr<Packet>(new Packet(protocol));
}

void Packet::FillTcpHeader(unsigned char* out) const
{
    out[0] = protocol;
    StoreLittleEndian(size + 1, out + 1);
    out[5] = opcode;
}

const unsigned char* Packet::GetTcpHeader()
{
    FillTcpHeader(header);
    return header;
}

const unsigned char* Packet::GetUdpHeader()
{
    header[0] = protocol;
    header[1] = opcode;
    return header;
}

unsigned char* Packet::GetPacket()
{
    if (completeBuffer)
    {
        // A split block already carries its own headers, and writing one here would overwrite its
        // first six bytes.
        if (!split)
            FillTcpHeader(completeBuffer.get());
        return completeBuffer.get();
    }
    // Each call replaces tempBuffer, so a pointer from an earlier call on this path is no longer
    // valid.
    tempBuffer = NewBlock(size_t(size) + COMPLETE_BUFFER_EXTRA);
    FillTcpHeader(tempBuffer.get());
    if (size > 0)
        std::memcpy(tempBuffer.get() + TCP_HEADER_SIZE, payload, size);
    return tempBuffer.get();
}

std::unique_ptr<unsigned char[]> Packet::DetachPacket()
{
    // Called for its effect: it writes the header into completeBuffer or fills tempBuffer,
    // whichever is then handed over.
    GetPacket();
    if (completeBuffer)
    {
        // The payload lies inside the block being given away, so the pointer must not outlive it
        // here.
        payload = nullptr;
        return std::move(completeBuffer);
    }
    return std::move(tempBuffer);
}

void Packet::AdoptPayload(std::unique_ptr<unsigned char[]> block)
{
    // GetPacket prefers completeBuffer, so keeping the old one would send the old payload.
    completeBuffer.reset();
    ownPayload = std::move(block);
    payload = ownPayload.get();
}

void Packet::Pack()
{
    if (size == 0)
        return;
    uLongf packedSize = size + 300;
    const auto output = NewBlock(packedSize);
    // The packet stays untouched when zlib fails or gains nothing: 100 bytes that deflate to 100
    // are sent unpacked.
    if (compress2(output.get(), &packedSize, payload, size, Z_BEST_COMPRESSION) != Z_OK || packedSize >= size)
        return;
    protocol = protocol == PROT_KAD ? PROT_KAD_PACKED : PROT_PACKED;
    // The result is shorter than the original, so it fits in place and the header room in front
    // stays usable.
    std::memcpy(payload, output.get(), packedSize);
    size = uint32_t(packedSize);
    packed = true;
}

bool Packet::Unpack(uint32_t limit)
{
    if (size == 0 || payload == nullptr || limit == 0)
        return false;
    // Doubling from ten times the packed size, and last of all the limit itself, so that every inflated size up
    // to the limit is accepted.
    uint64_t outputSize = std::min<uint64_t>(uint64_t(size) * 10 + 300, limit);
    for (;;)
    {
        auto output = NewBlock(size_t(outputSize));
        uLongf inflated = uLongf(outputSize);
        const int result = uncompress(output.get(), &inflated, payload, size);
        if (result == Z_OK)
        {
            // The old payload was zlib's input, so it is replaced only after inflation has
            // succeeded.
            AdoptPayload(std::move(output));
            size = uint32_t(inflated);
            protocol = protocol == PROT_KAD_PACKED ? PROT_KAD : PROT_EXTENDED;
            return true;
        }
        // Only a full output block is worth another try. With size 100 and a limit of 5000 the
        // attempts use 1300, 2600 and 5000 bytes, and then it gives up.
        if (result != Z_BUF_ERROR || outputSize >= limit)
            return false;
        outputSize = std::min<uint64_t>(outputSize * 2, limit);
    }
}
