#include "CaptureFile.h"
#include "TestBytes.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
constexpr uint16_t PEER_PORT = 4662;
constexpr uint32_t CLIENT_START = 1001; // the first byte after the client's SYN
constexpr uint32_t PEER_START = 5001;

// Network byte order, as the IPv4 and TCP headers carry it.
void AppendBigEndian(QByteArray& bytes, uint32_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

struct SCapturedFrame
{
    uint32_t microseconds;
    QByteArray ethernet;
};

// An Ethernet frame of one TCP segment between 10.0.0.1:40000 (the client) and 10.0.0.2 on the peer port; the
// checksums stay 0, which tshark does not check.
QByteArray Segment(bool fromClient, uint32_t sequence, uint32_t acknowledged, uint8_t flags, const QByteArray& payload)
{
    QByteArray frame(6, '\x02');
    frame.append(6, '\x04');
    AppendBigEndian(frame, 0x0800, 2);
    AppendBigEndian(frame, 0x4500, 2);
    AppendBigEndian(frame, uint32_t(40 + payload.size()), 2);
    AppendBigEndian(frame, 0, 2);
    AppendBigEndian(frame, 0x4000, 2); // don't fragment
    AppendBigEndian(frame, 0x4006, 2); // time to live 64, TCP
    AppendBigEndian(frame, 0, 2);
    const uint32_t client = 0x0A000001;
    const uint32_t peer = 0x0A000002;
    AppendBigEndian(frame, fromClient ? client : peer, 4);
    AppendBigEndian(frame, fromClient ? peer : client, 4);
    AppendBigEndian(frame, fromClient ? 40000 : PEER_PORT, 2);
    AppendBigEndian(frame, fromClient ? PEER_PORT : 40000, 2);
    AppendBigEndian(frame, sequence, 4);
    AppendBigEndian(frame, acknowledged, 4);
    AppendBigEndian(frame, 0x5000 | flags, 2);
    AppendBigEndian(frame, 65535, 2);
    AppendBigEndian(frame, 0, 4);
    frame.append(payload);
    return frame;
}

// A classic pcap file of Ethernet frames, stamped within one second.
void WritePcap(const QString& path, const std::vector<SCapturedFrame>& frames)
{
    CFixtureBytes file;
    file.U32(0xA1B2C3D4).U16(2).U16(4).U32(0).U32(0).U32(65535).U32(1);
    for (const SCapturedFrame& frame : frames)
        file.U32(1)
            .U32(frame.microseconds)
            .U32(uint32_t(frame.ethernet.size()))
            .U32(uint32_t(frame.ethernet.size()))
            .Raw(frame.ethernet);
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(file.data), file.data.size());
}

// The handshake, 56 microseconds of round trip, as a link between namespaces has it.
std::vector<SCapturedFrame> Handshake()
{
    return {{0, Segment(true, CLIENT_START - 1, 0, 0x02, {})},
            {18, Segment(false, PEER_START - 1, CLIENT_START, 0x12, {})},
            {56, Segment(true, CLIENT_START, PEER_START, 0x10, {})}};
}

// A block of the file, as a sending-part packet carries it.
QByteArray SendingPart(uint32_t start, int length)
{
    QByteArray block(length, '\0');
    for (int i = 0; i < length; ++i)
        block[i] = char(i * 7);
    return Frame(0xE3, 0x46,
                 CFixtureBytes().Zeros(16).U32(start).U32(start + uint32_t(length)).Raw(block).data);
}

// Two packets of a transfer, where the last segment of the first was overtaken on the way by the first of the
// second and then sent again once the receiver's duplicate acknowledgement came, well within a round trip: tshark
// reads both packets and finds no fault in the copy. A truncated packet on the same reading is still malformed.
TEST(CaptureFile, SegmentsThatCrossedAreReadInOrderAndARealFaultStillShows)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray stream = SendingPart(0, 3000) + SendingPart(3000, 3000);
    const uint32_t second = uint32_t(SendingPart(0, 3000).size());
    const auto data = [&](uint32_t microseconds, uint32_t from, uint32_t to) -> SCapturedFrame
    {
        return {microseconds,
                Segment(true, CLIENT_START + from, PEER_START, 0x18, stream.mid(qsizetype(from), qsizetype(to - from)))};
    };
    const auto acknowledge = [](uint32_t microseconds, uint32_t upTo) -> SCapturedFrame
    { return {microseconds, Segment(false, PEER_START, CLIENT_START + upTo, 0x10, {})}; };
    std::vector<SCapturedFrame> crossed = Handshake();
    for (const SCapturedFrame& frame :
         {data(100, 0, 1000), data(9360, 1000, 2000), acknowledge(9412, 2000), data(9461, second, second + 1448),
          data(9462, 2000, second), acknowledge(9470, 2000), data(9504, 2000, second),
          acknowledge(9513, second + 1448), data(9532, second + 1448, uint32_t(stream.size()))})
        crossed.push_back(frame);
    const QString crossedPath = folder.filePath(QStringLiteral("crossed.pcap"));
    WritePcap(crossedPath, crossed);
    const CCaptureFile crossedCapture(crossedPath, QStringLiteral("tcp"), PEER_PORT);
    EXPECT_EQ(crossedCapture.MalformedFrames(), QStringList{});
    EXPECT_EQ(crossedCapture.ReadField(QStringLiteral("edonkey.message.type")),
              (QStringList{QStringLiteral("0x46"), QStringLiteral("0x46")}));
    EXPECT_EQ(crossedCapture.ReadField(QStringLiteral("edonkey.end_offset")),
              (QStringList{QStringLiteral("3000"), QStringLiteral("6000")}));

    // A hello that ends before its user hash.
    std::vector<SCapturedFrame> truncated = Handshake();
    truncated.push_back({100, Segment(true, CLIENT_START, PEER_START, 0x18, Frame(0xE3, 0x01, Bytes({16, 1, 2})))});
    const QString truncatedPath = folder.filePath(QStringLiteral("truncated.pcap"));
    WritePcap(truncatedPath, truncated);
    EXPECT_EQ(CCaptureFile(truncatedPath, QStringLiteral("tcp"), PEER_PORT).MalformedFrames(),
              QStringList{QStringLiteral("4")});
}
} // namespace
