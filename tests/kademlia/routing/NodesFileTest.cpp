#include "core/settings/PreferenceStore.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/RoutingBin.h"
#include "kademlia/routing/RoutingTestNode.h"
#include "TestBytes.h"
#include "TestFiles.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using namespace Kademlia;

struct SEntry
{
    CKadUInt128 id;
    uint32_t ip = 0;
    uint16_t udpPort = 4672;
    uint16_t tcpPort = 4662;
    uint8_t versionOrType = 8;
    uint32_t key = 0;
    uint32_t keyIP = 0;
    uint8_t verified = 0;
};

// nodes.dat laid out field by field: the short 25-byte entries of versions 0 and 1 and of the bootstrap form, or
// the 34-byte entries of versions 2 and 3.
void PutEntry(CFixtureBytes& out, const SEntry& e, bool longForm)
{
    for (int i = 0; i < 4; ++i)
        out.U32(e.id.GetChunk(i));
    out.U32(e.ip).U16(e.udpPort).U16(e.tcpPort).U8(e.versionOrType);
    if (longForm)
        out.U32(e.key).U32(e.keyIP).U8(e.verified);
}

QByteArray NodesFile(const std::vector<uint32_t>& header, const std::vector<SEntry>& entries, bool longForm)
{
    CFixtureBytes out;
    for (uint32_t word : header)
        out.U32(word);
    for (const SEntry& e : entries)
        PutEntry(out, e, longForm);
    return out.data;
}

class NodesFileTest : public ::testing::Test, public RoutingTestNode
{
protected:
    QString NodesPath() const { return folder.filePath(QStringLiteral("nodes.dat")); }

    std::vector<SEntry> Entries(uint32_t count, uint8_t version = 8) const
    {
        std::vector<SEntry> entries;
        for (uint32_t k = 0; k < count; ++k)
        {
            SEntry e;
            e.id = MakeID(k % 2 ? "1" : "0", k);
            e.ip = OwnSubnet(k);
            e.versionOrType = version;
            entries.push_back(e);
        }
        return entries;
    }
};

// Each version the reader knows, and the files it must not take, with what enters the table.
TEST_F(NodesFileTest, ReadsEveryVersion)
{
    std::vector<SEntry> v0 = Entries(4, 0);
    v0[1].versionOrType = 4; // a contact about to be dropped is not kept
    v0[2].versionOrType = 3;
    std::vector<SEntry> v2 = Entries(3);
    v2[0].verified = 1;
    v2[0].key = 0xABCD;
    v2[0].keyIP = 0x01020304;
    v2[1].versionOrType = 5;
    std::vector<SEntry> unverified = Entries(3);
    std::vector<SEntry> filtered = Entries(6);
    filtered[0].ip = 0x7F000001;   // loopback
    filtered[1].ip = 0x0A000001;   // LAN
    filtered[2].ip = OwnSubnet(77); // in the IP filter
    filtered[3].udpPort = 53;      // an old node on the DNS port
    filtered[3].versionOrType = 5;
    filtered[4].udpPort = 53;      // a newer one may use it
    filtered[5].udpPort = 0;
    for (SEntry& e : filtered)
        e.verified = 1;
    std::vector<SEntry> cut = Entries(4);

    struct SCase
    {
        const char* name;
        QByteArray file;
        uint32_t contacts;
        uint32_t verified;
    };
    const SCase cases[] = {
        {"version 0", NodesFile({4}, v0, false), 3, 3},
        {"version 1", NodesFile({0, 1, 3}, Entries(3, 7), false), 3, 3},
        {"version 2", NodesFile({0, 2, 3}, v2, true), 3, 1},
        {"version 2 without a verified entry", NodesFile({0, 2, 3}, unverified, true), 3, 3},
        {"version 3, edition 2", NodesFile({0, 3, 2, 3}, v2, true), 3, 1},
        {"filtered entries", NodesFile({0, 2, 6}, filtered, true), 1, 1},
        {"unknown version 4", NodesFile({0, 4, 3}, Entries(3), true), 0, 0},
        {"version 0 header", NodesFile({0, 0, 3}, Entries(3), true), 0, 0},
        {"no count after the version", NodesFile({0}, {}, false), 0, 0},
        {"count zero", NodesFile({0, 2, 0}, {}, true), 0, 0},
        {"10 announced, 200 bytes", NodesFile({0, 2, 10}, {}, true) + QByteArray(200, '\1'), 0, 0},
        {"count beyond the file", NodesFile({0, 2, 0xFFFFFFFF}, Entries(3), true), 0, 0},
        // Enough for the short check, cut inside the fourth long entry: the first three stay, and the reader ends
        // before it would take every contact as verified.
        {"cut off", NodesFile({0, 2, 4}, cut, true).left(12 + 34 * 3 + 20), 3, 0},
        {"empty file", QByteArray(), 0, 0},
    };
    context->filtered.insert(qToBigEndian(OwnSubnet(77)));
    CPreferenceStore::SetValue(EPref::FilterBadIPs, 1); // the default: LAN addresses are no Kademlia contacts
    for (const SCase& c : cases)
    {
        WriteFile(NodesPath(), c.file);
        std::unique_ptr<CRoutingZone> root = MakeRoot();
        root->readFile(NodesPath());
        EXPECT_EQ(root->GetNumContacts(), c.contacts) << c.name;
        ContactArray contacts;
        root->TopDepth(127, contacts);
        EXPECT_EQ(std::count_if(contacts.begin(), contacts.end(),
                                [](const CContact* contact) { return contact->IsIpVerified(); }),
                  c.verified)
            << c.name;
    }

    // The fields of version 2 as they were.
    WriteFile(NodesPath(), NodesFile({0, 2, 3}, v2, true));
    std::unique_ptr<CRoutingZone> root = MakeRoot();
    root->readFile(NodesPath());
    const CContact* first = root->GetContact(v2[0].id);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsIpVerified());
    EXPECT_EQ(first->GetUDPKey().key, 0xABCDu);
    EXPECT_EQ(first->GetUDPKey().ip, 0x01020304u);
    EXPECT_EQ(first->GetIPAddress(), v2[0].ip);
    EXPECT_EQ(first->GetUDPPort(), 4672);
    EXPECT_EQ(first->GetTCPPort(), 4662);
    EXPECT_FALSE(root->GetContact(v2[2].id)->IsIpVerified());
    EXPECT_EQ(root->GetContact(v2[1].id)->GetVersion(), 5);
}

// A bootstrap-only file fills the engine's bootstrap list with the nearest valid nodes, never the table.
TEST_F(NodesFileTest, BootstrapFormKeepsTheNearest)
{
    std::vector<SEntry> entries;
    for (uint32_t k = 0; k < 64; ++k)
    {
        SEntry e;
        e.id = CKadUInt128(0u);
        e.id.SetValueRandom();
        e.ip = OwnSubnet(k);
        e.versionOrType = k < 60 ? 8 : 1; // four too old to count
        entries.push_back(e);
    }
    const QByteArray file = NodesFile({0, 3, 1, 64}, entries, false);
    auto& list = node->GetEngine().GetBootstrapList();

    WriteFile(NodesPath(), file + QByteArray(1, '\0'));
    MakeRoot()->readFile(NodesPath());
    EXPECT_TRUE(list.empty()) << "one byte more than the count needs";

    WriteFile(NodesPath(), file);
    std::unique_ptr<CRoutingZone> root = MakeRoot();
    root->readFile(NodesPath());
    EXPECT_EQ(root->GetNumContacts(), 0u);
    ASSERT_EQ(list.size(), CRoutingZone::BOOTSTRAP_CONTACTS);
    std::vector<CKadUInt128> valid;
    for (uint32_t k = 0; k < 60; ++k)
        valid.push_back(entries[k].id);
    std::sort(valid.begin(), valid.end());
    size_t i = 0;
    for (const std::unique_ptr<CContact>& contact : list)
        EXPECT_EQ(contact->GetClientID(), valid[i++]) << "the own ID is 0: nearest is smallest";

    // While the list is not used up, a second bootstrap file is not read, and an empty table is not written.
    root->readFile(NodesPath());
    EXPECT_EQ(list.size(), CRoutingZone::BOOTSTRAP_CONTACTS);
    root->writeFile();
    EXPECT_EQ(ReadFile(NodesPath()), file);
}

// The node writes version 2 with at most 200 contacts from the top levels; the file reads back to them, and it
// is replaced, never rewritten where it lies: a reader of the old file still sees the old one whole.
TEST_F(NodesFileTest, WritesVersionTwoThroughAReplacement)
{
    const QString path = NodesPath();
    WriteFile(path, NodesFile({0, 1, 1}, Entries(1, 8), false));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));

    std::vector<CKadUInt128> written;
    {
        std::unique_ptr<CRoutingZone> root = MakeRoot(path);
        for (uint32_t k = 0; k < 3000; ++k)
        {
            CKadUInt128 id;
            id.SetValueRandom();
            bool verified = k % 3 == 0;
            root->Add(id, OwnSubnet(k + 1), uint16_t(1000 + k), uint16_t(2000 + k), 8,
                      KadUDPKeyPair{k, 0x0A0B0C0D}, verified, false, false, false);
        }
        ASSERT_GT(root->GetNumContacts(), 250u);
        ContactArray top;
        root->getBoostStrapContacts(top, 1000);
        ASSERT_GT(top.size(), 200u) << "more than the file takes lie in the top levels";
    }
    EXPECT_EQ(old.readAll(), NodesFile({0, 1, 1}, Entries(1, 8), false));

    const QByteArray file = ReadFile(path);
    ASSERT_EQ(file.size(), 12 + 34 * 200);
    EXPECT_EQ(file.left(12), NodesFile({0, 2, 200}, {}, true));
    // Every entry as the table held it; the key and the verified byte follow their contact.
    std::unique_ptr<CRoutingZone> again = MakeRoot();
    again->readFile(path);
    EXPECT_EQ(again->GetNumContacts(), 200u);
    for (int i = 0; i < 200; ++i)
    {
        const char* entry = file.constData() + 12 + 34 * i;
        const uint32_t ip = qFromLittleEndian<uint32_t>(entry + 16);
        const uint16_t udpPort = qFromLittleEndian<uint16_t>(entry + 20);
        const uint32_t k = udpPort - 1000u;
        EXPECT_EQ(ip, OwnSubnet(k + 1));
        EXPECT_EQ(qFromLittleEndian<uint16_t>(entry + 22), 2000 + k);
        EXPECT_EQ(uint8_t(entry[24]), 8);
        EXPECT_EQ(qFromLittleEndian<uint32_t>(entry + 25), k);
        EXPECT_EQ(qFromLittleEndian<uint32_t>(entry + 29), 0x0A0B0C0Du);
        EXPECT_EQ(uint8_t(entry[33]), k % 3 == 0 ? 1 : 0);
    }
}

// The running node: its table comes from nodes.dat when Kademlia starts and goes back there when it stops.
TEST_F(NodesFileTest, EngineLoadsAtStartAndSavesAtStop)
{
    context->nodesFile = NodesPath();
    std::vector<SEntry> entries = Entries(5);
    for (SEntry& e : entries)
        e.verified = 1;
    WriteFile(NodesPath(), NodesFile({0, 2, 5}, entries, true));
    CKadEngine& engine = node->GetEngine();
    engine.StartNew();
    ASSERT_NE(engine.GetRoutingZone(), nullptr);
    EXPECT_EQ(engine.GetRoutingZone()->GetNumContacts(), 5u);
    bool verified = true;
    ASSERT_TRUE(engine.GetRoutingZone()->Add(MakeID("1", 200), OwnSubnet(200), 4672, 4662, 8, KadUDPKeyPair{},
                                             verified, false, false, false));
    engine.Stop();
    EXPECT_EQ(engine.GetRoutingZone(), nullptr);

    const QByteArray file = ReadFile(NodesPath());
    EXPECT_EQ(file.size(), 12 + 34 * 6);
    engine.StartNew();
    EXPECT_EQ(engine.GetRoutingZone()->GetNumContacts(), 6u);
    EXPECT_NE(engine.GetRoutingZone()->GetContact(MakeID("1", 200)), nullptr);
}
} // namespace
