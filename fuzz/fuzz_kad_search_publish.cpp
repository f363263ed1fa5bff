// Feeds search and publish datagrams to a running node whose store is loaded and already holds a file under the
// keyword 0x4B455900, a source and a note of the file 0x46494C45 (IDs as numbers), so that searches have something
// to answer. The input after its first byte is a run of datagrams, each a length byte and that many bytes (opcode,
// payload), from senders of their own subnet. Every refusal is a thrown text or the reader's end of data; an
// answer datagram never exceeds its size.
#include "FuzzCheck.h"
#include "kademlia/KadTestNode.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/IOException.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <thread>
#include <vector>

using namespace Kademlia;

namespace
{
void Feed(CKadEngine& engine, const std::vector<uint8_t>& datagram, uint32_t ip, uint32_t senderKey, uint32_t publicIP)
{
    try
    {
        engine.ProcessPacket(datagram.data(), uint32_t(datagram.size()), ip, 4672, false, senderKey, publicIP);
    }
    catch (const QString&)
    {
    }
    catch (const CIOException&)
    {
    }
}

void PutID(std::vector<uint8_t>& out, uint32_t low)
{
    for (uint32_t word : {0u, 0u, 0u, low})
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(word >> (8 * i)));
}

// A publish of kind opcode for target with one item (or the source ID) and a tag list of name, size, type, ports.
std::vector<uint8_t> SeedPublish(uint8_t opcode, bool withCount)
{
    std::vector<uint8_t> out{0xE4, opcode};
    PutID(out, opcode == KADEMLIA2_PUBLISH_KEY_REQ ? 0x4B455900u : 0x46494C45u);
    if (withCount)
        out.insert(out.end(), {1, 0});
    PutID(out, 0x1234u);
    const std::vector<uint8_t> tags = {5,    0x02, 1, 0,    0x01, 5,    0,    'a',  '.',  'a', 'v',  'i',
                                       0x03, 1,    0, 0x02, 0xE8, 0x03, 0,    0,    0x09, 1,   0,    0xFF,
                                       1,    0x08, 1, 0,    0xFD, 0x36, 0x12, 0x09, 1,    0,   0xF7, 3};
    out.insert(out.end(), tags.begin(), tags.end());
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    QTemporaryDir folder;
    auto owned = std::make_unique<CKadTestContext>();
    CKadTestContext& context = *owned;
    context.publicIP = 0x0A0B0C0D;
    context.filterBadIPs = false;
    context.prefsFile = folder.filePath(QStringLiteral("preferencesKad.dat"));
    CKadNode node(std::move(owned));
    CKadEngine& engine = node.GetEngine();
    engine.StartNew();
    while (!engine.GetIndexed()->IsLoaded())
        std::this_thread::yield();

    uint32_t sender = 0x02000001;
    for (uint8_t opcode : {KADEMLIA2_PUBLISH_KEY_REQ, KADEMLIA2_PUBLISH_SOURCE_REQ, KADEMLIA2_PUBLISH_NOTES_REQ})
    {
        Feed(engine, SeedPublish(opcode, opcode == KADEMLIA2_PUBLISH_KEY_REQ), sender, 0, context.publicIP);
        sender += 0x100;
    }
    Check(context.sent.size() == 3);
    context.sent.clear();

    const uint32_t senderKey = (data[0] & 0x01) ? 0x11223344u : 0u;
    size_t pos = 1;
    while (pos < size)
    {
        const size_t length = data[pos++];
        if (length == 0 || pos + length > size)
            break;
        std::vector<uint8_t> datagram{0xE4};
        datagram.insert(datagram.end(), data + pos, data + pos + length);
        pos += length;
        Feed(engine, datagram, sender, senderKey, context.publicIP);
        sender += 0x100;
    }
    for (const CKadTestContext::SSent& sent : context.sent)
        Check(uint8_t(sent.datagram.at(0)) == 0xE5 || uint32_t(sent.datagram.size()) <= CIndexed::ANSWER_DATAGRAM_SIZE);
    engine.Stop();
    return 0;
}
