#pragma once

#include "peers/StreamObfuscator.h"
#include "peers/StreamObfuscatorHost.h"
#include "platform/net/AsyncSocketEx.h"

#include <QString>

#include <cstdint>

// The layer between the socket kit and the packet framing: after a short handshake every byte of the connection
// is RC4-encrypted in both directions, so that the traffic does not show as eD2k. An incoming connection that
// starts with a protocol byte stays plain unless the settings require obfuscation.
class CEncryptedStreamSocket : public CAsyncSocketEx, private IStreamObfuscatorHost
{
public:
    using EStreamState = CStreamObfuscator::EStreamState;

    CEncryptedStreamSocket();
    ~CEncryptedStreamSocket() override;

    // Before connecting: obfuscate towards the client with this user hash, or towards a server (Diffie-Hellman).
    void SetObfuscation(bool enabled, const uint8_t* targetUserHash, bool isServer)
    {
        obfuscator.SetObfuscation(enabled, targetUserHash, isServer);
    }
    // Payload may be written: the handshake is done or was never needed.
    bool IsReadyForPayload() const { return obfuscator.IsReadyForPayload(); }
    // Once per outgoing packet, before the first byte of it is written.
    void EncryptOutgoing(uint8_t* buffer, size_t length) { obfuscator.EncryptOutgoing(buffer, length); }
    bool IsObfuscating() const { return obfuscator.IsObfuscating(); }
    EStreamState GetStreamState() const { return obfuscator.GetStreamState(); }
    bool IsServerCryptEnabledConnection() const { return obfuscator.IsServerCrypt(); }
    // Bytes the last Receive took from the socket, handshake bytes included.
    uint32_t GetObfuscationBytesReceived() const { return obfuscator.GetObfuscationBytesReceived(); }
    // The last Receive gave as many bytes as were asked for: more may wait.
    bool IsFullReceive() const { return obfuscator.IsFullReceive(); }
    // The peer's address as text, for log lines.
    QString DbgGetIPString() const;

    int Send(const void* buffer, int length, int flags = 0) override;
    // Payload only: handshake bytes are consumed here, the rest comes back decrypted.
    int Receive(void* buffer, int length, int flags = 0) override;

    // Fixes the random draws of the handshake (tests).
    void SetRandomSource(CStreamObfuscator::RandomSource source) { obfuscator.SetRandomSource(std::move(source)); }

protected:
    // Starts an outgoing handshake on the first writable notification, else writes what waits of one.
    void OnSend(int error) override;
    // A failed handshake (3) or a refused plain connection (4), or a socket error number.
    virtual void OnError(int errorCode) = 0;

private:
    int SendRaw(const uint8_t* data, int length) override;
    void OnObfuscationError(int errorCode) override { OnError(errorCode); }
    uint32_t GetPeerIP() const override;
    bool IsExpectingServerPortTest(uint32_t ip) const override;
    bool IsKadFirewallCheckIP(uint32_t ip) const override;

    CStreamObfuscator obfuscator{*this};
};
