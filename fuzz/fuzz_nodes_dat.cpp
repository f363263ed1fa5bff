// Every input is a nodes.dat: read into the routing table of a node that has not started, written back through the
// node's own writer and read again. Whatever the file claims, the table keeps its limits and what is written back
// reads as a table of the written version.
#include "FuzzCheck.h"
#include "kademlia/KadTestNode.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/routing/RoutingBin.h"
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/IOException.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

using namespace Kademlia;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("nodes.dat"));
    QFile::remove(path);

    auto owned = std::make_unique<CKadTestContext>();
    CKadTestContext& context = *owned;
    context.prefsFile = QDir(dir.path()).filePath(QStringLiteral("preferencesKad.dat"));
    CKadNode node(std::move(owned));
    uint32_t written = 0;
    {
        CRoutingZone root(node.GetEngine(), context, CKadUInt128(0u), path);
        // An exact copy, so that a read past the end is a fault the address checker sees.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[size + 1]);
        std::memcpy(exact.get(), data, size);
        CByteIO in(exact.get(), uint32_t(size));
        try
        {
            root.ReadNodes(in);
        }
        catch (const CIOException&)
        {
        }
        Check(node.GetEngine().GetBootstrapList().size() <= CRoutingZone::BOOTSTRAP_CONTACTS);
        ContactArray top;
        written = root.getBoostStrapContacts(top, CRoutingZone::FILE_CONTACTS);
    }
    if (!node.GetEngine().GetBootstrapList().empty() && written == 0)
        return 0;
    QFile file(path);
    Check(file.open(QIODevice::ReadOnly));
    Check(file.size() == qint64(12 + 34 * written));
    file.close();
    CRoutingZone again(node.GetEngine(), context, CKadUInt128(0u), QString());
    again.readFile(path);
    Check(again.GetNumContacts() <= written);
    return 0;
}
