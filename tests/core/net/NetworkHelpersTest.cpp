/*
 * Covers address classification, connect options, the RC4 stream, random numbers, client names by
 * user hash, and the system version answers. Most tests walk a table of inputs and expected
 * results. The address test also switches a stored preference, and the RC4 test compares with the
 * output of the openssl program, which must therefore be installed with its legacy algorithms.
 */
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/crypto/RC4.h"
#include "platform/SystemVersion.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
// Puts the first octet in the lowest byte, so Ip(10, 0, 0, 1) is 0x0100000A. The casts come before
// the shifts because a plain uint8_t is promoted to int, where an octet of 128 or more shifted by
// 24 would reach the sign bit.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

TEST(NetworkHelpers, AddressClassification)
{
    struct Case
    {
        uint32_t ip;
        bool lan;
        bool routableUnfiltered;
    };
    const Case cases[] = {
        {0, true, false},
        {Ip(0, 1, 2, 3), true, false},
        {Ip(0, 0, 0, 31), true, false},
        {Ip(10, 0, 0, 1), true, true},
        {Ip(172, 15, 0, 1), false, true},
        {Ip(172, 16, 0, 1), true, true},
        {Ip(172, 31, 255, 1), true, true},
        {Ip(172, 32, 0, 1), false, true},
        {Ip(192, 168, 1, 1), true, true},
        {Ip(192, 169, 1, 1), false, true},
        {Ip(127, 0, 0, 1), false, false},
        {Ip(224, 0, 0, 1), false, false},
        {Ip(255, 255, 255, 255), false, false},
        {Ip(223, 255, 255, 255), false, true},
        {Ip(1, 2, 3, 4), false, true},
    };
    for (const bool filter : {false, true})
    {
        CPreferenceStore::SetValue(EPref::FilterBadIPs, qlonglong(filter ? 1 : 0));
        for (const Case& c : cases)
        {
            EXPECT_EQ(IsLANIP(c.ip), c.lan) << c.ip;
            EXPECT_EQ(IsRoutableIP(c.ip), c.routableUnfiltered && !(filter && c.lan)) << c.ip;
            EXPECT_EQ(IsRoutableIP(c.ip, true), c.routableUnfiltered && !c.lan) << c.ip;
        }
    }
    // The loop ends with the filter on, but this address is not LAN and passes; port 0 alone turns
    // the answer to false.
    EXPECT_TRUE(IsRoutableIPPort(Ip(1, 2, 3, 4), 4662));
    EXPECT_FALSE(IsRoutableIPPort(Ip(1, 2, 3, 4), 0));
}

TEST(NetworkHelpers, OwnConnectOptions)
{
    OwnConnectState state;
    // Bit 0x01 is set even with an empty state. Requesting and requiring the crypt layer together
    // add 0x06.
    EXPECT_EQ(GetOwnConnectOptions(state, true), 0x01);
    state.cryptLayerRequested = true;
    state.cryptLayerRequired = true;
    EXPECT_EQ(GetOwnConnectOptions(state, true), 0x07);
    state.firewalled = true;
    state.kadRunning = true;
    EXPECT_EQ(GetOwnConnectOptions(state, true), 0x07); // UDP port not known to be open
    state.kadUdpPortOpen = true;
    // Bit 0x08 needs all of it: firewalled, Kad running, its UDP port open and true as the second
    // argument. The two checks that follow take away one condition at a time and fall back to
    // 0x07.
    EXPECT_EQ(GetOwnConnectOptions(state, true), 0x0F);
    EXPECT_EQ(GetOwnConnectOptions(state, false), 0x07);
    state.firewalled = false;
    EXPECT_EQ(GetOwnConnectOptions(state, true), 0x07);
}

// The keystream of `length` bytes for the key, as the openssl command line produces it from zeros.
QByteArray OpensslKeystream(const QByteArray& key, int length)
{
    QProcess openssl;
    // OpenSSL 3 keeps RC4 in its legacy provider, and naming a provider stops the default one from
    // loading by itself, so both are named.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-rc4"), QStringLiteral("-provider"), QStringLiteral("legacy"),
                   QStringLiteral("-provider"), QStringLiteral("default"), QStringLiteral("-nosalt"),
                   QStringLiteral("-K"), QString::fromLatin1(key.toHex())});
    if (!openssl.waitForStarted())
        return {};
    openssl.write(QByteArray(length, '\0'));
    // openssl reads to the end of its input and would go on waiting without this.
    openssl.closeWriteChannel();
    openssl.waitForFinished();
    return openssl.readAllStandardOutput();
}

TEST(RC4, KeystreamMatchesOpenssl)
{
    QByteArray key(16, '\0');
    for (int i = 0; i < 16; ++i)
        key[i] = char(i);
    const int length = int(RC4_DISCARD_LENGTH) + 300;
    const QByteArray expected = OpensslKeystream(key, length);
    // If openssl is missing or fails, the output is too short and the test stops here, before the
    // comparisons.
    ASSERT_EQ(expected.size(), length);

    std::vector<uint8_t> zeros(300, 0);
    std::vector<uint8_t> out(300);
    // The true skips the discard, so this output is compared with the very first 300 keystream
    // bytes.
    const auto raw = RC4CreateKey(reinterpret_cast<const uint8_t*>(key.constData()), true);
    RC4Crypt(raw.get(), zeros.data(), out.data(), 300);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out.data()), 300), expected.left(300));

    // With the discard the stream starts at keystream byte 1,024; crypting in pieces or skipping gives the same.
    RC4_Key_Struct discarded;
    RC4CreateKey(discarded, reinterpret_cast<const uint8_t*>(key.constData()));
    RC4Crypt(&discarded, zeros.data(), out.data(), 100);
    // Null buffers move the stream on by 100 bytes without output. The next piece therefore starts
    // at 1024 + 200 = 1224, and the middle of out is not compared.
    RC4Crypt(&discarded, nullptr, nullptr, 100);
    RC4Crypt(&discarded, zeros.data(), out.data() + 200, 100);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out.data()), 100), expected.mid(1024, 100));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out.data()) + 200, 100), expected.mid(1224, 100));

    // Decrypting is encrypting again with a fresh key.
    const uint8_t text[] = "attack at dawn";
    uint8_t sealed[sizeof text];
    uint8_t opened[sizeof text];
    // Crypting advances the key state, so each direction creates its own key. The temporary key
    // lives until the end of the full statement, which keeps the pointer from get() valid during
    // the call.
    RC4Crypt(RC4CreateKey(reinterpret_cast<const uint8_t*>(key.constData())).get(), text, sealed, sizeof text);
    RC4Crypt(RC4CreateKey(reinterpret_cast<const uint8_t*>(key.constData())).get(), sealed, opened, sizeof text);
    EXPECT_EQ(0, memcmp(text, opened, sizeof text));
    RC4Crypt(nullptr, text, sealed, sizeof text); // no key: nothing happens
}

TEST(NetworkHelpers, RandomNumbersVary)
{
    std::set<uint32_t> values;
    uint16_t highBits = 0;
    for (int i = 0; i < 64; ++i)
    {
        values.insert(GetRandomUInt32());
        highBits |= GetRandomUInt16();
    }
    // Up to three repeats among the 64 draws are tolerated. The chance that a given bit stays 0 in
    // all 64 is 1 in 2^64.
    EXPECT_GT(values.size(), 60u);
    EXPECT_EQ(highBits, 0xFFFF); // every bit, bit 15 included, turns up
}

TEST(NetworkHelpers, SoftwareByUserHash)
{
    struct Case
    {
        uint8_t at5;
        uint8_t at14;
        const char* name;
    };
    // Bytes 5 and 14 must match as a pair: the last row joins the first byte of one known pair
    // with the second of another and is unknown.
    const Case cases[] = {{14, 111, "Ovrix"}, {13, 110, "Old Ovrix"}, {77, 76, "MLdonkey"}, {14, 110, "Unknown"}};
    for (const Case& c : cases)
    {
        uint8_t hash[16] = {};
        hash[5] = c.at5;
        hash[14] = c.at14;
        EXPECT_EQ(GetClientSoftwareNameFromHash(hash), QString::fromLatin1(c.name));
    }
}

TEST(SystemVersion, AnswersOfTheModernGeneration)
{
    EXPECT_EQ(GetWindowsVersionCode(), 0x600);
    EXPECT_TRUE(IsWindowsXPSP2OrLater());
    EXPECT_EQ(GetSystemMaxConnections(), -1);
    EXPECT_EQ(GetDesktopColorDepth(), 32); // the offscreen screen of the tests
    // A depth is rounded down to the nearest of 32, 24, 16, 8, 4 and 0, so 31 gives 24, 15 gives 8
    // and 3 gives 0.
    const std::pair<int, int> classes[] = {{40, 32}, {32, 32}, {31, 24}, {24, 24}, {16, 16}, {15, 8},
                                           {8, 8},   {7, 4},   {4, 4},   {3, 0},   {0, 0}};
    for (const auto& [depth, cls] : classes)
        EXPECT_EQ(GetDesktopColorDepthClass(depth), cls) << depth;
}
} // namespace
