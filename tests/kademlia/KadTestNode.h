#pragma once

#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadNodeContext.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

// A node's surroundings set by the test: a clock that moves only when told, its own file and identity.
class CKadTestClock final : public Kademlia::IKadClock
{
public:
    uint32_t GetTickCount() const override { return tick; }
    time_t GetTime() const override { return time; }
    void Advance(uint32_t milliseconds)
    {
        tick += milliseconds;
        time += milliseconds / 1000;
    }

    uint32_t tick = 0;
    time_t time = 1700000000;
};

class CKadTestContext final : public Kademlia::IKadNodeContext
{
public:
    const Kademlia::IKadClock& GetClock() const override { return clock; }
    QString GetPrefsFilePath() const override { return prefsFile; }
    // Beside the preferences file.
    QString GetConfigDir() const override { return QFileInfo(prefsFile).path(); }
    Kademlia::CKadUInt128 GetClientHash() const override { return clientHash; }
    uint16_t GetInternKadPort() const override { return udpPort; }
    QByteArray GetUDPVerifySecret() const override { return secret; }
    uint32_t GetServerAverageFiles() const override { return serverAverageFiles; }

    CKadTestClock clock;
    QString prefsFile;
    Kademlia::CKadUInt128 clientHash{0x12345678u};
    uint16_t udpPort = 4672;
    QByteArray secret = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    uint32_t serverAverageFiles = 0;
};
