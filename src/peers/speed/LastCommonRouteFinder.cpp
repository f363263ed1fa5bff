#include "peers/speed/LastCommonRouteFinder.h"

#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "peers/MainTimer.h"
#include "platform/net/Pinger.h"

#include <algorithm>
#include <cstdlib>

namespace
{
constexpr uint32_t STRING_TRACEROUTE_FAILED = 1064;
constexpr uint32_t STRING_CONTROL_STARTS = 1065;
constexpr uint32_t STRING_FAST_REACTION = 1442;
constexpr uint32_t STRING_PREPARING = 1443;
constexpr uint32_t STRING_WAITING = 1444;
constexpr uint32_t STRING_ERROR = 1445;

constexpr uint32_t MAX_TRIES = 5;
constexpr uint32_t TRACEROUTE_LIMIT = 2048;
constexpr uint32_t UNKNOWN_START_LIMIT = 10240;
constexpr size_t FEWEST_HOSTS = 8;
constexpr uint32_t MAX_FAILED_PINGS = 60;

template <typename... Args> void LogSense(const char* format, const Args&... args)
{
    WriteDebugLog(QStringLiteral("UploadSpeedSense: ") + FormatPrintf(format, args...));
}

bool Answered(const ProbeResult& result)
{
    return result.success && (result.status == IP_SUCCESS || result.status == IP_TTL_EXPIRED_TRANSIT);
}

uint32_t Code(const ProbeResult& result)
{
    return result.success ? result.status : result.error;
}
} // namespace

LastCommonRouteFinder::LastCommonRouteFinder(ProberFactory factory)
    : proberFactory(std::move(factory)),
      onGiveUp([] { CPreferenceStore::SetValue(EPref::USSEnabled, QVariant::fromValue<qlonglong>(0)); })
{
    thread = std::thread([this] { Run(); });
}

LastCommonRouteFinder::~LastCommonRouteFinder()
{
    StopThread();
}

void LastCommonRouteFinder::StopThread()
{
    running = false;
    prefsEvent.Set();
    newHostEvent.Set();
    stopEvent.Set();
    if (thread.joinable())
        thread.join();
}

void LastCommonRouteFinder::ApplySpeedSenseSettings(const SSpeedSenseSettings& settings)
{
    uint32_t maxUpload = 0;
    {
        std::lock_guard lock(prefsLock);
        prefs.minUpload = std::max<uint32_t>(settings.minUpload, 1024);
        if (settings.upload != 0)
        {
            prefs.maxUpload = settings.upload;
            prefs.minUpload = std::min(prefs.minUpload, prefs.maxUpload);
        }
        else
            prefs.maxUpload = settings.currentUploadRate + 10240;
        prefs.curUpload = settings.currentUploadRate;
        prefs.useMsTolerance = settings.useMillisecondPingTolerance;
        prefs.pingToleranceMs = settings.pingToleranceMilliseconds;
        prefs.goingUpDivider = settings.goingUpDivider;
        prefs.goingDownDivider = settings.goingDownDivider;
        prefs.pingsForAverage = settings.numberOfPings;
        prefs.pingToleranceFactor = settings.pingTolerance;
        lowestInitialPingAllowed = 20;
        maxUpload = prefs.maxUpload;
    }
    const bool wasEnabled = enabled.exchange(settings.active);
    if (!settings.active || !wasEnabled)
        prefsEvent.Set();
    std::lock_guard lock(uploadLock);
    if (uploadLimit > maxUpload || !settings.active)
        uploadLimit = maxUpload;
}

uint32_t LastCommonRouteFinder::GetUploadLimit() const
{
    std::lock_guard lock(uploadLock);
    return uploadLimit;
}

void LastCommonRouteFinder::SetUploadLimit(uint32_t bytesPerSecond)
{
    std::lock_guard lock(uploadLock);
    uploadLimit = bytesPerSecond;
}

void LastCommonRouteFinder::TriggerFastReaction()
{
    std::lock_guard lock(prefsLock);
    fastReactionRequested = true;
}

bool LastCommonRouteFinder::AddHostToCheck(uint32_t ip)
{
    if (needMoreHosts && IsRoutableIP(ip, true))
    {
        std::lock_guard lock(addHostLock);
        hostsToTraceroute.emplace(ip, 0);
        if (hostsToTraceroute.size() >= HOSTS_WANTED)
        {
            needMoreHosts = false;
            newHostEvent.Set();
        }
    }
    return !needMoreHosts;
}

bool LastCommonRouteFinder::AddHostsFrom(const std::vector<uint32_t>& addresses)
{
    if (!needMoreHosts || addresses.empty())
        return !needMoreHosts;
    // A random start among the first hundred, so that each cycle traces other hosts.
    const size_t count = addresses.size();
    const size_t start = size_t(std::rand()) % std::min<size_t>(count, 100);
    for (size_t i = 0; i < count && needMoreHosts; ++i)
        AddHostToCheck(addresses[(start + i) % count]);
    return !needMoreHosts;
}

SSpeedSenseStatus LastCommonRouteFinder::GetStatus() const
{
    if (!enabled)
        return {};
    SSpeedSenseStatus status;
    {
        std::lock_guard lock(pingLock);
        status.stateText = stateText;
        status.pingAverage = lastPingAverage;
        status.lowestPing = lowestPing;
    }
    status.uploadLimit = GetUploadLimit();
    return status;
}

void LastCommonRouteFinder::SetState(const QString& text)
{
    std::lock_guard lock(pingLock);
    stateText = text;
}

void LastCommonRouteFinder::PublishPings(uint32_t average, uint32_t lowest)
{
    std::lock_guard lock(pingLock);
    lastPingAverage = average;
    lowestPing = lowest;
}

SSpeedSensePrefs LastCommonRouteFinder::CopyPrefs(bool* fastReaction)
{
    std::lock_guard lock(prefsLock);
    if (fastReaction)
    {
        *fastReaction = fastReactionRequested;
        fastReactionRequested = false;
    }
    return prefs;
}

bool LastCommonRouteFinder::Sleep(uint64_t milliseconds)
{
    if (running)
        stopEvent.WaitFor(milliseconds);
    return running;
}

void LastCommonRouteFinder::Run()
{
    while (running)
    {
        prefsEvent.Wait();
        if (!running)
            break;
        if (!enabled)
            continue;
        ECycle cycle = ECycle::Restart;
        while (cycle == ECycle::Restart && running && enabled)
        {
            cycle = RunCycle();
        }
    }
    pinger.reset();
}

LastCommonRouteFinder::ECycle LastCommonRouteFinder::RunCycle()
{
    {
        std::lock_guard lock(addHostLock);
        hostsToTraceroute.clear();
    }
    PublishPings(0, 0);
    SetState(LoadResourceString(STRING_PREPARING));
    const uint32_t maxUpload = CopyPrefs().maxUpload;
    const uint32_t startLimit = maxUpload == NO_LIMIT ? UNKNOWN_START_LIMIT : maxUpload;

    // Made at the first cycle only: until the feature is switched on no socket takes in the host's ICMP traffic.
    if (!pinger)
        pinger = proberFactory ? proberFactory() : std::make_unique<Pinger>();
    SRoute route;
    // Without a socket for either method no probe can ever answer: say so at once instead of after many tries.
    const bool found = pinger && pinger->CanProbe() && FindRoute(route);
    if (!running)
        return ECycle::Stopped;
    if (!enabled)
        return ECycle::Disabled;

    LogSense("Done tracerouting. Evaluating results.");
    if (!found)
    {
        const QString text = LoadResourceString(STRING_TRACEROUTE_FAILED);
        WriteDebugLog(text);
        WriteLogLine(true, text);
        SetState(LoadResourceString(STRING_ERROR));
        QMetaObject::invokeMethod(callContext.get(), onGiveUp, Qt::QueuedConnection);
        SetUploadLimit(startLimit);
        return ECycle::Disabled;
    }
    LogSense("Found last common host. LastCommonHost: %s @ TTL: %i", IPToString(route.lastCommonHost),
             int(route.lastCommonTTL));
    LogSense("Found last common host. HostToPing: %s", IPToString(route.hostToPing));

    const uint32_t lowest = FindLowestPing(route);
    if (!running)
        return ECycle::Stopped;
    SetUploadLimit(startLimit);
    if (!Sleep(1000))
        return ECycle::Stopped;
    return ControlUpload(route, lowest);
}

bool LastCommonRouteFinder::FindRoute(SRoute& route)
{
    for (uint32_t tries = 1; tries <= MAX_TRIES && running && enabled; ++tries)
    {
        const EPass pass = TraceroutePass(tries, route);
        if (pass == EPass::Found)
            return true;
        if (!running || !enabled || pass == EPass::Hopeless)
            return false;
        // The tracing limit holds only while tracing, not while hosts are collected again.
        SetUploadLimit(CopyPrefs().maxUpload);
        if (tries >= 3)
        {
            LogSense("Tracerouting failed several times. Waiting a few minutes before trying again.");
            SetUploadLimit(CopyPrefs().maxUpload);
            SetState(LoadResourceString(STRING_WAITING));
            prefsEvent.WaitFor(180000);
            SetState(LoadResourceString(STRING_PREPARING));
        }
    }
    return false;
}

ProbeResult LastCommonRouteFinder::ProbeWithFailureSwitch(uint32_t host, uint32_t ttl, uint32_t& failures)
{
    ProbeResult result;
    for (int attempt = 1; attempt <= 2 && running; ++attempt)
    {
        result = pinger->Probe(host, ttl, true, useUdp);
        if (Answered(result))
            break;
        ++failures;
        LogSense("Failure #%i to ping host! (TTL: %i IP: %s error: %i). Sleeping 1 sec before retry. Error info "
                 "follows.",
                 int(failures), int(ttl), IPToString(host), int(Code(result)));
        Pinger::LogPingError(Code(result));
        Sleep(1000);
        useUdp = !useUdp;
    }
    return result;
}

LastCommonRouteFinder::EPass LastCommonRouteFinder::TraceroutePass(uint32_t tryNumber, SRoute& route)
{
    LogSense("Try #%i. Collecting hosts...", int(tryNumber));
    needMoreHosts = true;
    {
        // Hosts kept from an earlier pass count: the next host offered completes the list.
        std::lock_guard lock(addHostLock);
        if (hostsToTraceroute.size() >= HOSTS_WANTED)
            needMoreHosts = false;
    }
    // A wake-up left from an earlier pass proves nothing: the flag says when the list is full.
    const uint64_t collectionStart = CClock::GetTickCount64();
    while (needMoreHosts)
    {
        newHostEvent.WaitFor(1000);
        if (!running || !enabled)
            return EPass::Failed;
        // The first collection waits for the network as long as it takes; a later one, after hosts were dropped,
        // may wait for hosts that are not there.
        if (tryNumber == 1 || CClock::GetTickCount64() - collectionStart < HOST_COLLECTION_MS)
            continue;
        size_t known = 0;
        {
            std::lock_guard lock(addHostLock);
            known = hostsToTraceroute.size();
        }
        LogSense("Only %i of %i hosts to traceroute came within %i seconds: hosts without a router between them and "
                 "us cannot be traced. Giving up.",
                 int(known), int(HOSTS_WANTED), int(HOST_COLLECTION_MS / 1000));
        needMoreHosts = false;
        return EPass::Hopeless;
    }

    std::vector<uint32_t> hosts;
    {
        std::lock_guard lock(addHostLock);
        for (const auto& [address, unused] : hostsToTraceroute)
            hosts.push_back(address);
    }
    LogSense("Got enough hosts. Listing the hosts that will be tracerouted:");
    for (size_t i = 0; i < hosts.size(); ++i)
        LogSense("Host #%i: %s", int(i + 1), IPToString(hosts[i]));
    LogSense("Starting traceroutes to find last common host.");
    SetUploadLimit(TRACEROUTE_LIMIT);
    if (!Sleep(1000))
        return EPass::Failed;

    route = {};
    uint32_t failures = 0;
    bool previousAnswered = true;
    for (uint32_t ttl = 1; (previousAnswered && ttl <= 64) || ttl < 5; ++ttl)
    {
        if (!running || !enabled)
            return EPass::Failed;
        LogSense("Pinging for TTL %i...", int(ttl));
        uint32_t firstAnswer = 0;
        uint32_t differingHost = 0;
        uint32_t differingAddress = 0;
        uint32_t timedOut = 0;
        for (size_t i = 0; i < hosts.size() && differingHost == 0 && running;)
        {
            const uint32_t host = hosts[i];
            const ProbeResult result = ProbeWithFailureSwitch(host, ttl, failures);
            bool drop = false;
            if (result.success && result.status == IP_TTL_EXPIRED_TRANSIT)
            {
                if (firstAnswer == 0)
                    firstAnswer = result.destinationAddress;
                else if (result.destinationAddress != firstAnswer)
                {
                    differingHost = host;
                    differingAddress = result.destinationAddress;
                }
            }
            else if (result.success && result.status == IP_SUCCESS)
            {
                LogSense("Host was too close! Removing this host. (TTL: %i IP: %s status: %i). Removing this host and "
                         "restarting host collection.",
                         int(ttl), IPToString(host), int(result.status));
                drop = true;
            }
            else if (result.success && result.status == IP_DEST_HOST_UNREACHABLE)
            {
                LogSense("Host unreacheable! (TTL: %i IP: %s status: %i). Removing this host. Status info follows.",
                         int(ttl), IPToString(host), int(result.status));
                Pinger::LogPingError(result.status);
                drop = true;
            }
            else if (result.success)
            {
                LogSense("Unknown ping status! (TTL: %i IP: %s status: %i). Reason follows. Changing ping method to "
                         "see if it helps.",
                         int(ttl), IPToString(host), int(result.status));
                Pinger::LogPingError(result.status);
                useUdp = !useUdp;
            }
            else if (result.error == IP_REQ_TIMED_OUT)
            {
                LogSense("Timeout when pinging a host! (TTL: %i IP: %s Error: %i). Keeping host. Error info follows.",
                         int(ttl), IPToString(host), int(result.error));
                Pinger::LogPingError(result.error);
                if (firstAnswer == 0 && ++timedOut > 2)
                    break;
            }
            else
            {
                LogSense("Unknown pinging error! (TTL: %i IP: %s status: %i). Reason follows. Changing ping method to "
                         "see if it helps.",
                         int(ttl), IPToString(host), int(result.error));
                Pinger::LogPingError(result.error);
                useUdp = !useUdp;
            }
            if (!drop)
            {
                ++i;
                continue;
            }
            hosts.erase(hosts.begin() + std::ptrdiff_t(i));
            {
                std::lock_guard lock(addHostLock);
                hostsToTraceroute.erase(host);
            }
            if (hosts.size() <= FEWEST_HOSTS)
            {
                LogSense("To few hosts to traceroute left. Restarting host colletion.");
                return EPass::Failed;
            }
        }
        if (!running)
            return EPass::Failed;

        if (differingHost != 0)
        {
            route.hostToPing = differingHost;
            if (route.lastCommonHost == 0)
            {
                route.lastCommonHost = differingAddress;
                route.lastCommonTTL = ttl;
                LogSense("Found differing host at TTL %i, but last ttl couldn't be pinged so we don't know last common "
                         "host. Taking a chance and using first differing ip as last commonhost. Host to ping: %s. "
                         "Faked LastCommonHost: %s",
                         int(ttl), IPToString(route.hostToPing), IPToString(route.lastCommonHost));
            }
            else
                LogSense("Found differing host at TTL %i: %s. This will be the host to ping.", int(ttl),
                         IPToString(route.hostToPing));
            return EPass::Found;
        }
        previousAnswered = firstAnswer != 0;
        if (previousAnswered)
        {
            LogSense("Host at TTL %i: %s", int(ttl), IPToString(firstAnswer));
            route.lastCommonHost = firstAnswer;
            route.lastCommonTTL = ttl;
        }
        else if (ttl < 4)
            LogSense("Could perform no ping at all at TTL %i. Trying next ttl.", int(ttl));
        else
        {
            LogSense("Could perform no ping at all at TTL %i. Giving up.", int(ttl));
            route.lastCommonHost = 0;
        }
    }
    return EPass::Failed;
}

uint32_t LastCommonRouteFinder::FindLowestPing(const SRoute& route)
{
    LogSense("Finding a start value for lowest ping...");
    const uint32_t floor = [this]
    {
        std::lock_guard lock(prefsLock);
        return lowestInitialPingAllowed;
    }();
    uint32_t lowest = 0;
    bool anyAnswer = false;
    for (int i = 1; i <= 10 && running && enabled; ++i)
    {
        const ProbeResult result = pinger->Probe(route.hostToPing, route.lastCommonTTL, false, useUdp);
        if (result.success && result.status == IP_TTL_EXPIRED_TRANSIT)
        {
            anyAnswer = true;
            if (result.delay > 0)
            {
                const uint32_t delay = std::max(uint32_t(result.delay), floor);
                lowest = lowest == 0 ? delay : std::min(lowest, delay);
            }
        }
        else
        {
            LogSense("%s-Ping #%i failed. Reason follows", useUdp ? "UDP" : "ICMP", i);
            Pinger::LogPingError(Code(result));
            if (!anyAnswer)
                useUdp = !useUdp;
        }
        Sleep(200);
    }
    if (lowest == 0)
        lowest = floor;
    if (lowest == floor)
        LogSense("Lowest ping: %i ms. (Filtered lower values. Lowest ping is never allowed to go under %i ms)",
                 int(lowest), int(floor));
    else
        LogSense("Lowest ping: %i ms", int(lowest));
    return lowest;
}

LastCommonRouteFinder::ECycle LastCommonRouteFinder::ControlUpload(const SRoute& route, uint32_t lowest)
{
    const uint32_t floor = [this]
    {
        std::lock_guard lock(prefsLock);
        return lowestInitialPingAllowed;
    }();
    CSpeedSenseControl control;
    control.Start(lowest, floor, CopyPrefs(), CClock::GetTickCount64());
    const QString started = LoadResourceString(STRING_CONTROL_STARTS);
    WriteDebugLog(started);
    WriteLogLine(true, started);
    SetState(QString());
    PublishPings(0, lowest);

    uint64_t lastRound = CClock::GetTickCount64();
    while (running && enabled)
    {
        const uint64_t interval = CSpeedSenseControl::ControlInterval(control.GetLimit());
        const uint64_t spent = CClock::GetTickCount64() - lastRound;
        if (spent < interval && !Sleep(interval - spent))
            break;
        lastRound = CClock::GetTickCount64();

        bool fastReaction = false;
        const SSpeedSensePrefs roundPrefs = CopyPrefs(&fastReaction);
        if (fastReaction)
        {
            const QString text = LoadResourceString(STRING_FAST_REACTION);
            WriteDebugLog(text);
            WriteLogLine(true, text);
            control.StartFastReaction(CClock::GetTickCount64());
        }

        uint32_t rawPing = control.FailedPing(roundPrefs);
        bool restart = false;
        uint32_t failures = 0;
        while (running && enabled)
        {
            const ProbeResult result = pinger->Probe(route.hostToPing, route.lastCommonTTL, false, useUdp);
            if (result.success && result.status == IP_TTL_EXPIRED_TRANSIT)
            {
                if (result.destinationAddress != route.lastCommonHost)
                {
                    LogSense("Network topology has changed. TTL: %i Expected ip: %s Got ip: %s Will do a new "
                             "traceroute.",
                             int(route.lastCommonTTL), IPToString(route.lastCommonHost),
                             IPToString(result.destinationAddress));
                    restart = true;
                }
                rawPing = uint32_t(result.delay);
                break;
            }
            if (++failures >= MAX_FAILED_PINGS)
            {
                LogSense("No response to pings for a long time. Restarting...");
                return ECycle::Restart;
            }
            if (failures >= 5)
                prefsEvent.WaitFor(1000);
        }
        if (!running || !enabled)
            break;

        const uint32_t limit = control.AddPing(rawPing, roundPrefs, CClock::GetTickCount64());
        PublishPings(control.GetPingAverage(), control.GetLowestPing());
        SetUploadLimit(limit);
        lastAdjustmentUp = control.WasLastAdjustmentUp();
        if (restart)
            return ECycle::Restart;
    }
    return running ? ECycle::Disabled : ECycle::Stopped;
}
