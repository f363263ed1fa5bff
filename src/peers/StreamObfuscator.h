#pragma once

#include "core/crypto/RC4.h"
#include "peers/ObfuscationRandom.h"

#include <cryptopp/integer.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class IStreamObfuscatorHost;

// The obfuscation of one TCP connection over byte buffers: the handshake between clients (as initiator or as
// receiver) and the Diffie-Hellman handshake towards a server, then RC4 over every byte in both directions. The
// socket hands it what it read and what it wants to write; handshake bytes go out through the host.
class CStreamObfuscator final
{
public:
    enum EStreamState : uint8_t
    {
        ECS_NONE = 0,           // plain connection
        ECS_UNKNOWN = 1,        // incoming, the first byte decides
        ECS_PENDING = 2,        // outgoing to a client, handshake not yet sent
        ECS_PENDING_SERVER = 3, // outgoing to a server, handshake not yet sent
        ECS_NEGOTIATING = 4,
        ECS_ENCRYPTING = 5,
    };

    static constexpr uint32_t MAGICVALUE_SYNC = 0x835E6FC4;
    static constexpr uint8_t MAGICVALUE_REQUESTER = 0x22; // the initiator's sending direction
    static constexpr uint8_t MAGICVALUE_SERVER = 0xCB;    // the receiver's sending direction
    static constexpr uint8_t ENM_OBFUSCATION = 0;
    static constexpr size_t PRIMESIZE_BYTES = 96;
    static constexpr size_t DHAGREEMENT_A_BITS = 128;
    static constexpr int STEP_SERVER_FINAL_WAITS = 12;
    static constexpr int STEP_COMPLETE = 13;

    using RandomSource = ObfuscationRandomSource;

    // Without the setting CryptLayerSupported the connection stays plain unless SetObfuscation asks otherwise.
    explicit CStreamObfuscator(IStreamObfuscatorHost& socketHost);
    ~CStreamObfuscator();
    CStreamObfuscator(const CStreamObfuscator&) = delete;
    CStreamObfuscator& operator=(const CStreamObfuscator&) = delete;

    void SetRandomSource(RandomSource source)
    {
        std::lock_guard guard(lock);
        random = std::move(source);
    }

    // Only before anything was sent or received: obfuscate towards a client with this user hash, or a server.
    void SetObfuscation(bool enabled, const uint8_t* targetUserHash, bool isServer);
    bool IsReadyForPayload() const;
    // Once per outgoing packet before it is written; encrypts in place when the handshake is done.
    void EncryptOutgoing(uint8_t* buffer, size_t length);
    // The layer's send: 0 while payload may not go out yet; the server's final handshake message goes in front
    // of the first payload in the same write.
    int Send(const uint8_t* buffer, int length);
    // What the socket's read gave (`count` bytes of `length` asked for, or -1): handshake bytes are consumed,
    // payload is decrypted and moved to the buffer's start. Returns the payload count (or -1 as read).
    int Receive(uint8_t* buffer, int count, int length);
    // The socket became writable: starts an outgoing handshake or writes what is waiting of one.
    void OnSend();

    EStreamState GetStreamState() const { return streamState; }
    int GetNegotiationStep() const { return negotiationStep; }
    bool IsServerCrypt() const { return serverCrypt; }
    bool IsObfuscating() const { return streamState == ECS_ENCRYPTING; }
    // Bytes the last Receive took from the socket, handshake bytes included.
    uint32_t GetObfuscationBytesReceived() const { return obfuscationBytesReceived; }
    bool IsFullReceive() const { return fullReceive; }
    bool HasPendingSend() const
    {
        std::lock_guard guard(lock);
        return !pendingSend.empty();
    }

    // A random byte that is never a plain protocol byte, so an incoming handshake cannot look like a packet.
    static uint8_t DrawMarkerByte(const RandomSource& source);
    static const CryptoPP::Integer& Prime();

private:
    bool IsReadyLocked() const;
    int ReceiveLocked(uint8_t* buffer, int count, int length);
    void BeginHandshake(bool incoming);
    int WriteHandshakeBytes(const uint8_t* data, size_t length, size_t plainPrefix, bool delay);
    int ProcessHandshakeBytes(const uint8_t* data, size_t length);
    bool ProcessStep(const uint8_t* stepData);
    void Fail(const QString& debugText);
    void SetClientKeys(const uint8_t* userHash, const uint8_t* keyPart, bool asInitiator);
    void SetServerKeys(const uint8_t* peerValue);
    // Appends the magic, the method bytes given and `paddingLength` random bytes.
    void AppendHandshakeTail(std::vector<uint8_t>& message, std::initializer_list<uint8_t> methods,
                             uint8_t paddingLength) const;
    uint8_t RandomByte() const;
    QString PeerText() const;

    IStreamObfuscatorHost& host;
    // The throttler thread sends through here while the main thread receives and writes handshake bytes.
    mutable std::mutex lock;
    RandomSource random;
    int pendingError = 0; // a failure to report once the lock is released

    // The peer's handshake values, 0xFF until known; kept for debugging a failed handshake.
    uint8_t dbgMethodsSupported = 0xFF;
    uint8_t dbgMethodPreferred = 0xFF;
    uint8_t dbgMethodSelected = 0xFF;
    uint32_t obfuscationBytesReceived = 0;
    std::atomic<EStreamState> streamState;
    bool fullReceive = true;
    bool serverCrypt = false;
    std::unique_ptr<RC4_Key_Struct> sendKey;
    std::unique_ptr<RC4_Key_Struct> receiveKey;
    std::atomic<int> negotiationStep = 0;
    std::vector<uint8_t> receiveBuffer; // the bytes of the current handshake step
    uint32_t bytesWanted = 0;
    std::vector<uint8_t> pendingSend; // handshake bytes not yet written
    uint32_t randomKeyPart = 0;
    CryptoPP::Integer dhPrivate;
};
