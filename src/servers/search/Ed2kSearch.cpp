/*
 * Turns a search record into a request, sends it to the connected server or to Kademlia, and runs
 * the eD2k search until it ends. Building the request comes first, so a rejected expression leaves
 * a running search alone. For a global search the request is kept and resent by UDP to one server
 * per timer step, starting after the connected server has answered or timed out. Two due times
 * share one QTimer: code that changes them calls Reschedule, and Process acts on whichever has
 * passed. Limits, cancelling, time-outs and running out of servers all end in EndEd2kSearch.
 */
#include "servers/search/Ed2kSearch.h"
#include "core/io/Opcodes.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "files/queue/DownloadQueue.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/search/SearchManager.h"
#include "platform/Clock.h"
#include "servers/catalog/Server.h"
#include "servers/catalog/ServerCatalog.h"
#include "servers/connection/ServerConnect.h"
#include "servers/search/SearchPacket.h"
#include "servers/search/SearchParameters.h"
#include "servers/search/SearchResults.h"

#include <QTimer>

#include <algorithm>

namespace
{
// Ids of the localised messages handed back through the message pointer when a search cannot
// start.
constexpr uint32_t IDS_ERR_NOTCONNECTED = 279;
constexpr uint32_t IDS_KAD_SEARCH_KEYWORD_INVALID = 845;
constexpr uint32_t IDS_ERR_NOTCONNECTEDKAD = 1229;
constexpr uint32_t IDS_NOTCONNECTEDANY = 1562;

bool IsServerConnected()
{
    return theApp.serverconnect && theApp.serverconnect->IsConnected();
}

bool IsKadConnected()
{
    return theApp.kademlia && theApp.kademlia->GetEngine().IsRunning() && theApp.kademlia->GetEngine().IsConnected();
}

// With both networks at hand, a static server or a big server in a small catalog answers a search better than
// Kademlia does.
bool PrefersServerSearch()
{
    // Relies on the caller having checked IsServerConnected, as serverconnect is used here without
    // a null test.
    const CServer* server = theApp.serverconnect->GetCurrentServer();
    if (!server)
        return false;
    if (server->IsStaticMember())
        return true;
    // All bounds are strict. A server with 50,000 users and 6,000,000 files qualifies in a catalog
    // of 39 servers, but not in one of 40.
    return server->GetUsers() > 40000 && server->GetUsers() < 5000000 && server->GetFiles() > 5000000 &&
           theApp.serverlist && theApp.serverlist->GetServerCount() < 40;
}

// "Pro" is blanked just for the results list; the record keeps its file type for the request and
// the tab.
QByteArray ResultFileType(const SearchParameters& record)
{
    return record.fileType == "Pro" ? QByteArray() : record.fileType;
}
} // namespace

CEd2kSearch::CEd2kSearch() : timer(std::make_unique<QTimer>())
{
    // One firing per start: Reschedule works out the next delay each time, so a repeating timer
    // would fire at stale intervals.
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [this] { Process(); });
}

// Defined here because the header only declares Packet and QTimer, and destroying the unique_ptr
// members needs the full types.
CEd2kSearch::~CEd2kSearch() = default;

bool CEd2kSearch::StartNewSearch(std::unique_ptr<SearchParameters> record, QString* message)
{
    // The message pointer may be null, so failures go through this helper instead of writing to it
    // directly.
    const auto fail = [message](uint32_t text)
    {
        if (message)
            *message = LoadResourceString(text);
        return false;
    };
    if (record->searchType == SearchTypeAutomatic)
    {
        const bool server = IsServerConnected();
        const bool kad = IsKadConnected();
        if (!server && !kad)
            return fail(IDS_NOTCONNECTEDANY);
        // With one network connected, that one is taken. With both, the server wins only if
        // PrefersServerSearch says so. The result is written back to the record, so the switch
        // below and the results list see a concrete method.
        record->searchType = server && (!kad || PrefersServerSearch()) ? SearchTypeEd2kServer : SearchTypeKademlia;
    }
    switch (record->searchType)
    {
    case SearchTypeEd2kServer:
    case SearchTypeEd2kGlobal:
        if (!IsServerConnected())
            return fail(IDS_ERR_NOTCONNECTED);
        return StartServerSearch(record, message);
    case SearchTypeKademlia:
        if (!IsKadConnected())
            return fail(IDS_ERR_NOTCONNECTEDKAD);
        return StartKadSearch(record, message);
    default:
        return false;
    }
}

// Takes the record by reference and hands it on to the tab only at the very end, so on failure the
// caller still owns it.
bool CEd2kSearch::StartServerSearch(std::unique_ptr<SearchParameters>& record, QString* message)
{
    if (!IsServerConnected())
        return false;
    const CServer* server = theApp.serverconnect->GetCurrentServer();
    // Decides whether the request may hold 64-bit sizes; has64 reports back whether it does, which
    // matters later when UDP servers are chosen.
    const bool allow64 = server && (server->GetTCPFlags() & SRV_TCPFLG_LARGEFILES) != 0;
    CSafeMemFile body(100);
    bool has64 = false;
    if (!BuildSearchPacket(*record, body, allow64, &has64, message) || body.GetLength() == 0)
        return false;

    // Must come before the ID is raised, so that the old search is reported finished under its own
    // ID.
    EndEd2kSearch();
    record->searchID = ++currentSearchID;
    if (theApp.searchlist)
        theApp.searchlist->NewSearch(view->GetResultList(), ResultFileType(*record), record->searchID, record->searchType,
                                     record->expression, false);
    localTimerDue = 0;
    stopped = false;
    moreEnabled = false;
    view->EnableMore(false);
    moreRequests = 0;

    // The results list was opened above under the new ID, so it is in place before any answer to
    // this request can arrive.
    std::unique_ptr<Packet> packet = Packet::PacketFromMemFile(body, PROT_EDONKEY, OP_SEARCHREQUEST);
    theStats.AddUpOverheadServer(packet->GetSize());
    // Sent with false and a borrowed pointer, because a global search goes on to reuse this very
    // packet for UDP.
    theApp.serverconnect->SendPacket(packet.get(), false);

    if (record->searchType == SearchTypeEd2kGlobal && theApp.serverconnect->HasUDPSocket())
    {
        // For a global search this time-out does not end anything: Process uses it to begin the
        // UDP phase if the connected server stays silent.
        localTimerDue = CClock::GetTickCount64() + LOCAL_SEARCH_TIMEOUT_MS;
        if (thePrefs.GetBool(EPref::Scoresystem) && theApp.serverlist)
            theApp.serverlist->SetSearchServerPosition(0);
        packet->SetOpcode(OP_GLOBSEARCHREQ);
        globalRequest = std::move(packet);
        globalRequestHas64 = has64;
        serversAsked = 0;
        globalPending = true;
        view->ShowGlobalProgress(0, theApp.serverlist ? uint32_t(theApp.serverlist->GetServerCount()) : 0);
    }
    else
    {
        // The server's answer ends a search of the connected server alone; silence ends it after the time-out.
        localTimerDue = CClock::GetTickCount64() + LOCAL_SEARCH_TIMEOUT_MS;
        globalPending = false;
    }
    Reschedule();
    if (theApp.searchlist)
        theApp.searchlist->GetSearchWindow().CreateNewTab(record, true);
    return true;
}

bool CEd2kSearch::StartKadSearch(std::unique_ptr<SearchParameters>& record, QString* message)
{
    if (!IsKadConnected())
        return false;
    // The first word is a provisional keyword: "blue sky photo" starts with "blue", and
    // BuildSearchPacket may replace it. The keyword is therefore checked after the build. Unlike
    // in StartServerSearch, an empty body is no failure here.
    const QStringList tokens = record->expression.split(u' ', Qt::SkipEmptyParts);
    record->keyword = tokens.isEmpty() ? QString() : tokens.first().trimmed();
    CSafeMemFile body(100);
    if (!BuildSearchPacket(*record, body, true, nullptr, message))
        return false;
    // The parser may have chosen a longer word of the expression as the keyword.
    if (record->keyword.isEmpty() ||
        std::any_of(record->keyword.cbegin(), record->keyword.cend(),
                    [](QChar c) { return Kademlia::CSearchManager::IsKeywordSeparator(c); }))
    {
        if (message)
            *message = LoadResourceString(IDS_KAD_SEARCH_KEYWORD_INVALID)
                           .replace(QStringLiteral("%s"), Kademlia::CSearchManager::KeywordSeparators());
        return false;
    }

    // The lookup can fail in two ways: a thrown text, which becomes the message, or a null
    // pointer, which leaves the message untouched.
    Kademlia::CSearch* lookup = nullptr;
    try
    {
        lookup = theApp.kademlia->GetEngine().GetSearchManager().PrepareFindKeywords(
            record->keyword, uint32_t(body.GetLength()), body.GetBuffer());
    }
    catch (const QString& text)
    {
        if (message)
            *message = text;
        return false;
    }
    if (!lookup)
        return false;
    // currentSearchID is left alone, so an eD2k search already running carries on and keeps
    // receiving its answers.
    record->searchID = lookup->GetSearchID();
    if (theApp.searchlist)
    {
        // NewSearch reads the record and so has to run before CreateNewTab, which takes it over.
        theApp.searchlist->NewSearch(view->GetResultList(), ResultFileType(*record), record->searchID, record->searchType,
                                     record->expression, false);
        theApp.searchlist->GetSearchWindow().CreateNewTab(record, true);
    }
    return true;
}

void CEd2kSearch::SetNextSearchID(uint32_t searchID)
{
    // StartServerSearch raises the ID before using it, hence the minus one: given base + 5, the
    // next search gets base + 5. The maximum keeps IDs from going back and being used twice.
    if (searchID > SERVER_SEARCH_ID_BASE)
        currentSearchID = std::max(currentSearchID, searchID - 1);
}

void CEd2kSearch::LocalEd2kSearchEnd(uint32_t count, bool moreAvailable)
{
    // The server has answered, so its time-out must not fire any more.
    localTimerDue = 0;
    if (!stopped)
    {
        // EndEd2kSearch sets stopped, which is why the flag is tested again right after: a search
        // that hit the limit must not be finished twice or start its UDP phase.
        if (LimitReached(count))
            EndEd2kSearch();
        if (!stopped)
        {
            // Without a UDP phase to come, the answer finishes the search. Otherwise the first
            // server is due in 750 ms, and a timer already running is left as it is, so another
            // answer cannot delay it.
            if (!globalPending)
            {
                stopped = true;
                view->ShowSearchFinished(currentSearchID);
            }
            else if (globalTimerDue == 0)
                globalTimerDue = CClock::GetTickCount64() + GLOBAL_SEARCH_INTERVAL_MS;
        }
    }
    // Set even for a stopped search, since asking for more is what revives it. The fiftieth
    // request turns the offer off.
    moreEnabled = moreAvailable && moreRequests < MAX_MORE_REQUESTS;
    view->EnableMore(moreEnabled);
    Reschedule();
}

void CEd2kSearch::AddGlobalEd2kSearchResults(uint32_t count)
{
    if (!stopped && LimitReached(count))
        EndEd2kSearch();
}

bool CEd2kSearch::LimitReached(uint32_t count) const
{
    // Exactly MAX_RESULT_COUNT results do not stop the search by this test; one more does.
    return count > CSearchResults::MAX_RESULT_COUNT ||
           (theApp.searchlist && theApp.searchlist->IsSearchFull(currentSearchID));
}

// Can be called at any time and repeatedly. The view hears of the end only if something was still
// running, which has to be noted before the flags are cleared.
void CEd2kSearch::EndEd2kSearch()
{
    const bool wasRunning = !stopped || globalPending;
    stopped = true;
    if (globalPending)
    {
        globalRequest.reset();
        globalRequestHas64 = false;
    }
    globalPending = false;
    if (globalTimerDue != 0)
    {
        globalTimerDue = 0;
        view->ShowGlobalProgress(0, 0);
    }
    localTimerDue = 0;
    // Both due times are 0 by now, so this stops the timer. The view is told last, when the state
    // is already settled.
    Reschedule();
    if (wasRunning)
        view->ShowSearchFinished(currentSearchID);
}

bool CEd2kSearch::QueryMoreResults()
{
    if (!IsServerConnected())
        return false;
    view->ShowSearchRunning(currentSearchID);
    // Marks the search as running again, so that LocalEd2kSearchEnd goes through its limit and
    // finish steps for the new answer.
    stopped = false;
    auto packet = std::make_unique<Packet>(OP_QUERY_MORE_RESULT, 0);
    theStats.AddUpOverheadServer(packet->GetSize());
    // Here the packet is given away with true, as nothing needs it afterwards.
    theApp.serverconnect->SendPacket(packet.release(), true);
    ++moreRequests;
    return true;
}

void CEd2kSearch::CancelSearch(uint32_t searchID)
{
    if (searchID == currentSearchID)
        EndEd2kSearch();
}

bool CEd2kSearch::DownloadResult(const uint8_t* fileHash, int paused, uint32_t category)
{
    const CSearchFile* result = theApp.searchlist ? theApp.searchlist->GetSearchFileByHash(fileHash) : nullptr;
    if (!result || !theApp.downloadqueue)
        return false;
    // An answer listed under the file is downloaded as the file.
    if (result->GetListParent())
        result = result->GetListParent();
    theApp.downloadqueue->AddFromSearchResult(*result, paused, category);
    return true;
}

void CEd2kSearch::Process()
{
    const uint64_t now = CClock::GetTickCount64();
    if (localTimerDue != 0 && now >= localTimerDue)
    {
        localTimerDue = 0;
        if (globalPending)
        {
            if (globalTimerDue == 0)
                globalTimerDue = now + GLOBAL_SEARCH_INTERVAL_MS;
        }
        else
            EndEd2kSearch();
    }
    // The next due time is counted from the planned one. Due at 1000 and fired at 1100, it becomes
    // 1750; fired at 2000, 1750 is already past and it becomes 2001, so missed turns are not made
    // up in a burst.
    if (globalTimerDue != 0 && now >= globalTimerDue)
    {
        // The next firing keeps the pace even when this one came late.
        globalTimerDue = std::max(globalTimerDue + GLOBAL_SEARCH_INTERVAL_MS, now + 1);
        // Called after the new due time is set, because it may end the search and zero that time;
        // the other order would bring the timer back to life.
        AskNextServer();
    }
    Reschedule();
}

void CEd2kSearch::AskNextServer()
{
    if (!IsServerConnected() || !theApp.serverlist || !globalRequest)
    {
        EndEd2kSearch();
        return;
    }
    CServerCatalog& catalog = *theApp.serverlist;
    const CServer* current = theApp.serverconnect->GetCurrentServer();
    // The connected server is looked up in the catalog to get the catalog's own entry, since the
    // loop below compares pointers.
    const CServer* connected =
        current ? catalog.FindServerByAddress(current->GetAddress(), current->GetPort()) : nullptr;
    // The connected server has already been asked by TCP and is taken off the total. The test for
    // an empty catalog keeps 0 - 1 from wrapping.
    const uint32_t candidates = catalog.GetServerCount() > 0 ? uint32_t(catalog.GetServerCount() - 1) : 0;
    if (serversAsked >= candidates)
    {
        EndEd2kSearch();
        return;
    }
    const uint32_t deadRetry = uint32_t(thePrefs.GetInt(EPref::DeadServerRetry));
    // Every other server is asked once: the connected one is passed over without taking a turn, a dead one
    // takes its turn unasked.
    CServer* chosen = nullptr;
    // The number of draws is bounded by the catalog's size plus one, so the loop ends even if the
    // catalog keeps handing out the connected server.
    for (size_t tries = 0; !chosen; ++tries)
    {
        CServer* candidate = tries <= catalog.GetServerCount() ? catalog.GetNextSearchServer() : nullptr;
        if (!candidate)
        {
            EndEd2kSearch();
            return;
        }
        if (candidate == connected)
            continue;
        ++serversAsked;
        view->ShowGlobalProgress(serversAsked, candidates);
        // A server with too many failures has used up its turn and the loop draws the next one at
        // once, without waiting for the timer.
        if (candidate->GetFailedCount() < deadRetry)
            chosen = candidate;
        else if (serversAsked >= candidates)
        {
            EndEd2kSearch();
            return;
        }
    }

    // The server's flags from its last status answer choose the form of the request. By now its
    // turn is counted, so passing it over below still moves the search towards its end.
    const uint32_t flags = chosen->GetUDPFlags();
    const bool extended = (flags & SRV_UDPFLG_EXT_GETFILES) != 0;
    const bool large = (flags & SRV_UDPFLG_LARGEFILES) != 0;
    if (extended && large)
    {
        // The request with one tag in front: large files are welcome.
        auto packet = std::make_unique<Packet>(OP_GLOBSEARCHREQ3, globalRequest->GetSize() + 7);
        // These seven bytes are the 7 added to the packet size above; the two have to change
        // together.
        static constexpr uint8_t TAGS[] = {0x01, 0x00, 0x00, 0x00, 0x89, 0x0E, 0x01};
        std::copy(std::begin(TAGS), std::end(TAGS), packet->GetPayload());
        std::copy(globalRequest->GetPayload(), globalRequest->GetPayload() + globalRequest->GetSize(),
                  packet->GetPayload() + sizeof TAGS);
        theStats.AddUpOverheadServer(packet->GetSize());
        // This packet is built for one server and given away, while globalRequest stays untouched
        // for the next.
        theApp.serverconnect->SendUDPPacket(packet.release(), chosen, true);
    }
    else
    {
        // A server that cannot read a 64-bit size is passed over this time.
        if (globalRequestHas64 && !large)
            return;
        // Set anew for each server, as the previous one may have needed the other opcode.
        globalRequest->SetOpcode(extended ? OP_GLOBSEARCHREQ2 : OP_GLOBSEARCHREQ);
        theStats.AddUpOverheadServer(globalRequest->GetSize());
        theApp.serverconnect->SendUDPPacket(globalRequest.get(), chosen, false);
    }
    // Reached only when a request really went out, so the store is not told of servers that were
    // passed over.
    if (theApp.searchlist)
        theApp.searchlist->SentUDPRequestNotification(currentSearchID, chosen->GetIP());
}

// Starts the timer for the earlier of the two due times, ignoring those that are 0: with one
// 49,000 ms away and the other 750 ms away, it waits 750 ms.
void CEd2kSearch::Reschedule()
{
    uint64_t due = 0;
    for (const uint64_t timerDue : {localTimerDue, globalTimerDue})
        if (timerDue != 0 && (due == 0 || timerDue < due))
            due = timerDue;
    if (due == 0)
    {
        timer->stop();
        return;
    }
    const uint64_t now = CClock::GetTickCount64();
    // An overdue time gives a delay of 0. The cap keeps the value within an int, and firing too
    // early does no harm, since Process finds nothing due and schedules again.
    timer->start(int(due > now ? std::min<uint64_t>(due - now, LOCAL_SEARCH_TIMEOUT_MS) : 0));
}
