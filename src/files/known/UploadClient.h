#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

class CKnownFile;

// What a shared file reads of a peer that asked it for upload, waiting or being served. The peer object
// implements it; the file never owns a peer.
class IUploadClient
{
public:
    enum : uint8_t
    {
        US_UPLOADING = 0,
        US_ONUPLOADQUEUE = 1,
    };

    virtual ~IUploadClient() = default;

    // The part map the peer sent for the file it asks for, one entry a part; empty when it sent none.
    virtual const std::vector<bool>& GetUpPartStatus() const = 0;
    // How many complete copies the peer says exist.
    virtual uint16_t GetUpCompleteSourcesCount() const = 0;
    // The hash of the file the peer asks for (16 bytes), null when none.
    virtual const uint8_t* GetUploadFileID() const = 0;
    virtual uint8_t GetUploadState() const = 0;
    // A peer of the eD2k network (as opposed to web and cache sources).
    virtual bool IsEd2kClient() const = 0;

    virtual bool HasLowID() const = 0;
    // The address the peer is connected from (first byte lowest) and its id as sources carry it from version 3.
    virtual uint32_t GetConnectIP() const = 0;
    virtual uint32_t GetUserIDHybrid() const = 0;
    virtual uint16_t GetUserPort() const = 0;
    virtual uint32_t GetServerIP() const = 0;
    virtual uint16_t GetServerPort() const = 0;
    virtual const uint8_t* GetUserHash() const = 0; // 16 bytes

    virtual bool SupportsSourceExchange2() const = 0;
    virtual uint8_t GetSourceExchange1Version() const = 0;
    virtual bool SupportsCryptLayer() const = 0;
    virtual bool RequestsCryptLayer() const = 0;
    virtual bool RequiresCryptLayer() const = 0;

    // Our comment or rating of the file changed: the peer is sent them with its next file request.
    virtual void SetCommentDirty(bool dirty) = 0;

    // Sends the frames grabbed for the preview the peer asked of the file.
    virtual void SendPreviewAnswer(const CKnownFile& file, const std::vector<QImage>& frames) = 0;

    // One line naming the peer for debug logs.
    virtual QString DbgGetClientInfo() const = 0;
};
