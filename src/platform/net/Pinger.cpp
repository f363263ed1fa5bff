/*
 * Sends one probe at a time with a chosen TTL, as an ICMP echo or a UDP datagram, and waits up to
 * Pinger::TIMEOUT_MS for the answer that belongs to it. The constructor opens both sockets and
 * settles which probes are possible; Probe then picks one. A probe drains its socket, sets the
 * TTL, sends, and polls until an answer matches or the time is up. ICMP errors come through the
 * socket's error queue, except on a raw ICMP socket, which reads them as packets. Probes share the
 * sockets and the sequence number, so those of one object must not overlap.
 */
#include "platform/net/Pinger.h"

#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/text/ErrorText.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr size_t DATAGRAM_SIZE = 1500;
constexpr uint8_t ICMP_TYPE_ECHO_REPLY = 0;
constexpr uint8_t ICMP_TYPE_UNREACHABLE = 3;
constexpr uint8_t ICMP_TYPE_ECHO = 8;
constexpr uint8_t ICMP_TYPE_TIME_EXCEEDED = 11;
constexpr size_t ICMP_HEADER = 8;
constexpr size_t IP_HEADER_MIN = 20;

using Clock = std::chrono::steady_clock;

float MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<float, std::milli>(Clock::now() - start).count();
}

// Whole milliseconds left of the probe's time, not below 0, because poll takes a negative time-out
// as endless. The time spent is rounded down, so after 0.9 ms the full TIMEOUT_MS is still left.
int RemainingMs(Clock::time_point start)
{
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return spent >= Pinger::TIMEOUT_MS ? 0 : Pinger::TIMEOUT_MS - int(spent);
}

uint16_t ReadBE16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t ReadAddress(const uint8_t* p)
{
    uint32_t address = 0;
    std::memcpy(&address, p, 4); // stays in network order
    return address;
}

// Codes without a case of their own, such as 1 or 4, count as host unreachable.
uint32_t UnreachableStatus(uint8_t code)
{
    switch (code)
    {
    case 0:
        return IP_DEST_NET_UNREACHABLE;
    case 2:
        return IP_DEST_PROT_UNREACHABLE;
    case 3:
        return IP_DEST_PORT_UNREACHABLE;
    default:
        return IP_DEST_HOST_UNREACHABLE;
    }
}

sockaddr_in SocketAddress(uint32_t address, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    return to;
}

// The delay is the full time-out however early the probe failed. `error` carries an errno value or
// IP_REQ_TIMED_OUT.
ProbeResult Failure(uint32_t error)
{
    ProbeResult result;
    result.delay = float(Pinger::TIMEOUT_MS);
    result.error = error;
    return result;
}

// One message of the socket's error queue, as IP_RECVERR hands it over.
struct SQueuedError
{
    // Set when an ICMP message caused the error; errors raised on this host can pass through the
    // same queue.
    bool icmp = false;
    uint8_t type = 0;
    uint8_t code = 0;
    // Who sent the ICMP message, in network order; stays 0 when the kernel names no one.
    uint32_t offender = 0;
    uint32_t destination = 0; // of the datagram that caused it; 0 when the socket does not say
    uint16_t port = 0;
    int ttl = -1; // of the ICMP message
    // The start of what we had sent. 64 bytes are ample for the 8-byte echo request and the 4-byte
    // UDP payload that are compared with it.
    std::array<uint8_t, 64> payload{};
    size_t payloadSize = 0;
};

// A receive into one buffer that also takes the sender's address and the ancillary data.
template <size_t CONTROL_SIZE> msghdr MessageInto(sockaddr_in& name, iovec& io, std::array<char, CONTROL_SIZE>& control)
{
    // The message only points at the caller's buffers, which must outlive it. recvmsg overwrites
    // the two lengths with what it filled in, so each receive needs a newly built message.
    msghdr message{};
    message.msg_name = &name;
    message.msg_namelen = sizeof name;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    return message;
}

// Takes one message off the error queue; false when it is empty.
bool ReadQueuedError(int fd, SQueuedError& out)
{
    sockaddr_in name{};
    iovec io{out.payload.data(), out.payload.size()};
    alignas(cmsghdr) std::array<char, 512> control{};
    msghdr message = MessageInto(name, io, control);
    const ssize_t read = recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    // Any other failure of the call counts as an empty queue too.
    if (read < 0)
        return false;
    out.payloadSize = size_t(read);
    // On the error queue the name is the address the datagram was sent to, not the sender of the
    // error; that one is read from the control data below.
    out.destination = message.msg_namelen >= sizeof name ? name.sin_addr.s_addr : 0;
    out.port = ntohs(name.sin_port);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
    {
        if (header->cmsg_level != SOL_IP)
            continue;
        if (header->cmsg_type == IP_RECVERR && header->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err)))
        {
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(header), sizeof error);
            out.icmp = error.ee_origin == SO_EE_ORIGIN_ICMP;
            out.type = error.ee_type;
            out.code = error.ee_code;
            // The offender's address lies directly behind the error structure. Its family is
            // AF_INET only when the kernel knows the address, hence the second check after the
            // copy.
            if (header->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in)))
            {
                sockaddr_in offender{};
                std::memcpy(&offender, CMSG_DATA(header) + sizeof error, sizeof offender);
                if (offender.sin_family == AF_INET)
                    out.offender = offender.sin_addr.s_addr;
            }
        }
        else if (header->cmsg_type == IP_TTL && header->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&out.ttl, CMSG_DATA(header), sizeof(int));
    }
    return true;
}

// Throws away what earlier probes left behind, so that a late answer is not met by the next one.
// The errors go first: a pending error would make recv fail and end the second loop with datagrams
// still waiting.
void Drain(int fd)
{
    SQueuedError ignored;
    while (ReadQueuedError(fd, ignored))
        ;
    std::array<uint8_t, DATAGRAM_SIZE> buffer{};
    // An empty datagram reads as 0 and is no end of the queue, so only a negative result stops the
    // loop.
    while (recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0)
        ;
}

// A failure is not reported. The one option a probe kind depends on entirely, IP_RECVERR of the
// UDP socket, is therefore set and checked by the constructor itself.
void EnableOption(int fd, int option)
{
    const int on = 1;
    setsockopt(fd, SOL_IP, option, &on, sizeof on);
}

// Waits for `events` (0: only errors, which poll always reports) until the probe's time is up, through signals.
// Returns the reported events, or nothing once the time is up, after the time-out's log line.
std::optional<short> WaitForProbe(int fd, short events, Clock::time_point start, uint32_t address, bool doLog)
{
    for (;;)
    {
        pollfd waiting{fd, events, 0};
        // Computed anew on each turn, so that signals cannot stretch the wait. With nothing left
        // poll is skipped and the result is the same as a time-out.
        const int remaining = RemainingMs(start);
        const int ready = remaining > 0 ? poll(&waiting, 1, remaining) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0)
            return waiting.revents;
        // A poll that fails for another reason than a signal ends here as well and counts as a
        // time-out.
        if (doLog)
            WriteDebugLog("Error from %s: Error=%i", IPToString(address), int(IP_REQ_TIMED_OUT));
        return std::nullopt;
    }
}

// Indexed by the status code minus 11001. The order must follow the numbers, and the 22 entries
// must match the range that LogPingError lets through.
const char* const ICMP_STATUS_NAMES[] = {"IP_BUF_TOO_SMALL",
                                         "IP_DEST_NET_UNREACHABLE",
                                         "IP_DEST_HOST_UNREACHABLE",
                                         "IP_DEST_PROT_UNREACHABLE",
                                         "IP_DEST_PORT_UNREACHABLE",
                                         "IP_NO_RESOURCES",
                                         "IP_BAD_OPTION",
                                         "IP_HW_ERROR",
                                         "IP_PACKET_TOO_BIG",
                                         "IP_REQ_TIMED_OUT",
                                         "IP_BAD_REQ",
                                         "IP_BAD_ROUTE",
                                         "IP_TTL_EXPIRED_TRANSIT",
                                         "IP_TTL_EXPIRED_REASSEM",
                                         "IP_PARAM_PROBLEM",
                                         "IP_SOURCE_QUENCH",
                                         "IP_OPTION_TOO_BIG",
                                         "IP_BAD_DESTINATION",
                                         "IP_ADDR_DELETED",
                                         "IP_SPEC_MTU_CHANGE",
                                         "IP_MTU_CHANGE",
                                         "IP_UNLOAD"};
} // namespace

Pinger::Pinger()
{
    // A ping socket needs no privilege where ping_group_range takes our group; the raw socket needs CAP_NET_RAW.
    icmpSocket.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    // Decides how answers are read later: a ping socket delivers bare ICMP messages and queues
    // errors, a raw socket delivers packets with their IP header.
    pingSocket = icmpSocket.IsValid();
    if (pingSocket)
    {
        // The kernel fills in the echo id from the socket's own number.
        sockaddr_in any = SocketAddress(0, 0);
        socklen_t length = sizeof any;
        // Binding to port 0 makes the kernel choose the id now, and getsockname hands it back in
        // the port field. ReadEchoAnswer needs it to recognize our replies.
        if (bind(icmpSocket.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
            getsockname(icmpSocket.Get(), reinterpret_cast<sockaddr*>(&any), &length) == 0)
            echoId = ntohs(any.sin_port);
        EnableOption(icmpSocket.Get(), IP_RECVERR);
        EnableOption(icmpSocket.Get(), IP_RECVTTL);
    }
    else
    {
        icmpSocket.Reset(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
        // A raw socket has no id from the kernel. Mixing the process id with the object's address
        // makes it unlikely that two pingers share one and take each other's replies.
        echoId = uint16_t(getpid() ^ uintptr_t(this));
        // A raw socket gets a copy of every ICMP message the host receives: keep only the kinds that can answer.
        icmp_filter filter{~uint32_t(1u << ICMP_TYPE_ECHO_REPLY | 1u << ICMP_TYPE_UNREACHABLE |
                                     1u << ICMP_TYPE_TIME_EXCEEDED)};
        // A set bit blocks the ICMP type of that number. The mask is the inverse of 0x809, so bits
        // 0, 3 and 11 are clear and these types pass.
        if (icmpSocket.IsValid())
            setsockopt(icmpSocket.Get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    if (!icmpSocket.IsValid())
        WriteDebugLog("Pinger: no ICMP socket: %s", GetSystemErrorText(errno));

    udpSocket.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    // Queued errors are the only answers ProbeUdp can see, so a UDP socket without IP_RECVERR
    // counts as not available.
    udpAvailable = udpSocket.IsValid() && setsockopt(udpSocket.Get(), SOL_IP, IP_RECVERR, &on, sizeof on) == 0;
    if (udpAvailable)
        EnableOption(udpSocket.Get(), IP_RECVTTL);
    else
        WriteDebugLog("Pinger: no UDP socket: %s", GetSystemErrorText(errno));
}

// `address` is in network order, since SocketAddress stores it without converting. `useUdp` is
// only a preference: without a usable UDP socket the probe goes out as ICMP.
ProbeResult Pinger::Probe(uint32_t address, uint32_t ttl, bool doLog, bool useUdp)
{
    // Without an ICMP socket the UDP probe is the only one that can answer.
    if (udpAvailable && (useUdp || !icmpSocket.IsValid()))
        return ProbeUdp(address, ttl, doLog);
    // With neither socket usable this is reached too, and ProbeIcmp fails with EPERM.
    return ProbeIcmp(address, ttl, doLog);
}

// The Internet checksum: the complement of the one's complement sum of big-endian 16-bit words. An
// echo request with id 0x1234 and sequence 1 has the words 0x0800, 0, 0x1234 and 0x0001; they add
// up to 0x1A35, and the result is 0xE5CA.
uint16_t Pinger::Checksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += uint32_t(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is 0.
    if (size % 2)
        sum += uint32_t(data[size - 1] << 8);
    // Adds the carries back in. One pass may carry again: 0x1FFFF becomes 0x10000 and only then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// Returns the answer when the packet belongs to the probe given by `probed`, `id` and `sequence`,
// and nothing for foreign, short or malformed packets, on which ProbeIcmp keeps waiting. Each
// length is checked before the bytes it covers are read. `sender` counts only without an IP
// header; with one, the address is taken from the header.
std::optional<SIcmpAnswer> Pinger::ReadEchoAnswer(const uint8_t* data, size_t size, bool withIpHeader, uint32_t probed,
                                                  uint16_t id, uint16_t sequence, uint32_t sender)
{
    SIcmpAnswer answer;
    answer.from = sender;
    if (withIpHeader)
    {
        if (size < IP_HEADER_MIN || (data[0] >> 4) != 4)
            return std::nullopt;
        // The low half of the first byte counts 32-bit words: 0x45 means version 4 and 5 * 4 = 20
        // bytes. IP options make the header longer, so the ICMP part has no fixed place.
        const size_t headerLength = size_t(data[0] & 0x0F) * 4;
        if (headerLength < IP_HEADER_MIN || size < headerLength)
            return std::nullopt;
        answer.ttl = data[8];
        answer.from = ReadAddress(data + 12);
        data += headerLength;
        size -= headerLength;
    }
    if (size < ICMP_HEADER)
        return std::nullopt;
    const uint8_t type = data[0];
    if (type == ICMP_TYPE_ECHO_REPLY)
    {
        // A reply has to come from the probed host itself. The errors below may come from a router
        // on the way, so there the quoted request is compared and not the sender.
        if (answer.from != probed || ReadBE16(data + 4) != id || ReadBE16(data + 6) != sequence)
            return std::nullopt;
        answer.status = IP_SUCCESS;
        return answer;
    }
    if (type != ICMP_TYPE_TIME_EXCEEDED && type != ICMP_TYPE_UNREACHABLE)
        return std::nullopt;
    // The message quotes the IP header of our request and the first 8 bytes of its ICMP part.
    const uint8_t* quoted = data + ICMP_HEADER;
    const size_t quotedSize = size - ICMP_HEADER;
    if (quotedSize < IP_HEADER_MIN || (quoted[0] >> 4) != 4)
        return std::nullopt;
    const size_t quotedHeader = size_t(quoted[0] & 0x0F) * 4;
    // Id and sequence are in bytes 4 to 7 of the quoted request, so all 8 bytes behind the quoted
    // IP header must be present.
    if (quotedHeader < IP_HEADER_MIN || quotedSize < quotedHeader + ICMP_HEADER)
        return std::nullopt;
    const uint8_t* request = quoted + quotedHeader;
    // In the quoted IP header byte 9 is the protocol and bytes 16 to 19 are the destination: it
    // must be our own echo request to the probed host.
    if (quoted[9] != IPPROTO_ICMP || ReadAddress(quoted + 16) != probed || request[0] != ICMP_TYPE_ECHO ||
        ReadBE16(request + 4) != id || ReadBE16(request + 6) != sequence)
        return std::nullopt;
    answer.status = type == ICMP_TYPE_TIME_EXCEEDED ? IP_TTL_EXPIRED_TRANSIT : UnreachableStatus(data[1]);
    return answer;
}

ProbeResult Pinger::ProbeIcmp(uint32_t address, uint32_t ttl, bool doLog)
{
    if (!icmpSocket.IsValid())
        return Failure(EPERM);
    const int fd = icmpSocket.Get();
    Drain(fd);
    const int ttlValue = int(ttl);
    if (setsockopt(fd, SOL_IP, IP_TTL, &ttlValue, sizeof ttlValue) != 0)
        return Failure(uint32_t(errno));

    // A new number for each probe tells its answer from a late one to the probe before, which can
    // still arrive after the drain.
    ++sequence;
    std::array<uint8_t, ICMP_HEADER> request{
        ICMP_TYPE_ECHO, 0, 0, 0, uint8_t(echoId >> 8), uint8_t(echoId), uint8_t(sequence >> 8), uint8_t(sequence)};
    // The two checksum bytes must still be 0 at this point, because they are part of the sum.
    const uint16_t sum = Checksum(request.data(), request.size());
    request[2] = uint8_t(sum >> 8);
    request[3] = uint8_t(sum);
    const sockaddr_in to = SocketAddress(address, 0);
    // Taken before the send, and used both for the delay and for the time limit of the whole loop:
    // packets that are skipped do not give the probe more time.
    const Clock::time_point start = Clock::now();
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        return Failure(uint32_t(errno));

    std::optional<SIcmpAnswer> answer;
    int answerBytes = 0;
    while (!answer)
    {
        const std::optional<short> events = WaitForProbe(fd, POLLIN, start, address, doLog);
        if (!events)
            return Failure(IP_REQ_TIMED_OUT);
        // Only the ping socket has IP_RECVERR set. One error is taken per turn; a reply that waits
        // as well is read on a later turn, as poll reports it again.
        if (pingSocket && (*events & POLLERR))
        {
            // Errors of a ping socket quote our request's ICMP header; its sequence says which probe it was.
            SQueuedError error;
            if (!ReadQueuedError(fd, error))
            {
                // An error without a queued message (a local one): read it, so that poll does not report it again.
                int pending = 0;
                socklen_t length = sizeof pending;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length);
                continue;
            }
            // The id needs no check, since the queue holds only errors of this socket. The TTL of
            // 0 stored here is not used: for a status other than IP_SUCCESS the result takes the
            // probe's own TTL.
            if (error.icmp && error.payloadSize >= ICMP_HEADER && error.payload[0] == ICMP_TYPE_ECHO &&
                ReadBE16(error.payload.data() + 6) == sequence &&
                (error.type == ICMP_TYPE_TIME_EXCEEDED || error.type == ICMP_TYPE_UNREACHABLE))
                answer = SIcmpAnswer{error.type == ICMP_TYPE_TIME_EXCEEDED ? IP_TTL_EXPIRED_TRANSIT
                                                                           : UnreachableStatus(error.code),
                                     error.offender, 0};
            continue;
        }
        std::array<uint8_t, DATAGRAM_SIZE> buffer{};
        sockaddr_in from{};
        iovec io{buffer.data(), buffer.size()};
        alignas(cmsghdr) std::array<char, 128> control{};
        msghdr message = MessageInto(from, io, control);
        const ssize_t read = recvmsg(fd, &message, MSG_DONTWAIT);
        if (read < 0)
        {
            // Nothing to read after all, or a signal: go back to waiting for the time that is
            // left.
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return Failure(uint32_t(errno));
        }
        // Only the raw socket puts an IP header in front. For a ping socket the sender comes from
        // recvmsg, and the TTL is picked from the control data below.
        answer =
            ReadEchoAnswer(buffer.data(), size_t(read), !pingSocket, address, echoId, sequence, from.sin_addr.s_addr);
        if (answer && pingSocket)
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
                if (header->cmsg_level == SOL_IP && header->cmsg_type == IP_TTL)
                {
                    int replyTtl = 0;
                    std::memcpy(&replyTtl, CMSG_DATA(header), sizeof replyTtl);
                    answer->ttl = uint8_t(replyTtl);
                }
        answerBytes = int(read);
    }

    ProbeResult result;
    // Success means that an answer came, also a time exceeded or unreachable one; `status` says
    // which.
    result.success = true;
    result.delay = MillisecondsSince(start);
    result.status = answer->status;
    result.destinationAddress = answer->from;
    // An echo reply gives the TTL it arrived with, an error the TTL the probe was sent with: a
    // probe with TTL 5 that expires on its way returns 5.
    result.ttl = answer->status == IP_SUCCESS ? answer->ttl : ttl;
    if (doLog)
        WriteDebugLog("Reply (ICMP-pinger) from %s: bytes=%d time=%3.2fms (%3.2fms %ldms) TTL=%i",
                      IPToString(result.destinationAddress), answerBytes, double(result.delay), double(result.delay),
                      long(result.delay), int(result.ttl));
    return result;
}

// The answer hoped for is an ICMP error: time exceeded from a router on the way, or unreachable
// once the datagram gets no further.
ProbeResult Pinger::ProbeUdp(uint32_t address, uint32_t ttl, bool doLog)
{
    const int fd = udpSocket.Get();
    Drain(fd);
    const int ttlValue = int(ttl);
    if (setsockopt(fd, SOL_IP, IP_TTL, &ttlValue, sizeof ttlValue) != 0)
        return Failure(uint32_t(errno));
    // The TTL, low byte first, marks the datagram: TTL 5 is sent as 5, 0, 0, 0. The error queue
    // returns these bytes, so a late answer to a probe with another TTL does not match.
    const std::array<uint8_t, 4> payload{uint8_t(ttl), uint8_t(ttl >> 8), uint8_t(ttl >> 16), uint8_t(ttl >> 24)};
    const sockaddr_in to = SocketAddress(address, UDP_PROBE_PORT);
    const Clock::time_point start = Clock::now();
    if (sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        return Failure(uint32_t(errno));

    for (;;)
    {
        // Only the error queue matters here: its entries show as POLLERR.
        if (!WaitForProbe(fd, 0, start, address, doLog))
            return Failure(IP_REQ_TIMED_OUT);
        SQueuedError error;
        if (!ReadQueuedError(fd, error))
        {
            // Not an ICMP answer but a datagram (a host that answers on the port): not ours to read.
            Drain(fd);
            // The recv calls in Drain also clear a pending socket error, which would otherwise
            // wake poll again at once.
            continue;
        }
        const float delay = MillisecondsSince(start);
        // The queue gives -1 when no TTL came along; the arithmetic and the log below use 0 for
        // that.
        const int answerTtl = error.ttl >= 0 ? error.ttl : 0;
        // Only the answer to this datagram counts: same host, port and payload (which says the TTL).
        const bool ours = error.icmp && error.destination == address && error.port == UDP_PROBE_PORT &&
                          error.payloadSize == payload.size() &&
                          std::memcmp(error.payload.data(), payload.data(), payload.size()) == 0;
        if (ours && (error.type == ICMP_TYPE_TIME_EXCEEDED || error.type == ICMP_TYPE_UNREACHABLE))
        {
            ProbeResult result;
            result.success = true;
            result.delay = delay;
            result.destinationAddress = error.offender;
            // All unreachable codes become one status here, while ProbeIcmp tells them apart.
            result.status = error.type == ICMP_TYPE_TIME_EXCEEDED ? IP_TTL_EXPIRED_TRANSIT : IP_DEST_HOST_UNREACHABLE;
            // For an unreachable answer the value is worked out from the TTL it arrived with,
            // modulo 64: 52 and 116 both give 64 - 52 = 12. A multiple of 64, or an unknown TTL
            // taken as 0, gives 64.
            result.ttl = error.type == ICMP_TYPE_TIME_EXCEEDED ? ttl : uint32_t(64 - (answerTtl & 0x3F));
            if (doLog)
                WriteDebugLog("Reply (UDP-pinger) from %s: bytes=%d time=%3.2fms TTL=%i",
                              IPToString(result.destinationAddress), int(error.payloadSize), double(delay),
                              int(result.ttl));
            return result;
        }
        // Other errors are only logged, and the loop waits on within the same time limit.
        if (doLog)
            WriteDebugLog("Filtered reply (UDP-pinger) from %s: bytes=%d time=%3.2fms TTL=%i type=%i",
                          IPToString(error.offender), int(error.payloadSize), double(delay), answerTtl,
                          int(error.type));
    }
}

// Takes the numbers a probe reports as status or error. 11010, for example, picks entry 9,
// IP_REQ_TIMED_OUT; a number outside the table's range, such as an errno value from Failure, is
// printed as a system error text.
void Pinger::LogPingError(uint32_t code)
{
    if (code >= 11001 && code <= 11022)
        WriteDebugLog("%s (%u)", ICMP_STATUS_NAMES[code - 11001], code);
    else
        WriteDebugLog("Pinger: %s", GetSystemErrorMessage(int(code)));
}
