#pragma once

#include "kademlia/store/Entry.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace Kademlia
{
class CPublisherTracking;
struct SearchTermNode;

// A file stored under a keyword. Besides the entry it remembers who published it lately (at most 100 addresses,
// oldest first), under which names and how often, and a trust value that grows with publishers from different
// subnets: trusted entries are answered first.
class CKeyEntry final : public CEntry
{
public:
    struct structPublishingIP
    {
        uint32_t ip = 0;
        // Seconds since 1970 of its last publish.
        uint32_t lastPublish = 0;
    };

    static constexpr size_t MAX_PUBLISHERS = 100;
    // A publisher back within this time does not make its name more popular again.
    static constexpr uint32_t FAST_REPUBLISH_S = 14400;
    static constexpr uint32_t PUBLISHER_EXPIRY_S = 86400;
    static constexpr uint32_t TRUST_RECALC_MS = 600000;

    CKeyEntry() = default;
    ~CKeyEntry() override;

    bool IsKeyEntry() const override { return true; }

    // Called once, when the entry enters the store: takes over the publishers, names and trust of the stored
    // entry it replaces (none for a new one) and adds its own publisher. An entry that already tracks publishers
    // stays as it is.
    void MergePublishersAndNames(CKeyEntry* predecessor, CPublisherTracking& tracking);
    // Drops the publishers not heard from for a day.
    void CleanUpTrackedPublishers();
    // Recalculated first when the last calculation is older than TRUST_RECALC_MS.
    float GetTrustValue();

    // Whether the entry answers a keyword search's expression: words against its most popular name, tags
    // against its tags.
    bool MatchSearchTerms(const SearchTermNode& root);

    // The tag list of a keyword answer; with tracked publishers it ends in the publish-information tag.
    void WriteKeywordResultTags(CDataIO& out);
    // Names with their popularity, then the publishers, oldest first: the form of key_index.dat.
    void WritePublishTrackingData(CDataIO& out) const;
    // Appends what WritePublishTrackingData wrote; the entry tracks publishers from then on. Of more than
    // MAX_PUBLISHERS (a damaged file) the newest are kept.
    void ReadPublishTrackingData(CDataIO& in, CPublisherTracking& tracking);

private:
    bool SearchTermsMatch(const SearchTermNode& node) const;
    void RecalcualteTrustValue();
    void AddPublisher(const structPublishingIP& publisher);
    void RemoveOldestPublisher();

    float trustValue = 0.0f;
    uint32_t lastTrustValueCalc = 0;
    std::optional<std::deque<structPublishingIP>> publishers;
    // The store's records of the publishers' subnets, from the moment the entry tracks publishers.
    CPublisherTracking* tracking = nullptr;
    // The lower-cased common name while MatchSearchTerms runs, so that every term of the tree folds it once.
    QString searchTermCacheCommonFileNameLowerCase;
};
} // namespace Kademlia
