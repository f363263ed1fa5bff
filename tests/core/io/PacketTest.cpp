#include "TestBytes.h"
#include "TestTools.h"
#include "core/io/OpcodeNames.h"
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/io/RawPacket.h"
#include "core/io/SafeMemFile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Runs a Python snippet that reads stdin and writes stdout: another zlib than ours checks our output.
QByteArray Python(const char* script, const QByteArray& input = {})
{
    return RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script)}, input);
}

std::unique_ptr<Packet> Received(uint8_t protocol, uint8_t opcode, const QByteArray& payload)
{
    unsigned char header[6] = {protocol, 0, 0, 0, 0, opcode};
    const uint32_t length = uint32_t(payload.size()) + 1;
    std::memcpy(header + 1, &length, 4); // little-endian host
    auto packet = Packet::PacketFromHeader(header);
    auto block = std::unique_ptr<unsigned char[]>(new unsigned char[std::max<qsizetype>(payload.size(), 1)]);
    std::memcpy(block.get(), payload.constData(), size_t(payload.size()));
    packet->AdoptPayload(std::move(block));
    return packet;
}

TEST(Packet, HeadersAndWireSize)
{
    Packet packet(0x4C, 3, PROT_EDONKEY);
    EXPECT_EQ(View(packet.GetTcpHeader(), 6), Bytes({0xE3, 0x04, 0x00, 0x00, 0x00, 0x4C}));
    EXPECT_EQ(View(packet.GetUdpHeader(), 2), Bytes({0xE3, 0x4C}));
    EXPECT_EQ(packet.GetWireSize(), 9u);
    packet.GetPayload()[2] = 0x7F;
    const unsigned char* wire = packet.GetPacket();
    EXPECT_EQ(View(wire, 9), Bytes({0xE3, 0x04, 0x00, 0x00, 0x00, 0x4C, 0x00, 0x00, 0x7F}));
    EXPECT_EQ(wire + 6, packet.GetPayload()); // sent from one block, no copy
}

// A packet whose payload its maker writes in full goes out as the same frame as one made zeroed.
TEST(Packet, ForOverwriteSendsWhatWasWritten)
{
    auto packet = Packet::PacketForOverwrite(0x46, 3, PROT_EXTENDED, true);
    EXPECT_TRUE(packet->IsFromPartFile());
    EXPECT_EQ(packet->GetWireSize(), 9u);
    std::memcpy(packet->GetPayload(), "\x01\x02\x03", 3);
    const auto wire = packet->DetachPacket();
    EXPECT_EQ(View(wire.get(), 9), Bytes({0xC5, 0x04, 0x00, 0x00, 0x00, 0x46, 0x01, 0x02, 0x03}));
    const auto empty = Packet::PacketForOverwrite(0x57, 0, PROT_EDONKEY, false);
    EXPECT_EQ(empty->GetPayload(), nullptr);
    EXPECT_EQ(View(empty->GetPacket(), 6), Bytes({0xE3, 0x01, 0x00, 0x00, 0x00, 0x57}));
}

TEST(Packet, EmptyPayloadHasNoBufferButAWireForm)
{
    Packet packet(0x4F, 0, PROT_EXTENDED);
    EXPECT_EQ(packet.GetPayload(), nullptr);
    EXPECT_EQ(View(packet.GetPacket(), 6), Bytes({0xC5, 0x01, 0x00, 0x00, 0x00, 0x4F}));
    const auto detached = packet.DetachPacket();
    EXPECT_EQ(View(detached.get(), 6), Bytes({0xC5, 0x01, 0x00, 0x00, 0x00, 0x4F}));
}

TEST(Packet, FromMemFileTakesTheContents)
{
    CSafeMemFile data;
    data.WriteUInt32(0xDDCCBBAAu);
    auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, OP_QUEUERANKING);
    EXPECT_EQ(data.GetLength(), 0u);
    EXPECT_EQ(packet->GetSize(), 4u);
    EXPECT_FALSE(packet->IsFromPartFile());
    const auto wire = packet->DetachPacket();
    EXPECT_EQ(View(wire.get(), 10), Bytes({0xC5, 0x05, 0x00, 0x00, 0x00, 0x60, 0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(packet->GetPayload(), nullptr);
}

TEST(Packet, FromHeaderReadsProtocolSizeAndOpcode)
{
    const auto packet = Received(PROT_PACKED, OP_COMPRESSEDPART, Bytes({1, 2, 3}));
    EXPECT_EQ(packet->GetProtocol(), PROT_PACKED);
    EXPECT_EQ(packet->GetOpcode(), OP_COMPRESSEDPART);
    EXPECT_EQ(packet->GetSize(), 3u);
    // A received payload is a block of its own: the wire form is built by copying.
    EXPECT_EQ(View(packet->GetPacket(), 9), Bytes({0xD4, 0x04, 0x00, 0x00, 0x00, 0x40, 1, 2, 3}));

    const unsigned char zeroLength[6] = {0xE3, 0, 0, 0, 0, 0x01};
    EXPECT_THROW(Packet::PacketFromHeader(zeroLength), QString);
}

TEST(Packet, BufferOfReadyPacketsIsSentAsItIs)
{
    const QByteArray two = Bytes({0xC5, 0x02, 0, 0, 0, 0x81, 0x11, 0xC5, 0x02, 0, 0, 0, 0x81, 0x22});
    auto block = std::unique_ptr<unsigned char[]>(new unsigned char[two.size()]);
    std::memcpy(block.get(), two.constData(), size_t(two.size()));
    auto packet = Packet::PacketFromBuffer(std::move(block), uint32_t(two.size()));
    EXPECT_TRUE(packet->IsSplit());
    EXPECT_TRUE(packet->IsLastSplit());
    EXPECT_EQ(packet->GetSize(), 8u);
    EXPECT_EQ(packet->GetWireSize(), 14u);
    EXPECT_EQ(View(packet->GetPacket(), 14), two);
}

TEST(Packet, PackCompressesOnlyWhenSmallerAndAnotherZlibInflatesIt)
{
    Packet zeros(OP_ANSWERSOURCES, 1000, PROT_EXTENDED);
    zeros.Pack();
    EXPECT_TRUE(zeros.IsPacked());
    EXPECT_EQ(zeros.GetProtocol(), PROT_PACKED);
    EXPECT_LT(zeros.GetSize(), 30u);
    const QByteArray inflated =
        Python("import sys, zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))",
               View(zeros.GetPayload(), zeros.GetSize()));
    EXPECT_EQ(inflated, QByteArray(1000, 0));

    Packet kad(0x20, 500, PROT_KAD);
    kad.Pack();
    EXPECT_EQ(kad.GetProtocol(), PROT_KAD_PACKED);

    const unsigned char random[16] = {0x3A, 0x91, 0x07, 0xEE, 0x5C, 0x62, 0xB8, 0x14,
                                      0xD3, 0x4F, 0xA9, 0x70, 0x2B, 0xC6, 0x88, 0x1D};
    Packet noise(OP_ANSWERSOURCES, 16, PROT_EXTENDED);
    std::memcpy(noise.GetPayload(), random, 16);
    noise.Pack();
    EXPECT_FALSE(noise.IsPacked());
    EXPECT_EQ(noise.GetProtocol(), PROT_EXTENDED);
    EXPECT_EQ(View(noise.GetPayload(), 16), View(random, 16));
}

TEST(Packet, UnpackInflatesWhatAnotherZlibCompressed)
{
    const QByteArray original = QByteArray("a file name with some repetition ").repeated(40);
    const QByteArray compressed =
        Python("import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 6))", original);
    const struct
    {
        uint8_t packed;
        uint8_t unpacked;
    } cases[] = {{PROT_PACKED, PROT_EXTENDED}, {PROT_KAD_PACKED, PROT_KAD}};
    for (const auto& c : cases)
    {
        auto packet = Received(c.packed, OP_COMPRESSEDPART, compressed);
        ASSERT_TRUE(packet->Unpack(50000));
        EXPECT_EQ(packet->GetProtocol(), c.unpacked);
        EXPECT_EQ(View(packet->GetPayload(), packet->GetSize()), original);
    }
}

TEST(Packet, UnpackAcceptsEverySizeUpToTheLimit)
{
    // Zeros pack to a few dozen bytes, so the first output buffers are far too small and it takes the doubling
    // and, for 45,000 bytes, the limit itself to fit.
    struct Case
    {
        int inflatedSize;
        uint32_t limit;
        bool accepted;
    };
    const Case cases[] = {{45000, 50000, true}, {50000, 50000, true}, {50001, 50000, false}, {240000, 250000, true}};
    for (const Case& c : cases)
    {
        const QByteArray compressed =
            Python("import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))",
                   QByteArray(c.inflatedSize, 0));
        auto packet = Received(PROT_PACKED, OP_COMPRESSEDPART, compressed);
        EXPECT_EQ(packet->Unpack(c.limit), c.accepted) << c.inflatedSize;
        if (c.accepted)
            EXPECT_EQ(packet->GetSize(), uint32_t(c.inflatedSize));
        else
        {
            EXPECT_EQ(packet->GetProtocol(), PROT_PACKED);
            EXPECT_EQ(View(packet->GetPayload(), packet->GetSize()), compressed);
        }
    }
}

TEST(Packet, UnpackRefusesGarbageAndLeavesThePacket)
{
    const QByteArray garbage = Bytes({0x78, 0x9C, 0xFF, 0xFF, 0x00, 0x12});
    auto packet = Received(PROT_PACKED, OP_COMPRESSEDPART, garbage);
    EXPECT_FALSE(packet->Unpack(50000));
    EXPECT_EQ(packet->GetProtocol(), PROT_PACKED);
    EXPECT_EQ(View(packet->GetPayload(), packet->GetSize()), garbage);
    Packet empty(OP_COMPRESSEDPART, 0, PROT_PACKED);
    EXPECT_FALSE(empty.Unpack(50000));
}

TEST(RawPacket, CarriesItsBytesWithoutHeader)
{
    CRawPacket text(QByteArray("HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(text.GetTcpHeader(), nullptr);
    EXPECT_EQ(text.GetUdpHeader(), nullptr);
    EXPECT_EQ(text.GetWireSize(), 17u);
    EXPECT_EQ(text.GetProtocol(), 0);
    EXPECT_EQ(View(text.GetPacket(), 17), QByteArray("HTTP/1.0 200 OK\r\n"));

    const unsigned char bytes[3] = {7, 8, 9};
    auto raw = CRawPacket::CRawPacketFromBytes(bytes, 3, true);
    EXPECT_TRUE(raw->IsFromPartFile());
    const auto detached = raw->DetachPacket();
    EXPECT_EQ(View(detached.get(), 3), View(bytes, 3));
    EXPECT_EQ(raw->GetPacket(), nullptr);
    raw->AttachPayload(std::unique_ptr<unsigned char[]>(new unsigned char[2]{1, 2}), 2, false);
    EXPECT_EQ(View(raw->GetPacket(), raw->GetWireSize()), Bytes({1, 2}));
}

TEST(OpcodeNames, DescribePackets)
{
    const struct
    {
        uint8_t opcode;
        uint8_t protocol;
        uint32_t size;
        const char* expected;
    } cases[] = {
        {OP_HELLO, PROT_EDONKEY, 80, "protocol=eDonkey  opcode=OP_HELLO  size=80"},
        {OP_OVRIXINFO, PROT_EXTENDED, 3, "protocol=Ovrix  opcode=OP_OVRIXINFO  size=3"},
        {OP_COMPRESSEDPART, PROT_PACKED, 0, "protocol=Packed  opcode=OP_COMPRESSEDPART  size=0"},
        {0x60, PROT_EDONKEY, 1, "protocol=eDonkey  opcode=OP_ASKSHAREDFILESDIRANS  size=1"},
        {0x60, PROT_EXTENDED, 1, "protocol=Ovrix  opcode=OP_QUEUERANKING  size=1"},
        {0x02, PROT_EDONKEY, 1, "protocol=eDonkey  opcode=0x02  size=1"},
        {0xFE, PROT_EXTENDED, 2, "protocol=Ovrix  opcode=OP_PORTTEST  size=2"},
        {0x0A, PROT_KAD, 9, "protocol=0xe4  opcode=0x0a  size=9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPacketDescription(c.opcode, c.protocol, c.size), QLatin1String(c.expected));
}
} // namespace
