// Feeds a peer connection a series of packets as they come off the wire: protocol byte, opcode, 16-bit payload
// length, payload. The first byte chooses whether the peer greets first with a well-formed hello (so that the
// handlers behind it are reached) and whether verbose logging runs. One shared file of two parts lets the file
// requests find what they ask for. Whatever arrives, the handlers must end in an answer, an ignored packet or a
// dropped connection, and a dropped connection must have let go of its client.
#include "FuzzApplication.h"
#include "FuzzCheck.h"
#include "FuzzSharedFileWorld.h"
#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/list/ClientList.h"
#include "peers/sockets/ClientReqSocket.h"
#include "peers/sockets/ListenSocket.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
class CFuzzSocket final : public CClientReqSocket
{
public:
    using CClientReqSocket::CClientReqSocket;
    using CClientReqSocket::PacketReceived;
};

// A hello of a peer that announces UTF-8, hash trees, extended requests 2, source exchange 4, large files and both
// signature versions of the secure identification.
QByteArray Hello()
{
    CSafeMemFile out;
    out.WriteUInt8(16);
    const uint8_t hash[16] = {0x21, 0x22, 0x23, 0x24, 0x25, 14,   0x27, 0x28,
                              0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 111,  0x30};
    out.WriteHash16(hash);
    out.WriteUInt32(0);
    out.WriteUInt16(4662);
    out.WriteUInt32(5);
    CTag::CTagString(0x01, QStringLiteral("fuzz")).WriteTagToFile(out, StrEncodingRawUtf8);
    CTag::CTagIntById(0x11, 60).WriteTagToFile(out);
    CTag::CTagIntById(0xFA, (1u << 29) | (1u << 28) | (3u << 16) | (1u << 20) | (4u << 12) | (2u << 8) | (1u << 4) | 2u)
        .WriteTagToFile(out);
    CTag::CTagIntById(0xFE, (1u << 4) | (1u << 5) | (1u << 10)).WriteTagToFile(out);
    CTag::CTagIntById(0xFB, 0xC500).WriteTagToFile(out);
    out.WriteUInt32(0);
    out.WriteUInt16(0);
    return QByteArray(reinterpret_cast<const char*>(out.GetBuffer()), qsizetype(out.GetLength()));
}

struct SWorld
{
    SSharedFileWorld shared;
    std::unique_ptr<CListenSocket> listen = std::make_unique<CListenSocket>();
    QByteArray hello = Hello();

    SWorld()
    {
        // With a key pair of our own the secure identification answers what it is sent.
        theApp.clientcredits = std::make_unique<CClientCreditsList>(shared.ConfigFolder());
        Check(theApp.clientcredits->IsSecureIdentAvailable());
    }
    ~SWorld()
    {
        theApp.clientcredits.reset();
        listen.reset();
    }
};

bool Deliver(CFuzzSocket& socket, uint8_t protocol, uint8_t opcode, const uint8_t* payload, size_t size)
{
    Packet packet(opcode, uint32_t(size), protocol);
    if (size > 0)
        std::copy(payload, payload + size, packet.GetPayload());
    const bool goOn = socket.PacketReceived(&packet);
    // Only a packed packet that does not inflate fails without ending the connection.
    Check(goOn || socket.IsMarkedForDeletion() || protocol == PROT_PACKED);
    Check(!socket.IsMarkedForDeletion() || socket.GetClient() == nullptr);
    return goOn && !socket.IsMarkedForDeletion();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SWorld& world = FuzzWorld<SWorld>();
    if (size == 0)
        return 0;
    thePrefs.SetValue(EPref::Verbose, (data[0] & 2) ? 1 : 0);
    theApp.clientlist = std::make_unique<CClientList>();
    auto socket = std::make_unique<CFuzzSocket>(*world.listen);
    bool open = true;
    if (data[0] & 1)
        open = Deliver(*socket, PROT_EDONKEY, OP_HELLO, reinterpret_cast<const uint8_t*>(world.hello.constData()),
                       size_t(world.hello.size()));
    size_t offset = 1;
    while (open && offset + 4 <= size)
    {
        const uint8_t protocol = data[offset];
        const uint8_t opcode = data[offset + 1];
        const size_t length = std::min<size_t>(data[offset + 2] | (size_t(data[offset + 3]) << 8), size - offset - 4);
        open = Deliver(*socket, protocol, opcode, data + offset + 4, length);
        offset += 4 + length;
    }
    // The list first: its clients let go of the socket as they go.
    theApp.clientlist.reset();
    socket.reset();
    return 0;
}
