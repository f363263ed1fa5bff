#pragma once

#include "peers/credits/CreditData.h"

#include <array>
#include <cstdint>

class CClientCreditsList;

// Where a user stands in the secure identification of this session.
enum EIdentState : uint8_t
{
    IDENT_NOT_AVAILABLE = 0,
    IDENT_NEEDED = 1, // a key is known but not verified in this session
    IDENT_IDENTIFIED = 2,
    IDENT_FAILED = 3,
    IDENT_FROM_OTHER_IP = 4, // identified, but the question is about another IP than the verified one
};

// The credits of one user hash: what was transferred with it, its bound public key, and this session's
// identification and waiting state. Owned by the credits list, which outlives it.
class CClientCredits final
{
public:
    // A user the file did not know: zeroed data holding the hash, waiting from now.
    CClientCredits(const CClientCreditsList& owner, const uint8_t* userHash);
    // A user read from the file; the wait starts are set when first asked for.
    CClientCredits(const CClientCreditsList& owner, const SCreditData& data);
    CClientCredits(const CClientCredits&) = delete;
    CClientCredits& operator=(const CClientCredits&) = delete;

    const uint8_t* GetKey() const { return credits.key.data(); }

    uint64_t GetUploadedTotal() const { return credits.GetUploaded(); }
    uint64_t GetDownloadedTotal() const { return credits.GetDownloaded(); }
    // Bytes sent to or received from the user at that IP; not counted while the user's identity for the IP is in
    // doubt.
    void AddUploaded(uint32_t ip, uint64_t bytes);
    void AddDownloaded(uint32_t ip, uint64_t bytes);

    // The factor, 1 to 10, by which the user's waiting time counts in the upload queue.
    float GetScoreRatio(uint32_t ip) const;

    EIdentState GetIdentStateForIP(uint32_t ip) const;
    // Keeps a public key the user sent, unless it is too long or a key is bound to the user already.
    bool SetSecureIdent(const uint8_t* publicKey, uint8_t length);
    const uint8_t* GetReceivedKey() const { return receivedKey.data(); }
    uint8_t GetReceivedKeyLength() const { return receivedKeyLength; }
    void SetChallengeSent(uint32_t challenge) { challengeSent = challenge; }
    uint32_t GetChallengeSent() const { return challengeSent; }
    void SetChallengeReceived(uint32_t challenge) { challengeReceived = challenge; }
    uint32_t GetChallengeReceived() const { return challengeReceived; }

    // Signs, with the list's private key, the user's received key and the challenge it sent us, followed by the IP and
    // its kind unless the kind is 0. The length written to output (at most maxSize), 0 on any failure.
    uint8_t CreateSignature(uint8_t* output, uint8_t maxSize, uint32_t ip, uint8_t ipType) const;

    void SetSecWaitStartTime(uint32_t ip);
    void ClearWaitStartTime();
    // The tick from which the user's waiting counts when it asks from that IP.
    uint32_t GetSecureWaitStartTime(uint32_t ip);

private:
    friend class CClientCreditsList;

    void InitIdentState();
    void SetLastSeen();
    // The user's signature checked out from that IP: its key is bound to the credits from now on.
    void Verified(uint32_t ip);
    // Whether the user's identity for that IP is in doubt while identification works here.
    bool IsIdentInDoubt(uint32_t ip) const;

    const CClientCreditsList& list;
    SCreditData credits;
    uint32_t challengeSent = 0;
    uint32_t challengeReceived = 0;
    EIdentState identState = IDENT_NOT_AVAILABLE;
    std::array<uint8_t, SCreditData::MAX_KEY_SIZE> receivedKey{};
    uint8_t receivedKeyLength = 0;
    uint32_t identIP = 0;
    uint32_t secureWaitTime = 0;
    uint32_t unsecureWaitTime = 0;
    uint32_t waitTimeIP = 0;
};
