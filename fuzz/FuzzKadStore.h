#pragma once

#include "FuzzCheck.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/store/Indexed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

// One index file of a Kademlia store, fed by the fuzzer: written alone into a scratch folder, read by the store's
// thread, written back at stop and read once more. Whatever the input, the second reading holds what the first
// one kept, and the second writing is the size of the first.
class CFuzzKadStore final
{
public:
    static constexpr uint32_t NOW = 1700000000;

    static void Run(const char* fileName, const uint8_t* data, size_t size)
    {
        static CFuzzKadStore world;
        world.RunOnce(QString::fromLatin1(fileName), data, size);
    }

private:
    class CFixedClock final : public Kademlia::IKadClock
    {
    public:
        uint32_t GetTickCount() const override { return 1000; }
        time_t GetTime() const override { return NOW; }
    };

    // The keywords it holds once loaded.
    uint32_t Load() const
    {
        Kademlia::CIndexed store(clock, dir.path(), kadID);
        while (!store.IsLoaded())
            std::this_thread::yield();
        return store.GetKeywordCount();
    }

    void RunOnce(const QString& fileName, const uint8_t* data, size_t size) const
    {
        QDir folder(dir.path());
        for (const QString& name : folder.entryList(QDir::Files))
            folder.remove(name);
        const QString path = folder.filePath(fileName);
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return;
            file.write(reinterpret_cast<const char*>(data), qint64(size));
        }
        const uint32_t keywords = Load();
        const qint64 written = QFileInfo(path).size();
        Check(Load() == keywords);
        Check(QFileInfo(path).size() == written);
    }

    QTemporaryDir dir;
    CFixedClock clock;
    // The id the key_index.dat seeds are written under.
    const Kademlia::CKadUInt128 kadID{0x0102u};
};
