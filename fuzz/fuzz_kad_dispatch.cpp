// Feeds one datagram to the Kademlia listener of a running node, through the same dispatch the datagram port
// uses. The first byte sets the surroundings: bit 0 a sender key, bit 1 our verify key came back, bit 2 every
// request that the answer opcodes need was sent to the sender first, so that answers reach their handlers. Every
// refusal is a thrown text or the reader's end of data; nothing else may escape, and nothing may read past the
// datagram.
#include "FuzzCheck.h"
#include "kademlia/KadTestNode.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/utils/IOException.h"

#include <QString>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

using namespace Kademlia;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    constexpr uint32_t SENDER_IP = 0x01020304;
    const uint8_t flags = data[0];

    // The node writes its index files at stop: into a scratch folder, never the working directory.
    static QTemporaryDir folder;
    auto owned = std::make_unique<CKadTestContext>();
    CKadTestContext& context = *owned;
    context.prefsFile = folder.filePath(QStringLiteral("preferencesKad.dat"));
    context.publicIP = 0x0A0B0C0D;
    CKadNode node(std::move(owned));
    CKadEngine& engine = node.GetEngine();
    engine.StartNew();
    CKademliaUDPListener& listener = *engine.GetUDPListener();
    if (flags & 0x04)
        for (uint8_t request : {KADEMLIA_BOOTSTRAP_REQ, KADEMLIA2_BOOTSTRAP_REQ, KADEMLIA_HELLO_REQ,
                                KADEMLIA2_HELLO_REQ, KADEMLIA2_HELLO_RES, KADEMLIA_REQ, KADEMLIA2_REQ,
                                KADEMLIA_SEARCH_NOTES_REQ, KADEMLIA_PUBLISH_REQ, KADEMLIA_PUBLISH_NOTES_REQ,
                                KADEMLIA2_PUBLISH_KEY_REQ, KADEMLIA_FINDBUDDY_REQ, KADEMLIA2_PING})
            listener.SendEmptyPacket(request, SENDER_IP, 4672, KadUDPKeyPair{}, nullptr);

    // The datagram in a block of its own size, behind the header the socket guarantees.
    const size_t length = size - 1 + 1;
    std::unique_ptr<uint8_t[]> datagram(new uint8_t[length]);
    datagram[0] = 0xE4;
    std::memcpy(datagram.get() + 1, data + 1, size - 1);
    try
    {
        engine.ProcessPacket(datagram.get(), uint32_t(length), SENDER_IP, 4672, (flags & 0x02) != 0,
                             (flags & 0x01) ? 0x11223344u : 0u, context.publicIP);
    }
    catch (const QString&)
    {
    }
    catch (const CIOException&)
    {
    }
    // Answers stay within a datagram's worth each.
    for (const CKadTestContext::SSent& sent : context.sent)
        Check(sent.datagram.size() <= 2 + 2 + 16 + 2 + 1 + 2 + 25 * 21);
    return 0;
}
