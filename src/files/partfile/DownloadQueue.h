#pragma once

#include <cstddef>
#include <cstdint>

class CED2KFileLink;
class CPartFile;
class CUpDownClient;

// The downloads of the program, as links and look-ups reach them. Until the queue is built it holds no
// download and a link handed to it leads nowhere; the queue's own operations replace these.
class CDownloadQueue
{
public:
    CDownloadQueue() = default;
    virtual ~CDownloadQueue() = default;
    CDownloadQueue(const CDownloadQueue&) = delete;
    CDownloadQueue& operator=(const CDownloadQueue&) = delete;

    // A new download for the link in the category, or only the link's sources when the file is known.
    virtual void AddFromFileLink(const CED2KFileLink& /*link*/, uint32_t /*category*/) {}
    virtual CPartFile* GetFileByID(const uint8_t* /*hash*/) const { return nullptr; }
    CPartFile* FindFileByHash(const uint8_t* hash) const { return GetFileByID(hash); }
    // Admits a client already known as a source of the file; true when added.
    virtual bool CheckAndAddKnownSource(CPartFile* /*file*/, CUpDownClient* /*source*/) { return false; }
    // Takes the client out of every download; true when it was a source of one.
    virtual bool RemoveSource(CUpDownClient* /*client*/, bool /*updateAvailability*/ = true) { return false; }
    // The downloads in download order.
    virtual size_t GetFileCount() const { return 0; }
    virtual CPartFile* GetFileByIndex(size_t /*index*/) const { return nullptr; }
};
