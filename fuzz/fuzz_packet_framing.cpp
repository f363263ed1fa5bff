// Feeds arbitrary bytes to the packet socket's framing, cut into reads of varying sizes: the first byte seeds the
// cuts. Every delivered packet must lie within the limit, and after an error nothing more may be delivered.
#include "core/io/Packet.h"
#include "peers/net/OVSocket.h"

#include <cstdlib>
#include <vector>

namespace
{
class CFuzzSocket final : public COVSocket
{
public:
    bool failed = false;

    void Feed(const uint8_t* bytes, size_t size)
    {
        std::vector<uint8_t> buffer(GetPendingHeaderSize() + size + 1);
        std::copy(bytes, bytes + size, buffer.begin() + GetPendingHeaderSize());
        ProcessReceivedData(buffer.data(), uint32_t(size));
    }

protected:
    bool PacketReceived(Packet* packet) override
    {
        if (failed || packet->GetSize() > MAX_PACKET_SIZE || (packet->GetSize() > 0 && !packet->GetPayload()))
            abort();
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < packet->GetSize(); i += 4096)
            sink = sink + packet->GetPayload()[i];
        if (packet->GetSize() > 0)
            sink = sink + packet->GetPayload()[packet->GetSize() - 1];
        return true;
    }
    void OnError(int) override
    {
        failed = true;
        state = SS_Disconnected;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    uint32_t seed = data[0];
    CFuzzSocket socket;
    size_t offset = 1;
    while (offset < size && !socket.failed)
    {
        seed = seed * 1103515245u + 12345u;
        const size_t cut = std::min<size_t>(size - offset, 1 + (seed >> 16) % 64);
        socket.Feed(data + offset, cut);
        offset += cut;
    }
    return 0;
}
