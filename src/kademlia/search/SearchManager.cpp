/*
 * Runs the lookups of one node from a map keyed by target, which owns them and holds at most one
 * per target. The starting calls build a lookup, enter it in the map and then send its first
 * requests, so that an answer can find it. Answers are handed on by target, while callers stop a
 * lookup by its ID or kind. A periodic step compares each lookup's age and answers with its kind's
 * limits, then lets it ask on, stops it or ends it. Stopping leaves the lookup in the map for late
 * answers; ending removes and destroys it.
 */
#include "kademlia/search/SearchManager.h"

#include "core/log/Log.h"
#include "core/text/Localisation.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadLowerCase.h"
#include "servers/search/SearchParameters.h"

#include <algorithm>
#include <exception>

namespace Kademlia
{
namespace
{
// Counted in UTF-8 bytes, not characters: "ab" is too short, while a single Chinese character
// takes three bytes and passes.
constexpr qsizetype MIN_KEYWORD_BYTES = 3;
constexpr uint32_t STRING_KEYWORD_TOO_SHORT = 842;
constexpr uint32_t STRING_KEYWORD_SEARCHED = 844;
const char* const FIND_KEYWORDS = "Kademlia::CSearchManager::PrepareFindKeywords";

// What ends or stops a lookup of one kind: its lifetime, the answers that make it stop early and the age up to
// which it keeps asking.
struct SKindLimits
{
    uint32_t maxAnswers;
    time_t askUntil;
};

// Returns false and leaves limits unset for a kind without an entry, so the caller may read them
// only after true. The two limits are compared differently: a keyword search stops at 750 answers,
// but at an age of 25 seconds it still asks and stops at 26.
bool KindLimits(uint32_t type, SKindLimits& limits)
{
    switch (type)
    {
    case CSearch::FILE:
        limits = {65535, 25};
        return true;
    case CSearch::KEYWORD:
        limits = {750, 25};
        return true;
    case CSearch::NOTES:
        limits = {50, 25};
        return true;
    case CSearch::FINDSOURCE:
        limits = {20, 25};
        return true;
    case CSearch::STOREFILE:
    case CSearch::STOREKEYWORD:
        limits = {10, 120};
        return true;
    case CSearch::STORENOTES:
    case CSearch::FINDBUDDY:
        limits = {10, 80};
        return true;
    default:
        return false;
    }
}

// The self lookup ends early once this many nodes answered after its first seconds.
constexpr uint32_t NODECOMPLETE_ANSWERS = 10;
constexpr time_t NODECOMPLETE_MIN_AGE_S = 10;
} // namespace

CSearchManager::CSearchManager(CKadEngine& kadEngine) : engine(kadEngine) {}

// Ends the lookups through EndSearch instead of leaving them to the map's destructor, so each is
// out of the map when it is destroyed. They hold a reference to the engine, which has to outlive
// this manager.
CSearchManager::~CSearchManager()
{
    StopAllSearches();
}

// The view hears of the lookup once kind and target are set, but before it has an ID or a place in
// the map.
std::unique_ptr<CSearch> CSearchManager::NewSearch(uint32_t type, const CKadUInt128& target) const
{
    auto search = std::make_unique<CSearch>(engine);
    search->SetSearchType(type);
    search->SetTarget(target);
    engine.GetView().AddSearchItem(*search);
    return search;
}

CSearch* CSearchManager::PrepareLookup(uint32_t type, bool start, const CKadUInt128& target)
{
    if (IsSearching(target))
        return nullptr;
    // A keyword the nodes near it reported overloaded rests until its record expires.
    if (type == CSearch::STOREKEYWORD && engine.GetIndexed() && !engine.GetIndexed()->MayPublishKeyword(target))
        return nullptr;
    std::unique_ptr<CSearch> owned = NewSearch(type, target);
    owned->SetSearchID(TakeSearchID());
    // Taken before the move below empties owned; the pointer handed to the caller stays valid
    // until the map ends the lookup.
    CSearch* search = owned.get();
    searches.emplace(target, std::move(owned));
    if (!start)
        return search;
    try
    {
        search->Go();
        return search;
    }
    catch (const CIOException& error)
    {
        WriteDebugLog("Exception in CSearchManager::PrepareLookup (IO error(%i))", error.cause);
    }
    catch (...)
    {
        WriteDebugLog("Exception in CSearchManager::PrepareLookup");
    }
    // A lookup whose first requests failed must not stay registered, or its target would count as
    // searched and refuse a new attempt.
    EndSearch(searches.find(target));
    return nullptr;
}

CSearch* CSearchManager::PrepareFindKeywords(const QString& expression, uint32_t length, const uint8_t* data)
{
    // Created before the text is checked because the words are kept in the lookup itself. Its real
    // target follows once the first word is known, and a throw before that destroys it with the
    // local pointer.
    std::unique_ptr<CSearch> search = NewSearch(CSearch::KEYWORD, CKadUInt128());
    GetWords(expression, search->GetWords());
    if (search->GetWords().isEmpty())
        throw LoadResourceString(STRING_KEYWORD_TOO_SHORT);
    const QString first = search->GetWords().first();
    // The first word alone decides the target: "blue whale" looks up the hash of "blue", so "blue
    // ocean" is refused while that search runs.
    const CKadUInt128 target = CKadEngine::GetKeywordHash(first);
    if (IsSearching(target))
        throw LoadResourceString(STRING_KEYWORD_SEARCHED).replace(QStringLiteral("%s"), first);
    try
    {
        search->SetTarget(target);
        search->SetSearchTermData(length, data);
        search->SetGUIName(expression);
        search->SetSearchID(TakeSearchID());
        CSearch* started = search.get();
        searches.emplace(target, std::move(search));
        started->Go();
        return started;
    }
    catch (const CIOException& error)
    {
        // Erasing by key also suits a failure before the lookup was entered: the check above found
        // no entry for this target, so no other lookup can be hit.
        searches.erase(target);
        throw QString::asprintf("IO-Exception in %s: Error %u", FIND_KEYWORDS, unsigned(error.cause));
    }
    catch (const std::exception& error)
    {
        searches.erase(target);
        throw QString::asprintf("Exception in %s: %s", FIND_KEYWORDS, error.what());
    }
    catch (...)
    {
        searches.erase(target);
        throw QString::asprintf("Unknown exception in %s", FIND_KEYWORDS);
    }
}

// Takes ownership in either case: a refused lookup is destroyed with the parameter. No search ID
// is assigned here, so the node lookups started this way are reached by target or kind.
bool CSearchManager::StartSearch(std::unique_ptr<CSearch> search)
{
    const CKadUInt128 target = search->GetTarget();
    if (IsSearching(target))
        return false;
    CSearch* started = search.get();
    searches.emplace(target, std::move(search));
    started->Go();
    return true;
}

bool CSearchManager::FindNode(const CKadUInt128& id, bool complete)
{
    return StartSearch(NewSearch(complete ? CSearch::NODECOMPLETE : CSearch::NODE, id));
}

void CSearchManager::FindNodeSpecial(const CKadUInt128& id, CKadClientSearcher* requester)
{
    WriteDebugLog("Starting NODESPECIAL Kad Search for %s", id.ToHexString());
    std::unique_ptr<CSearch> search = NewSearch(CSearch::NODESPECIAL, id);
    search->SetRequester(requester);
    StartSearch(std::move(search));
}

void CSearchManager::FindNodeFWCheckUDP()
{
    CancelNodeFWCheckUDPSearch();
    WriteDebugLog("Starting NODEFWCHECKUDP Kad Search");
    // Any target serves, and it needs no cryptographic quality: the C runtime's generator, seeded when the engine
    // starts, keeps a simulated run repeatable.
    const CKadUInt128 target(CKadUInt128(0u), 0);
    StartSearch(NewSearch(CSearch::NODEFWCHECKUDP, target));
}

// Goes through the whole map without stopping at the first match, since a stopped lookup stays
// there for its grace time and several tests can overlap.
void CSearchManager::CancelNodeFWCheckUDPSearch()
{
    for (auto& [target, search] : searches)
        if (search->GetSearchType() == CSearch::NODEFWCHECKUDP)
            search->PrepareToStop();
}

void CSearchManager::CancelNodeSpecial(CKadClientSearcher* requester)
{
    for (auto& [target, search] : searches)
        if (search->GetSearchType() == CSearch::NODESPECIAL && search->GetRequester() == requester)
        {
            // Cleared first because the lookup lives on to take late answers and must not hand
            // them to a requester that has stopped waiting.
            search->SetRequester(nullptr);
            search->PrepareToStop();
            return;
        }
}

uint32_t CSearchManager::TakeSearchID()
{
    // The increment comes before the range check, so nextID holds the last ID given out, not the
    // next one.
    if (++nextID >= PEER_SEARCH_ID_BASE)
        nextID = 1;
    if (nextID == MOBILE_SEARCH_ID)
        ++nextID;
    return nextID;
}

void CSearchManager::SetNextSearchID(uint32_t searchID)
{
    // One less than the wanted ID, as TakeSearchID increments first: with nextID at 12, a call
    // with 40 stores 39 and the next lookup gets 40. With nextID at 60 nothing changes. Zero is
    // kept out because subtracting 1 would wrap to the largest value.
    if (searchID > 0 && searchID < PEER_SEARCH_ID_BASE)
        nextID = std::max(nextID, searchID - 1);
}

// The map is ordered by target, so finding an ID means walking all entries.
bool CSearchManager::IsSearching(uint32_t searchID) const
{
    return std::any_of(searches.begin(), searches.end(),
                       [searchID](const auto& entry) { return entry.second->GetSearchID() == searchID; });
}

bool CSearchManager::IsFWCheckUDPSearch(const CKadUInt128& target) const
{
    const CSearch* search = GetSearch(target);
    return search && search->GetSearchType() == CSearch::NODEFWCHECKUDP;
}

CSearch* CSearchManager::GetSearch(const CKadUInt128& target) const
{
    const auto it = searches.find(target);
    return it == searches.end() ? nullptr : it->second.get();
}

CSearchManager::SearchMap::iterator CSearchManager::EndSearch(SearchMap::iterator it)
{
    // Out of the map before it goes: what its end tells others must not find it running.
    std::unique_ptr<CSearch> ending = std::move(it->second);
    it = searches.erase(it);
    ending.reset();
    return it;
}

// The return right after the match matters: EndSearch invalidates the iterator, which the loop
// would otherwise advance.
void CSearchManager::StopSearch(uint32_t searchID, bool delay)
{
    for (auto it = searches.begin(); it != searches.end(); ++it)
        if (it->second->GetSearchID() == searchID)
        {
            if (delay)
                it->second->PrepareToStop();
            else
                EndSearch(it);
            return;
        }
}

void CSearchManager::StopAllSearches()
{
    // Takes begin() afresh each round, so no iterator is kept while a lookup's end is told to
    // others.
    while (!searches.empty())
        EndSearch(searches.begin());
}

void CSearchManager::ProcessResponse(const CKadUInt128& target, uint32_t ip, uint16_t port, LookupContactList contacts)
{
    if (CSearch* search = GetSearch(target))
        search->ProcessResponse(ip, port, std::move(contacts));
}

void CSearchManager::ProcessResult(const CKadUInt128& target, const CKadUInt128& answer, TagList& info)
{
    if (CSearch* search = GetSearch(target))
        search->ProcessResult(answer, info);
    // The caller gets its list back empty whether or not a lookup was there to use it.
    info.clear();
}

void CSearchManager::ProcessPublishResult(const CKadUInt128& target, uint32_t load, bool loadResponse)
{
    CSearch* search = GetSearch(target);
    if (!search)
        return;
    search->AddAnswer();
    // Not every answer carries a load, so AddLoad keeps its own count: loads of 20 and 40 plus one
    // answer without a load make 3 answers, but a total of 60 over 2.
    if (search->GetSearchType() == CSearch::STOREKEYWORD && loadResponse)
        search->AddLoad(load);
    search->ShowProgress();
}

void CSearchManager::UpdateStats()
{
    CKadPrefs* prefs = engine.GetPrefs();
    if (!prefs)
        return;
    std::map<uint32_t, uint32_t> running;
    for (const auto& [target, search] : searches)
        ++running[search->GetSearchType()];
    // Capped before the narrowing cast, which would otherwise turn 300 lookups into 44. A kind
    // with none running gets a zero entry from the map. Stopped lookups count until they leave the
    // map.
    const auto count = [&](uint32_t type) { return uint8_t(std::min<uint32_t>(running[type], 255)); };
    prefs->SetTotalFile(count(CSearch::FILE));
    prefs->SetTotalStoreSrc(count(CSearch::STOREFILE));
    prefs->SetTotalStoreKey(count(CSearch::STOREKEYWORD));
    prefs->SetTotalSource(count(CSearch::FINDSOURCE));
    prefs->SetTotalNotes(count(CSearch::NOTES));
    prefs->SetTotalStoreNotes(count(CSearch::STORENOTES));
}

void CSearchManager::JumpStart()
{
    const time_t now = engine.GetContext().GetClock().GetTime();
    for (auto it = searches.begin(); it != searches.end();)
    {
        CSearch& search = *it->second;
        const time_t age = now - search.GetCreatedTime();
        const uint32_t answers = search.GetAnswerCount();
        const uint32_t type = search.GetSearchType();
        // Lifetime is tested before the kind's limits, so it also ends lookups that were stopped
        // earlier. The finish of a keyword search is reported while the lookup still exists,
        // because its ID is read from it.
        if (age >= search.GetLifetime())
        {
            if (type == CSearch::NODECOMPLETE)
                engine.GetPrefs()->SetPublish(true);
            if (type == CSearch::KEYWORD)
                engine.GetContext().KadKeywordSearchFinished(search.GetSearchID());
            it = EndSearch(it);
            continue;
        }
        SKindLimits limits;
        if (type == CSearch::NODECOMPLETE)
        {
            // Both conditions must hold: 10 answers after 4 seconds do not end it, and with whole
            // seconds the earliest end is at 11. With fewer answers it asks on until its lifetime
            // is over, which also allows publishing.
            if (age > NODECOMPLETE_MIN_AGE_S && answers >= NODECOMPLETE_ANSWERS)
            {
                // Enough of the own neighbourhood answered: the node knows where it stands and may publish.
                engine.GetPrefs()->SetPublish(true);
                it = EndSearch(it);
                continue;
            }
            search.JumpStart();
        }
        else if (KindLimits(type, limits))
        {
            // A lookup past its limit gets PrepareToStop again at every step until its lifetime
            // ends it, so repeated calls must do no harm.
            if (answers >= limits.maxAnswers || age > limits.askUntil)
                search.PrepareToStop();
            else
                search.JumpStart();
        }
        else
            search.JumpStart();
        ++it;
    }
}

// Built once and shared, as GetWords consults it for each character. Changing the set changes how
// text splits into words, and with them the targets of keyword searches.
const QString& CSearchManager::KeywordSeparators()
{
    static const QString separators = QStringLiteral(" ()[]{}<>,._-!?:;\\/");
    return separators;
}

void CSearchManager::GetWords(const QString& text, QStringList& words)
{
    QString lastPiece;
    qsizetype pos = 0;
    while (pos < text.size())
    {
        qsizetype end = pos;
        while (end < text.size() && !IsKeywordSeparator(text.at(end)))
            ++end;
        lastPiece = text.mid(pos, end - pos);
        // Steps over the separator, or stays at the end of the text and so finishes the loop.
        // Adjacent separators give an empty piece, which the length test drops.
        pos = end < text.size() ? end + 1 : end;
        if (lastPiece.toUtf8().size() < MIN_KEYWORD_BYTES)
            continue;
        QString word = lastPiece;
        KadTagStrMakeLower(word);
        // A repeated word moves to the end: "red blue red" gives "blue", "red". The last piece, if
        // long enough, is therefore the last word, which the removal after the loop relies on.
        words.removeAll(word);
        words.append(word);
    }
    // Three characters in three bytes means plain ASCII: "My.Song.mp3" leaves "song", while a
    // final "été" with its five bytes stays. The test sees length alone, so "red fox" leaves
    // "red"; a lone "mp3" is kept.
    if (words.size() >= 2 && lastPiece.size() == 3 && lastPiece.toUtf8().size() == 3)
        words.removeLast();
}
} // namespace Kademlia
