#pragma once

#include "core/io/Packet.h"
#include "kademlia/KadTestNode.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/utils/IOException.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// Many Kademlia nodes of one process on an in-memory datagram bus: every datagram a node hands to its datagram port
// reaches the addressed node's listener after a delay, unless the bus loses it or the receiver sits behind a NAT
// that has not seen it send to the sender lately. The bus does what the client's datagram socket does between two
// nodes: it packs and unpacks nothing itself but inflates packed payloads, and passes the verify keys obfuscation
// carries. One virtual clock drives all nodes; one seed makes a run repeat exactly.
class CKadSimNetwork final
{
public:
    struct SConfig
    {
        uint32_t seed = 1;
        double loss = 0.0;
        uint32_t minDelayMs = 10;
        uint32_t maxDelayMs = 150;
        // The share of nodes behind a NAT: they hear only from addresses they sent to in the last 30 seconds.
        double natShare = 0.0;
        // Nodes a newcomer's nodes.dat names.
        uint32_t bootstrapNodes = 5;
        // A network too small for any node to lie near a keyword's hash needs it off to search at all.
        bool filterBadIPs = true;
    };

    struct SStats
    {
        uint64_t sent = 0;
        uint64_t lost = 0;
        uint64_t natDropped = 0;
        uint64_t toNobody = 0;
        uint64_t delivered = 0;
        std::map<uint8_t, uint64_t> sentByOpcode;
        // Texts the receiving listener threw, with their counts.
        std::map<std::string, uint64_t> refusals;
    };

    static constexpr uint16_t UDP_PORT = 4672;
    static constexpr uint32_t NAT_OPEN_MS = 30000;

    explicit CKadSimNetwork(const SConfig& simConfig) : config(simConfig), rng(simConfig.seed)
    {
        // Every node writes its state files when it stops; memory-backed files keep that quick where they exist.
        if (QDir(QStringLiteral("/dev/shm")).exists())
            folder = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/ovrix-kadsim-XXXXXX"));
        if (!folder || !folder->isValid())
            folder = std::make_unique<QTemporaryDir>();
    }

    ~CKadSimNetwork()
    {
        for (SNode& node : nodes)
            node.kad.reset();
    }

    CKadSimNetwork(const CKadSimNetwork&) = delete;
    CKadSimNetwork& operator=(const CKadSimNetwork&) = delete;

    struct SNode;

    // The surroundings of one simulated node: the shared clock, its own folder, and the bus as datagram port.
    class CContext final : public Kademlia::IKadNodeContext
    {
    public:
        CContext(CKadSimNetwork& network, uint32_t nodeIndex, QString nodeFolder)
            : net(network), index(nodeIndex), dir(std::move(nodeFolder))
        {
            clientSide.clock = &net.clock;
        }
        const Kademlia::IKadClock& GetClock() const override { return net.clock; }
        QString GetPrefsFilePath() const override { return dir + QStringLiteral("/preferencesKad.dat"); }
        QString GetConfigDir() const override { return dir + QStringLiteral("/"); }
        Kademlia::CKadUInt128 GetClientHash() const override { return Kademlia::CKadUInt128(index + 1); }
        uint16_t GetInternKadPort() const override { return UDP_PORT; }
        QByteArray GetUDPVerifySecret() const override
        {
            QByteArray secret(16, '\0');
            qToLittleEndian(index, secret.data());
            return secret;
        }
        uint32_t GetServerAverageFiles() const override { return 0; }
        QString GetNodesFilePath() const override { return dir + QStringLiteral("/nodes.dat"); }
        uint16_t GetClientTCPPort() const override { return 4662; }
        uint32_t GetPublicIP() const override { return qToBigEndian(net.nodes[index].ip); }
        bool IsIPFiltered(uint32_t, QString&) const override { return false; }
        bool GetLogFilteredIPs() const override { return false; }
        bool GetFilterBadIPs() const override { return net.config.filterBadIPs; }
        void SendKadPacket(std::unique_ptr<Packet> packet, uint32_t ip, uint16_t port, uint32_t receiverVerifyKey,
                           const Kademlia::CKadUInt128* targetID) const override
        {
            net.Send(index, *packet, ip, port, receiverVerifyKey, targetID != nullptr);
        }
        void KadSearchEnded(uint32_t, const Kademlia::CKadUInt128&, uint32_t) const override {}
        // The simulated nodes have no client connections: what they ask of it is only recorded.
        Kademlia::IKadClientSide& GetClientSide() const override { return clientSide; }

    private:
        CKadSimNetwork& net;
        uint32_t index;
        QString dir;
        mutable CKadTestClientSide clientSide;
    };

    struct SNode
    {
        uint32_t ip = 0; // host order
        Kademlia::CKadUInt128 id;
        bool nat = false;
        bool alive = false;
        std::unique_ptr<Kademlia::CKadNode> kad;
        // Behind a NAT: when the node last sent to each address.
        std::unordered_map<uint32_t, uint64_t> natOpen;

        Kademlia::CKadEngine& Engine() { return kad->GetEngine(); }
    };

    // A new node with a random ID, its own /24 and a nodes.dat naming a few running nodes, as one that downloaded
    // a contact list; it starts at once and greets them.
    uint32_t AddNode()
    {
        const uint32_t index = NewNode();
        std::vector<uint32_t> alive;
        for (uint32_t i = 0; i < index; ++i)
            if (nodes[i].alive && !nodes[i].nat)
                alive.push_back(i);
        Launch(index, alive);
        return index;
    }

    // Nodes that all start in one moment, each from a nodes.dat naming a few of the others, as a test network of
    // programs started together does.
    void StartTogether(uint32_t count)
    {
        const uint32_t first = uint32_t(nodes.size());
        for (uint32_t i = 0; i < count; ++i)
            NewNode();
        for (uint32_t index = first; index < first + count; ++index)
        {
            std::vector<uint32_t> others;
            for (uint32_t i = first; i < first + count; ++i)
                if (i != index && !nodes[i].nat)
                    others.push_back(i);
            Launch(index, others);
        }
    }

    // Every running node quits, saving its table, and starts again from it with every saved contact marked
    // verified, as the lab does to give its tables the age of a live network's.
    void RestartAllVerified()
    {
        for (SNode& node : nodes)
            if (node.alive)
                node.Engine().Stop();
        for (uint32_t index = 0; index < nodes.size(); ++index)
        {
            SNode& node = nodes[index];
            if (!node.alive)
                continue;
            const QString path = NodeFolder(index) + QStringLiteral("/nodes.dat");
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QByteArray bytes = file.readAll();
            file.close();
            for (qsizetype flag = 12 + 33; flag < bytes.size(); flag += 34)
                bytes[flag] = 1;
            WriteFile(path, bytes);
            node.Engine().StartNew();
            if (!node.nat)
            {
                node.Engine().GetPrefs()->IncFirewalled();
                node.Engine().GetPrefs()->IncFirewalled();
            }
        }
    }

    // The node leaves without a word, as a crashed or disconnected one does.
    void KillNode(uint32_t index)
    {
        SNode& node = nodes[index];
        node.alive = false;
        byIP.erase(node.ip);
        node.Engine().Stop();
    }

    // Seconds of the one clock: the datagrams due in each are delivered, then every running node does its
    // once-a-second work; the callback runs between the two.
    void Run(uint32_t seconds, const std::function<void()>& beforeProcess = {})
    {
        for (uint32_t s = 0; s < seconds; ++s)
        {
            const uint64_t secondEnd = clock.ms + 1000;
            while (!queue.empty() && queue.top().at < secondEnd)
            {
                SDatagram datagram = queue.top();
                queue.pop();
                clock.ms = datagram.at;
                Deliver(datagram);
            }
            clock.ms = secondEnd;
            if (beforeProcess)
                beforeProcess();
            for (SNode& node : nodes)
                if (node.alive)
                    node.Engine().Process();
        }
    }

    // Called for every datagram a node sends, lost or not: the sender's index, the address and the opcode.
    void ObserveSends(std::function<void(uint32_t from, uint32_t toIP, uint8_t opcode)> observer)
    {
        sendObserver = std::move(observer);
    }
    // The index of the node at the address (host order), or none.
    std::optional<uint32_t> NodeAt(uint32_t ip) const
    {
        const auto found = byIP.find(ip);
        return found == byIP.end() ? std::nullopt : std::optional<uint32_t>(found->second);
    }

    std::vector<SNode>& Nodes() { return nodes; }
    const SStats& Stats() const { return stats; }
    std::mt19937_64& Random() { return rng; }
    uint32_t AliveCount() const
    {
        return uint32_t(std::count_if(nodes.begin(), nodes.end(), [](const SNode& n) { return n.alive; }));
    }

    // The k running nodes nearest the target by XOR that others can reach, the node at except left out. Nodes
    // behind the NAT tell others that their datagram port is closed, and nobody keeps them in a table.
    std::vector<Kademlia::CKadUInt128> TrueClosest(const Kademlia::CKadUInt128& target, uint32_t except, size_t k) const
    {
        std::map<Kademlia::CKadUInt128, Kademlia::CKadUInt128> byDistance;
        for (uint32_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].alive && !nodes[i].nat && i != except)
            {
                Kademlia::CKadUInt128 distance(nodes[i].id);
                distance.Xor(target);
                byDistance.emplace(distance, nodes[i].id);
            }
        std::vector<Kademlia::CKadUInt128> closest;
        for (const auto& [distance, id] : byDistance)
        {
            if (closest.size() == k)
                break;
            closest.push_back(id);
        }
        return closest;
    }

    Kademlia::CKadUInt128 RandomID()
    {
        unsigned char bytes[16];
        for (unsigned char& b : bytes)
            b = uint8_t(rng());
        return Kademlia::CKadUInt128(bytes);
    }

private:
    // The node's address, ID and preferencesKad.dat; not running yet.
    uint32_t NewNode()
    {
        const uint32_t index = uint32_t(nodes.size());
        nodes.emplace_back();
        SNode& node = nodes.back();
        // 11.0.0.1 on, one /24 each: public and never a LAN address.
        node.ip = 0x0B000001u + (index << 8);
        node.nat = std::bernoulli_distribution(config.natShare)(rng);
        unsigned char idBytes[16];
        for (unsigned char& b : idBytes)
            b = uint8_t(rng());
        node.id = Kademlia::CKadUInt128(idBytes);
        QDir().mkpath(NodeFolder(index));
        WriteFile(NodeFolder(index) + QStringLiteral("/preferencesKad.dat"), PrefsFile(node.id));
        return index;
    }

    QString NodeFolder(uint32_t index) const { return folder->filePath(QString::number(index)); }

    // Starts the node from a nodes.dat naming a few of the candidates, chosen at random.
    void Launch(uint32_t index, std::vector<uint32_t> candidates)
    {
        SNode& node = nodes[index];
        const QString dir = NodeFolder(index);
        std::shuffle(candidates.begin(), candidates.end(), rng);
        candidates.resize(std::min<size_t>(candidates.size(), config.bootstrapNodes));
        if (!candidates.empty())
            WriteFile(dir + QStringLiteral("/nodes.dat"), NodesFile(candidates));

        node.kad = std::make_unique<Kademlia::CKadNode>(std::make_unique<CContext>(*this, index, dir));
        byIP[node.ip] = index;
        node.alive = true;
        node.Engine().StartNew();
        // The bus carries no TCP: a public node counts as found reachable on its TCP port by two peers, as the
        // client's TCP firewall check would find it; a node behind the NAT stays firewalled, and once its datagram
        // port test times out it tells others so in its hellos.
        if (!node.nat)
        {
            node.Engine().GetPrefs()->IncFirewalled();
            node.Engine().GetPrefs()->IncFirewalled();
        }
    }

    class CClock final : public Kademlia::IKadClock
    {
    public:
        uint32_t GetTickCount() const override { return uint32_t(ms); }
        time_t GetTime() const override { return base + time_t(ms / 1000); }
        uint64_t ms = 1000;
        time_t base = 1700000000;
    };

    struct SDatagram
    {
        uint64_t at = 0;
        uint64_t sequence = 0;
        uint32_t from = 0;
        uint32_t toIP = 0;
        uint16_t toPort = 0;
        uint32_t receiverKey = 0;
        bool hasTarget = false;
        QByteArray bytes;
        bool operator>(const SDatagram& other) const
        {
            return at != other.at ? at > other.at : sequence > other.sequence;
        }
    };

    void Send(uint32_t from, Packet& packet, uint32_t ip, uint16_t port, uint32_t receiverKey, bool hasTarget)
    {
        ++stats.sent;
        QByteArray bytes(reinterpret_cast<const char*>(packet.GetUdpHeader()), Packet::UDP_HEADER_SIZE);
        bytes.append(reinterpret_cast<const char*>(packet.GetPayload()), int(packet.GetSize()));
        ++stats.sentByOpcode[uint8_t(bytes.at(1))];
        if (sendObserver)
            sendObserver(from, ip, uint8_t(bytes.at(1)));
        SNode& sender = nodes[from];
        if (sender.nat)
            sender.natOpen[ip] = clock.ms;
        if (std::bernoulli_distribution(config.loss)(rng))
        {
            ++stats.lost;
            return;
        }
        const uint64_t delay = std::uniform_int_distribution<uint64_t>(config.minDelayMs, config.maxDelayMs)(rng);
        queue.push(SDatagram{clock.ms + delay, nextSequence++, from, ip, port, receiverKey, hasTarget, bytes});
    }

    void Deliver(const SDatagram& datagram)
    {
        const auto found = byIP.find(datagram.toIP);
        SNode& sender = nodes[datagram.from];
        if (found == byIP.end() || datagram.toPort != UDP_PORT || !sender.alive)
        {
            ++stats.toNobody;
            return;
        }
        SNode& receiver = nodes[found->second];
        if (receiver.nat)
        {
            const auto open = receiver.natOpen.find(sender.ip);
            if (open == receiver.natOpen.end() || clock.ms - open->second > NAT_OPEN_MS)
            {
                ++stats.natDropped;
                return;
            }
        }
        QByteArray plain = datagram.bytes;
        if (uint8_t(plain.at(0)) == 0xE5)
        {
            std::vector<uint8_t> inflated(65536);
            uLongf size = uLongf(inflated.size());
            if (uncompress(inflated.data(), &size, reinterpret_cast<const Bytef*>(plain.constData() + 2),
                           uLong(plain.size() - 2)) != Z_OK)
            {
                ++stats.refusals["packed payload does not inflate"];
                return;
            }
            plain = QByteArray(1, char(0xE4)) + plain.at(1) +
                    QByteArray(reinterpret_cast<const char*>(inflated.data()), int(size));
        }
        // Obfuscation carries the sender's key for the receiver, and the receiver's own key when it was known.
        const bool obfuscated = datagram.hasTarget || datagram.receiverKey != 0;
        const uint32_t senderKey = obfuscated ? sender.Engine().GetPrefs()->GetUDPVerifyKey(receiver.ip) : 0;
        const bool validReceiverKey = datagram.receiverKey != 0 &&
                                      receiver.Engine().GetPrefs()->GetUDPVerifyKey(sender.ip) == datagram.receiverKey;
        ++stats.delivered;
        try
        {
            receiver.Engine().ProcessPacket(reinterpret_cast<const uint8_t*>(plain.constData()), uint32_t(plain.size()),
                                            sender.ip, UDP_PORT, validReceiverKey, senderKey,
                                            qToBigEndian(receiver.ip));
        }
        catch (const QString& text)
        {
            ++stats.refusals[text.toStdString()];
        }
        catch (const Kademlia::CIOException&)
        {
            ++stats.refusals["read past the end of a datagram"];
        }
    }

    static void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    static void PutUInt32(QByteArray& out, uint32_t value)
    {
        char bytes[4];
        qToLittleEndian(value, bytes);
        out.append(bytes, 4);
    }

    static void PutUInt16(QByteArray& out, uint16_t value)
    {
        char bytes[2];
        qToLittleEndian(value, bytes);
        out.append(bytes, 2);
    }

    static void PutID(QByteArray& out, const Kademlia::CKadUInt128& id)
    {
        for (int i = 0; i < 4; ++i)
            PutUInt32(out, id.GetChunk(i));
    }

    // preferencesKad.dat: our address (unknown), two zero bytes, the Kad ID, a zero byte.
    static QByteArray PrefsFile(const Kademlia::CKadUInt128& id)
    {
        QByteArray out;
        PutUInt32(out, 0);
        PutUInt16(out, 0);
        PutID(out, id);
        out.append('\0');
        return out;
    }

    // A nodes.dat of version 2 as a node that ran before keeps it: the count, then the records with their verify
    // keys (none) and verified flags (set).
    QByteArray NodesFile(const std::vector<uint32_t>& indices) const
    {
        QByteArray out;
        PutUInt32(out, 0);
        PutUInt32(out, 2);
        PutUInt32(out, uint32_t(indices.size()));
        for (uint32_t i : indices)
        {
            PutID(out, nodes[i].id);
            PutUInt32(out, nodes[i].ip);
            PutUInt16(out, UDP_PORT);
            PutUInt16(out, 4662);
            out.append(char(8));
            PutUInt32(out, 0);
            PutUInt32(out, 0);
            out.append(char(1));
        }
        return out;
    }

    SConfig config;
    std::mt19937_64 rng;
    std::unique_ptr<QTemporaryDir> folder;
    CClock clock;
    std::vector<SNode> nodes;
    std::unordered_map<uint32_t, uint32_t> byIP;
    std::priority_queue<SDatagram, std::vector<SDatagram>, std::greater<SDatagram>> queue;
    uint64_t nextSequence = 0;
    SStats stats;
    std::function<void(uint32_t, uint32_t, uint8_t)> sendObserver;
};
