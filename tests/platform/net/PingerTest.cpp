/*
 * Builds ICMP datagrams byte by byte and checks which of them `Pinger::ReadEchoAnswer` takes as
 * the answer to one fixed request, then probes the loopback through real sockets. `Echo` makes the
 * 8-byte message that both `Reply` and `Error` wrap in IP headers, and `Read` hands the result
 * over together with the probed host, id and sequence that the answer has to match. The parsing
 * tests need no network and share nothing but constants. The last test depends on the machine:
 * without an ICMP socket it skips its echo half.
 */
#include "platform/net/Pinger.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <unistd.h>

namespace
{
// The first octet goes into the lowest byte, so `Ip(127, 0, 0, 1)` is 0x0100007F. On a
// little-endian machine that value lies in memory in network order, as socket addresses do.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a | b << 8 | c << 16 | d << 24;
}

const uint32_t US = Ip(198, 18, 10, 2);
const uint32_t PROBED = Ip(198, 19, 1, 4);
const uint32_t ROUTER = Ip(198, 18, 11, 2);
// The two bytes of the id differ, and so do those of the sequence: a reader that swapped them
// would see 0x2A4D or 0x0701 and match nothing.
constexpr uint16_t ID = 0x4D2A;
constexpr uint16_t SEQUENCE = 0x0107;

void PutAddress(std::vector<uint8_t>& out, uint32_t address)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(address >> (8 * i)));
}

// An IPv4 header of 20 bytes, as on the wire (the checksum is not looked at).
std::vector<uint8_t> IpHeader(uint32_t from, uint32_t to, uint8_t protocol, uint8_t ttl, size_t payload)
{
    const size_t total = 20 + payload;
    // 0x45 is version 4 with a header of five 32-bit words, which is 20 bytes. The total length is
    // big-endian: a payload of 8 gives 28, stored as 0x00, 0x1C.
    std::vector<uint8_t> header = {0x45, 0, uint8_t(total >> 8), uint8_t(total), 0x12, 0x34, 0x40, 0, ttl, protocol,
                                   0,    0};
    PutAddress(header, from);
    PutAddress(header, to);
    return header;
}

// Type 8 is an echo request and type 0 its reply. Id and sequence are stored high byte first.
std::vector<uint8_t> Echo(uint8_t type, uint16_t id, uint16_t sequence)
{
    std::vector<uint8_t> echo = {
        type, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(sequence >> 8), uint8_t(sequence)};
    // The sum is taken while bytes 2 and 3 are still zero, as the checksum's definition demands.
    // For a request with ID and SEQUENCE, 0x0800 + 0x4D2A + 0x0107 is 0x5631, so the complement
    // 0xA9CE is stored.
    const uint16_t sum = Pinger::Checksum(echo.data(), echo.size());
    echo[2] = uint8_t(sum >> 8);
    echo[3] = uint8_t(sum);
    return echo;
}

// An ICMP error from `router` that quotes a request of ours (IP header and the echo's 8 bytes) sent to `to`.
std::vector<uint8_t> Error(uint8_t type, uint8_t code, uint32_t router, uint32_t to, uint8_t quotedProtocol = 1,
                           uint16_t id = ID, uint16_t sequence = SEQUENCE)
{
    // The quoted header runs from us to the target, the opposite way to the outer one. Its TTL of
    // 1 differs from the outer 62, so a reader that took the TTL from the quote would be noticed.
    std::vector<uint8_t> quoted = IpHeader(US, to, quotedProtocol, 1, 8);
    const std::vector<uint8_t> request = Echo(8, id, sequence);
    quoted.insert(quoted.end(), request.begin(), request.end());
    std::vector<uint8_t> message = {type, code, 0, 0, 0, 0, 0, 0};
    message.insert(message.end(), quoted.begin(), quoted.end());
    // The finished datagram has 56 bytes: the outer header at 0, the ICMP header at 20, the quoted
    // IP header at 28 and the quoted echo at 48. Tests that patch single bytes rely on these
    // offsets.
    std::vector<uint8_t> datagram = IpHeader(router, US, 1, 62, message.size());
    datagram.insert(datagram.end(), message.begin(), message.end());
    return datagram;
}

// 28 bytes in all. The TTL of 61 differs from the 62 of `Error`, so the two kinds of answer can be
// told apart by it.
std::vector<uint8_t> Reply(uint32_t from, uint16_t id = ID, uint16_t sequence = SEQUENCE)
{
    std::vector<uint8_t> datagram = IpHeader(from, US, 1, 61, 8);
    const std::vector<uint8_t> echo = Echo(0, id, sequence);
    datagram.insert(datagram.end(), echo.begin(), echo.end());
    return datagram;
}

std::optional<SIcmpAnswer> Read(const std::vector<uint8_t>& datagram, bool withIpHeader = true)
{
    // The last argument is the sender as a socket would report it. It is 0 here because, with an
    // IP header present, the sender has to be read from the datagram.
    return Pinger::ReadEchoAnswer(datagram.data(), datagram.size(), withIpHeader, PROBED, ID, SEQUENCE, 0);
}
} // namespace

TEST(Pinger, ChecksumOfTheExamples)
{
    // RFC 1071's example words sum to 0xDDF2, whose complement is the checksum.
    const std::vector<uint8_t> words = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    // The words add up to 0x2DDF0. Folding the carry of 2 back into the low 16 bits gives 0xDDF2.
    EXPECT_EQ(Pinger::Checksum(words.data(), words.size()), uint16_t(~0xDDF2));
    const std::vector<uint8_t> echo = Echo(8, ID, SEQUENCE);
    EXPECT_EQ(Pinger::Checksum(echo.data(), echo.size()), 0) << "a message with its checksum sums to zero";
    const std::vector<uint8_t> odd = {0x01, 0x02, 0x03};
    // An odd last byte counts as the high half of a word padded with zero: 0x0102 + 0x0300 is
    // 0x0402, and the checksum is 0xFBFD.
    EXPECT_EQ(Pinger::Checksum(odd.data(), odd.size()), uint16_t(~(0x0102 + 0x0300)));
}

TEST(Pinger, ReadsOnlyTheAnswersToItsOwnRequest)
{
    // Each refused reply or quoted error differs from an accepted one in a single property, so a
    // failing row points at the check that is gone. `ID ^ 0x100` changes only the high byte of the
    // id, 0x4D to 0x4C, which a comparison of low bytes alone would miss.
    const struct
    {
        const char* what;
        std::vector<uint8_t> datagram;
        bool answer;
        uint32_t status;
        uint32_t from;
    } cases[] = {
        {"echo reply of the probed host", Reply(PROBED), true, IP_SUCCESS, PROBED},
        {"time exceeded on the way", Error(11, 0, ROUTER, PROBED), true, IP_TTL_EXPIRED_TRANSIT, ROUTER},
        {"host unreachable", Error(3, 1, ROUTER, PROBED), true, IP_DEST_HOST_UNREACHABLE, ROUTER},
        {"net unreachable", Error(3, 0, ROUTER, PROBED), true, IP_DEST_NET_UNREACHABLE, ROUTER},
        {"port unreachable", Error(3, 3, PROBED, PROBED), true, IP_DEST_PORT_UNREACHABLE, PROBED},
        {"echo reply from a host not probed", Reply(ROUTER), false, 0, 0},
        {"echo reply of another pinger", Reply(PROBED, ID + 1), false, 0, 0},
        {"echo reply to an earlier probe", Reply(PROBED, ID, SEQUENCE - 1), false, 0, 0},
        {"time exceeded for another destination", Error(11, 0, ROUTER, ROUTER), false, 0, 0},
        {"time exceeded quoting a UDP datagram", Error(11, 0, ROUTER, PROBED, 17), false, 0, 0},
        {"time exceeded quoting another id", Error(11, 0, ROUTER, PROBED, 1, ID ^ 0x100), false, 0, 0},
        {"time exceeded quoting another sequence", Error(11, 0, ROUTER, PROBED, 1, ID, SEQUENCE + 1), false, 0, 0},
        {"redirect", Error(5, 1, ROUTER, PROBED), false, 0, 0},
        {"an echo request", IpHeader(PROBED, US, 1, 64, 0), false, 0, 0},
    };
    for (const auto& c : cases)
    {
        const std::optional<SIcmpAnswer> answer = Read(c.datagram);
        ASSERT_EQ(answer.has_value(), c.answer) << c.what;
        // A refused datagram has no status, sender or TTL to compare, and reading the empty
        // optional would be undefined.
        if (!answer)
            continue;
        EXPECT_EQ(answer->status, c.status) << c.what;
        EXPECT_EQ(answer->from, c.from) << c.what;
        // Byte 8 of the outer header is its TTL: 61 for a reply and 62 for an error, not the 1 in
        // the quoted header.
        EXPECT_EQ(answer->ttl, c.datagram[8]) << c.what;
    }
}

TEST(Pinger, ForgedOrTruncatedAnswersAreNothing)
{
    // Every cut of a good answer, and every header length field, is either read whole or refused.
    for (const std::vector<uint8_t>& good : {Error(11, 0, ROUTER, PROBED), Reply(PROBED)})
    {
        // Tries 0 to 55 bytes of the error and 0 to 27 of the reply. Even one missing byte at the
        // end has to lead to refusal.
        for (size_t size = 0; size < good.size(); ++size)
            EXPECT_FALSE(Pinger::ReadEchoAnswer(good.data(), size, true, PROBED, ID, SEQUENCE, 0)) << size;
        for (int headerLength = 0; headerLength < 16; ++headerLength)
        {
            std::vector<uint8_t> forged = good;
            forged[0] = uint8_t(0x40 | headerLength);
            // Length 5 gives back the original 0x45, which is a good answer. Values below 5 are
            // shorter than an IPv4 header can be, and larger ones move the start of the ICMP
            // message: 15 would put it at byte 60, past the end of both datagrams.
            if (headerLength != 5)
            {
                EXPECT_FALSE(Read(forged)) << "header length " << headerLength;
            }
        }
        std::vector<uint8_t> version6 = good;
        // The length field stays at 5, so only the version can cause the refusal.
        version6[0] = 0x65;
        EXPECT_FALSE(Read(version6));
    }
    // A quoted header that claims more than is there.
    std::vector<uint8_t> longQuote = Error(11, 0, ROUTER, PROBED);
    // Byte 28 starts the quoted header. 0x4F claims 15 words, or 60 bytes, while only 28 bytes are
    // left from there.
    longQuote[28] = 0x4F;
    EXPECT_FALSE(Read(longQuote));

    // Noise of every length never reads past its end (ASan watches) and never passes for an answer.
    std::mt19937 generator(30);
    for (int round = 0; round < 20000; ++round)
    {
        std::vector<uint8_t> noise(generator() % 80);
        for (uint8_t& byte : noise)
            byte = uint8_t(generator());
        // Pure noise seldom starts with 0x45 and would mostly fail at the first byte. Setting it
        // in odd rounds takes the reader on to the later checks. Lengths run from 0 to 79, hence
        // the guard for an empty vector.
        if (!noise.empty() && round % 2)
            noise[0] = 0x45;
        EXPECT_FALSE(Read(noise));
    }
}

TEST(Pinger, PingSocketAnswersCarryNoIpHeader)
{
    const std::vector<uint8_t> reply = Echo(0, ID, SEQUENCE);
    const std::optional<SIcmpAnswer> answer =
        Pinger::ReadEchoAnswer(reply.data(), reply.size(), false, PROBED, ID, SEQUENCE, PROBED);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, IP_SUCCESS);
    EXPECT_EQ(answer->from, PROBED) << "the sender comes from the socket";
    // Id and sequence still match here. The sender alone makes the difference.
    EXPECT_FALSE(Pinger::ReadEchoAnswer(reply.data(), reply.size(), false, PROBED, ID, SEQUENCE, ROUTER));
}

TEST(Pinger, ProbesTheLoopbackByEchoAndByUdp)
{
    Pinger pinger;
    ASSERT_TRUE(pinger.IsUdpAvailable()) << "a UDP socket needs no privilege";
    const uint32_t loopback = Ip(127, 0, 0, 1);

    // Nothing listens on the probe port: the host itself says the port is unreachable.
    const ProbeResult udp = pinger.Probe(loopback, 64, false, true);
    ASSERT_TRUE(udp.success) << udp.error;
    // A UDP probe that reaches its target is expected as host unreachable, although the table
    // above maps an ICMP port unreachable to `IP_DEST_PORT_UNREACHABLE`. Whoever changes either
    // mapping has to keep the two apart.
    EXPECT_EQ(udp.status, IP_DEST_HOST_UNREACHABLE);
    EXPECT_EQ(udp.destinationAddress, loopback);
    // A delay below the timeout shows that an answer came in and the wait did not simply run out.
    EXPECT_LT(udp.delay, float(Pinger::TIMEOUT_MS));

    // The skip returns from the test, so the UDP checks stand before it and run on machines
    // without an ICMP socket too.
    if (!pinger.IsIcmpAvailable())
        GTEST_SKIP() << "no ICMP socket: ping_group_range excludes our group and there is no CAP_NET_RAW";
    for (int round = 0; round < 3; ++round)
    {
        const ProbeResult echo = pinger.Probe(loopback, 64, false, false);
        ASSERT_TRUE(echo.success) << echo.error;
        EXPECT_EQ(echo.status, IP_SUCCESS);
        EXPECT_EQ(echo.destinationAddress, loopback);
        // 64 is the usual Linux starting TTL, and the loopback crosses no router that would lower
        // it. A system with another default TTL would fail here.
        EXPECT_EQ(echo.ttl, 64u) << "the reply's own TTL";
    }
    // The two methods take turns without an old answer being read for a new probe.
    EXPECT_EQ(pinger.Probe(loopback, 64, false, true).status, IP_DEST_HOST_UNREACHABLE);
    EXPECT_EQ(pinger.Probe(loopback, 64, false, false).status, IP_SUCCESS);
}
