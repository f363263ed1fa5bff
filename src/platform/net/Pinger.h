#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// Status codes of one probe, in the numbering the speed sense's log lines name.
constexpr uint32_t IP_SUCCESS = 0;
constexpr uint32_t IP_DEST_NET_UNREACHABLE = 11002;
constexpr uint32_t IP_DEST_HOST_UNREACHABLE = 11003;
constexpr uint32_t IP_DEST_PROT_UNREACHABLE = 11004;
constexpr uint32_t IP_DEST_PORT_UNREACHABLE = 11005;
constexpr uint32_t IP_REQ_TIMED_OUT = 11010;
constexpr uint32_t IP_TTL_EXPIRED_TRANSIT = 11013;

// The outcome of one probe. Addresses are IPv4 in network order.
struct ProbeResult
{
    bool success = false;
    uint32_t status = 0;             // IP_SUCCESS, IP_TTL_EXPIRED_TRANSIT, an unreachable code
    float delay = 0;                 // ms
    uint32_t destinationAddress = 0; // who answered
    uint32_t ttl = 0;
    uint32_t error = 0; // errno, or IP_REQ_TIMED_OUT
};

// What the speed sense needs of a pinger: one probe at a time, from one thread.
class IProber
{
public:
    virtual ~IProber() = default;
    // An ICMP echo (or, with useUdp, a UDP datagram to port 33434) to the address with the TTL given.
    virtual ProbeResult Probe(uint32_t address, uint32_t ttl, bool doLog, bool useUdp) = 0;
    // At least one of the two methods has a socket.
    virtual bool CanProbe() const = 0;
};

// An ICMP answer found in a datagram of an ICMP socket.
struct SIcmpAnswer
{
    uint32_t status = 0;
    uint32_t from = 0;
    uint8_t ttl = 0; // of the answer's own IP header; 0 when the socket gives no header
};

// Probes over the kernel's sockets. ICMP echo goes through a ping socket (SOCK_DGRAM/IPPROTO_ICMP) where the
// system's ping_group_range admits us, else through a raw socket (root or CAP_NET_RAW). The UDP probe needs no
// privilege: the ICMP error it provokes comes back on the socket's error queue (IP_RECVERR). Errors are values.
class Pinger final : public IProber
{
public:
    static constexpr uint16_t UDP_PROBE_PORT = 33434;
    static constexpr int TIMEOUT_MS = 3000;

    Pinger();
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;

    ProbeResult Probe(uint32_t address, uint32_t ttl, bool doLog, bool useUdp) override;
    bool CanProbe() const override { return icmpSocket.IsValid() || udpAvailable; }
    bool IsIcmpAvailable() const { return icmpSocket.IsValid(); }
    bool IsUdpAvailable() const { return udpAvailable; }
    // True when ICMP echo goes through a ping socket, false for a raw socket.
    bool UsesPingSocket() const { return pingSocket; }

    // The debug line for a failed probe's code: the ICMP status name for 11001 to 11022, else the system's text.
    static void LogPingError(uint32_t code);

    // Reads one datagram of the ICMP socket (with its IP header when `withIpHeader`, as a raw socket gives it) as
    // the answer to our echo request (id, sequence) sent to `probed`: the echo reply from that host, or a time
    // exceeded or unreachable message quoting the request. Anything else, cut short or not ours, is nothing.
    static std::optional<SIcmpAnswer> ReadEchoAnswer(const uint8_t* data, size_t size, bool withIpHeader,
                                                     uint32_t probed, uint16_t id, uint16_t sequence, uint32_t sender);
    static uint16_t Checksum(const uint8_t* data, size_t size);

private:
    ProbeResult ProbeIcmp(uint32_t address, uint32_t ttl, bool doLog);
    ProbeResult ProbeUdp(uint32_t address, uint32_t ttl, bool doLog);

    CUniqueFd icmpSocket;
    bool pingSocket = false;
    CUniqueFd udpSocket;
    bool udpAvailable = false;
    uint16_t echoId = 0;
    uint16_t sequence = 0;
};
