#pragma once

#include "peers/speed/SpeedSenseControl.h"
#include "platform/ClockEvent.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class IProber;
struct ProbeResult;
struct SSpeedSenseSettings;

// What the main window shows of the speed sense.
struct SSpeedSenseStatus
{
    QString stateText;
    uint32_t pingAverage = 0; // ms
    uint32_t lowestPing = 0;  // ms
    uint32_t uploadLimit = 0; // bytes/s
};

// The upload speed sense: a thread that traceroutes to at least ten peers and servers to find the last router
// their routes share, then pings that router and moves the upload limit up while the ping stays near its lowest
// value and down when the line's queue makes it grow. The throttler reads the limit at every pass; the upload
// queue asks whether a new slot may open. The main thread feeds settings and hosts; the thread reaches the main
// thread only by queued calls. Every wait runs on the one clock.
class LastCommonRouteFinder final
{
public:
    static constexpr uint32_t NO_LIMIT = 0xFFFFFFFF;
    static constexpr size_t HOSTS_WANTED = 10;
    // A pass after the first waits this long for enough hosts to trace: the hosts that answered at the first hop
    // (no router between them and us) were dropped and may never be replaced.
    static constexpr uint64_t HOST_COLLECTION_MS = 120000;
    // Made on the thread, which owns it; a test hands in its own or places the sockets in a namespace.
    using ProberFactory = std::function<std::unique_ptr<IProber>()>;

    explicit LastCommonRouteFinder(ProberFactory factory = {});
    ~LastCommonRouteFinder();
    LastCommonRouteFinder(const LastCommonRouteFinder&) = delete;
    LastCommonRouteFinder& operator=(const LastCommonRouteFinder&) = delete;

    // Every tick on the main thread.
    void ApplySpeedSenseSettings(const SSpeedSenseSettings& settings);
    // Bytes per second; NO_LIMIT until the first settings arrive. Safe from any thread.
    uint32_t GetUploadLimit() const;
    void SetUploadLimit(uint32_t bytesPerSecond);
    bool AllowsNewUploadSlot() const { return lastAdjustmentUp.load() || !enabled.load(); }
    // The options raised the upload limit: react fast for a minute.
    void TriggerFastReaction();

    // Offers one host to trace; true when no more hosts are needed.
    bool AddHostToCheck(uint32_t ip);
    // Offer the peers' and the servers' addresses, from a random one of the first hundred on, until enough are known.
    bool AddHostsFromClients(const std::vector<uint32_t>& addresses) { return AddHostsFrom(addresses); }
    bool AddHostsFromServers(const std::vector<uint32_t>& addresses) { return AddHostsFrom(addresses); }
    bool NeedsMoreHosts() const { return needMoreHosts.load(); }

    SSpeedSenseStatus GetStatus() const;
    void StopThread();

    // Runs on the main thread when tracerouting failed for good; by default it switches the setting off.
    void SetOnGiveUp(std::function<void()> call) { onGiveUp = std::move(call); }

private:
    enum class ECycle
    {
        Restart,  // start over with a new traceroute
        Disabled, // wait for the settings to switch it on again
        Stopped,
    };
    struct SRoute
    {
        uint32_t lastCommonHost = 0;
        uint32_t lastCommonTTL = 0;
        uint32_t hostToPing = 0;
    };

    bool AddHostsFrom(const std::vector<uint32_t>& addresses);
    void Run();
    ECycle RunCycle();
    bool FindRoute(SRoute& route);
    // One pass: collect hosts, then traceroute; true when the route was found.
    enum class EPass
    {
        Found,
        Failed,   // another pass may find it
        Hopeless, // too few hosts to trace came in time: no pass can complete
    };
    EPass TraceroutePass(uint32_t tryNumber, SRoute& route);
    uint32_t FindLowestPing(const SRoute& route);
    ECycle ControlUpload(const SRoute& route, uint32_t lowestPing);
    ProbeResult ProbeWithFailureSwitch(uint32_t host, uint32_t ttl, uint32_t& failures);
    // Sleeps on the one clock; false when the thread is to end meanwhile.
    bool Sleep(uint64_t milliseconds);
    void SetState(const QString& text);
    void PublishPings(uint32_t average, uint32_t lowest);
    SSpeedSensePrefs CopyPrefs(bool* fastReaction = nullptr);

    std::atomic<bool> running = true;
    std::atomic<bool> lastAdjustmentUp = true;
    std::atomic<bool> enabled = false;
    std::atomic<bool> needMoreHosts = false;

    mutable std::mutex addHostLock;
    mutable std::mutex prefsLock;
    mutable std::mutex uploadLock;
    mutable std::mutex pingLock;

    CClockEvent newHostEvent;
    CClockEvent prefsEvent;
    CClockEvent stopEvent; // wakes the thread's sleeps at shut-down

    std::map<uint32_t, uint32_t> hostsToTraceroute;

    SSpeedSensePrefs prefs;
    uint32_t uploadLimit = NO_LIMIT;
    uint32_t lastPingAverage = 0;
    uint32_t lowestPing = 0;
    uint32_t lowestInitialPingAllowed = 20;
    bool fastReactionRequested = false;
    QString stateText;

    ProberFactory proberFactory;
    std::unique_ptr<IProber> pinger; // the thread's own
    bool useUdp = false;
    std::function<void()> onGiveUp;
    std::unique_ptr<QObject> callContext = std::make_unique<QObject>();
    std::thread thread;
};
