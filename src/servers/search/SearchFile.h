#pragma once

#include "files/known/AbstractFile.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CFileDataIO;
class CTag;

// Tag ids a search result carries besides those of the file record.
enum : uint8_t
{
    FT_SOURCES = 0x15,
    FT_COMPLETE_SOURCES = 0x30,
};

// A peer that offers a result's file, and the server it is on (addresses first byte lowest).
struct SearchSourceEntry
{
    uint32_t ip = 0;
    uint32_t serverIP = 0;
    uint16_t port = 0;
    uint16_t serverPort = 0;
    bool operator==(const SearchSourceEntry&) const = default;
};

// A server that listed a result, with the number of sources it reported.
struct SearchServerEntry
{
    uint32_t ip = 0;
    uint16_t port = 0;
    uint32_t availability = 0;
    bool udpAnswer = false;
};

// Whether an address a result names can be a peer: all four bytes set, a port, and not the port again.
bool IsValidSearchResultClient(uint32_t ip, uint16_t port);

// One file a search found: hash, name, size, type and eD2k tags as the answering server, Kademlia node or peer
// described it, and what the result store learns while merging answers: the servers that listed it, the peers
// that offer it, its place among results for the same hash, its spam rating and its Kademlia publish
// information. Every kind of answer becomes one through the constructor from a result record.
class CSearchFile final : public CAbstractFile
{
public:
    static constexpr uint32_t SPAM_RATING = 60;

    // Reads one result record (hash, client address and port, tags). serverIP and serverPort name the answering
    // server (0 for none); directory is the folder a peer gave for its shared files. A short record throws
    // CFileException.
    CSearchFile(CFileDataIO& data, bool optUtf8, uint32_t searchID, uint32_t serverIP = 0, uint16_t serverPort = 0,
                const QString* directory = nullptr, bool kademlia = false, bool serverUDPAnswer = false);
    // A child: the same file as another answer named it.
    CSearchFile(const CSearchFile& other);
    CSearchFile& operator=(const CSearchFile&) = delete;

    void UpdateRatingCommentAvailability(bool forceRedraw) override;

    // Writes the result record, tags in their compact form.
    void StoreToFile(CFileDataIO& data) const;

    uint32_t GetSourceCount() const;
    uint32_t GetCompleteSourceCount() const;
    // Adds to the source counts (a Kademlia result keeps the larger value) and returns the new one.
    uint32_t AddSources(uint32_t count);
    uint32_t AddCompleteSources(uint32_t count);
    // 1 complete, 0 not, -1 unknown.
    int IsComplete() const { return IsCompleteFromCounts(GetSourceCount(), GetCompleteSourceCount()); }
    int IsCompleteFromCounts(uint32_t sourceCount, uint32_t complete) const;
    bool IsConsideredSpam() const { return spamRating >= SPAM_RATING; }
    uint32_t GetSpamRating() const { return spamRating; }
    void SetSpamRating(uint32_t value) { spamRating = value; }

    bool IsKademlia() const { return kademlia; }
    bool IsServerUDPAnswer() const { return serverUDPAnswer; }
    uint32_t GetSearchID() const { return searchID; }
    uint32_t GetClientID() const { return clientID; }
    void SetClientID(uint32_t ip) { clientID = ip; }
    uint16_t GetClientPort() const { return clientPort; }
    void SetClientPort(uint16_t port) { clientPort = port; }
    uint32_t GetClientServerIP() const { return clientServerIP; }
    void SetClientServerIP(uint32_t ip) { clientServerIP = ip; }
    uint16_t GetClientServerPort() const { return clientServerPort; }
    void SetClientServerPort(uint16_t port) { clientServerPort = port; }
    uint32_t GetKadPublishInfo() const { return kadPublishInfo; }
    void SetKadPublishInfo(uint32_t info) { kadPublishInfo = info; }

    const std::vector<SearchSourceEntry>& GetSources() const { return sources; }
    void AddSource(const SearchSourceEntry& source) { sources.push_back(source); }
    std::vector<SearchServerEntry>& GetServers() { return servers; }
    const std::vector<SearchServerEntry>& GetServers() const { return servers; }
    void AddServer(const SearchServerEntry& server) { servers.push_back(server); }

    const std::optional<QString>& GetDirectory() const { return directory; }
    QString GetNameWithoutKeywords() const { return nameWithoutKeywords; }
    void SetNameWithoutKeywords(const QString& name) { nameWithoutKeywords = name; }
    bool IsPreviewPossible() const { return previewPossible; }
    void SetPreviewPossible(bool possible) { previewPossible = possible; }
    // The frames a peer sent for this result, in the order it sent them.
    const std::vector<QImage>& GetPreviews() const { return previews; }
    void AddPreview(QImage image) { previews.push_back(std::move(image)); }

    // Rows of one file: a parent shows its children, the same file under the names other answers gave.
    bool IsListExpanded() const { return listExpanded; }
    void SetListExpanded(bool expanded) { listExpanded = expanded; }
    uint32_t GetListChildCount() const { return listChildCount; }
    void SetListChildCount(uint32_t count) { listChildCount = count; }
    void AddListChildCount(uint32_t count) { listChildCount += count; }
    CSearchFile* GetListParent() const { return listParent; }
    void SetListParent(CSearchFile* parent) { listParent = parent; }
    uint32_t GetKnownType() const { return knownType; }
    void SetKnownType(uint32_t type) { knownType = type; }

    // Media tags of old files and peers carried text names ("Artist", "length", ...); they become the numbered
    // tags. An empty or zero value leaves no tag (null); any other tag stays as it is.
    static void ConvertOldMediaTag(std::unique_ptr<CTag>& tag);

private:
    bool kademlia = false;
    bool serverUDPAnswer = false;
    uint32_t clientID = 0;
    uint16_t clientPort = 0;
    uint32_t searchID = 0;
    uint32_t clientServerIP = 0;
    uint16_t clientServerPort = 0;
    uint32_t kadPublishInfo = 0;
    std::vector<SearchSourceEntry> sources;
    std::vector<SearchServerEntry> servers;
    std::optional<QString> directory;
    QString nameWithoutKeywords;
    uint32_t spamRating = 0;
    bool previewPossible = false;
    std::vector<QImage> previews;
    bool listExpanded = false;
    uint32_t listChildCount = 0;
    CSearchFile* listParent = nullptr;
    uint32_t knownType = 0;
};
