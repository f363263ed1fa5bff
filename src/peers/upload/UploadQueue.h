#pragma once

#include "peers/upload/BlockFetcher.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>

class CUpDownClient;

// Which peers get data from us: the peers waiting for an upload slot, in arrival order, and those holding one,
// in slot order. Only community members are ever listed; every other peer asking for a slot gets a queue rank
// only. Slots open while the measured rate and the limits allow and go to the best score; sessions end by time,
// amount or score. The main timer calls Process every tick and RecalculateRates every second.
class CUploadQueue final
{
public:
    static constexpr uint32_t SLOT_RATE = 2072; // bytes per second a slot is worth
    static constexpr uint32_t MAX_SLOTS = 250;
    static constexpr uint32_t MAX_ASK_AGE_MS = 3600000; // a waiting peer that stopped asking leaves
    static constexpr uint32_t MAX_SESSION_MS = 3600000;
    static constexpr uint64_t FULL_CHUNK_SESSION_BYTES = 9728000 + 20480;
    static constexpr uint32_t SCORE_END_GUARD_MS = 6000;
    static constexpr uint32_t SAMPLE_WINDOW_MS = 30000;

    CUploadQueue();
    ~CUploadQueue();
    CUploadQueue(const CUploadQueue&) = delete;
    CUploadQueue& operator=(const CUploadQueue&) = delete;

    void Process();
    void AddClientToQueue(CUpDownClient* client, bool ignoreTimeLimit = false);
    // Without a client the best waiting one is picked.
    bool StartUploadSession(const QString* reason, CUpDownClient* client = nullptr);
    // True when the client held a slot.
    bool EndUploadSession(CUpDownClient* client, const QString* reason);
    bool EndUploadSession(CUpDownClient* client, const QString& reason) { return EndUploadSession(client, &reason); }
    bool ShouldEndSession(CUpDownClient* client);
    bool RemoveFromWaitingList(CUpDownClient* client);
    CUpDownClient* PickBestWaitingClient();
    bool CanAddUploadSlot(bool ignoreEmptyQueue = false) const;
    bool IsBelowSlotLimit(uint32_t slots) const;
    bool HasSlotForReservedClient(bool reserved) const;
    uint32_t GetQueueRank(const CUpDownClient* client) const;
    // The waiting client with that address (first byte lowest) and UDP port, else the only one with that address;
    // several tells that more than one waiting client shares the address.
    CUpDownClient* FindWaitingClientByIPAndUDPPort(uint32_t ip, uint16_t port, bool* several = nullptr) const;
    // Null starts the walk; null at the end.
    CUpDownClient* GetNextWaitingClient(const CUpDownClient* last) const;
    uint32_t GetUploadRate() const { return uploadRate; }
    uint32_t GetRateWithoutFriends() const { return uploadRate > friendUploadRate ? uploadRate - friendUploadRate : 0; }
    uint32_t GetAverageUploadSeconds() const;
    void RefreshBestWaitingScore();
    float GetAverageWaitingWeight();
    void DropNonCommunityClients();
    void ReorderUploadSlots();
    // The throttler stops sending for the slot: on its peer connection and on its cache connection.
    static void RemoveSlotSockets(CUpDownClient& client);
    void ClearLists();
    // Once a second.
    void RecalculateRates();

    const std::list<CUpDownClient*>& GetWaitingList() const { return waitingList; }
    const std::list<CUpDownClient*>& GetUploadingList() const { return uploadingList; }
    uint32_t GetWaitingUserCount() const { return uint32_t(waitingList.size()); }
    uint32_t GetUploadQueueLength() const { return uint32_t(uploadingList.size()); }
    bool IsOnUploadQueue(const CUpDownClient* client) const;
    bool IsUploading(const CUpDownClient* client) const;
    uint32_t GetActiveSlotCount() const { return activeSlots; }
    uint32_t GetTenSecondMaxActiveSlots() const { return tenSecondMaxActiveSlots; }
    uint32_t GetSuccessfulSessions() const { return successfulSessions; }
    uint32_t GetFailedSessions() const { return failedSessions; }
    uint32_t GetBestWaitingScore() const { return bestWaitingScore; }

    // The number of slots the upload speed asks for.
    uint32_t GetWantedSlotCount() const;
    // Reads the blocks that packing found not in memory; each fetched block tops up the slots' packets.
    CBlockFetcher& GetBlockFetcher() { return *blockFetcher; }

private:
    using ClientList = std::list<CUpDownClient*>;

    void RemoveWaitingAt(ClientList::iterator position);
    void InsertIntoUploadList(CUpDownClient* client);
    void TrackActiveSlots(uint32_t now);
    void TopUpUploadSlots();
    // KB/s: the speed sense's limit while it runs, else the upload setting (0xFFFF unlimited).
    static uint32_t GetUploadSpeedKB();
    static bool AcceptsNewClients();

    ClientList waitingList;
    ClientList uploadingList;
    std::unique_ptr<CBlockFetcher> blockFetcher;

    std::deque<uint64_t> sentSamples;
    std::deque<uint64_t> friendSnapshots;
    std::deque<uint32_t> sampleTicks;
    uint64_t sampleSum = 0;
    std::deque<uint32_t> activeSlotHistory;
    std::deque<uint32_t> activeSlotTicks;

    uint32_t uploadRate = 0;
    uint32_t friendUploadRate = 0;
    uint32_t successfulSessions = 0;
    uint32_t successfulSessionSeconds = 0;
    uint32_t failedSessions = 0;
    uint32_t lastSlotOpened = 0;
    uint32_t scoreEndGuard = 0;
    uint32_t bestWaitingScore = 0;
    uint32_t weightCacheTick = 0;
    float averageWaitingWeight = 0;
    bool weightCacheValid = false;
    uint32_t activeSlots = 0;
    uint32_t maxActiveSlots = 0;
    uint32_t tenSecondMaxActiveSlots = 0;
    uint32_t lastRateCalculation = 0;
    uint32_t lastReorder = 0;
};
