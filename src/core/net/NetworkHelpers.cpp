#include "core/net/NetworkHelpers.h"

#include "core/settings/PreferenceStore.h"

#include <cryptopp/osrng.h>

namespace
{
CryptoPP::AutoSeededRandomPool& RandomPool()
{
    // The pool is not thread-safe; one per thread.
    thread_local CryptoPP::AutoSeededRandomPool pool;
    return pool;
}
} // namespace

bool IsLANIP(uint32_t ip)
{
    const uint8_t first = ip & 0xFF;
    const uint8_t second = (ip >> 8) & 0xFF;
    return first == 0 || first == 10 || (first == 172 && second >= 16 && second <= 31) ||
           (first == 192 && second == 168);
}

bool IsRoutableIP(uint32_t ip, bool checkLanRanges)
{
    const uint8_t first = ip & 0xFF;
    // 0.0.0.0/8 names this host's own network: nothing out there can be reached at it.
    if (first == 0 || first == 127 || first >= 224)
        return false;
    if ((checkLanRanges || CPreferenceStore::GetBool(EPref::FilterBadIPs)) && IsLANIP(ip))
        return false;
    return true;
}

bool IsRoutableIPPort(uint32_t ip, uint16_t port)
{
    return IsRoutableIP(ip) && port != 0;
}

uint8_t GetOwnConnectOptions(const OwnConnectState& state, bool includeCallback)
{
    uint8_t options = 0;
    if (state.cryptLayerSupported)
        options |= CONNECT_OPTION_CRYPT_SUPPORTED;
    if (state.cryptLayerRequested)
        options |= CONNECT_OPTION_CRYPT_REQUESTED;
    if (state.cryptLayerRequired)
        options |= CONNECT_OPTION_CRYPT_REQUIRED;
    if (includeCallback && state.firewalled && state.kadRunning && state.kadUdpPortOpen)
        options |= CONNECT_OPTION_DIRECT_CALLBACK;
    return options;
}

uint16_t GetRandomUInt16()
{
    uint16_t value = 0;
    RandomPool().GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&value), sizeof value);
    return value;
}

uint32_t GetRandomUInt32()
{
    uint32_t value = 0;
    RandomPool().GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&value), sizeof value);
    return value;
}

void GetRandomBytes(uint8_t* out, size_t size)
{
    RandomPool().GenerateBlock(out, size);
}

QString GetClientSoftwareNameFromHash(const uint8_t* userHash16)
{
    const uint8_t a = userHash16[5];
    const uint8_t b = userHash16[14];
    if (a == 14 && b == 111)
        return QStringLiteral("Ovrix");
    if (a == 13 && b == 110)
        return QStringLiteral("Old Ovrix");
    if (a == 77 && b == 76)
        return QStringLiteral("MLdonkey");
    return QStringLiteral("Unknown");
}
