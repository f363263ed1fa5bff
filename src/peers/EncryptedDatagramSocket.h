#pragma once

#include "peers/ObfuscationRandom.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

// What the datagram keys need of this client beyond its user hash.
struct SDatagramCryptKeys
{
    uint32_t publicIP = 0; // ours, first byte lowest; 0 when unknown
    bool kadRunning = false;
    std::array<uint8_t, 16> kadID{}; // our Kademlia ID as it goes into the keys
    // The verify key Kademlia hands out to a sender's address (first byte lowest); only while Kademlia runs.
    std::function<uint32_t(uint32_t)> udpVerifyKey;
};

// Obfuscation of single UDP datagrams in place, for the client socket (eD2k and Kademlia datagrams) and the server
// socket. A datagram starts with a marker byte and a 16-bit random key part in clear; the rest is RC4 over a key
// hashed from a per-kind secret and the key part. Every mismatch leaves the datagram as it came, so the caller
// can take it as plain or drop it.
class CEncryptedDatagramSocket
{
public:
    static constexpr uint32_t MAGICVALUE_UDP_SYNC_CLIENT = 0x395F2EC1;
    static constexpr uint32_t MAGICVALUE_UDP_SYNC_SERVER = 0x13EF24D5;
    static constexpr uint8_t MAGICVALUE_UDP_CLIENT = 0x5B;
    static constexpr uint8_t MAGICVALUE_UDP_SERVERCLIENT = 0xA5; // from a server
    static constexpr uint8_t MAGICVALUE_UDP_CLIENTSERVER = 0x6B; // to a server
    static constexpr uint32_t CRYPT_HEADER_WITHOUTPADDING = 8;
    static constexpr uint32_t CRYPT_HEADER_KAD = CRYPT_HEADER_WITHOUTPADDING + 8; // with the two verify keys

    CEncryptedDatagramSocket();
    virtual ~CEncryptedDatagramSocket() = default;
    CEncryptedDatagramSocket(const CEncryptedDatagramSocket&) = delete;
    CEncryptedDatagramSocket& operator=(const CEncryptedDatagramSocket&) = delete;

    // Replaces `buffer` with the obfuscated datagram and returns its length. A Kademlia datagram is keyed by the
    // receiver's node ID when given and non-zero (its 16 bytes as the receiver's hello carries them), else by its
    // verify key; with neither it stays as it is.
    uint32_t ObfuscateClientDatagram(std::unique_ptr<uint8_t[]>& buffer, uint32_t length,
                                     const uint8_t* receiverHashOrKadID, bool isKad, uint32_t receiverVerifyKey,
                                     uint32_t senderVerifyKey) const;
    uint32_t ObfuscateServerDatagram(std::unique_ptr<uint8_t[]>& buffer, uint32_t length, uint32_t serverKey) const;
    // Decrypts in place; `payload` points at the plain datagram inside `buffer`. The result is `length` with the
    // buffer untouched when the datagram is not obfuscated for us. Kademlia datagrams give the two verify keys; one
    // keyed by our node ID opens in either byte order of the ID's words.
    uint32_t DeobfuscateClientDatagram(uint8_t* buffer, uint32_t length, uint8_t** payload, uint32_t senderIP,
                                       uint32_t* receiverVerifyKey, uint32_t* senderVerifyKey) const;
    uint32_t DeobfuscateServerDatagram(uint8_t* buffer, uint32_t length, uint8_t** payload, uint32_t serverKey,
                                       uint32_t serverIP) const;

    // Fixes the random draws (tests).
    void SetRandomSource(ObfuscationRandomSource source) { random = std::move(source); }

protected:
    // Our public address from the application object and, while Kademlia runs, its ID and verify keys.
    virtual SDatagramCryptKeys GetDatagramCryptKeys() const;

private:
    uint8_t RandomByte() const;

    ObfuscationRandomSource random;
};
