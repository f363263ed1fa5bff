/*
 * Wraps single UDP datagrams in an RC4 layer and unwraps them. Sending draws a marker byte and two
 * key bytes, hashes the key bytes with a secret into the RC4 key, then encrypts a magic value, a
 * padding length, two verify keys for Kademlia, and the payload. Receiving rebuilds the key from
 * its own side and takes a matching magic value as the sign that the key fits. One keystream runs
 * through all the encrypted fields, so both sides must process them in wire order. Decrypted
 * header fields go to local variables, and the buffer is written only after the last check.
 */
#include "peers/EncryptedDatagramSocket.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/Hash16.h"
#include "core/crypto/MD5.h"
#include "core/io/LittleEndian.h"
#include "core/crypto/RC4.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"

#include <QString>
#include <QtEndian>

#include <vector>

namespace
{
// Bounds the search for a marker, so a random source that keeps giving unusable bytes cannot hold
// up a send forever.
constexpr int MARKER_DRAWS = 128;
// Collides with none of the plain protocol bytes tested here. Its low bits 01 announce an eD2k
// key; a running Kademlia receiver that starts there still reaches the verify key second and the
// node ID third.
constexpr uint8_t MARKER_FALLBACK = 0x01;
constexpr uint8_t PROTOCOL_SERVER_PLAIN = 0xE3;

// The kinds a client datagram may be keyed by, in the order the tries walk through them.
enum EClientKeyKind : int
{
    // These values equal the marker's low two bits, which lets the receiver use the bits directly
    // as the first kind to try.
    KEY_KAD_NODEID = 0,
    KEY_ED2K = 1,
    KEY_KAD_VERIFY = 2,
};

// Sender and receiver must agree on this set: the receiver takes a datagram starting with one of
// these bytes as plain, so the sender may not use them as markers.
bool IsPlainClientByte(uint8_t value)
{
    return value == 0xA3 || value == 0xB2 || value == 0xC5 || value == 0xD4 || value == 0xE4 || value == 0xE5;
}

// Datagrams keep the first keystream bytes: each one has a fresh key.
RC4_Key_Struct KeyFromMaterial(const std::vector<uint8_t>& material)
{
    CMD5 md5;
    md5.ConstructFromBytes(material.data(), material.size());
    RC4_Key_Struct key;
    RC4CreateKey(key, md5.GetRawHash(), true);
    return key;
}

// The material is 18 bytes for a node ID (16 + 2), 23 for eD2k (16 + 4 + 1 + 2) and 6 for a verify
// key (4 + 2). The order of the parts is part of the protocol. id16 is not read for a verify key
// and may be null there; the other kinds need 16 bytes.
RC4_Key_Struct ClientKey(int kind, const uint8_t* id16, uint32_t ipOrVerifyKey, const uint8_t* keyPart)
{
    std::vector<uint8_t> material;
    if (kind == KEY_KAD_VERIFY)
        AppendLittleEndian<uint32_t>(material, ipOrVerifyKey);
    else
        material.assign(id16, id16 + 16);
    if (kind == KEY_ED2K)
    {
        AppendLittleEndian<uint32_t>(material, ipOrVerifyKey); // the sender's address, first byte first
        material.push_back(CEncryptedDatagramSocket::MAGICVALUE_UDP_CLIENT);
    }
    material.insert(material.end(), keyPart, keyPart + 2);
    return KeyFromMaterial(material);
}

// The direction byte gives the two directions different keys even when the server key and the key
// part are the same.
RC4_Key_Struct ServerKey(uint32_t serverKey, uint8_t direction, const uint8_t* keyPart)
{
    std::vector<uint8_t> material;
    AppendLittleEndian<uint32_t>(material, serverKey);
    material.push_back(direction);
    material.insert(material.end(), keyPart, keyPart + 2);
    return KeyFromMaterial(material);
}

// Encrypts the header fields behind the clear marker and key part, then the datagram, into a new buffer.
std::unique_ptr<uint8_t[]> BuildDatagram(RC4_Key_Struct& key, uint8_t marker, const uint8_t* keyPart,
                                         const std::vector<uint8_t>& header, const uint8_t* data, uint32_t length)
{
    // The three clear bytes come first. A 100-byte payload becomes 108 bytes with the 5-byte eD2k
    // header and 116 with the 13-byte Kademlia one.
    const size_t total = 3 + header.size() + length;
    auto out = std::make_unique<uint8_t[]>(total);
    out[0] = marker;
    out[1] = keyPart[0];
    out[2] = keyPart[1];
    RC4Crypt(&key, header.data(), out.get() + 3, header.size());
    // Continues the keystream where the header left it, so these two calls cannot be swapped.
    RC4Crypt(&key, data, out.get() + 3 + header.size(), length);
    return out;
}
} // namespace

CEncryptedDatagramSocket::CEncryptedDatagramSocket() : random(GetRandomBytes) {}

// Collected anew for each datagram, so a start or stop of Kademlia takes effect at once. The
// verify key function holds a plain pointer to the engine's preferences and must not be kept
// beyond the engine's run.
SDatagramCryptKeys CEncryptedDatagramSocket::GetDatagramCryptKeys() const
{
    SDatagramCryptKeys keys;
    keys.publicIP = theApp.GetPublicIP();
    // Kademlia's ID and verify keys join while its engine runs; otherwise only eD2k keys exist.
    const Kademlia::CKadPrefs* kadPrefs = theApp.kademlia->GetEngine().GetPrefs();
    keys.kadRunning = kadPrefs != nullptr;
    if (kadPrefs)
    {
        // The key material takes the id in the form it travels in.
        StoreUInt128(kadPrefs->GetKadID(), keys.kadID.data());
        // Kademlia counts addresses with the first octet most significant.
        keys.udpVerifyKey = [kadPrefs](uint32_t senderIP) { return kadPrefs->GetUDPVerifyKey(qbswap(senderIP)); };
    }
    return keys;
}

uint8_t CEncryptedDatagramSocket::RandomByte() const
{
    uint8_t value = 0;
    random(&value, 1);
    return value;
}

// An eD2k datagram needs a non-null receiver hash. The old buffer is replaced in every case but
// one: a Kademlia datagram without a usable key returns early with its length unchanged.
uint32_t CEncryptedDatagramSocket::ObfuscateClientDatagram(std::unique_ptr<uint8_t[]>& buffer, uint32_t length,
                                                           const uint8_t* receiverHashOrKadID, bool isKad,
                                                           uint32_t receiverVerifyKey, uint32_t senderVerifyKey) const
{
    int kind = KEY_ED2K;
    if (isKad)
    {
        // An all-zero ID counts as unknown, so the verify key gets its turn.
        if (receiverHashOrKadID != nullptr && !IsZeroHash(receiverHashOrKadID))
            kind = KEY_KAD_NODEID;
        else if (receiverVerifyKey != 0)
            kind = KEY_KAD_VERIFY;
        else
            return length;
    }
    uint8_t marker = MARKER_FALLBACK;
    for (int i = 0; i < MARKER_DRAWS; ++i)
    {
        const uint8_t drawn = RandomByte();
        // The low bits tell the receiver which key to try first; the others stay random. Drawn
        // 0xB3 becomes 0xB0 for a node ID, which is accepted, but 0xB2 for a verify key, which is
        // a plain byte and is drawn again. For eD2k just bit 0 is forced, as the receiver reads 01
        // and 11 alike.
        const uint8_t candidate = kind == KEY_ED2K
                                      ? static_cast<uint8_t>(drawn | 0x01)
                                      : static_cast<uint8_t>((drawn & 0xFC) | (kind == KEY_KAD_VERIFY ? 0x02 : 0));
        if (!IsPlainClientByte(candidate))
        {
            marker = candidate;
            break;
        }
    }
    uint8_t keyPart[2];
    random(keyPart, sizeof keyPart);
    // The receiver builds an eD2k key from the address the datagram came from, so our public
    // address goes in here. For a node ID the value is passed but not used.
    const uint32_t ipOrVerifyKey = kind == KEY_ED2K ? GetDatagramCryptKeys().publicIP : receiverVerifyKey;
    RC4_Key_Struct key = ClientKey(kind, receiverHashOrKadID, ipOrVerifyKey, keyPart);

    std::vector<uint8_t> header;
    AppendLittleEndian<uint32_t>(header, MAGICVALUE_UDP_SYNC_CLIENT);
    header.push_back(0); // no padding
    // The verify keys are sent even when the datagram is keyed by the node ID, because the
    // receiver expects them in every Kademlia datagram.
    if (isKad)
    {
        AppendLittleEndian<uint32_t>(header, receiverVerifyKey);
        AppendLittleEndian<uint32_t>(header, senderVerifyKey);
    }
    // The old buffer is read in full before the assignment releases it.
    buffer = BuildDatagram(key, marker, keyPart, header, buffer.get(), length);
    return length + static_cast<uint32_t>(3 + header.size());
}

// A server datagram has a single kind of key, so the marker carries no key bits and may be any
// byte but the plain protocol byte.
uint32_t CEncryptedDatagramSocket::ObfuscateServerDatagram(std::unique_ptr<uint8_t[]>& buffer, uint32_t length,
                                                           uint32_t serverKey) const
{
    uint8_t marker = MARKER_FALLBACK;
    for (int i = 0; i < MARKER_DRAWS; ++i)
    {
        const uint8_t drawn = RandomByte();
        if (drawn != PROTOCOL_SERVER_PLAIN)
        {
            marker = drawn;
            break;
        }
    }
    uint8_t keyPart[2];
    random(keyPart, sizeof keyPart);
    // The direction constant for sending; the receiving side below uses the other one.
    RC4_Key_Struct key = ServerKey(serverKey, MAGICVALUE_UDP_CLIENTSERVER, keyPart);
    std::vector<uint8_t> header;
    AppendLittleEndian<uint32_t>(header, MAGICVALUE_UDP_SYNC_SERVER);
    header.push_back(0); // no padding
    buffer = BuildDatagram(key, marker, keyPart, header, buffer.get(), length);
    return length + CRYPT_HEADER_WITHOUTPADDING;
}

uint32_t CEncryptedDatagramSocket::DeobfuscateClientDatagram(uint8_t* buffer, uint32_t length, uint8_t** payload,
                                                             uint32_t senderIP, uint32_t* receiverVerifyKey,
                                                             uint32_t* senderVerifyKey) const
{
    *payload = buffer;
    // A caller without room for the verify keys gets the datagram back untried, even an eD2k one.
    if (receiverVerifyKey == nullptr || senderVerifyKey == nullptr)
        return length;
    *receiverVerifyKey = 0;
    *senderVerifyKey = 0;
    // Eight bytes are a bare header without payload. Requiring more also covers the fixed reads up
    // to offset 7 and keeps the later subtraction of the header size from wrapping.
    if (length <= CRYPT_HEADER_WITHOUTPADDING || IsPlainClientByte(buffer[0]))
        return length;

    const SDatagramCryptKeys keys = GetDatagramCryptKeys();
    // The marker's low bits say which key to try first: 11 and 01 eD2k, 00 the node ID, 10 the verify key.
    const int markerBits = buffer[0] & 0x03;
    // Without a running Kademlia its two keys do not exist, so eD2k is the one kind tried,
    // whatever the marker says.
    int kind = markerBits == 0x03 || !keys.kadRunning ? int(KEY_ED2K) : markerBits;
    const int tries = keys.kadRunning ? 3 : 1;
    const uint8_t* keyPart = buffer + 1;
    RC4_Key_Struct key;
    bool matched = false;
    for (int i = 0; i < tries && !matched; ++i)
    {
        // Moves on to the next kind in a circle: marker bits 10 give the order 2, 0, 1.
        if (i > 0)
            kind = (kind + 1) % 3;
        // Mirrors the sender's side: the hash is our own, as we are the receiver, and the address
        // is the sender's.
        if (kind == KEY_ED2K)
            key = ClientKey(kind, CPreferenceStore::GetUserHash().data(), senderIP, keyPart);
        else if (kind == KEY_KAD_NODEID)
            key = ClientKey(kind, keys.kadID.data(), 0, keyPart);
        else
            key = ClientKey(kind, nullptr, keys.udpVerifyKey ? keys.udpVerifyKey(senderIP) : 0, keyPart);
        uint8_t magic[4];
        // Decrypts into a local copy, since a wrong key must leave the bytes intact for the next
        // try. After a match the key stands just behind the magic value, ready for the padding
        // length.
        RC4Crypt(&key, buffer + 3, magic, sizeof magic);
        matched = LoadLittleEndian<uint32_t>(magic) == MAGICVALUE_UDP_SYNC_CLIENT;
    }
    const QString ip = IPToString(senderIP);
    if (!matched)
    {
        const uint32_t possibleKey = keys.kadRunning && keys.udpVerifyKey ? keys.udpVerifyKey(senderIP) : 0;
        WriteDebugLogWarning(QStringLiteral("Obfuscated packet expected but magicvalue mismatch on UDP packet from "
                                            "clientIP: %1, Possible RecvKey: %2")
                                 .arg(ip)
                                 .arg(possibleKey));
        return length;
    }
    // The key that matched decides the kind of datagram, not the marker, which may be wrong.
    const bool isKad = kind != KEY_ED2K;
    if (isKad)
    {
        // A sender that marks its datagram wrongly is still understood; the line helps to find it.
        if ((buffer[0] & 0x01) != 0)
            WriteDebugLog(QStringLiteral("Received obfuscated UDP packet from clientIP: %1 with wrong key marker bits "
                                         "(kad packet, ed2k bit)")
                              .arg(ip));
        else if (kind == KEY_KAD_NODEID && (buffer[0] & 0x02) != 0)
            WriteDebugLog(QStringLiteral("Received obfuscated UDP packet from clientIP: %1 with wrong key marker bits "
                                         "(kad packet, nodeid key, recvkey bit)")
                              .arg(ip));
        else if (kind == KEY_KAD_VERIFY && (buffer[0] & 0x02) == 0)
            WriteDebugLog(QStringLiteral("Received obfuscated UDP packet from clientIP: %1 with wrong key marker bits "
                                         "(kad packet, recvkey key, nodeid bit)")
                              .arg(ip));
    }
    uint8_t padding = 0;
    RC4Crypt(&key, buffer + 7, &padding, 1);
    // At least one byte must remain behind the padding. In a 20-byte datagram 12 bytes follow the
    // header, so a padding of 11 passes and 12 is refused.
    if (length - CRYPT_HEADER_WITHOUTPADDING <= padding)
    {
        WriteDebugLogError(QStringLiteral("Invalid obfuscated UDP packet from clientIP: %1, Paddingsize (%2) larger "
                                          "than received bytes")
                               .arg(ip)
                               .arg(padding));
        return length;
    }
    // The padding takes up keystream too, so the key must move past it before the next field can
    // be decrypted.
    RC4Crypt(&key, nullptr, nullptr, padding);
    uint32_t start = CRYPT_HEADER_WITHOUTPADDING + padding;
    if (isKad)
    {
        // Eight bytes of verify keys and at least one of payload: without padding, a datagram of
        // 16 bytes is refused and one of 17 passes.
        if (length - start < 9)
        {
            WriteDebugLogError(QStringLiteral("Obfuscated Kad packet with mismatching size (verify keys missing) "
                                              "received from clientIP: %1")
                                   .arg(ip));
            return length;
        }
        uint8_t verifyKeys[8];
        RC4Crypt(&key, buffer + start, verifyKeys, sizeof verifyKeys);
        *receiverVerifyKey = LoadLittleEndian<uint32_t>(verifyKeys);
        *senderVerifyKey = LoadLittleEndian<uint32_t>(verifyKeys + 4);
        start += sizeof verifyKeys;
    }
    // The first write into the caller's buffer. Every refusal returns before this point, so a
    // refused datagram is still as it came.
    RC4Crypt(&key, buffer + start, buffer + start, length - start);
    *payload = buffer + start;
    return length - start;
}

uint32_t CEncryptedDatagramSocket::DeobfuscateServerDatagram(uint8_t* buffer, uint32_t length, uint8_t** payload,
                                                             uint32_t serverKey, uint32_t serverIP) const
{
    *payload = buffer;
    // Taken as plain when the encryption layer is switched off, no server key is known or the
    // first byte is the plain protocol byte. The length check protects the header reads as it does
    // for clients.
    if (length <= CRYPT_HEADER_WITHOUTPADDING || !CPreferenceStore::GetBool(EPref::CryptLayerSupported) ||
        serverKey == 0 || buffer[0] == PROTOCOL_SERVER_PLAIN)
        return length;
    // One key and one try: the server key and the direction are known, so a mismatch ends the
    // attempt.
    RC4_Key_Struct key = ServerKey(serverKey, MAGICVALUE_UDP_SERVERCLIENT, buffer + 1);
    uint8_t magic[4];
    RC4Crypt(&key, buffer + 3, magic, sizeof magic);
    if (LoadLittleEndian<uint32_t>(magic) != MAGICVALUE_UDP_SYNC_SERVER)
    {
        WriteDebugLogWarning(
            QStringLiteral("Obfuscated packet expected but magicvalue mismatch on UDP packet from ServerIP: %1")
                .arg(IPToString(serverIP)));
        return length;
    }
    uint8_t padding = 0;
    RC4Crypt(&key, buffer + 7, &padding, 1);
    padding &= 0x0F; // servers use only the low four bits
    // The mask above limits the padding to 15, yet a short datagram can still hold less than that.
    if (length - CRYPT_HEADER_WITHOUTPADDING <= padding)
    {
        WriteDebugLogError(QStringLiteral("Invalid obfuscated UDP packet from ServerIP: %1, Paddingsize (%2) larger "
                                          "than received bytes")
                               .arg(IPToString(serverIP))
                               .arg(padding));
        return length;
    }
    RC4Crypt(&key, nullptr, nullptr, padding);
    const uint32_t start = CRYPT_HEADER_WITHOUTPADDING + padding;
    // Written in place after all checks, so the earlier returns leave the buffer unchanged.
    RC4Crypt(&key, buffer + start, buffer + start, length - start);
    *payload = buffer + start;
    return length - start;
}
