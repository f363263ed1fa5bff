/*
 * Plays the remote peer for tests of the upload side: the getters hand out public fields that a
 * test sets beforehand, and two methods record what the file does to the peer.
 */
#pragma once

#include "files/known/UploadClient.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

// A peer as the file sees it; every field is set by the test.
class CStandInUploadClient final : public IUploadClient
{
public:
    // Returns a reference to the field, so a change made by the test shows at once, and the
    // reference is good only while this object lives.
    const std::vector<bool>& GetUpPartStatus() const override { return parts; }
    uint16_t GetUpCompleteSourcesCount() const override { return completeSources; }
    const uint8_t* GetUploadFileID() const override { return asksFor; }
    uint8_t GetUploadState() const override { return state; }
    bool IsEd2kClient() const override { return ed2k; }
    bool HasLowID() const override { return lowID; }
    uint32_t GetConnectIP() const override { return ip; }
    uint32_t GetUserIDHybrid() const override { return hybridID; }
    uint16_t GetUserPort() const override { return port; }
    uint32_t GetServerIP() const override { return serverIP; }
    uint16_t GetServerPort() const override { return serverPort; }
    const uint8_t* GetUserHash() const override { return userHash; }
    bool SupportsSourceExchange2() const override { return sx2; }
    uint8_t GetSourceExchange1Version() const override { return sx1Version; }
    // The three encryption answers are fixed: this peer can encrypt but neither asks for it nor
    // insists on it.
    bool SupportsCryptLayer() const override { return true; }
    bool RequestsCryptLayer() const override { return false; }
    bool RequiresCryptLayer() const override { return false; }
    QString DbgGetClientInfo() const override { return QStringLiteral("stand-in"); }
    void SetCommentDirty(bool dirty) override { commentDirty = dirty; }
    void SendPreviewAnswer(const CKnownFile&, const std::vector<QImage>& frames) override
    {
        // Only the number of frames is kept. An answer without frames adds a 0, so previews.size()
        // still counts the calls.
        previews.push_back(frames.size());
    }
    std::vector<size_t> previews;

    std::vector<bool> parts;
    uint16_t completeSources = 0;
    // Not owned: the test must keep the 16 hash bytes alive as long as the peer is in use.
    const uint8_t* asksFor = nullptr;
    uint8_t state = US_ONUPLOADQUEUE;
    bool ed2k = true;
    bool lowID = false;
    uint32_t ip = 0x0100000A;
    // The bytes of ip in reverse order, 0x0100000A against 0x0A000001; a test that changes one
    // alone breaks the pair.
    uint32_t hybridID = 0x0A000001;
    uint16_t port = 4662;
    uint32_t serverIP = 0x0200000A;
    uint16_t serverPort = 4661;
    uint8_t userHash[16] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x6F};
    bool sx2 = true;
    uint8_t sx1Version = 3;
    bool commentDirty = false;
};
