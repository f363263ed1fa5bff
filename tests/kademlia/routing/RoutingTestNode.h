#pragma once

#include "kademlia/KadTestNode.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingTable.h"
#include "kademlia/routing/RoutingZone.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

// A node of its own with a test clock and, unless a test starts its engine, a routing table kept in memory, with
// the own ID 0 so that a contact's distance is its ID.
class RoutingTestNode
{
public:
    RoutingTestNode()
    {
        auto owned = std::make_unique<CKadTestContext>();
        context = owned.get();
        context->prefsFile = folder.filePath(QStringLiteral("preferencesKad.dat"));
        node = std::make_unique<Kademlia::CKadNode>(std::move(owned));
    }

    std::unique_ptr<Kademlia::CRoutingZone> MakeRoot(const QString& fileName = QString())
    {
        return std::make_unique<Kademlia::CRoutingZone>(node->GetEngine(), *context, Kademlia::CKadUInt128(0u),
                                                        fileName);
    }

    // An ID whose first bits are the prefix ("0110"), followed by the 8 bits of k, then zeros and a last 1 (never
    // the own ID).
    static Kademlia::CKadUInt128 MakeID(const std::string& prefix, uint32_t k)
    {
        Kademlia::CKadUInt128 id(0u);
        unsigned bit = 0;
        for (char c : prefix)
            id.SetBitNumber(bit++, c == '1' ? 1 : 0);
        for (int i = 7; i >= 0; --i)
            id.SetBitNumber(bit++, (k >> i) & 1u);
        id.SetBitNumber(127, 1);
        return id;
    }

    // A public address of its own /24 for every k: 1.k/256.k%256.1 with k below 65536.
    static uint32_t OwnSubnet(uint32_t k) { return 0x01000001u | (k << 8); }

    std::unique_ptr<Kademlia::CContact> MakeContact(const Kademlia::CKadUInt128& id, uint32_t ip, uint8_t version = 8,
                                                    bool verified = true) const
    {
        return std::make_unique<Kademlia::CContact>(context->clock, id, Kademlia::CKadUInt128(0u), ip, 4672, 4662,
                                                    version, Kademlia::KadUDPKeyPair{}, verified);
    }

    QTemporaryDir folder;
    CKadTestContext* context = nullptr;
    std::unique_ptr<Kademlia::CKadNode> node;
};
