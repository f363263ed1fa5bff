#pragma once

#include "TestWait.h"
#include "kademlia/KadTestNode.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagNames.h"
#include "kademlia/utils/KadTagStr.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A node's surroundings for its store: its own folder for the index files and a clock moved by hand.
class CStoreTestNode
{
public:
    CStoreTestNode() { context.prefsFile = Path(QStringLiteral("preferencesKad.dat")); }

    QString Path(const QString& name) const { return QDir(folder.path()).filePath(name); }
    uint32_t Now() const { return uint32_t(context.clock.time); }

    // A store that has read the index files there are.
    std::unique_ptr<Kademlia::CIndexed> Open() const
    {
        auto store = std::make_unique<Kademlia::CIndexed>(context.GetClock(), context.GetConfigDir(), kadID);
        EXPECT_TRUE(WaitUntil([&store] { return store->IsLoaded(); }));
        return store;
    }

    // A file under a keyword as a keyword publish brings it: the sender's address, a name, a size and one tag the
    // store does not read.
    std::unique_ptr<Kademlia::CKeyEntry> KeywordEntry(uint32_t ip, uint64_t size, const QString& name) const
    {
        auto entry = std::make_unique<Kademlia::CKeyEntry>();
        entry->ip = ip;
        entry->udpPort = 4672;
        entry->size = size;
        entry->SetFileName(name);
        entry->lifetime = Now() + 86400;
        entry->AddTag(std::make_unique<Kademlia::CKadTagStr>("\x03", QStringLiteral("Audio")));
        return entry;
    }

    // A source as a source publish brings it: type, address and ports as tags too.
    std::unique_ptr<Kademlia::CEntry> SourceEntry(uint32_t ip, uint16_t tcpPort, uint16_t udpPort) const
    {
        auto entry = std::make_unique<Kademlia::CEntry>();
        entry->source = true;
        entry->ip = ip;
        entry->tcpPort = tcpPort;
        entry->udpPort = udpPort;
        entry->lifetime = Now() + 18000;
        entry->AddTag(std::make_unique<Kademlia::CKadTagUInt>(Kademlia::TAG_SOURCETYPE, 1));
        entry->AddTag(std::make_unique<Kademlia::CKadTagUInt>(Kademlia::TAG_SOURCEIP, ip));
        entry->AddTag(std::make_unique<Kademlia::CKadTagUInt>(Kademlia::TAG_SOURCEPORT, tcpPort));
        entry->AddTag(std::make_unique<Kademlia::CKadTagUInt>(Kademlia::TAG_SOURCEUPORT, udpPort));
        return entry;
    }

    // A rating of a file by the node with that id.
    std::unique_ptr<Kademlia::CEntry> NoteEntry(uint32_t ip, const Kademlia::CKadUInt128& sourceID) const
    {
        auto entry = std::make_unique<Kademlia::CEntry>();
        entry->ip = ip;
        entry->sourceID = sourceID;
        entry->AddTag(std::make_unique<Kademlia::CKadTagUInt>(Kademlia::CEntry::TAG_FILERATING, 3));
        return entry;
    }

    QTemporaryDir folder;
    CKadTestContext context;
    Kademlia::CKadUInt128 kadID{0xC0FFEEu};
};
