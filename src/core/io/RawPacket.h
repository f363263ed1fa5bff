/*
 * Overrides the header, block and size methods of Packet so that code working through the base
 * class sends just the payload.
 */
#pragma once

#include "core/io/Packet.h"

#include <QByteArray>

// A payload sent without any header, such as plain HTTP text over a peer connection.
class CRawPacket final : public Packet
{
public:
    explicit CRawPacket(const QByteArray& text);
    static std::unique_ptr<CRawPacket> CRawPacketFromBytes(const unsigned char* bytes, uint32_t count,
                                                           bool fromPartFile);

    // Callers must expect null here, since there is no header to send.
    const unsigned char* GetTcpHeader() override { return nullptr; }
    const unsigned char* GetUdpHeader() override { return nullptr; }
    unsigned char* GetPacket() override { return payload; }
    std::unique_ptr<unsigned char[]> DetachPacket() override;
    // Equals the payload size, without the six bytes that the base class adds.
    uint32_t GetWireSize() const override { return size; }
    virtual void AttachPayload(std::unique_ptr<unsigned char[]> buffer, uint32_t bufferSize, bool fromPartFile);

private:
    CRawPacket(const unsigned char* bytes, uint32_t count, bool fromPartFile);
};
