#pragma once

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
    // The source admission: the source joins the file or, refused, a new client is deleted. No source comes in
    // before there is a queue to admit it.
    virtual bool CheckAndAddSource(CPartFile* /*file*/, CUpDownClient* /*source*/) { return false; }
    // Takes the client out of every download; true when it was a source of one.
    virtual bool RemoveSource(CUpDownClient* /*client*/, bool /*updateAvailability*/ = true) { return false; }
    virtual bool ContainsFile(const CPartFile* /*file*/) const { return false; }
    // More than two seconds since the last Kademlia file search of any download.
    virtual bool IsKadSearchAllowed() const { return false; }
    virtual void SetLastKadSearchTime(uint32_t /*tick*/) {}
    // Queues the download for the next batch of source requests to the connected server.
    virtual void SendLocalSrcRequest(CPartFile* /*file*/) {}
};
