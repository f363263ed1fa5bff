/*
 * Turns host names into IPv4 addresses through a queue whose first entry is the one being looked
 * up. QueueHostname starts a lookup only if the queue was empty; otherwise the answer to the
 * current one starts the next. An entry remembers its download by hash, and the download is
 * searched again when the answer comes.
 */
#include "files/queue/SourceHostnameResolveWnd.h"

#include "core/io/SafeMemFile.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "platform/net/HostLookup.h"

#include <QHostAddress>
#include <QHostInfo>

#include <cstring>

#include <arpa/inet.h>

namespace
{
// The longest name the resolver takes: a DNS name has at most 255 bytes.
constexpr qsizetype MAX_HOST_NAME = 255;

// Searching by hash at each use avoids holding a pointer to a download that may be removed while a
// lookup runs.
CPartFile* FindDownload(const std::array<uint8_t, 16>& hash)
{
    CDownloadQueue* queue = DownloadServices().downloadQueue;
    return queue != nullptr ? queue->FindFileByHash(hash.data()) : nullptr;
}

// The first IPv4 address of the answer, first byte lowest; 0 when it has none.
uint32_t FirstIPv4Address(const QHostInfo& answer)
{
    for (const QHostAddress& address : answer.addresses())
    {
        bool isIPv4 = false;
        const quint32 hostOrder = address.toIPv4Address(&isIPv4);
        if (isIPv4 && address.protocol() == QAbstractSocket::IPv4Protocol)
            return htonl(hostOrder);
    }
    return 0;
}
} // namespace

// A lookup still running is left to end on its own: its answer goes nowhere once this object is gone.
CSourceHostnameResolveWnd::~CSourceHostnameResolveWnd() = default;

void CSourceHostnameResolveWnd::QueueHostname(const uint8_t* fileHash, const QString& hostName, uint16_t port,
                                              const QString& url)
{
    auto entry = std::make_unique<Hostname_Entry>();
    std::memcpy(entry->fileHash.data(), fileHash, entry->fileHash.size());
    if (FindDownload(entry->fileHash) == nullptr)
        return;
    entry->hostName = hostName.toLatin1();
    entry->port = port;
    entry->url = url;
    // Must be read before the push, after which the queue is never empty.
    const bool running = !pending.empty();
    pending.push_back(std::move(entry));
    if (running)
        return;
    // The queue was empty, so the last entry is also the first, as OnHostnameResolved expects.
    if (!StartLookup(*pending.back()))
        pending.pop_back();
}

bool CSourceHostnameResolveWnd::StartLookup(const Hostname_Entry& entry)
{
    // A name of 255 bytes still passes, one of 256 does not. The caller must then remove the
    // entry, since no answer will come for it.
    if (entry.hostName.isEmpty() || entry.hostName.size() > MAX_HOST_NAME)
        return false;
    lookupRunning = true;
    LookUpHost(QString::fromLatin1(entry.hostName), *this,
               [this](const QHostInfo& answer) { OnHostnameResolved(answer); });
    return true;
}

void CSourceHostnameResolveWnd::StartNextLookup()
{
    // Entries that cannot start are dropped until one does; that one stays at the front until its
    // answer arrives.
    while (!pending.empty() && !StartLookup(*pending.front()))
        pending.pop_front();
}

void CSourceHostnameResolveWnd::OnHostnameResolved(const QHostInfo& answer)
{
    lookupRunning = false;
    if (pending.empty())
        return;
    // Taken out of the queue first, so the entry stays alive for the work below and the next one
    // moves to the front.
    const std::unique_ptr<Hostname_Entry> entry = std::move(pending.front());
    pending.pop_front();

    // A failed lookup and an answer without IPv4 both give 0, and the entry is dropped without
    // another try.
    const uint32_t ip = answer.error() == QHostInfo::NoError ? FirstIPv4Address(answer) : 0;
    if (ip != 0)
        if (CPartFile* file = FindDownload(entry->fileHash))
        {
            if (!entry->url.isEmpty())
                file->AddSourceFromUrl(ip, entry->url);
            else
            {
                // Builds a source list of one entry for AddServerSources: 1 byte for the count, 4
                // for the address and 2 for the port make 7.
                CSafeMemFile sources(7);
                sources.WriteUInt8(1);
                sources.WriteUInt32(ip);
                sources.WriteUInt16(entry->port);
                // Back to the start, as the reader would otherwise begin behind the data just
                // written.
                sources.Seek(0, CFileDataIO::begin);
                file->AddServerSources(sources, 0, 0, false);
            }
        }
    // Runs after failures too, or the remaining names would never be looked up.
    StartNextLookup();
}
