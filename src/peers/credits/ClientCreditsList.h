#pragma once

#include "core/crypto/CKey.h"
#include "peers/credits/ClientCredits.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

// What checking a signature of the second kind needs of the server connection: the id the server assigned (0
// without a connection, 0x1000000 or more for a high id) and our local address, both first byte lowest.
struct SServerIdentity
{
    uint32_t clientID = 0;
    uint32_t localIP = 0;
};

// Every user's credits, kept in clients.met, and this client's key pair of the secure identification, kept in
// cryptkey.dat; both files live in the configuration folder.
class CClientCreditsList final
{
public:
    static constexpr uint32_t SAVE_INTERVAL_MS = 780000;
    static constexpr uint8_t MAX_SIGNATURE_SIZE = 250;
    // Records not seen for 150 days are dropped when the file is loaded.
    static constexpr uint32_t EXPIRY_SECONDS = 12960000;

    // Loads clients.met, then the key pair.
    explicit CClientCreditsList(const QString& configFolder);
    // Saves.
    ~CClientCreditsList();
    CClientCreditsList(const CClientCreditsList&) = delete;
    CClientCreditsList& operator=(const CClientCreditsList&) = delete;

    // The user's record, made when the hash is new; either way the user was seen now.
    CClientCredits* GetCredit(const uint8_t* userHash);

    void SaveIfDue();
    // False when clients.met could not be written; the previous file then stays as it was.
    bool SaveList();
    void LoadList();

    // A new key pair in cryptkey.dat (readable by the owner only).
    bool CreateKeyPair();
    // Our key pair from cryptkey.dat, made first when the file is missing or empty; without a usable key the
    // secure identification stays off for the session.
    void LoadKeyPair();
    bool IsSecureIdentAvailable() const;
    // Our public key (X.509), empty without a usable key pair.
    const uint8_t* GetPublicKey() const { return publicKey.data(); }
    uint8_t GetPublicKeyLength() const { return publicKeyLength; }

    // Checks a signature the user sent over our public key, the challenge we sent it and, unless the IP kind is
    // 0, an IP with its kind: 10 ours, 20 the user's. The first success binds the user's key to its credits.
    bool VerifyIdent(CClientCredits* target, const uint8_t* signature, uint8_t signatureLength, uint32_t forIP,
                     uint8_t ipType);

    // Where our address for signatures of kind 10 comes from; until set there is no server connection.
    void SetServerIdentitySource(std::function<SServerIdentity()> source) { serverIdentity = std::move(source); }

private:
    friend class CClientCredits;
    struct SSigner;

    QString PathOf(const char* name) const;
    // What a signature covers: a public key, a challenge and, unless the kind is 0, an IP and its kind.
    static std::vector<uint8_t> SignedMessage(const uint8_t* key, size_t keyLength, uint32_t challenge, uint32_t ip,
                                              uint8_t ipType);
    // Signs a message with our private key into output; the signature's length, 0 on failure.
    uint8_t Sign(const std::vector<uint8_t>& message, uint8_t* output, uint8_t maxSize) const;
    uint32_t GetOwnIPForIdent() const;
    void InsertRecord(std::unique_ptr<CClientCredits> record);

    const QString configDir;
    std::unordered_map<CCKey, std::unique_ptr<CClientCredits>> clients;
    uint32_t lastSaved = 0;
    std::unique_ptr<SSigner> signer; // null when no key is usable
    std::array<uint8_t, SCreditData::MAX_KEY_SIZE> publicKey{};
    uint8_t publicKeyLength = 0;
    std::function<SServerIdentity()> serverIdentity;
};
