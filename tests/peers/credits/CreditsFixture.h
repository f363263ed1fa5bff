#pragma once

#include "LogCapture.h"
#include "TestFiles.h"
#include "TestTools.h"
#include "core/settings/PreferenceStore.h"
#include "peers/credits/ClientCreditsList.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

constexpr time_t CREDITS_NOW = 1750000000;
constexpr uint64_t MIB = 1048576;
constexpr uint32_t IP_A = 0x0100007F; // 127.0.0.1, first byte lowest
constexpr uint32_t IP_B = 0x0200007F;

inline std::array<uint8_t, 16> TestUserHash(uint8_t seed)
{
    std::array<uint8_t, 16> hash{};
    for (size_t i = 0; i < hash.size(); ++i)
        hash[i] = uint8_t(seed + i);
    return hash;
}

// Each test gets an empty configuration folder, the default settings and a frozen clock.
class CreditsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        CPreferenceStore::SetDefaults();
        CClock::Freeze(5000000, CREDITS_NOW);
    }
    void TearDown() override
    {
        CClock::Release();
        CPreferenceStore::SetDefaults();
    }

    QString Path(const char* name) const { return QDir(dir.path()).filePath(QString::fromLatin1(name)); }
    std::unique_ptr<CClientCreditsList> MakeList() const { return std::make_unique<CClientCreditsList>(dir.path()); }

    QTemporaryDir dir;
};

// A second client with a key pair of its own, signing challenges as a peer answers them.
class CTestPeer final
{
public:
    explicit CTestPeer(const QString& folder)
    {
        EXPECT_TRUE(QDir().mkpath(folder));
        list = std::make_unique<CClientCreditsList>(folder);
    }

    const uint8_t* Key() const { return list->GetPublicKey(); }
    uint8_t KeyLength() const { return list->GetPublicKeyLength(); }

    // The signature this peer sends to a verifier with that public key for the challenge it received.
    std::vector<uint8_t> SignFor(const CClientCreditsList& verifier, uint32_t challenge, uint32_t ip, uint8_t kind)
    {
        CClientCredits* record = list->GetCredit(TestUserHash(200).data());
        EXPECT_TRUE(record->SetSecureIdent(verifier.GetPublicKey(), verifier.GetPublicKeyLength()));
        record->SetChallengeReceived(challenge);
        std::vector<uint8_t> signature(CClientCreditsList::MAX_SIGNATURE_SIZE);
        signature.resize(record->CreateSignature(signature.data(), uint8_t(signature.size()), ip, kind));
        return signature;
    }

    std::unique_ptr<CClientCreditsList> list;
};
