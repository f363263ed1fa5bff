#pragma once

#include "core/io/Tag.h"
#include "kademlia/utils/KadTag.h"
#include "core/crypto/KadUInt128.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace Kademlia
{
class CEntry;

// What a node's lookups take from the file-sharing side of the client and hand back to it: the downloads and
// shared files they search and publish for, the client's own reachability for its source publishes, and the
// results they find. A node without a client side (a simulated one) has the empty answers of this base.
class IKadClientServices
{
public:
    // A shared file (complete or still downloading) as the publishes describe it.
    struct SSharedFile
    {
        QString name;
        uint64_t size = 0;
        bool partFile = false;
        // The estimate of complete copies in the network.
        uint16_t completeSources = 0;
        // The eD2k type text of the name ("Audio", "Video", ...); empty when it has none.
        QString fileType;
        // The media tags of the file, when it has any: artist, album, title, length, bit rate, codec.
        TagList metaTags;
        // The user's own rating (0: none) and comment.
        uint32_t rating = 0;
        QString comment;
    };

    // How others reach this client, for the tags of its source publishes.
    struct SSourceState
    {
        // The client cannot be reached over TCP.
        bool firewalled = false;
        // A buddy relays callbacks: its address (host order) and UDP port.
        bool hasBuddy = false;
        uint32_t buddyIP = 0;
        uint16_t buddyPort = 0;
        uint16_t tcpPort = 0;
        uint8_t connectOptions = 0;
    };

    virtual ~IKadClientServices() = default;

    // The size of the download with this hash; false without one.
    virtual bool GetDownloadSize(const CKadUInt128& /*fileID*/, uint64_t& /*size*/) const { return false; }
    // The shared file with this hash; false without one.
    virtual bool GetSharedFile(const CKadUInt128& /*fileID*/, SSharedFile& /*file*/) const { return false; }
    virtual SSourceState GetSourceState() const { return {}; }

    // The results of one answer come between these two calls, so that the client can take them in together.
    virtual void BeginResults() {}
    virtual void EndResults() {}
    // A file a keyword search found, with the eight tags the results store takes beside name and size (file
    // format, artist, album, title, length, bit rate, codec, availability).
    virtual void KeywordResult(uint32_t /*searchID*/, const CKadUInt128& /*fileID*/, const QString& /*name*/,
                               uint64_t /*size*/, const QString& /*type*/, uint32_t /*publishInfo*/,
                               const std::vector<CTag>& /*tags*/)
    {
    }
    // A source a file search found: its user hash, how to reach it (IPs in host order) and the 16 bytes of its
    // buddy's ID as the source named it.
    virtual void SourceResult(uint32_t /*searchID*/, const CKadUInt128& /*userHash*/, uint8_t /*type*/, uint32_t /*ip*/,
                              uint16_t /*tcpPort*/, uint16_t /*udpPort*/, uint32_t /*buddyIP*/, uint16_t /*buddyPort*/,
                              const uint8_t* /*buddyID*/, uint8_t /*connectOptions*/)
    {
    }
    // The words of the "CommentFilter" setting, lower-cased: a note whose name or comment holds one is dropped.
    virtual QStringList GetCommentFilterWords() const { return {}; }
    // A note of the file: shown with the search results (resultsTook) and kept by the shared or downloading
    // file, which takes the entry when it keeps it. True when the file took it.
    virtual bool NoteResult(const CKadUInt128& /*fileID*/, std::unique_ptr<CEntry>& /*note*/, bool& resultsTook)
    {
        resultsTook = false;
        return false;
    }
};
} // namespace Kademlia
