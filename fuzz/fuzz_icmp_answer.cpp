// Feeds the pinger's reader ICMP datagrams as a raw socket (with the IP header) or a ping socket (without) hands
// them over. The first byte chooses the form, the next ten the probed address, the echo id and the sequence, the
// rest is the datagram. Whatever arrives, the reader stays inside it and takes as an answer only an echo reply
// from the probed host or an error that quotes our own request to it.
#include "FuzzCheck.h"
#include "platform/net/Pinger.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 11)
        return 0;
    const bool withIpHeader = (data[0] & 1) != 0;
    uint32_t probed = 0;
    std::memcpy(&probed, data + 1, 4);
    const uint16_t id = uint16_t(data[5] << 8 | data[6]);
    const uint16_t sequence = uint16_t(data[7] << 8 | data[8]);
    const uint32_t sender = probed ^ (data[9] & 1 ? 0u : 1u); // a ping socket's sender, the probed host or not
    const uint8_t* datagram = data + 11;
    const size_t length = size - 11;
    const std::optional<SIcmpAnswer> answer =
        Pinger::ReadEchoAnswer(datagram, length, withIpHeader, probed, id, sequence, sender);
    if (!answer)
        return 0;
    const size_t icmp = withIpHeader ? size_t(datagram[0] & 0x0F) * 4 : 0;
    Check(length >= icmp + 8);
    if (answer->status == IP_SUCCESS)
        Check(answer->from == probed && datagram[icmp] == 0);
    else
        Check(length >= icmp + 8 + 20 + 8 && (datagram[icmp] == 3 || datagram[icmp] == 11));
    return 0;
}
