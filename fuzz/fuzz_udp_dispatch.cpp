// Feeds the client UDP socket a series of datagrams as they come off the wire from one peer: 16-bit length, then
// the bytes, which go through the de-obfuscation and the dispatch by protocol byte and opcode. The first byte sets
// verbose logging, the waiting peer's UDP version and whether it asks for obfuscation. One shared file lets the
// re-asks find what they ask for, and one peer waits for it in the upload queue. Whatever arrives is answered,
// ignored or dropped and counted; nothing is sent but through the socket's queue.
#include "FuzzApplication.h"
#include "FuzzCheck.h"
#include "FuzzSharedFileWorld.h"
#include "core/registry/ServiceRegistry.h"
#include "peers/client/UpDownClient.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientUDPSocket.h"
#include "peers/sockets/ListenSocket.h"
#include "peers/upload/UploadQueue.h"
#include "platform/Clock.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
constexpr uint32_t PEER_IP = 0x0100007F;
constexpr uint16_t PEER_PORT = 4672;

class CWaitingPeer final : public CUpDownClient
{
public:
    CWaitingPeer(uint8_t version, bool crypt) : CUpDownClient(nullptr, 4662, PEER_IP, 0, 0, true)
    {
        SetIP(PEER_IP);
        udpPort = PEER_PORT;
        udpVersion = version;
        extendedRequestsVersion = 2;
        SetCommunityMember();
        const uint8_t hash[16] = {0x21, 0x22, 0x23, 0x24, 0x25, 14,   0x27, 0x28,
                                  0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 111,  0x30};
        SetUserHash(hash);
        SetConnectOptions(crypt ? 0x03 : 0x00, false);
    }
};

struct SWorld
{
    SSharedFileWorld shared;

    SWorld()
    {
        // Before the first second of a run no upload slot opens: the peer waits in the queue.
        CClock::Freeze(500, 1750000000);
        // The port test answers on a marked connection of the listen socket; there is none here.
        theApp.listensocket = std::make_unique<CListenSocket>();
    }
    ~SWorld() { theApp.listensocket.reset(); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SWorld& world = FuzzWorld<SWorld>();
    if (size == 0)
        return 0;
    thePrefs.SetValue(EPref::Verbose, (data[0] & 1) ? 1 : 0);
    theApp.SetPublicIP((data[0] & 2) ? 0x050012C6 : 0);
    theApp.clientlist = std::make_unique<CClientList>();
    theApp.uploadqueue = std::make_unique<CUploadQueue>();
    theApp.clientudp = std::make_unique<CClientUDPSocket>();
    auto* peer = new CWaitingPeer(uint8_t((data[0] >> 2) & 7), (data[0] & 0x20) != 0);
    theApp.clientlist->AddClient(peer);
    peer->SetUploadFile(world.shared.file.get());
    theApp.uploadqueue->AddClientToQueue(peer);
    Check(theApp.uploadqueue->IsOnUploadQueue(peer));

    uint32_t datagrams = 0;
    size_t offset = 1;
    while (offset + 2 <= size)
    {
        const size_t length = std::min<size_t>(data[offset] | (size_t(data[offset + 1]) << 8), size - offset - 2);
        std::vector<uint8_t> buffer(data + offset + 2, data + offset + 2 + length);
        theApp.clientudp->ProcessDatagram(buffer.data(), uint32_t(buffer.size()), PEER_IP, PEER_PORT);
        ++datagrams;
        offset += 2 + length;
    }
    uint32_t dropped = 0;
    for (int reason = 0; reason < CClientUDPSocket::DROP_REASONS; ++reason)
        dropped += theApp.clientudp->GetDropped(CClientUDPSocket::EDropReason(reason));
    Check(dropped <= datagrams);

    theApp.clientudp.reset();
    theApp.uploadqueue.reset();
    theApp.clientlist.reset();
    return 0;
}
