// Arbitrary bytes against the obfuscation decoders. The first byte picks the side: an incoming handshake, the
// answer to our outgoing client or server handshake, or a client or server datagram. Stream input is cut into
// reads whose sizes the input gives, so split handshakes are reached. A datagram that is not taken must come back
// untouched; one that is taken must point inside its buffer.
#include "core/settings/PreferenceStore.h"
#include "peers/EncryptedDatagramSocket.h"
#include "peers/StreamObfuscator.h"
#include "peers/StreamObfuscatorHost.h"
#include "FuzzCheck.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
class CDiscardingHost final : public IStreamObfuscatorHost
{
public:
    int SendRaw(const uint8_t*, int length) override { return length; }
    void OnObfuscationError(int) override { failed = true; }
    uint32_t GetPeerIP() const override { return 0x0100007F; }
    bool IsExpectingServerPortTest(uint32_t) const override { return false; }
    bool IsKadFirewallCheckIP(uint32_t) const override { return false; }

    bool failed = false;
};

class CFuzzDatagramSocket final : public CEncryptedDatagramSocket
{
protected:
    SDatagramCryptKeys GetDatagramCryptKeys() const override
    {
        SDatagramCryptKeys keys;
        keys.publicIP = 0x0100007F;
        keys.kadRunning = true;
        keys.kadID.fill(0x5A);
        keys.udpVerifyKey = [](uint32_t ip) { return ip | 1; };
        return keys;
    }
};

void FuzzStream(uint8_t mode, const uint8_t* data, size_t size)
{
    static const uint8_t peerHash[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CDiscardingHost host;
    CStreamObfuscator stream(host);
    // Fixed draws keep a run reproducible: every key part, marker and padding byte is 0x11.
    stream.SetRandomSource([](uint8_t* out, size_t n) { std::memset(out, 0x11, n); });
    if (mode == 1)
        stream.SetObfuscation(true, peerHash, false);
    else if (mode == 2)
        stream.SetObfuscation(true, nullptr, true);
    stream.OnSend();
    size_t pos = 0;
    while (pos < size && !host.failed)
    {
        // One length byte, then that many bytes (at least one) as one read.
        const size_t chunk = std::min<size_t>(size - pos - 1, std::max<size_t>(data[pos], 1));
        ++pos;
        if (chunk == 0)
            break;
        std::vector<uint8_t> read(data + pos, data + pos + chunk);
        pos += chunk;
        const int n = stream.Receive(read.data(), int(read.size()), int(read.size()));
        Check(n >= 0 && size_t(n) <= chunk);
    }
    if (!host.failed && stream.IsReadyForPayload())
    {
        uint8_t packet[8] = {0xE3, 3, 0, 0, 0, 1, 2, 3};
        stream.EncryptOutgoing(packet, sizeof packet);
        stream.Send(packet, sizeof packet);
    }
}

void FuzzDatagram(bool server, const uint8_t* data, size_t size)
{
    CFuzzDatagramSocket socket;
    socket.SetRandomSource([](uint8_t* out, size_t n) { std::memset(out, 0x11, n); });
    std::vector<uint8_t> buffer(data, data + size);
    std::vector<uint8_t> before = buffer;
    uint8_t* payload = nullptr;
    uint32_t receiverKey = 0;
    uint32_t senderKey = 0;
    const uint32_t length =
        server ? socket.DeobfuscateServerDatagram(buffer.data(), uint32_t(size), &payload, 0x12345678, 0x0100007F)
               : socket.DeobfuscateClientDatagram(buffer.data(), uint32_t(size), &payload, 0x0100007F, &receiverKey,
                                                  &senderKey);
    if (payload == buffer.data())
    {
        Check(length == size && buffer == before);
        return;
    }
    Check(payload > buffer.data() && payload + length == buffer.data() + size && length > 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = []
    {
        CPreferenceStore::SetDefaults();
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] % 5;
    if (mode < 3)
        FuzzStream(mode, data + 1, size - 1);
    else
        FuzzDatagram(mode == 4, data + 1, size - 1);
    return 0;
}
