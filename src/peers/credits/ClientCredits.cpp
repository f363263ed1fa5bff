/*
 * Counts the traffic exchanged under one user hash and turns it into a queue factor, while
 * tracking whether the user has proven that hash in this session. SetSecureIdent stores an offered
 * key, the credits list checks a signature made with it and calls Verified, and from then on the
 * identified state holds for the verified IP alone. Traffic counting and the ratio both ask
 * IsIdentInDoubt first, so a user in doubt neither changes nor uses the credits. Waiting starts
 * are kept apart for proven and unproven users.
 */
#include "peers/credits/ClientCredits.h"

#include "peers/credits/ClientCreditsList.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint64_t ONE_MEGABYTE = 1048576;
// From here on the amount given no longer limits the ratio.
constexpr uint64_t FULL_AMOUNT = 9646899;
} // namespace

CClientCredits::CClientCredits(const CClientCreditsList& owner, const uint8_t* userHash) : list(owner)
{
    std::copy_n(userHash, credits.key.size(), credits.key.begin());
    InitIdentState();
    secureWaitTime = GetTickCount();
    unsecureWaitTime = secureWaitTime;
}

CClientCredits::CClientCredits(const CClientCreditsList& owner, const SCreditData& data) : list(owner), credits(data)
{
    InitIdentState();
}

// A key read from the file only brings the state to IDENT_NEEDED: the proof itself is not stored,
// so the user must sign again in each session.
void CClientCredits::InitIdentState()
{
    if (credits.keySize != 0)
    {
        std::copy(credits.secureIdent.begin(), credits.secureIdent.end(), receivedKey.begin());
        receivedKeyLength = credits.keySize;
        identState = IDENT_NEEDED;
    }
    else
    {
        receivedKey.fill(0);
        receivedKeyLength = 0;
        identState = IDENT_NOT_AVAILABLE;
    }
    challengeSent = 0;
    challengeReceived = 0;
    identIP = 0;
}

void CClientCredits::SetLastSeen()
{
    credits.lastSeen = uint32_t(CClock::GetTime());
}

EIdentState CClientCredits::GetIdentStateForIP(uint32_t ip) const
{
    if (identState != IDENT_IDENTIFIED)
        return identState;
    return ip == identIP ? IDENT_IDENTIFIED : IDENT_FROM_OTHER_IP;
}

// IDENT_NOT_AVAILABLE does not count as doubt, so a user without a key still earns and uses
// credits, as does everybody while identification is off here.
bool CClientCredits::IsIdentInDoubt(uint32_t ip) const
{
    const EIdentState state = GetIdentStateForIP(ip);
    return (state == IDENT_NEEDED || state == IDENT_FAILED || state == IDENT_FROM_OTHER_IP) &&
           list.IsSecureIdentAvailable();
}

void CClientCredits::AddUploaded(uint32_t ip, uint64_t bytes)
{
    if (!IsIdentInDoubt(ip))
        credits.SetUploaded(GetUploadedTotal() + bytes);
}

void CClientCredits::AddDownloaded(uint32_t ip, uint64_t bytes)
{
    if (!IsIdentInDoubt(ip))
        credits.SetDownloaded(GetDownloadedTotal() + bytes);
}

float CClientCredits::GetScoreRatio(uint32_t ip) const
{
    // A user who may be someone else claiming the hash gets nothing out of that hash's credits.
    if (IsIdentInDoubt(ip))
        return 1.0f;
    const uint64_t downloaded = GetDownloadedTotal();
    if (downloaded < ONE_MEGABYTE)
        return 1.0f;
    const uint64_t uploaded = GetUploadedTotal();
    const float byBalance = uploaded == 0 ? 10.0f : float(downloaded) * 2.0f / float(uploaded);
    const float byAmount = std::sqrt(float(downloaded) / float(ONE_MEGABYTE) + 2.0f);
    // The line rises from 1.0 at 1 MiB to 3.34 at 9646899 bytes, which is 1048576 + 8598323. With
    // 4 MiB downloaded and 1 MiB uploaded the balance gives 8, the root sqrt(6) = 2.45 and this
    // line about 1.86, so the ratio is 1.86. The subtraction cannot wrap, as amounts below 1 MiB
    // have returned already.
    const float byFirstMegabytes =
        downloaded >= FULL_AMOUNT ? 10.0f : float(downloaded - ONE_MEGABYTE) / 8598323.0f * 2.34f + 1.0f;
    return std::clamp(std::min({byBalance, byAmount, byFirstMegabytes}), 1.0f, 10.0f);
}

bool CClientCredits::SetSecureIdent(const uint8_t* publicKey, uint8_t length)
{
    // A bound key never changes: whoever claims the hash later must prove it with that key.
    if (length > SCreditData::MAX_KEY_SIZE || credits.keySize != 0)
        return false;
    receivedKey.fill(0);
    std::copy_n(publicKey, length, receivedKey.begin());
    receivedKeyLength = length;
    identState = IDENT_NEEDED;
    return true;
}

uint8_t CClientCredits::CreateSignature(uint8_t* output, uint8_t maxSize, uint32_t ip, uint8_t ipType) const
{
    if (!list.IsSecureIdentAvailable())
        return 0;
    return list.Sign(
        CClientCreditsList::SignedMessage(receivedKey.data(), receivedKeyLength, challengeReceived, ip, ipType), output,
        maxSize);
}

void CClientCredits::Verified(uint32_t ip)
{
    identIP = ip;
    if (credits.keySize == 0)
    {
        // SetSecureIdent zeroed the bytes behind the key, so copying the whole array stores no
        // remains of a longer one.
        credits.keySize = receivedKeyLength;
        std::copy(receivedKey.begin(), receivedKey.end(), credits.secureIdent.begin());
        // What was counted before the key was proven may have been earned by someone else under this hash; one
        // byte each keeps the record in the file.
        if (GetDownloadedTotal() > 0)
        {
            credits.SetDownloaded(1);
            credits.SetUploaded(1);
        }
    }
    identState = IDENT_IDENTIFIED;
}

void CClientCredits::SetSecWaitStartTime(uint32_t ip)
{
    unsecureWaitTime = GetTickCount() - 1;
    secureWaitTime = unsecureWaitTime;
    waitTimeIP = ip;
}

void CClientCredits::ClearWaitStartTime()
{
    // Zero stands for "not set": the next GetSecureWaitStartTime call starts the wait anew.
    unsecureWaitTime = 0;
    secureWaitTime = 0;
}

// A proven user keeps secureWaitTime even when others ask under its hash from elsewhere, because
// such requests restart only unsecureWaitTime.
uint32_t CClientCredits::GetSecureWaitStartTime(uint32_t ip)
{
    if (unsecureWaitTime == 0 || secureWaitTime == 0)
        SetSecWaitStartTime(ip);
    if (credits.keySize == 0)
        return unsecureWaitTime;
    if (GetIdentStateForIP(ip) == IDENT_IDENTIFIED)
        return secureWaitTime;
    if (ip == waitTimeIP)
        return unsecureWaitTime;
    // Not proven for this IP: whoever asks from a new address starts waiting from now.
    unsecureWaitTime = GetTickCount();
    waitTimeIP = ip;
    return unsecureWaitTime;
}
