/*
 * Keeps who published a file under a keyword and under which names, derives a trust value from the
 * publishers, and matches the entry against search expressions. Publishers come from
 * MergePublishersAndNames, which takes over those of a predecessor, or from
 * ReadPublishTrackingData; both also set the tracker. That tracker is shared between entries and
 * counts publishers by subnet, so list and tracker must change together, which AddPublisher,
 * RemoveOldestPublisher and the destructor see to.
 */
#include "kademlia/store/KeyEntry.h"

#include "core/log/Log.h"
#include "kademlia/net/SearchTermNode.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/store/PublisherTracking.h"
#include "kademlia/utils/DataIO.h"
#include "kademlia/utils/KadLowerCase.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagNames.h"

namespace Kademlia
{
namespace
{
// Seconds from then to now; negative for a time ahead of the clock.
int64_t SecondsSince(uint32_t then, uint32_t now)
{
    // Widened before subtracting: 100 seen from 90 gives -10, where unsigned arithmetic would give
    // 4294967286 and make the publisher look long expired.
    return int64_t(now) - int64_t(then);
}
} // namespace

CKeyEntry::~CKeyEntry()
{
    if (publishers && tracking != nullptr)
        for (const structPublishingIP& publisher : *publishers)
            tracking->RemovePublisher(publisher.ip);
}

void CKeyEntry::MergePublishersAndNames(CKeyEntry* predecessor, CPublisherTracking& publisherTracking)
{
    // Merging happens once; a second pass would count the same publish again.
    if (publishers)
        return;
    tracking = &publisherTracking;
    const uint32_t now = uint32_t(tracking->GetClock().GetTime());
    bool publisherKnown = false;
    if (predecessor != nullptr && predecessor->publishers)
    {
        publishers = std::move(predecessor->publishers);
        // A moved-from optional still counts as filled. After the reset the predecessor's
        // destructor removes nothing from the tracker, where these publishers stay counted for
        // their new owner.
        predecessor->publishers.reset();

        bool fastRefresh = false;
        for (auto publisher = publishers->begin(); publisher != publishers->end(); ++publisher)
            if (publisher->ip == ip)
            {
                fastRefresh = SecondsSince(publisher->lastPublish, now) < FAST_REPUBLISH_S;
                // Moved to the end with the new time, which keeps the list ordered from oldest to
                // newest. The tracker has the address already, so AddPublisher is bypassed. The
                // loop must stop after this, as the erase made its iterator invalid.
                publishers->erase(publisher);
                publishers->push_back({ip, now});
                publisherKnown = true;
                break;
            }
        trustValue = predecessor->trustValue;
        lastTrustValueCalc = predecessor->lastTrustValueCalc;

        // The names the file was published under so far; ours counts once more unless its publisher is only
        // repeating itself.
        const structFileNameEntry own = fileNames.empty() ? structFileNameEntry{} : fileNames.front();
        fileNames.clear();
        bool nameKnown = false;
        for (const structFileNameEntry& name : predecessor->fileNames)
        {
            fileNames.push_back(name);
            // Case is ignored and the earlier spelling kept: with Song.mp3 at 3, a publish of
            // song.MP3 raises it to 4, or leaves it at 3 when the same address published less than
            // FAST_REPUBLISH_S ago.
            if (!nameKnown && KadTagStrCompareNoCase(name.fileName, own.fileName) == 0)
            {
                if (!fastRefresh)
                    ++fileNames.back().popularity;
                nameKnown = true;
            }
        }
        if (!nameKnown && !own.fileName.isEmpty())
            fileNames.push_back(own);
    }
    else
        publishers.emplace();

    if (!publisherKnown)
    {
        AddPublisher({ip, now});
        if (publishers->size() > MAX_PUBLISHERS)
            RemoveOldestPublisher();
    }
    RecalcualteTrustValue();
}

void CKeyEntry::CleanUpTrackedPublishers()
{
    if (!publishers)
        return;
    const uint32_t now = uint32_t(tracking->GetClock().GetTime());
    // The oldest publisher is in front, so the first one still valid ends the loop.
    while (!publishers->empty() && SecondsSince(publishers->front().lastPublish, now) > PUBLISHER_EXPIRY_S)
        RemoveOldestPublisher();
}

float CKeyEntry::GetTrustValue()
{
    // Publishers of other entries change the subnet counts without this entry being told, so the
    // cached value is renewed by age. An entry without a tracker keeps the value it has.
    if (tracking != nullptr && tracking->GetClock().GetTickCount() - lastTrustValueCalc > TRUST_RECALC_MS)
        RecalcualteTrustValue();
    return trustValue;
}

void CKeyEntry::RecalcualteTrustValue()
{
    lastTrustValueCalc = tracking->GetClock().GetTickCount();
    trustValue = 0.0f;
    for (const structPublishingIP& publisher : *publishers)
    {
        // A publisher brings 10 divided by the count for its subnet: counts of 1, 5 and 20 give 10
        // + 2 + 0.5 = 12.5. A lone publisher with a count of 20 gives 0.5, below the 1.0 that
        // SendKeywordResults asks of a trusted entry.
        const uint32_t sameSubnet = tracking->GetSubnetCount(publisher.ip);
        if (sameSubnet > 0)
            trustValue += 10.0f / float(sameSubnet);
        else
            WriteDebugLogError("Kad: EntryTrack: Inconsistency RecalcualteTrustValue()");
    }
}

bool CKeyEntry::MatchSearchTerms(const SearchTermNode& root)
{
    // The name is worked out once for the whole expression. SearchTermsMatch reads it from this
    // member, so it must be entered through here.
    searchTermCacheCommonFileNameLowerCase = GetCommonFileNameLowerCase();
    const bool match = SearchTermsMatch(root);
    searchTermCacheCommonFileNameLowerCase.clear();
    return match;
}

bool CKeyEntry::SearchTermsMatch(const SearchTermNode& node) const
{
    switch (node.type)
    {
    case SearchTermNode::AND:
        return SearchTermsMatch(*node.left) && SearchTermsMatch(*node.right);
    case SearchTermNode::OR:
        return SearchTermsMatch(*node.left) || SearchTermsMatch(*node.right);
    case SearchTermNode::NOT:
        return SearchTermsMatch(*node.left) && !SearchTermsMatch(*node.right);
    case SearchTermNode::String:
    {
        if (node.words.isEmpty())
            return false;
        // Every word must occur, but as any part of the name: art matches party. The comparison
        // respects case, so the words must be in lower case.
        for (const QString& word : node.words)
            if (!searchTermCacheCommonFileNameLowerCase.contains(word))
                return false;
        return true;
    }
    case SearchTermNode::MetaTag:
    {
        if (node.tag->type != TagTypeString)
            return false;
        const QString value = node.tag->GetStr();
        if (node.tag->CompareName(TAG_FILEFORMAT) == 0)
        {
            // The format is read off the name and not from a tag: a.tar.gz has the format gz, and
            // a name without a dot has none.
            const qsizetype dot = searchTermCacheCommonFileNameLowerCase.lastIndexOf(u'.');
            return dot >= 0 && KadTagStrCompareNoCase(searchTermCacheCommonFileNameLowerCase.mid(dot + 1), value) == 0;
        }
        for (const std::unique_ptr<CKadTag>& tag : tags)
            if (tag->type == TagTypeString && tag->name == node.tag->name)
                return KadTagStrCompareNoCase(tag->GetStr(), value) == 0;
        return false;
    }
    default:
        break;
    }

    if (!node.tag->IsInt())
        return false;
    uint64_t value = 0;
    // When GetIntTagValue returns false the term fails whatever the operator, NotEqual included.
    if (!GetIntTagValue(node.tag->name.constData(), value))
        return false;
    const uint64_t wanted = node.tag->GetInt();
    switch (node.type)
    {
    case SearchTermNode::GreaterEqual:
        return value >= wanted;
    case SearchTermNode::LessEqual:
        return value <= wanted;
    case SearchTermNode::Greater:
        return value > wanted;
    case SearchTermNode::Less:
        return value < wanted;
    case SearchTermNode::Equal:
        return value == wanted;
    case SearchTermNode::NotEqual:
        return value != wanted;
    default:
        return false;
    }
}

void CKeyEntry::WriteKeywordResultTags(CDataIO& out)
{
    if (!publishers || publishers->empty())
    {
        WriteTagListWithPublishInfo(out, 0);
        return;
    }
    WriteTagListWithPublishInfo(out, 1);
    // Trust goes out in hundredths in the low 16 bits, the publishers in the next 8 and the names
    // in the top 8: 3 names, 7 publishers and a trust of 2.5 give 0x030700FA. The mask and the
    // remainders keep each number within its own bits.
    const uint32_t trust = uint32_t(GetTrustValue() * 100.0f) & 0xFFFFu;
    const uint32_t info = (uint32_t(fileNames.size() % 256) << 24) | (uint32_t(publishers->size() % 256) << 16) | trust;
    out.writeTag(CKadTagUInt32(TAG_PUBLISHINFO, info));
}

void CKeyEntry::WritePublishTrackingData(CDataIO& out) const
{
    out.WriteUInt32(uint32_t(fileNames.size()));
    for (const structFileNameEntry& name : fileNames)
    {
        out.WriteString(name.fileName);
        out.WriteUInt32(name.popularity);
    }
    out.WriteUInt32(publishers ? uint32_t(publishers->size()) : 0);
    if (publishers)
        for (const structPublishingIP& publisher : *publishers)
        {
            out.WriteUInt32(publisher.ip);
            out.WriteUInt32(publisher.lastPublish);
        }
}

void CKeyEntry::ReadPublishTrackingData(CDataIO& in, CPublisherTracking& publisherTracking)
{
    for (uint32_t count = in.ReadUInt32(); count > 0; --count)
    {
        const QString name = in.ReadStringUTF8(true);
        fileNames.push_back({name, in.ReadUInt32()});
    }
    // Set before the first publisher is added: if a read below throws, destroying the entry takes
    // those counted so far out of the tracker again.
    tracking = &publisherTracking;
    if (!publishers)
        publishers.emplace();
    for (uint32_t count = in.ReadUInt32(); count > 0; --count)
    {
        const uint32_t publisherIP = in.ReadUInt32();
        AddPublisher({publisherIP, in.ReadUInt32()});
        if (publishers->size() > MAX_PUBLISHERS)
            RemoveOldestPublisher();
    }
    RecalcualteTrustValue();
}

void CKeyEntry::AddPublisher(const structPublishingIP& publisher)
{
    publishers->push_back(publisher);
    tracking->AddPublisher(publisher.ip);
}

void CKeyEntry::RemoveOldestPublisher()
{
    // The address must be read before the pop, and the list must not be empty.
    tracking->RemovePublisher(publishers->front().ip);
    publishers->pop_front();
}
} // namespace Kademlia
