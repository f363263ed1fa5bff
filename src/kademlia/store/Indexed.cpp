/*
 * Holds the node's share of the index in memory: files under keywords, sources and notes under
 * files, and the times until which keywords count as overloaded. The constructor starts a thread
 * that loads the saved index, and until IsLoaded is true stores are refused unless ignoreLoaded is
 * set. A store takes the caller's entry only when it returns true; on false the entry is still the
 * caller's. Each store keeps its total in step with what it adds, and clean drops expired keywords
 * and sources and counts those two totals anew.
 */
#include "kademlia/store/Indexed.h"

#include "core/log/Log.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/store/LoadDataThread.h"

#include <QDir>

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace Kademlia
{
namespace
{
constexpr size_t MAP_BUCKETS = 1031;

// The share of a limit that n ids fill, 0 to 100.
uint8_t LoadOf(size_t n, uint32_t limit)
{
    // Multiplied first, as n / limit alone would be 0 for any list that is not full. With a limit
    // of 300, 150 entries give 50, and anything above 300 stays at 100.
    return uint8_t(std::min<size_t>(n * 100 / limit, 100));
}

// The entry newest first in a new Source at the front of the list.
void AddSourceFirst(std::list<Source>& sources, const CKadUInt128& sourceID, std::unique_ptr<CEntry>& entry)
{
    sources.push_front(Source{sourceID, {}});
    sources.front().entryList.push_front(std::move(entry));
}

// The oldest Source of a full list gets the new id and entry and moves to the front.
void ReplaceOldestSource(std::list<Source>& sources, const CKadUInt128& sourceID, std::unique_ptr<CEntry>& entry)
{
    // The list must not be empty. Splicing relinks the node without copying it, so the reference
    // stays valid, and the caller's total stays the same because one entry replaces another.
    Source& oldest = sources.back();
    oldest.entryList.clear();
    oldest.sourceID = sourceID;
    oldest.entryList.push_front(std::move(entry));
    sources.splice(sources.begin(), sources, std::prev(sources.end()));
}
} // namespace

size_t CCKeyHash::operator()(const CKadUInt128& key) const noexcept
{
    // Folds the 128 bits into 64 by combining the two halves. Different keys may share a value,
    // which costs only a longer bucket.
    return size_t((uint64_t(key.GetChunk(0)) << 32 | key.GetChunk(1)) ^
                  (uint64_t(key.GetChunk(2)) << 32 | key.GetChunk(3)));
}

CIndexed::CIndexed(const IKadClock& kadClock, const QString& configDir, const CKadUInt128& ownKadID)
    : clock(kadClock), kadID(ownKadID), keyFileName(QDir(configDir).filePath(u"key_index.dat"_s)),
      sourceFileName(QDir(configDir).filePath(u"src_index.dat"_s)),
      loadFileName(QDir(configDir).filePath(u"load_index.dat"_s)), tracking(clock),
      nextClean(Now() + CLEAN_INTERVAL_S), keywordMap(MAP_BUCKETS), sourceMap(MAP_BUCKETS), notesMap(MAP_BUCKETS),
      loadMap(MAP_BUCKETS)
{
    // The thread gets a reference to this object, so it starts only after all members have been
    // set up.
    loadThread = CLoadDataThread::StartLoadThread(*this);
}

uint32_t CIndexed::Now() const
{
    return uint32_t(clock.GetTime());
}

// Stores a file under a keyword. The entry of the same file and size is replaced and its
// publishers and names are merged into the new one. load tells the publisher how full the keyword
// is, with 100 on a refusal for lack of room; the other refusals leave it unchanged.
bool CIndexed::StoreKeyword(const CKadUInt128& fileID, const CKadUInt128& keyID, std::unique_ptr<CKeyEntry>& entry,
                            uint8_t& load, bool ignoreLoaded)
{
    if ((!ignoreLoaded && !IsLoaded()) || !entry)
        return false;
    if (totalIndexKeyword > MAX_KEYWORD_ENTRIES)
    {
        load = 100;
        return false;
    }
    // An entry whose lifetime is exactly now is still accepted, just as clean still keeps it.
    if (entry->size == 0 || entry->GetCommonFileName().isEmpty() || entry->GetTagCount() == 0 ||
        entry->lifetime < Now() || !entry->FitsAnswerBuffer())
        return false;

    const auto keyword = keywordMap.find(keyID);
    if (keyword == keywordMap.end())
    {
        KeyHash& added = keywordMap[keyID];
        added.keyID = keyID;
        Source& file = added.sourceMap[fileID];
        file.sourceID = fileID;
        // Null means that there is no earlier entry to take publishers and names from.
        entry->MergePublishersAndNames(nullptr, tracking);
        file.entryList.push_front(std::move(entry));
        ++totalIndexKeyword;
        load = 1;
        return true;
    }

    CCKeyMap<Source>& files = keyword->second.sourceMap;
    const size_t fileCount = files.size();
    // Applies to every publish under the keyword, also for files already in it.
    if (fileCount > MAX_FILES_PER_KEYWORD)
    {
        load = 100;
        return false;
    }
    auto file = files.find(fileID);
    if (file != files.end() && !file->second.entryList.empty())
    {
        // Refreshing a known file has its own limit, which matters only where it is lower than the
        // one above.
        if (fileCount > MAX_FILES_PER_KEYWORD_UPDATE)
        {
            load = 100;
            return false;
        }
        auto& entries = file->second.entryList;
        // A file ID should have one size, but publishers may disagree. Entries of different sizes
        // are kept side by side, and only one of equal size is replaced.
        const auto sameSize =
            std::find_if(entries.begin(), entries.end(),
                         [&entry](const std::unique_ptr<CEntry>& stored) { return stored->size == entry->size; });
        if (sameSize != entries.end())
        {
            // Moved out before its list node is erased, so the old entry lives until the merge is
            // done. The cast holds because only CKeyEntry objects are put into this map. The total
            // stays the same, as one entry replaces another.
            const std::unique_ptr<CEntry> predecessor = std::move(*sameSize);
            entries.erase(sameSize);
            entry->MergePublishersAndNames(static_cast<CKeyEntry*>(predecessor.get()), tracking);
        }
        else
        {
            ++totalIndexKeyword;
            WriteDebugLogWarning("Kad: Indexing: Keywords: Multiple sizes published for file %s", fileID.ToHexString());
            entry->MergePublishersAndNames(nullptr, tracking);
        }
    }
    else
    {
        if (file == files.end())
        {
            file = files.try_emplace(fileID).first;
            file->second.sourceID = fileID;
        }
        ++totalIndexKeyword;
        entry->MergePublishersAndNames(nullptr, tracking);
    }
    // fileCount was taken before the insertion, so the new file is not yet part of this load.
    load = LoadOf(fileCount, MAX_FILES_PER_KEYWORD);
    file->second.entryList.push_front(std::move(entry));
    return true;
}

bool CIndexed::StoreSource(const CKadUInt128& fileID, const CKadUInt128& sourceID, std::unique_ptr<CEntry>& entry,
                           uint8_t& load, bool ignoreLoaded)
{
    if ((!ignoreLoaded && !IsLoaded()) || !entry)
        return false;
    // A source needs an address and both ports to be stored.
    if (entry->ip == 0 || entry->tcpPort == 0 || entry->udpPort == 0 || entry->GetTagCount() == 0 ||
        entry->lifetime < Now() || !entry->FitsAnswerBuffer())
        return false;

    const auto file = sourceMap.find(fileID);
    if (file == sourceMap.end())
    {
        SrcHash& added = sourceMap[fileID];
        added.keyID = fileID;
        AddSourceFirst(added.sourceList, sourceID, entry);
        ++totalIndexSource;
        load = 1;
        return true;
    }

    std::list<Source>& sources = file->second.sourceList;
    const size_t sourceCount = sources.size();
    load = LoadOf(sourceCount, MAX_SOURCES_PER_FILE);
    for (Source& stored : sources)
    {
        // A Source without entries is filled before the list is made longer.
        if (stored.entryList.empty())
        {
            stored.entryList.push_front(std::move(entry));
            ++totalIndexSource;
            return true;
        }
        const CEntry& old = *stored.entryList.front();
        // The same node again, maybe behind a new port.
        if (old.ip == entry->ip && (old.tcpPort == entry->tcpPort || old.udpPort == entry->udpPort))
        {
            stored.entryList.clear();
            stored.entryList.push_front(std::move(entry));
            return true;
        }
    }
    // The list grows until it holds one more than the limit; from then on the oldest source gives
    // way.
    if (sourceCount <= MAX_SOURCES_PER_FILE)
    {
        AddSourceFirst(sources, sourceID, entry);
        ++totalIndexSource;
        return true;
    }
    ReplaceOldestSource(sources, sourceID, entry);
    load = 100;
    return true;
}

// Works like StoreSource, but notes have no lifetime to test and need no ports.
bool CIndexed::StoreNote(const CKadUInt128& fileID, const CKadUInt128& sourceID, std::unique_ptr<CEntry>& entry,
                         uint8_t& load)
{
    if (!IsLoaded() || !entry)
        return false;
    if (entry->ip == 0 || entry->GetTagCount() == 0 || !entry->FitsAnswerBuffer())
        return false;

    const auto file = notesMap.find(fileID);
    if (file == notesMap.end())
    {
        SrcHash& added = notesMap[fileID];
        added.keyID = fileID;
        AddSourceFirst(added.sourceList, sourceID, entry);
        ++totalIndexNotes;
        load = 1;
        return true;
    }

    std::list<Source>& notes = file->second.sourceList;
    const size_t noteCount = notes.size();
    load = LoadOf(noteCount, MAX_NOTES_PER_FILE);
    for (Source& stored : notes)
    {
        if (stored.entryList.empty())
        {
            stored.entryList.push_front(std::move(entry));
            ++totalIndexNotes;
            return true;
        }
        const CEntry& old = *stored.entryList.front();
        // One note for each address and for each publisher: a match on either replaces the older
        // note.
        if (old.ip == entry->ip || old.sourceID == entry->sourceID)
        {
            stored.entryList.clear();
            stored.entryList.push_front(std::move(entry));
            return true;
        }
    }
    if (noteCount <= MAX_NOTES_PER_FILE)
    {
        AddSourceFirst(notes, sourceID, entry);
        ++totalIndexNotes;
        return true;
    }
    ReplaceOldestSource(notes, sourceID, entry);
    load = 100;
    return true;
}

bool CIndexed::StoreLoad(const CKadUInt128& keyID, uint32_t time, bool ignoreLoaded)
{
    if ((!ignoreLoaded && !IsLoaded()) || time < Now())
        return false;
    // A keyword that already has a record keeps its time, and the call returns false without
    // counting.
    if (!loadMap.try_emplace(keyID, Load{keyID, time}).second)
        return false;
    ++totalIndexLoad;
    return true;
}

// Tells whether a keyword may be published again. Expired records are removed here when they are
// asked for. Until the index is loaded nothing is known about overload, so the answer is yes.
bool CIndexed::MayPublishKeyword(const CKadUInt128& keyID)
{
    if (!IsLoaded())
        return true;
    const auto record = loadMap.find(keyID);
    if (record == loadMap.end())
        return true;
    if (record->second.time >= Now())
        return false;
    loadMap.erase(record);
    --totalIndexLoad;
    return true;
}

uint32_t CIndexed::GetKeywordCount() const
{
    return IsLoaded() ? uint32_t(keywordMap.size()) : 0;
}

void CIndexed::clean()
{
    if (!IsLoaded())
        return;
    // Read once, so the whole pass judges every entry by the same time.
    const uint32_t now = Now();
    if (now < nextClean)
        return;
    try
    {
        uint32_t removedKeyword = 0;
        uint32_t seenKeyword = 0;
        // The loop headers do not advance: each body goes on from what erase returned or from
        // next, as an erased iterator must not be used again.
        for (auto keyword = keywordMap.begin(); keyword != keywordMap.end();)
        {
            CCKeyMap<Source>& files = keyword->second.sourceMap;
            for (auto file = files.begin(); file != files.end();)
            {
                auto& entries = file->second.entryList;
                for (auto entry = entries.begin(); entry != entries.end();)
                {
                    ++seenKeyword;
                    if ((*entry)->lifetime < now)
                    {
                        ++removedKeyword;
                        entry = entries.erase(entry);
                        continue;
                    }
                    // Entries that stay still lose outdated publishers.
                    static_cast<CKeyEntry&>(**entry).CleanUpTrackedPublishers();
                    ++entry;
                }
                // Removal works from the inside out: a file without entries goes, then a keyword
                // without files.
                file = entries.empty() ? files.erase(file) : std::next(file);
            }
            keyword = files.empty() ? keywordMap.erase(keyword) : std::next(keyword);
        }

        uint32_t removedSource = 0;
        uint32_t seenSource = 0;
        // The same pass over the sources. Notes and load records are not touched by clean.
        for (auto file = sourceMap.begin(); file != sourceMap.end();)
        {
            std::list<Source>& sources = file->second.sourceList;
            for (auto stored = sources.begin(); stored != sources.end();)
            {
                auto& entries = stored->entryList;
                for (auto entry = entries.begin(); entry != entries.end();)
                {
                    ++seenSource;
                    if ((*entry)->lifetime < now)
                    {
                        ++removedSource;
                        entry = entries.erase(entry);
                    }
                    else
                        ++entry;
                }
                stored = entries.empty() ? sources.erase(stored) : std::next(stored);
            }
            file = sources.empty() ? sourceMap.erase(file) : std::next(file);
        }

        // The totals are what is left, so that the keyword limit counts the entries that are there.
        totalIndexKeyword = seenKeyword - removedKeyword;
        totalIndexSource = seenSource - removedSource;
        WriteDebugLog("Removed %u keyword out of %u and %u source out of %u", removedKeyword, seenKeyword,
                      removedSource, seenSource);
    }
    catch (...)
    {
        WriteDebugLogError("Exception in CIndexed::clean");
    }
    // Set after the catch too, so a failed pass also waits a full interval before the next try.
    nextClean = now + CLEAN_INTERVAL_S;
}

// A load of 50 adds half of FULL_LOAD_PAUSE_S to now. The product is formed in 64 bits, so it
// cannot overflow before the division.
uint32_t CIndexed::KeywordOverloadedUntil(uint32_t now, uint32_t load)
{
    // Multiplied before dividing, so that a load below 100 pauses for its share of the week instead of not at all.
    return now + uint32_t(uint64_t(load) * FULL_LOAD_PAUSE_S / 100);
}
} // namespace Kademlia
