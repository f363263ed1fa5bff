#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// Addresses are IPv4 in network order: the first byte of the dotted form is the lowest byte of the value.

// 0.x, 10.x, 172.16-31.x and 192.168.x.
bool IsLANIP(uint32_t ip);
// False for 0, 127.x and 224.x and above; also for LAN addresses when bad addresses are filtered ("FilterBadIPs") or
// the caller asks for the LAN check.
bool IsRoutableIP(uint32_t ip, bool checkLanRanges = false);
bool IsRoutableIPPort(uint32_t ip, uint16_t port);

// What the connect options advertised to peers depend on.
struct OwnConnectState
{
    bool cryptLayerSupported = true;
    bool cryptLayerRequested = false;
    bool cryptLayerRequired = false;
    bool firewalled = false;
    bool kadRunning = false;
    bool kadUdpPortOpen = false; // the Kademlia UDP firewall test found the port open
};

constexpr uint8_t CONNECT_OPTION_CRYPT_SUPPORTED = 0x01;
constexpr uint8_t CONNECT_OPTION_CRYPT_REQUESTED = 0x02;
constexpr uint8_t CONNECT_OPTION_CRYPT_REQUIRED = 0x04;
constexpr uint8_t CONNECT_OPTION_DIRECT_CALLBACK = 0x08;

uint8_t GetOwnConnectOptions(const OwnConnectState& state, bool includeCallback);

// Random numbers from the cryptographic generator: callers use them for keys and challenges too.
uint16_t GetRandomUInt16();
uint32_t GetRandomUInt32();
void GetRandomBytes(uint8_t* out, size_t size);

// The peer's software as told by the marker bytes of its user hash.
QString GetClientSoftwareNameFromHash(const uint8_t* userHash16);
