#pragma once

#include "core/io/Opcodes.h"

#include <cstdint>
#include <memory>

class CSafeMemFile;

// A protocol byte, an opcode and a payload: 6-byte header on TCP (protocol, length = size + 1, opcode), 2-byte
// header on UDP (protocol, opcode). A packet built for sending keeps its payload 6 bytes into one block, so the
// header goes in front of it without a copy.
class Packet
{
public:
    static constexpr uint32_t TCP_HEADER_SIZE = 6;
    static constexpr uint32_t UDP_HEADER_SIZE = 2;

    // A payload of size zero bytes (no block at all for size 0).
    Packet(uint8_t opcode, uint32_t size, uint8_t protocol = PROT_EDONKEY, bool fromPartFile = false);
    virtual ~Packet() = default;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    // A payload of size bytes left unfilled, for a caller that writes every byte of it at once (file data, where
    // zeroing first would touch each byte twice).
    static std::unique_ptr<Packet> PacketForOverwrite(uint8_t opcode, uint32_t size, uint8_t protocol,
                                                      bool fromPartFile);
    // The memory file's contents become the payload; the memory file is left empty.
    static std::unique_ptr<Packet> PacketFromMemFile(CSafeMemFile& data, uint8_t protocol, uint8_t opcode);
    // Adopts a block that already holds one or more complete packets with their headers; it is sent as it is.
    static std::unique_ptr<Packet> PacketFromBuffer(std::unique_ptr<unsigned char[]> buffer, uint32_t totalSize);
    // A received TCP header; the payload follows with AdoptPayload. A length field of 0 (no room for the
    // opcode) is malformed and throws a QString.
    static std::unique_ptr<Packet> PacketFromHeader(const unsigned char* header);
    static std::unique_ptr<Packet> PacketWithProtocol(uint8_t protocol);

    virtual const unsigned char* GetTcpHeader();
    virtual const unsigned char* GetUdpHeader();
    // Header and payload in one block, still owned by the packet.
    virtual unsigned char* GetPacket();
    // As GetPacket, but the caller receives the block.
    virtual std::unique_ptr<unsigned char[]> DetachPacket();
    virtual uint32_t GetWireSize() const { return size + TCP_HEADER_SIZE; }

    // Compresses the payload with zlib (level 9) when that makes it smaller; the protocol byte then becomes
    // PROT_KAD_PACKED (from PROT_KAD) or PROT_PACKED.
    void Pack();
    // Inflates a packed payload into at most limit bytes; false leaves the packet as it was.
    bool Unpack(uint32_t limit);

    // The received payload of size bytes (after PacketFromHeader).
    void AdoptPayload(std::unique_ptr<unsigned char[]> block);

    unsigned char* GetPayload() const { return payload; }
    uint32_t GetSize() const { return size; }
    uint8_t GetOpcode() const { return opcode; }
    void SetOpcode(uint8_t value) { opcode = value; }
    uint8_t GetProtocol() const { return protocol; }
    void SetProtocol(uint8_t value) { protocol = value; }
    bool IsSplit() const { return split; }
    bool IsLastSplit() const { return lastSplit; }
    void SetLastSplit(bool value) { lastSplit = value; }
    bool IsPacked() const { return packed; }
    bool IsFromPartFile() const { return fromPartFile; }

protected:
    explicit Packet(uint8_t protocol);
    void FillTcpHeader(unsigned char* out) const;

    unsigned char* payload = nullptr;
    uint32_t size = 0;
    uint8_t opcode = 0;
    uint8_t protocol = 0;
    bool split = false;
    bool lastSplit = false;
    bool packed = false;
    bool fromPartFile = false;
    std::unique_ptr<unsigned char[]> completeBuffer; // header room, then the payload
    std::unique_ptr<unsigned char[]> ownPayload;     // a payload allocated on its own
    std::unique_ptr<unsigned char[]> tempBuffer;     // built by GetPacket without a complete buffer
    unsigned char header[TCP_HEADER_SIZE] = {};
};
