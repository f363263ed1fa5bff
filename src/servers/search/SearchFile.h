#pragma once

#include "files/known/AbstractFile.h"

#include <cstdint>
#include <memory>
#include <vector>

class CTag;

// One result of a search: a file another client or a server offered, with the tags it came with and the notes
// found for it. The search subsystem fills it in; until it is built results are made only by the code that
// reads them.
class CSearchFile final : public CAbstractFile
{
public:
    CSearchFile() = default;
    CSearchFile(const CSearchFile&) = delete;
    CSearchFile& operator=(const CSearchFile&) = delete;

    void UpdateRatingCommentAvailability(bool /*forceRedraw*/) override { StoreRatingAndComment(false, 0, 0); }

    // A client offering the file, and the server it was found on; addresses first byte lowest, 0 when unknown.
    struct SClient
    {
        uint32_t ip = 0;
        uint16_t port = 0;
        uint32_t serverIP = 0;
        uint16_t serverPort = 0;
    };
    // The client the result came from.
    const SClient& GetOfferingClient() const { return offeringClient; }
    void SetOfferingClient(const SClient& client) { offeringClient = client; }
    // Further clients the result was found with.
    const std::vector<SClient>& GetClients() const { return clients; }
    void AddClient(const SClient& client) { clients.push_back(client); }

    // Media tags of old files and peers carried text names ("Artist", "length", ...); they become the numbered
    // tags. An empty or zero value leaves no tag (null); any other tag stays as it is.
    static void ConvertOldMediaTag(std::unique_ptr<CTag>& tag);

private:
    SClient offeringClient;
    std::vector<SClient> clients;
};

// The store of search results. Until the search subsystem is built it takes no server answer.
class CSearchResults final
{
public:
    // A server's answer to our search: the results taken, and whether the server has more.
    uint32_t ProcessSearchAnswer(const uint8_t* /*packet*/, uint32_t /*size*/, uint32_t /*serverIP*/,
                                 uint16_t /*serverPort*/, bool* moreResultsAvailable)
    {
        if (moreResultsAvailable)
            *moreResultsAvailable = false;
        return 0;
    }
};
