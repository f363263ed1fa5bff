#pragma once

#include "kademlia/net/KadOpcodes.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/RoutingTestNode.h"
#include "kademlia/utils/IOException.h"
#include "TestBytes.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

// A running node with a test clock, fed datagrams as the datagram port hands them over, and wire helpers laid out
// from the packet tables.
class KadStartedNode : public RoutingTestNode
{
public:
    KadStartedNode()
    {
        context->publicIP = 0x0A0B0C0D;
        engine.StartNew();
        ownID = engine.GetPrefs()->GetKadID();
    }

    static QByteArray Datagram(uint8_t opcode, const QByteArray& payload = QByteArray())
    {
        return QByteArray(1, char(0xE4)) + char(opcode) + payload;
    }

    // The datagram with a packed payload (0xE5) inflated, as the receiver's socket hands it on.
    static QByteArray Unpacked(const QByteArray& datagram)
    {
        if (uint8_t(datagram.at(0)) != 0xE5)
            return datagram;
        std::vector<uint8_t> inflated(65536);
        uLongf size = uLongf(inflated.size());
        if (uncompress(inflated.data(), &size, reinterpret_cast<const Bytef*>(datagram.constData() + 2),
                       uLong(datagram.size() - 2)) != Z_OK)
            return QByteArray();
        return Datagram(uint8_t(datagram.at(1)), QByteArray(reinterpret_cast<const char*>(inflated.data()), int(size)));
    }

    static void PutID(CFixtureBytes& out, const Kademlia::CKadUInt128& id)
    {
        for (int i = 0; i < 4; ++i)
            out.U32(id.GetChunk(i));
    }

    static Kademlia::CKadUInt128 GetID(const QByteArray& bytes, int offset)
    {
        Kademlia::CKadUInt128 id;
        for (int word = 0; word < 4; ++word)
        {
            const uint32_t value = qFromLittleEndian<uint32_t>(bytes.constData() + offset + 4 * word);
            for (int bit = 0; bit < 32; ++bit)
                id.SetBitNumber(unsigned(32 * word + bit), (value >> (31 - bit)) & 1u);
        }
        return id;
    }

    struct SRecord
    {
        Kademlia::CKadUInt128 id;
        uint32_t ip;
        uint16_t udpPort;
        uint16_t tcpPort;
        uint8_t last; // version, or type in the legacy answer
    };

    // A routing answer: target, count, then the 25-byte records.
    static QByteArray Answer(const Kademlia::CKadUInt128& target, const std::vector<SRecord>& records)
    {
        CFixtureBytes out;
        PutID(out, target);
        out.U8(uint8_t(records.size()));
        for (const SRecord& r : records)
        {
            PutID(out, r.id);
            out.U32(r.ip).U16(r.udpPort).U16(r.tcpPort).U8(r.last);
        }
        return out.data;
    }

    // The datagram as the socket hands it over; the text of a refusal, empty when it was taken.
    std::string Receive(const QByteArray& datagram, uint32_t ip, uint16_t port, uint32_t senderKey = 0)
    {
        try
        {
            engine.ProcessPacket(reinterpret_cast<const uint8_t*>(datagram.constData()), uint32_t(datagram.size()), ip,
                                 port, false, senderKey, context->publicIP);
        }
        catch (const QString& text)
        {
            return text.toStdString();
        }
        catch (const Kademlia::CIOException&)
        {
            return "end of data";
        }
        return {};
    }

    std::vector<CKadTestContext::SSent> TakeSent()
    {
        std::vector<CKadTestContext::SSent> sent;
        sent.swap(context->sent);
        return sent;
    }

    // Only the datagrams of one opcode.
    std::vector<CKadTestContext::SSent> TakeSent(uint8_t opcode)
    {
        std::vector<CKadTestContext::SSent> all = TakeSent();
        std::vector<CKadTestContext::SSent> matching;
        for (CKadTestContext::SSent& sent : all)
            if (uint8_t(sent.datagram.at(1)) == opcode)
                matching.push_back(sent);
        return matching;
    }

    // A verified version-8 contact of its own /24 (k below 65536) in the table, heard from: type 2.
    Kademlia::CContact* AddContact(const Kademlia::CKadUInt128& id, uint32_t k, uint8_t version = 8)
    {
        bool verified = true;
        engine.GetRoutingZone()->Add(id, OwnSubnet(k), 4672, 4662, version,
                                     Kademlia::KadUDPKeyPair{0x100 + k, 0x0A0B0C0D}, verified, false, false, false);
        Kademlia::CContact* contact = engine.GetRoutingZone()->GetContact(id);
        if (contact)
        {
            contact->UpdateType();
            added.push_back(contact);
        }
        return contact;
    }

    // The contacts AddContact put into the table nearest the target, nearest first, by XOR over every one of them.
    std::vector<Kademlia::CContact*> NearestAdded(const Kademlia::CKadUInt128& target, size_t count) const
    {
        std::vector<Kademlia::CContact*> nearest = added;
        const auto distance = [&](const Kademlia::CContact* contact)
        {
            Kademlia::CKadUInt128 d(contact->GetClientID());
            d.Xor(target);
            return d;
        };
        std::sort(nearest.begin(), nearest.end(),
                  [&](const Kademlia::CContact* a, const Kademlia::CContact* b) { return distance(a) < distance(b); });
        nearest.resize(std::min(count, nearest.size()));
        return nearest;
    }

    // The ID at this distance from the target.
    static Kademlia::CKadUInt128 AtDistance(const Kademlia::CKadUInt128& target, const Kademlia::CKadUInt128& distance)
    {
        Kademlia::CKadUInt128 id(target);
        id.Xor(distance);
        return id;
    }

    // A distance with only this bit set (0 the highest).
    static Kademlia::CKadUInt128 Bit(unsigned bit, uint32_t low = 0)
    {
        Kademlia::CKadUInt128 value(low);
        value.SetBitNumber(bit, 1);
        return value;
    }

    void Tick(int seconds = 1)
    {
        for (int i = 0; i < seconds; ++i)
        {
            context->clock.time += 1;
            context->clock.tick += 1000;
            engine.Process();
        }
    }

    Kademlia::CKadEngine& engine = node->GetEngine();
    Kademlia::CKadUInt128 ownID;
    std::vector<Kademlia::CContact*> added;
};
