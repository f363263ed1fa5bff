#pragma once

#include <cstdint>
#include <deque>

class COVSocket;

// The bytes the download limit lets in. The download queue refills it on every main tick with what the limit
// gives for the time since the last refill, keeping no more than one refill's worth, so that no second ever
// takes in more than the limit; the connections of the transferring sources draw from it as they read. A
// connection that finds it empty waits for the next refill. Main thread only.
class CDownloadBucket final
{
public:
    // A tick's worth is kept even when the ticks come quicker.
    static constexpr uint64_t MIN_REFILL_MS = 100;

    CDownloadBucket() = default;
    CDownloadBucket(const CDownloadBucket&) = delete;
    CDownloadBucket& operator=(const CDownloadBucket&) = delete;

    // bytesPerSecond 0 lifts the limit. The waiting connections read on.
    void Refill(uint64_t bytesPerSecond, uint64_t nowMs);
    bool IsLimited() const { return limited; }
    uint64_t GetAvailable() const { return available; }
    void Take(uint64_t bytes) { available -= bytes < available ? bytes : available; }
    // The connection reads again at the next refill.
    void Wait(COVSocket& socket);
    void Forget(const COVSocket& socket);

private:
    bool limited = false;
    uint64_t available = 0;
    uint64_t lastRefill = 0;
    std::deque<COVSocket*> waiting;
};
