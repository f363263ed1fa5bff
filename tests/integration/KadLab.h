#pragma once

#include "ServerRunHelpers.h"
#include "TestBytes.h"
#include "integration/OvrixProcess.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <csignal>
#include <cstdint>
#include <memory>
#include <vector>

// A Kademlia node as another node's contact file holds it. The ID is 32 hex digits, the four 32-bit words of the
// identifier, word 0 first.
struct SKadLabContact
{
    QString id;
    QString address;
    uint16_t udpPort = 0;
    uint16_t tcpPort = 0;
    uint8_t version = 8;
    bool verified = true;
    // The node's UDP verify key and our public IP when we got it, as a saved table keeps them.
    uint32_t udpKey = 0;
    uint32_t udpKeyIP = 0;
};

// The 16 bytes of an ID in the node's files: each word little-endian, word 0 first.
inline QByteArray KadLabIdBytes(const QString& id)
{
    CFixtureBytes bytes;
    for (int word = 0; word < 4; ++word)
        bytes.U32(id.mid(8 * word, 8).toUInt(nullptr, 16));
    return bytes.data;
}

inline uint32_t KadLabHostOrder(const QString& dotted)
{
    const QStringList parts = dotted.split(u'.');
    return parts[0].toUInt() << 24 | parts[1].toUInt() << 16 | parts[2].toUInt() << 8 | parts[3].toUInt();
}

// nodes.dat as the program writes it, version 2: 0, 2, the count, then 34 bytes a contact.
constexpr qsizetype KAD_LAB_NODES_HEADER = 12;
constexpr qsizetype KAD_LAB_NODES_ENTRY = 34;

inline void WriteKadLabNodes(const COvrixProcess& program, const std::vector<SKadLabContact>& contacts)
{
    CFixtureBytes nodes;
    nodes.U32(0).U32(2).U32(uint32_t(contacts.size()));
    for (const SKadLabContact& contact : contacts)
        nodes.Raw(KadLabIdBytes(contact.id))
            .U32(KadLabHostOrder(contact.address))
            .U16(contact.udpPort)
            .U16(contact.tcpPort)
            .U8(contact.version)
            .U32(contact.udpKey)
            .U32(contact.udpKeyIP)
            .U8(contact.verified ? 1 : 0);
    program.WriteConfigFile(QStringLiteral("nodes.dat"), nodes.data);
}

// The contacts the program saved in its nodes.dat; none when the file is missing or not of version 2.
inline std::vector<SKadLabContact> ReadKadLabNodes(const COvrixProcess& program)
{
    const QByteArray file = program.ReadConfigFile(QStringLiteral("nodes.dat"));
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<uint32_t>(file.constData() + at); };
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<uint16_t>(file.constData() + at); };
    std::vector<SKadLabContact> contacts;
    if (file.size() < KAD_LAB_NODES_HEADER || u32(0) != 0 || u32(4) != 2 ||
        file.size() != KAD_LAB_NODES_HEADER + KAD_LAB_NODES_ENTRY * qsizetype(u32(8)))
        return contacts;
    for (qsizetype at = KAD_LAB_NODES_HEADER; at < file.size(); at += KAD_LAB_NODES_ENTRY)
    {
        SKadLabContact contact;
        for (int word = 0; word < 4; ++word)
            contact.id += QStringLiteral("%1").arg(u32(at + 4 * word), 8, 16, QLatin1Char('0')).toUpper();
        const uint32_t ip = u32(at + 16);
        contact.address =
            QStringLiteral("%1.%2.%3.%4").arg(ip >> 24).arg(ip >> 16 & 0xFF).arg(ip >> 8 & 0xFF).arg(ip & 0xFF);
        contact.udpPort = u16(at + 20);
        contact.tcpPort = u16(at + 22);
        contact.version = uint8_t(file.at(at + 24));
        contact.udpKey = u32(at + 25);
        contact.udpKeyIP = u32(at + 29);
        contact.verified = file.at(at + 33) != 0;
        contacts.push_back(contact);
    }
    return contacts;
}

// A program joins at once when it starts with its ID chosen and its routing table full: preferencesKad.dat holds
// the ID (no external address known yet), nodes.dat (version 2, not a bootstrap list) every contact, verified, so
// that it neither asks a bootstrap node for contacts for minutes nor probes its few contacts for its external port
// until they take it for a flood.
inline void WriteKadLabFiles(const COvrixProcess& program, const QString& id,
                             const std::vector<SKadLabContact>& contacts)
{
    program.WriteConfigFile(QStringLiteral("preferencesKad.dat"),
                            CFixtureBytes().U32(0).U16(0).Raw(KadLabIdBytes(id)).U8(0).data);
    WriteKadLabNodes(program, contacts);
}

// The settings of a lab node: Kademlia only, bound to its own address, downloads into "incoming" in its home, the
// verbose log on disk. A lab holds too few nodes for any of them to lie near a keyword's or a file's hash, so
// FilterBadIPs is off: with it a node neither takes nor answers publishes and searches far from its own ID.
inline void SetKadLabPreferences(COvrixProcess& program, const QString& address)
{
    const QString incoming = QDir(program.Home()).filePath(QStringLiteral("incoming"));
    QDir().mkpath(incoming);
    for (const auto& [key, value] : {std::pair<const char*, QString>{"Autoconnect", "1"},
                                     {"NetworkED2K", "0"},
                                     {"NetworkKademlia", "1"},
                                     {"BindAddr", address},
                                     {"IncomingDir", incoming},
                                     {"FilterBadIPs", "0"},
                                     {"Verbose", "1"},
                                     {"SaveDebugToDisk", "1"}})
        program.SetPreference(QStringLiteral("Ovrix"), QString::fromLatin1(key), value);
}

// Programs that meet over Kademlia alone in a network namespace of the test's own. Node i has the address
// LabAddress(i, perSubnet) in 198.18.0.0/15, perSubnet nodes to a /24 (a routing table keeps few contacts of one
// subnet), and the ID the test chose. A few more addresses, in a /24 of their own, are left for tools of the test.
// Needs root (unshare, ip); without it IsReady is false.
class CKadLab final
{
public:
    static constexpr int TOOL_ADDRESSES = 4;

    // Node 0 in 198.18.1.0/24, and on, perSubnet to a /24 (at most 510 of them).
    static QString LabAddress(int node, int perSubnet = 1)
    {
        const int subnet = node / perSubnet + 1;
        return QStringLiteral("198.%1.%2.%3").arg(18 + subnet / 256).arg(subnet % 256).arg(node % perSubnet + 1);
    }
    static QString ToolAddress(int tool) { return QStringLiteral("198.19.255.%1").arg(tool + 1); }

    explicit CKadLab(const QStringList& ids, int perSubnet = 1) : network(AllAddresses(ids.size(), perSubnet))
    {
        for (int i = 0; i < ids.size(); ++i)
        {
            auto node = std::make_unique<SNode>();
            node->id = ids[i];
            node->address = LabAddress(i, perSubnet);
            node->program.SetLauncher(network.Launcher());
            SetKadLabPreferences(node->program, node->address);
            nodes.push_back(std::move(node));
        }
    }
    CKadLab(const CKadLab&) = delete;
    CKadLab& operator=(const CKadLab&) = delete;

    bool IsReady() const { return network.IsReady(); }
    int Size() const { return int(nodes.size()); }
    COvrixProcess& Program(int node) { return nodes[size_t(node)]->program; }
    const QString& Address(int node) const { return nodes[size_t(node)]->address; }
    const QString& Id(int node) const { return nodes[size_t(node)]->id; }
    SKadLabContact Contact(int node) const
    {
        const SNode& each = *nodes[size_t(node)];
        return {each.id, each.address, each.program.UdpPort(), each.program.TcpPort()};
    }
    // Runs a command inside the lab's namespace (the command must exec what it runs).
    QStringList Launcher() const { return network.Launcher(); }

    // The node's ID and the contacts it starts with: the given nodes, by default every other one. Written by
    // Start unless the test wrote them before.
    void WriteFiles(int node, const std::vector<int>& contacts)
    {
        std::vector<SKadLabContact> known;
        for (int other : contacts)
            known.push_back(Contact(other));
        WriteKadLabFiles(Program(node), Id(node), known);
        nodes[size_t(node)]->written = true;
    }
    void WriteFiles(int node)
    {
        std::vector<int> others;
        for (int other = 0; other < Size(); ++other)
            if (other != node)
                others.push_back(other);
        WriteFiles(node, others);
    }

    // Starts the program and waits until it is up.
    bool Start(int node) { return Launch(node) && Program(node).WaitUntilReady(); }
    // Starts every program not running yet, all before waiting for the first to come up; false when one did not.
    bool StartAll()
    {
        std::vector<int> started;
        for (int node = 0; node < Size(); ++node)
            if (!Program(node).IsRunning())
            {
                if (!Launch(node))
                    return false;
                started.push_back(node);
            }
        for (int node : started)
            if (!Program(node).WaitUntilReady())
                return false;
        return true;
    }
    // Stops every running program as its user would; false when one did not end cleanly.
    bool StopAll()
    {
        bool clean = true;
        for (int node = 0; node < Size(); ++node)
            if (Program(node).IsRunning())
                clean = Program(node).Stop(SIGTERM) && Program(node).ExitCode() == 0 && clean;
        return clean;
    }

    // For a failure's message: the end of every node's verbose log, each under its address.
    QString Logs(qsizetype perNode = 3000) const
    {
        QString text;
        for (const auto& node : nodes)
            text += QStringLiteral("\n--- %1 (%2):\n").arg(node->address, node->id) +
                    node->program.ReadLog(true).right(perNode);
        return text;
    }

private:
    struct SNode
    {
        QString id;
        QString address;
        COvrixProcess program;
        bool written = false;
    };

    bool Launch(int node)
    {
        if (!nodes[size_t(node)]->written)
            WriteFiles(node);
        return Program(node).Start();
    }

    static QStringList AllAddresses(qsizetype count, int perSubnet)
    {
        QStringList addresses;
        for (int i = 0; i < count; ++i)
            addresses.append(LabAddress(i, perSubnet));
        for (int tool = 0; tool < TOOL_ADDRESSES; ++tool)
            addresses.append(ToolAddress(tool));
        return addresses;
    }

    CTestNetwork network;
    std::vector<std::unique_ptr<SNode>> nodes;
};
