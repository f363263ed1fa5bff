// Feeds arbitrary bytes to the tag reader and to the packet header, unpacking and payload parsing.
// The first byte chooses the path: bit 0 packet or bare tag list, bit 1 the optional UTF-8 flag.
#include "core/io/FileException.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"

#include <algorithm>
#include <cstring>

namespace
{
void ParseTags(const unsigned char* data, size_t size, bool optUtf8)
{
    CSafeMemFile file(data, size);
    try
    {
        while (file.GetPosition() < file.GetLength())
        {
            const CTag tag = CTag::CTagFromFile(file, optUtf8);
            CSafeMemFile out;
            tag.WriteTagToFile(out, StrEncodingOptionalUtf8);
            tag.WriteCompactTag(out, StrEncodingRawUtf8);
            (void)tag.GetDebugText();
        }
    }
    catch (const CFileException&)
    {
    }
}

void ParsePacket(const unsigned char* data, size_t size, bool optUtf8)
{
    if (size < Packet::TCP_HEADER_SIZE)
        return;
    std::unique_ptr<Packet> packet;
    try
    {
        packet = Packet::PacketFromHeader(data);
    }
    catch (const QString&)
    {
        return;
    }
    // The socket reads exactly the announced payload; a shorter input is a packet still in flight.
    const size_t available = size - Packet::TCP_HEADER_SIZE;
    if (packet->GetSize() > available)
        return;
    auto block = std::unique_ptr<unsigned char[]>(new unsigned char[std::max<size_t>(packet->GetSize(), 1)]);
    std::memcpy(block.get(), data + Packet::TCP_HEADER_SIZE, packet->GetSize());
    packet->AdoptPayload(std::move(block));
    if (packet->GetProtocol() == PROT_PACKED || packet->GetProtocol() == PROT_KAD_PACKED)
        packet->Unpack(50000);
    ParseTags(packet->GetPayload(), packet->GetSize(), optUtf8);
    packet->GetPacket();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool optUtf8 = (data[0] & 2) != 0;
    if (data[0] & 1)
        ParsePacket(data + 1, size - 1, optUtf8);
    else
        ParseTags(data + 1, size - 1, optUtf8);
    return 0;
}
