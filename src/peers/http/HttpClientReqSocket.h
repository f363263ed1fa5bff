#pragma once

#include "peers/sockets/ClientReqSocket.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

// A peer connection that speaks HTTP instead of eD2k packets: every received byte comes here, the header lines of
// an answer are collected within size limits, and the response, a request or the body bytes go to the derived
// class. Only raw packets go out, always unobfuscated. Every fault ends in the linked client's error state and a
// disconnect with the fault's text.
class CHttpClientReqSocket : public CClientReqSocket
{
public:
    enum HttpState : uint32_t
    {
        HttpNone,
        HttpAwaitingResponse,
        HttpReceivingBody,
    };

    // All of the header lines together, and one line that spans reads.
    static constexpr int32_t MAX_HEADER_BYTES = 2048;
    static constexpr int32_t MAX_PARTIAL_LINE = 1024;

    explicit CHttpClientReqSocket(CListenSocket& owner);

    HttpState GetHttpState() const { return httpState; }
    void SetHttpState(HttpState newState) { httpState = newState; }
    void ClearHttpHeaders();
    const QList<QByteArray>& GetHeaderLines() const { return headerLines; }

    virtual CUpDownClient* LinkedClient() const { return GetClient(); }
    virtual bool ProcessHttpResponse() { return false; }
    virtual bool ProcessHttpResponseBody(const uint8_t* /*data*/, uint32_t /*length*/) { return false; }
    virtual bool ProcessHttpRequest() { return false; }

    bool TakesRawBytes() const override { return true; }
    // Only a raw packet is sent; any other is dropped (and freed when it was handed over).
    void SendPacket(Packet* packet, bool deleteAfter = true, bool isControl = true, uint32_t payloadSize = 0,
                    bool sendNow = false) override;
    void SendFileData(std::vector<SFileDataPacket> packets) override;

    // The whole input of one read; public for the tests, which feed it in every split.
    void RawBytesReceived(const uint8_t* data, uint32_t size) override;

protected:
    void OnConnect(int error) override;
    // A fault ended the exchange: the linked client's download fails and the connection ends with the text.
    virtual void OnHttpFault(const QString& error);

private:
    // One read in the current state; false or a thrown text is a failure.
    bool ProcessRawData(const uint8_t* data, uint32_t size);
    // Collects lines; returns the offset of the first byte after the empty line, or -1 while the header goes on.
    int64_t CollectHeaderLines(const uint8_t* data, uint32_t size);

    HttpState httpState = HttpNone;
    QByteArray currentHeaderLine;
    QList<QByteArray> headerLines;
    int32_t headerBytes = 0;
};
