#pragma once

#include "TestServices.h"
#include "core/io/SafeMemFile.h"
#include "core/settings/PreferenceStore.h"
#include "peers/client/UpDownClient.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

constexpr uint32_t PEER_IP = 0x0100007F; // 127.0.0.1, first byte lowest
constexpr uint32_t OTHER_IP = 0x0200007F;

// A peer object whose identity the tests set directly, as a hello or a source would.
class CTestClient final : public CUpDownClient
{
public:
    CTestClient() : CUpDownClient(nullptr, 0, 0, 0, 0, true) {}

    void SetName(const QString& name) { SetUserName(&name); }
    void SetIdentity(bool extended, uint8_t compatible, uint8_t extVersion, uint32_t version, bool hybrid = false,
                     bool mldonkey = false)
    {
        extendedProtocol = extended;
        compatibleClient = compatible;
        extendedVersion = extVersion;
        clientVersion = version;
        isHybrid = hybrid;
        isMLdonkey = mldonkey;
    }
    void SetModVersion(const QString& mod) { modVersion = mod; }
    void SetSoftware(EClientSoftware software, uint32_t version)
    {
        clientSoft = uint8_t(software);
        clientVersion = version;
    }
    void SetClientFilename(const QString& name) { clientFilename = name; }
    void SetUDPPort(uint16_t port) { udpPort = port; }
    void SetSharedFilesRequested(int32_t value) { sharedFilesRequested = value; }
    void SetConnecting(EConnectingState state) { connectingState = state; }
};

inline std::array<uint8_t, 16> PeerHash(uint8_t byte5, uint8_t byte14, uint8_t seed = 0x21)
{
    std::array<uint8_t, 16> hash{};
    for (size_t i = 0; i < hash.size(); ++i)
        hash[i] = uint8_t(seed + i);
    hash[5] = byte5;
    hash[14] = byte14;
    return hash;
}

// One tag as the hello carries it: type byte, a 16-bit name length of 1, the id, the value.
struct SHelloTag
{
    uint8_t id = 0;
    uint8_t type = 3; // 2 string, 3 uint32
    uint32_t number = 0;
    QByteArray text;
};

inline SHelloTag IntTag(uint8_t id, uint32_t value)
{
    return {id, 3, value, {}};
}

inline SHelloTag TextTag(uint8_t id, const QByteArray& value)
{
    return {id, 2, 0, value};
}

// A hello body written byte by byte after the wire table (hash, id, port, tag count, tags, server address),
// with whatever extra bytes follow.
inline QByteArray HelloBody(const std::array<uint8_t, 16>& hash, uint32_t id, uint16_t port,
                            const std::vector<SHelloTag>& tags, const QByteArray& extra = {},
                            uint32_t serverIP = 0x0A0B0C0D, uint16_t serverPort = 4661)
{
    CSafeMemFile out;
    out.WriteHash16(hash.data());
    out.WriteUInt32(id);
    out.WriteUInt16(port);
    out.WriteUInt32(uint32_t(tags.size()));
    for (const SHelloTag& tag : tags)
    {
        out.WriteUInt8(tag.type);
        out.WriteUInt16(1);
        out.WriteUInt8(tag.id);
        if (tag.type == 2)
        {
            out.WriteUInt16(uint16_t(tag.text.size()));
            out.Write(tag.text.constData(), size_t(tag.text.size()));
        }
        else
            out.WriteUInt32(tag.number);
    }
    out.WriteUInt32(serverIP);
    out.WriteUInt16(serverPort);
    QByteArray body(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
    return body + extra;
}

inline const uint8_t* Data(const QByteArray& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

// Default settings and a frozen clock for every test, and the services it puts into the registry.
class ClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CPreferenceStore::SetDefaults();
        CClock::Freeze(10000000, 1750000000);
    }
    void TearDown() override
    {
        services.TakeDown();
        CClock::Release();
        CPreferenceStore::SetDefaults();
    }

    CTestServices services;
};
