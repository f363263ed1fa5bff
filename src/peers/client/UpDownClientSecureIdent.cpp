/*
 * Proves the user identity of peers with public keys and signed challenges. Each side sends a
 * state packet with a fresh challenge and what it needs; the other side replies with its key, if
 * asked, and a signature. What the peer still needs from us is kept in secureIdentState, which
 * steps from key and signature to signature to nothing as the packets go out. A signature waits
 * until the peer's own key has arrived, and ProcessPublicKeyPacket then sends it. The keys and
 * challenges live in the credits, so nothing happens for a client without them.
 */
#include "peers/client/UpDownClient.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/LittleEndian.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "peers/credits/ClientCreditsList.h"
#include "peers/friends/Friend.h"
#include "peers/list/ClientList.h"
#include "servers/connection/ServerConnect.h"

#include <array>

namespace
{
// One byte for what is needed and four for the challenge.
constexpr uint32_t SECIDENTSTATE_SIZE = 5;
// A key or a signature packet is the length byte and what it counts (plus the IP kind for the second version).
constexpr uint32_t MIN_IDENT_PACKET_SIZE = 10;
constexpr uint32_t MAX_IDENT_PACKET_SIZE = 250;

constexpr uint8_t IP_KIND_NONE = 0;
constexpr uint8_t IP_KIND_PEERS = 10; // we sign the address we see the peer at
constexpr uint8_t IP_KIND_OWN = 20;   // we sign our own high id

// Bits of what the peer announced it accepts.
constexpr uint8_t SIGNATURE_V1 = 0x01;
// The two bits are used differently: SendSignaturePacket picks the second version for a peer that
// does not announce the first, and ProcessSignaturePacket accepts an IP kind byte only from a peer
// that announces the second.
constexpr uint8_t SIGNATURE_V2 = 0x02;

// Returns null both when there is no list and when secure identification is not available, so that
// callers need one check.
CClientCreditsList* AvailableCreditsList()
{
    CClientCreditsList* list = theApp.clientcredits.get();
    return list && list->IsSecureIdentAvailable() ? list : nullptr;
}

// A challenge a peer cannot guess, so that no old signature of the user answers it; 0 means "none".
uint32_t NewChallenge()
{
    uint32_t challenge = 0;
    while (challenge == 0)
        challenge = GetRandomUInt32();
    return challenge;
}

void SendIdentPacket(CUpDownClient& client, CSafeMemFile& data, uint8_t opcode)
{
    auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, opcode);
    theStats.AddUpOverheadOther(packet->GetSize());
    client.SendPacket(std::move(packet));
}
} // namespace

void CUpDownClient::SendSecIdentStatePacket()
{
    if (!credits || !AvailableCreditsList())
        return;
    uint8_t need = IS_KEYANDSIGNEEDED;
    if (credits->GetReceivedKeyLength() != 0)
    {
        // A signature from this address was checked already: its outcome stands until the peer moves.
        if (userIP == lastSignatureIP)
            return;
        need = IS_SIGNATURENEEDED;
    }
    const uint32_t challenge = NewChallenge();
    // Stored before the packet goes out: a signature is checked against this value, and
    // ProcessSignaturePacket refuses one while it is 0.
    credits->SetChallengeSent(challenge);
    CSafeMemFile data(SECIDENTSTATE_SIZE);
    data.WriteUInt8(need);
    data.WriteUInt32(challenge);
    SendIdentPacket(*this, data, OP_SECIDENTSTATE);
}

// An unknown need leaves the state as it was, but the challenge is still taken over. It may be 0
// here; SendSignaturePacket checks that before signing.
void CUpDownClient::ProcessSecIdentStatePacket(const uint8_t* data, uint32_t size)
{
    if (size != SECIDENTSTATE_SIZE || !credits)
        return;
    switch (data[0])
    {
    case IS_NOTHINGNEEDED:
    case IS_SIGNATURENEEDED:
    case IS_KEYANDSIGNEEDED:
        secureIdentState = data[0];
        break;
    default:
        break;
    }
    credits->SetChallengeReceived(LoadLittleEndian<uint32_t>(data + 1));
}

// Sends the key when the peer asked for it, then lowers the need to the signature alone, so that a
// second call sends nothing.
void CUpDownClient::SendPublicKeyPacket()
{
    CClientCreditsList* list = AvailableCreditsList();
    if (!socket || !credits || secureIdentState != IS_KEYANDSIGNEEDED || !list)
        return;
    CSafeMemFile data(size_t(list->GetPublicKeyLength()) + 1);
    data.WriteUInt8(list->GetPublicKeyLength());
    data.Write(list->GetPublicKey(), list->GetPublicKeyLength());
    SendIdentPacket(*this, data, OP_PUBLICKEY);
    secureIdentState = IS_SIGNATURENEEDED;
}

// Does nothing until the peer's key is known; the need stays set, so the call from
// ProcessPublicKeyPacket can make up for it.
void CUpDownClient::SendSignaturePacket()
{
    if (!socket || !credits || secureIdentState == IS_NOTHINGNEEDED || !AvailableCreditsList() ||
        credits->GetReceivedKeyLength() == 0)
        return;
    if (credits->GetChallengeReceived() == 0)
    {
        if (CPreferenceStore::GetLogSecureIdent())
            WriteDebugLog("Want to send signature but challenge value is invalid ('%s')",
                          userName ? *userName : QString());
        return;
    }

    const bool secondVersion = (secureIdentSupport & SIGNATURE_V1) == 0;
    uint32_t challengeIP = 0;
    uint8_t ipKind = IP_KIND_NONE;
    if (secondVersion)
    {
        const uint32_t ownID = theApp.serverconnect ? theApp.serverconnect->GetClientID() : 0;
        // With a high id our own address is signed. With a low id that number is no address, so
        // the peer's address as we see it is signed instead, and the kind byte tells the peer
        // which one was used.
        if (!IsLowID(ownID))
        {
            challengeIP = ownID;
            ipKind = IP_KIND_OWN;
        }
        else
        {
            challengeIP = userIP;
            ipKind = IP_KIND_PEERS;
        }
    }

    std::array<uint8_t, CClientCreditsList::MAX_SIGNATURE_SIZE> signature{};
    const uint8_t length = credits->CreateSignature(signature.data(), uint8_t(signature.size()), challengeIP, ipKind);
    // Without a signature the state stays as it is, and a later call may try again.
    if (length == 0)
        return;
    CSafeMemFile data(size_t(length) + 2);
    data.WriteUInt8(length);
    data.Write(signature.data(), length);
    if (secondVersion)
        data.WriteUInt8(ipKind);
    SendIdentPacket(*this, data, OP_SIGNATURE);
    secureIdentState = IS_NOTHINGNEEDED;
}

void CUpDownClient::ProcessPublicKeyPacket(const uint8_t* data, uint32_t size)
{
    if (theApp.clientlist)
        theApp.clientlist->TrackClient(this);
    if (!socket || !credits)
        return;
    // The length byte must account for the whole packet: a key of 76 bytes needs a size of 77.
    // This check also keeps the read of the key inside the data.
    if (size < MIN_IDENT_PACKET_SIZE || size > MAX_IDENT_PACKET_SIZE || uint32_t(data[0]) + 1 != size)
        return;
    if (!AvailableCreditsList())
        return;

    if (!credits->SetSecureIdent(data + 1, data[0]))
    {
        if (CPreferenceStore::GetLogSecureIdent())
            WriteDebugLog("Failed to use new received public key");
        return;
    }
    if (secureIdentState == IS_SIGNATURENEEDED)
        SendSignaturePacket();
    else if (secureIdentState == IS_KEYANDSIGNEEDED && CPreferenceStore::GetLogSecureIdent())
        WriteDebugLog("Invalid State error: IS_KEYANDSIGNEEDED in ProcessPublicKeyPacket");
}

// Takes both forms of the packet: with a signature of 48 bytes, size 49 is the first version and
// size 50 carries the IP kind as its last byte.
void CUpDownClient::ProcessSignaturePacket(const uint8_t* data, uint32_t size)
{
    if (!socket || !credits || size < MIN_IDENT_PACKET_SIZE || size > MAX_IDENT_PACKET_SIZE)
        return;
    const uint8_t length = data[0];
    uint8_t ipKind = IP_KIND_NONE;
    if (size == uint32_t(length) + 1)
        ipKind = IP_KIND_NONE;
    else if (size == uint32_t(length) + 2 && (secureIdentSupport & SIGNATURE_V2) != 0)
        ipKind = data[size - 1];
    else
        return;
    CClientCreditsList* list = AvailableCreditsList();
    if (!list)
        return;

    const bool logIt = CPreferenceStore::GetLogSecureIdent();
    const QString name = userName ? *userName : QString();
    // One signature is checked per address, whatever its outcome, because lastSignatureIP is set
    // after a failure too. SendSecIdentStatePacket uses the same mark to stop asking.
    if (userIP == lastSignatureIP)
    {
        if (logIt)
            WriteDebugLog("received multiple signatures from one client");
        return;
    }
    if (credits->GetReceivedKeyLength() == 0)
    {
        if (logIt)
            WriteDebugLog("received signature for client without public key");
        return;
    }
    if (credits->GetChallengeSent() == 0)
    {
        if (logIt)
            WriteDebugLog("received signature for client with invalid challenge value ('%s')", name);
        return;
    }

    const bool verified = list->VerifyIdent(credits, data + 1, length, userIP, ipKind);
    lastSignatureIP = userIP;
    CFriend* linked = GetFriend();
    if (linked && linked->IsTryingToConnect())
        linked->OnConnectionEvent(verified ? FriendIdentVerified : FriendIdentFailed);
    if (!verified && logIt)
        WriteDebugLog("'%s' has failed the secure identification, V2 State: %i", name, int(ipKind));
}
