#include "peers/speed/LastCommonRouteFinder.h"

#include "LogCapture.h"
#include "TestWait.h"
#include "core/settings/PreferenceStore.h"
#include "peers/MainTimer.h"
#include "platform/Clock.h"
#include "platform/net/Pinger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a | b << 8 | c << 16 | d << 24;
}

const uint32_t ROUTER_1 = Ip(198, 18, 10, 1);
const uint32_t ROUTER_2 = Ip(198, 18, 11, 2);
const uint32_t OTHER_ROUTER_2 = Ip(198, 18, 12, 2);

// A network of routes, scripted: each host has its path of routers; a probe whose TTL runs out on the path is
// answered by that router, one that gets through reaches the host. The delay of every answer is a base delay plus
// the queue the test sets, as a line's bottleneck would add it.
class CScriptedNetwork final : public IProber
{
public:
    struct SState
    {
        std::mutex lock;
        std::map<uint32_t, std::vector<uint32_t>> paths;
        std::atomic<uint32_t> queueMs = 0;
        std::atomic<bool> canProbe = true;
        std::vector<std::pair<uint32_t, uint32_t>> probes; // (host, ttl) in order
    };

    explicit CScriptedNetwork(SState& networkState) : state(networkState) {}

    ProbeResult Probe(uint32_t address, uint32_t ttl, bool /*doLog*/, bool useUdp) override
    {
        std::lock_guard lock(state.lock);
        state.probes.emplace_back(address, ttl);
        ProbeResult result;
        const auto path = state.paths.find(address);
        if (path == state.paths.end())
        {
            result.error = IP_REQ_TIMED_OUT;
            result.delay = 3000;
            return result;
        }
        result.success = true;
        result.delay = float(2 + state.queueMs.load());
        result.ttl = ttl;
        if (ttl <= path->second.size())
        {
            result.status = IP_TTL_EXPIRED_TRANSIT;
            result.destinationAddress = path->second[ttl - 1];
        }
        else
        {
            result.status = useUdp ? IP_DEST_HOST_UNREACHABLE : IP_SUCCESS;
            result.destinationAddress = address;
        }
        return result;
    }
    bool CanProbe() const override { return state.canProbe; }

private:
    SState& state;
};

// Ten peers behind two routers: the routes part after ROUTER_2, each on a router of its own.
void TwoRoutersTenPeers(CScriptedNetwork::SState& state, uint32_t secondRouter = ROUTER_2)
{
    std::lock_guard lock(state.lock);
    state.paths.clear();
    for (uint32_t peer = 1; peer <= 10; ++peer)
        state.paths[Ip(198, 19, 1, peer)] = {ROUTER_1, secondRouter, Ip(198, 19, 0, 10 + peer)};
}

class LastCommonRouteFinderTest : public testing::Test
{
protected:
    LastCommonRouteFinderTest()
    {
        CClock::Freeze(1000000, 1700000000);
        settings.upload = 1000000;
        settings.minUpload = 1024;
        settings.active = true;
        settings.currentUploadRate = 50000;
        settings.pingToleranceMilliseconds = 200;
        settings.numberOfPings = 1;
        settings.goingUpDivider = 1000;
        settings.goingDownDivider = 1000;
        settings.pingTolerance = 4.0;
    }

    std::unique_ptr<LastCommonRouteFinder> MakeFinder()
    {
        return std::make_unique<LastCommonRouteFinder>([this] { return std::make_unique<CScriptedNetwork>(network); });
    }

    // Runs the main thread's side as the 100 ms tick does (settings, hosts, queued calls) while the one clock moves
    // on in steps, until `done` holds; false when it did not within `boundMs` on the clock.
    template <typename Predicate>
    bool RunUntil(LastCommonRouteFinder& finder, Predicate done, uint64_t boundMs = 600000, uint64_t stepMs = 100)
    {
        for (uint64_t spent = 0; spent <= boundMs; spent += stepMs)
        {
            finder.ApplySpeedSenseSettings(settings);
            if (finder.NeedsMoreHosts() && offersLeft != 0)
            {
                finder.AddHostsFromServers(hostsOffered);
                --offersLeft;
            }
            QCoreApplication::processEvents();
            CLogService::Instance().Queue().HandleDebugLogQueue();
            CLogService::Instance().Queue().HandleLogQueues();
            if (done())
                return true;
            CClock::Advance(stepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static bool Controlling(const LastCommonRouteFinder& finder)
    {
        const SSpeedSenseStatus status = finder.GetStatus();
        return status.stateText.isEmpty() && status.lowestPing != 0;
    }

    CScriptedNetwork::SState network;
    SSpeedSenseSettings settings;
    int offersLeft = -1; // how often the hosts are offered; negative: on every tick that asks
    std::vector<uint32_t> hostsOffered = []
    {
        std::vector<uint32_t> hosts = {Ip(127, 0, 0, 1), Ip(192, 168, 1, 7), Ip(10, 1, 2, 3)}; // never traced
        for (uint32_t peer = 1; peer <= 10; ++peer)
            hosts.push_back(Ip(198, 19, 1, peer));
        return hosts;
    }();
};
} // namespace

TEST_F(LastCommonRouteFinderTest, FindsTheLastCommonRouterAndMovesTheLimitWithItsPing)
{
    TwoRoutersTenPeers(network);
    CLogCapture log;
    auto finder = MakeFinder();
    ASSERT_TRUE(RunUntil(*finder, [&] { return Controlling(*finder); }));
    EXPECT_TRUE(log.Contains("UploadSpeedSense: Host at TTL 2: 198.18.11.2"));
    EXPECT_TRUE(log.Contains("UploadSpeedSense: Found last common host. LastCommonHost: 198.18.11.2 @ TTL: 2"));
    EXPECT_TRUE(log.Contains("Lowest ping: 20 ms. (Filtered lower values."));
    EXPECT_TRUE(log.Contains("Done with preparations. Starting control of upload speed."));
    {
        std::lock_guard lock(network.lock);
        for (const auto& [host, ttl] : network.probes)
        {
            EXPECT_TRUE(network.paths.count(host)) << "only routable hosts are traced";
            EXPECT_LE(ttl, 3u) << "the route is found at the third hop";
        }
        network.probes.clear();
    }

    // A low ping: in the first 20 s the limit rises at once, but only while it is less than 30720 above the
    // actual rate.
    // Until the first ping the limit is the setting.
    EXPECT_EQ(finder->GetUploadLimit(), settings.upload);
    ASSERT_TRUE(RunUntil(
        *finder, [&] { return finder->GetUploadLimit() >= 50000 + 30720 && finder->GetUploadLimit() < 1000000; },
        2000));
    EXPECT_TRUE(finder->AllowsNewUploadSlot());
    const uint32_t top = finder->GetUploadLimit();
    RunUntil(
        *finder, [] { return false; }, 3000);
    EXPECT_EQ(finder->GetUploadLimit(), top) << "no rise once 30720 above the actual rate";
    {
        std::lock_guard lock(network.lock);
        ASSERT_FALSE(network.probes.empty());
        for (const auto& [host, ttl] : network.probes)
            EXPECT_EQ(ttl, 2u) << "the pings go to the last common router";
    }
    // After the fast-reaction minute the limit starts again from the actual rate.
    RunUntil(
        *finder, [] { return false; }, 60000);
    const uint32_t settled = finder->GetUploadLimit();
    EXPECT_LT(settled, top);
    EXPECT_GE(settled, 50000u);

    // The queue fills: the limit falls step by step and no new slot may open, down to MinUpload.
    network.queueMs = 400;
    ASSERT_TRUE(RunUntil(
        *finder, [&] { return finder->GetUploadLimit() < settled; }, 3000));
    EXPECT_FALSE(finder->AllowsNewUploadSlot());
    EXPECT_GT(finder->GetUploadLimit(), settled - 1000) << "slowly after the fast-reaction minute";
    EXPECT_EQ(finder->GetStatus().pingAverage, 402u);
    ASSERT_TRUE(RunUntil(*finder, [&] { return finder->GetUploadLimit() == 1024; }));
    EXPECT_TRUE(finder->AllowsNewUploadSlot()) << "at the minimum the limit counts as going up";

    // The queue drains and the options raised the limit: a fast rise again.
    network.queueMs = 0;
    finder->TriggerFastReaction();
    ASSERT_TRUE(RunUntil(
        *finder, [&] { return finder->GetUploadLimit() > 1024 + 40000; }, 2000));
    EXPECT_TRUE(log.Contains("Raised upload limit in Options detected. Going into fast reaction mode for 60 seconds."));

    finder->StopThread();
}

TEST_F(LastCommonRouteFinderTest, ARouteThatChangesMidRunIsTracedAgain)
{
    TwoRoutersTenPeers(network);
    CLogCapture log;
    auto finder = MakeFinder();
    ASSERT_TRUE(RunUntil(*finder, [&] { return Controlling(*finder); }));

    TwoRoutersTenPeers(network, OTHER_ROUTER_2);
    ASSERT_TRUE(RunUntil(*finder,
                         [&] {
                             return log.Contains("Found last common host. LastCommonHost: 198.18.12.2 @ TTL: 2") &&
                                    Controlling(*finder);
                         }));
    EXPECT_TRUE(log.Contains("Network topology has changed. TTL: 2 Expected ip: 198.18.11.2 Got ip: 198.18.12.2 "
                             "Will do a new traceroute."));
}

TEST_F(LastCommonRouteFinderTest, SameRouterAtEveryHopFindsNoRouteAndSwitchesTheFeatureOff)
{
    {
        // Every host's path runs through the same routers to TTL 64 and beyond.
        std::lock_guard lock(network.lock);
        for (uint32_t peer = 1; peer <= 10; ++peer)
            network.paths[Ip(198, 19, 1, peer)] = std::vector<uint32_t>(70, ROUTER_1);
    }
    CPreferenceStore::SetValue(EPref::USSEnabled, QVariant::fromValue<qlonglong>(1));
    CLogCapture log;
    auto finder = MakeFinder();
    ASSERT_TRUE(RunUntil(
        *finder, [&] { return !CPreferenceStore::GetBool(EPref::USSEnabled); }, 3600000, 1000));
    EXPECT_TRUE(log.Contains("UploadSpeedSense: Host at TTL 64: 198.18.10.1"));
    EXPECT_FALSE(log.Contains("Pinging for TTL 65"));
    EXPECT_TRUE(log.Contains("Tracerouting failed several times. Waiting a few minutes before trying again."));
    EXPECT_TRUE(log.Contains("UploadSpeedSense: Trace routing failed too many times. Disabling Upload SpeedSense."));
    EXPECT_EQ(log.lines.filter("Try #").size(), 5);
    EXPECT_EQ(finder->GetStatus().stateText, QStringLiteral("Error!"));
    EXPECT_EQ(finder->GetUploadLimit(), settings.upload) << "the limit goes back to the setting";
}

// Two of the ten peers sit on our own link and answer at the first hop; once they are dropped no other host comes
// in. The pass that waits for hosts ends within minutes as a search without a route does, and says why.
TEST_F(LastCommonRouteFinderTest, HostsThatNeverComeEndTheSearchAsNoRoute)
{
    TwoRoutersTenPeers(network);
    {
        std::lock_guard lock(network.lock);
        network.paths[Ip(198, 19, 1, 9)] = {};
        network.paths[Ip(198, 19, 1, 10)] = {};
    }
    CPreferenceStore::SetValue(EPref::USSEnabled, QVariant::fromValue<qlonglong>(1));
    CLogCapture log;
    {
        // Before any host is known (no network yet) the first collection waits as long as it takes.
        offersLeft = 0;
        auto waiting = MakeFinder();
        EXPECT_FALSE(RunUntil(
            *waiting, [&] { return !CPreferenceStore::GetBool(EPref::USSEnabled); },
            2 * LastCommonRouteFinder::HOST_COLLECTION_MS, 1000));
        EXPECT_TRUE(waiting->NeedsMoreHosts());
    }
    log.lines.clear();
    auto finder = MakeFinder();
    const uint64_t start = CClock::GetTickCount64();
    offersLeft = 1;
    ASSERT_TRUE(RunUntil(
        *finder, [&] { return !CPreferenceStore::GetBool(EPref::USSEnabled); }, 600000, 1000));
    EXPECT_LE(CClock::GetTickCount64() - start, LastCommonRouteFinder::HOST_COLLECTION_MS + 60000);
    EXPECT_TRUE(log.Contains("To few hosts to traceroute left. Restarting host colletion."));
    EXPECT_TRUE(log.Contains("UploadSpeedSense: Only 8 of 10 hosts to traceroute came within 120 seconds"))
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.Contains("UploadSpeedSense: Trace routing failed too many times. Disabling Upload SpeedSense."));
    EXPECT_EQ(log.lines.filter("Try #").size(), 2);
    EXPECT_EQ(finder->GetStatus().stateText, QStringLiteral("Error!"));
    EXPECT_EQ(finder->GetUploadLimit(), settings.upload) << "the limit goes back to the setting";
}

TEST_F(LastCommonRouteFinderTest, WithoutProbeSocketsTheFeatureSaysSoAndTheLimitStaysAsSet)
{
    network.canProbe = false;
    CPreferenceStore::SetValue(EPref::USSEnabled, QVariant::fromValue<qlonglong>(1));
    CLogCapture log;
    auto finder = MakeFinder();
    ASSERT_TRUE(RunUntil(
        *finder, [&] { return !CPreferenceStore::GetBool(EPref::USSEnabled); }, 5000));
    EXPECT_TRUE(log.Contains("UploadSpeedSense: Trace routing failed too many times. Disabling Upload SpeedSense."));
    EXPECT_EQ(finder->GetUploadLimit(), settings.upload);
    EXPECT_TRUE(network.probes.empty());
}

TEST_F(LastCommonRouteFinderTest, HostsThatDoNotAnswerOrAreTooCloseAreHandled)
{
    TwoRoutersTenPeers(network);
    {
        // One peer answers itself at the first hop; another never answers.
        std::lock_guard lock(network.lock);
        network.paths[Ip(198, 19, 1, 9)] = {};
        network.paths.erase(Ip(198, 19, 1, 10));
    }
    CLogCapture log;
    auto finder = MakeFinder();
    ASSERT_TRUE(RunUntil(*finder, [&] { return Controlling(*finder); }));
    EXPECT_TRUE(log.Contains("Host was too close! Removing this host. (TTL: 1 IP: 198.19.1.9 status: 0)"));
    EXPECT_TRUE(log.Contains("Timeout when pinging a host! (TTL: 1 IP: 198.19.1.10 Error: 11010). Keeping host."));
    EXPECT_TRUE(log.Contains("IP_REQ_TIMED_OUT (11010)"));
    EXPECT_TRUE(log.Contains("Found last common host. LastCommonHost: 198.18.11.2 @ TTL: 2"));
}

TEST_F(LastCommonRouteFinderTest, SettingsBoundTheLimit)
{
    auto finder = MakeFinder();
    EXPECT_EQ(finder->GetUploadLimit(), LastCommonRouteFinder::NO_LIMIT) << "before the first tick";
    SSpeedSenseSettings off = settings;
    off.active = false;
    off.upload = 100 * 1024;
    finder->ApplySpeedSenseSettings(off);
    EXPECT_EQ(finder->GetUploadLimit(), 100u * 1024) << "off: the limit is the setting";
    EXPECT_TRUE(finder->AllowsNewUploadSlot());
    EXPECT_TRUE(finder->GetStatus().stateText.isEmpty());
    off.upload = 0;
    finder->ApplySpeedSenseSettings(off);
    EXPECT_EQ(finder->GetUploadLimit(), 50000u + 10240) << "no setting: the actual rate and a margin";

    finder->SetUploadLimit(30000);
    SSpeedSenseSettings on = settings;
    on.upload = 40000;
    finder->ApplySpeedSenseSettings(on);
    EXPECT_EQ(finder->GetUploadLimit(), 30000u) << "on: a limit below the setting is the speed sense's";
    on.upload = 20000;
    finder->ApplySpeedSenseSettings(on);
    EXPECT_EQ(finder->GetUploadLimit(), 20000u) << "but never above it";
    finder->StopThread();
}
