#pragma once

#include "servers/search/SearchParameters.h"

#include <QString>

#include <cstdint>
#include <memory>

class CServer;
class ISearchListView;
class Packet;
class QTimer;

// What the search window shows of the running eD2k search. The defaults do nothing, for a run without windows.
class IEd2kSearchView
{
public:
    virtual ~IEd2kSearchView() = default;
    // The search's tab is finished (or running again after a request for more).
    virtual void ShowSearchFinished(uint32_t /*searchID*/) {}
    virtual void ShowSearchRunning(uint32_t /*searchID*/) {}
    // The server said more results are available and more may be asked for.
    virtual void EnableMore(bool /*enabled*/) {}
    // The global search's progress: servers asked of all candidates.
    virtual void ShowGlobalProgress(uint32_t /*asked*/, uint32_t /*candidates*/) {}
    // The list the results of a new search go to; none keeps the store's.
    virtual ISearchListView* GetResultList() { return nullptr; }
};

// Starting and running searches: the one entry through which the search window, the web interface and the
// mobile remote control start a search on the eD2k network or Kademlia, ask for more results, cancel it and
// download what it found. A server search sends the parsed request to the connected server over TCP; a global one then
// asks every other known server by UDP, one every 750 ms, once the connected server answered or was silent for 50 s.
// The answers go to the results store. Runs on the main thread; its two timers run on the one clock.
class CEd2kSearch final
{
public:
    static constexpr uint32_t LOCAL_SEARCH_TIMEOUT_MS = 50000;
    static constexpr uint32_t GLOBAL_SEARCH_INTERVAL_MS = 750;
    static constexpr uint32_t MAX_MORE_REQUESTS = 50;

    CEd2kSearch();
    ~CEd2kSearch();
    CEd2kSearch(const CEd2kSearch&) = delete;
    CEd2kSearch& operator=(const CEd2kSearch&) = delete;

    void SetView(IEd2kSearchView* display) { view = display ? display : &defaultView; }

    // Starts the search the record describes; the automatic method takes the server or Kademlia, whichever is
    // connected (the server when both are and it is static or big in a small catalog). On success the record
    // belongs to the search's tab; false with the message to show (none for an empty expression).
    bool StartNewSearch(std::unique_ptr<SearchParameters> record, QString* message);
    bool StartServerSearch(std::unique_ptr<SearchParameters>& record, QString* message);
    // A Kademlia keyword lookup for the expression's first word (or the longer word the parser chose), carrying
    // the rest of the expression as its search terms; the record takes the lookup's ID.
    bool StartKadSearch(std::unique_ptr<SearchParameters>& record, QString* message);

    // The connected server answered the request with this many results so far.
    void LocalEd2kSearchEnd(uint32_t count, bool moreAvailable);
    // A server answered the global search by UDP; count is the search's result count.
    void AddGlobalEd2kSearchResults(uint32_t count);
    void EndEd2kSearch();
    // Kademlia's keyword lookup for the search ran its time.
    void KadSearchFinished(uint32_t searchID) { view->ShowSearchFinished(searchID); }
    // Asks the connected server for more results of the current search; false without a connection.
    bool QueryMoreResults();
    // Ends the search when it is the current one.
    void CancelSearch(uint32_t searchID);
    // Downloads a result of the results store, under its name. paused: 0 no, 1 yes, 2 as "AddNewFilesPaused" says.
    bool DownloadResult(const uint8_t* fileHash, int paused, uint32_t category);

    // The timers: the local server's time-out and the global search's next server. Runs on its own when due; tests
    // call it after moving the clock.
    void Process();

    uint32_t GetCurrentSearchID() const { return currentSearchID; }
    // Searches restored from the last run keep their ids: new ones start at searchID, when that is higher.
    void SetNextSearchID(uint32_t searchID);
    bool IsSearchRunning() const { return !stopped && (localTimerDue != 0 || globalTimerDue != 0); }
    bool IsGlobalPending() const { return globalPending; }
    bool IsMoreEnabled() const { return moreEnabled; }
    uint32_t GetServersAsked() const { return serversAsked; }

private:
    void AskNextServer();
    void Reschedule();
    // The count passed the limit, or the store keeps no more of the search (it counts the answers too): asking
    // on would bring nothing.
    bool LimitReached(uint32_t count) const;

    uint32_t currentSearchID = SERVER_SEARCH_ID_BASE;
    bool stopped = true;
    bool globalPending = false;
    bool moreEnabled = false;
    uint32_t moreRequests = 0;
    uint32_t serversAsked = 0;
    // Due ticks on the one clock, 0 when the timer does not run.
    uint64_t localTimerDue = 0;
    uint64_t globalTimerDue = 0;
    // The request, kept for the UDP phase.
    std::unique_ptr<Packet> globalRequest;
    bool globalRequestHas64 = false;
    std::unique_ptr<QTimer> timer;
    IEd2kSearchView defaultView;
    IEd2kSearchView* view = &defaultView;
};
