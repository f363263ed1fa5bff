/*
 * Checks which periodic steps CMainTimer runs, in which tick and in what order, without waiting
 * for real time. RunTicks raises the tick number in CRecordingSteps and then calls UploadTimer by
 * hand; the timer calls back into the recorder, which notes the name and tick of each action.
 * Tests set preferences and the recorder's flags first, run a number of ticks and then compare the
 * records. Ten ticks stand for one second, so a period of N seconds first shows in tick 10 * N.
 * The last test calls the conversion of preferences into speed settings directly.
 */
#include "peers/MainTimer.h"

#include "LogCapture.h"
#include "core/settings/PreferenceStore.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Records which operation ran in which tick. It stands for services that have no periodic work to observe yet.
class CRecordingSteps final : public IMainTimerSteps
{
public:
    bool running = true;
    bool statisticsWindowShown = false;
    bool transferWindowShown = false;
    bool ratesPerSecond = false;
    uint32_t uploadRate = 0;
    uint32_t downloadRate = 0;
    // Ticks count up from 1, so -1 matches none and nothing is thrown by default.
    int throwInTick = -1;
    int throwKind = 0; // 0 a text, 1 a standard exception, 2 anything else
    int tick = 0;
    // The order of calls over all ticks; ticksOf holds the same events grouped by name, for counts
    // and first or last ticks.
    std::vector<std::string> calls;
    std::map<std::string, std::vector<int>> ticksOf;
    std::vector<SSpeedSenseSettings> speedSense;
    std::vector<std::pair<float, float>> connectionStats;

    // Uses the current tick, so RunTicks must raise it before the timer runs. The query methods
    // below don't record, which keeps the expected lists to actions.
    void Record(const std::string& name)
    {
        calls.push_back(name);
        ticksOf[name].push_back(tick);
    }
    size_t Count(const std::string& name) const
    {
        // Looks up with find because operator[] would insert an entry and can't be used in a const
        // method. A step that never ran counts as 0.
        const auto found = ticksOf.find(name);
        return found == ticksOf.end() ? 0 : found->second.size();
    }

    bool IsRunning() const override { return running; }
    void HandleLogQueues() override { Record("HandleLogQueues"); }
    uint32_t GetUploadRate() const override { return uploadRate; }
    uint32_t GetDownloadRate() const override { return downloadRate; }
    void SetSpeedSenseSettings(const SSpeedSenseSettings& settings) override
    {
        Record("SetSpeedSenseSettings");
        speedSense.push_back(settings);
    }
    void ProcessUploadQueue() override { Record("ProcessUploadQueue"); }
    void ProcessDownloadQueue() override
    {
        // Recorded before the throw, so the failing step itself still appears in the records.
        Record("ProcessDownloadQueue");
        if (tick != throwInTick)
            return;
        // The three kinds differ in type, not just in text: a QString, a std::runtime_error and a
        // plain int, so each has to be caught by a handler of its own kind.
        if (throwKind == 0)
            throw QStringLiteral("broken part file");
        if (throwKind == 1)
            throw std::runtime_error("broken part file");
        throw 42;
    }
    void CompOverheadRates() override { Record("CompOverheadRates"); }
    void LogPerformanceSamples() override { Record("LogPerformanceSamples"); }
    void SaveWhenDue() override { Record("SaveWhenDue"); }
    void ProcessClientList() override { Record("ProcessClientList"); }
    void ProcessSharedFiles() override { Record("ProcessSharedFiles"); }
    void ProcessKademlia() override { Record("ProcessKademlia"); }
    void RetryServerConnect() override { Record("RetryServerConnect"); }
    void UpdateListenSocketStats() override { Record("UpdateListenSocketStats"); }
    void SearchClipboard() override { Record("SearchClipboard"); }
    void CheckServerConnectTimeout() override { Record("CheckServerConnectTimeout"); }
    void UpdateConnectionStats(float up, float down) override
    {
        Record("UpdateConnectionStats");
        connectionStats.emplace_back(up, down);
    }
    void AddStatisticsGraphPoint(float, float) override { Record("AddStatisticsGraphPoint"); }
    bool IsStatisticsWindowShown() const override { return statisticsWindowShown; }
    void RefreshStatisticsTree() override { Record("RefreshStatisticsTree"); }
    void RecalculateUploadRates() override { Record("RecalculateUploadRates"); }
    void TrimStatisticsAverages() override { Record("TrimStatisticsAverages"); }
    void ProcessMobileServer() override { Record("ProcessMobileServer"); }
    void RefreshPerSecond() override { Record("RefreshPerSecond"); }
    void SetSpeedSensePingHosts() override { Record("SetSpeedSensePingHosts"); }
    bool ShowsRatesPerSecond() const override { return ratesPerSecond; }
    void RefreshTransferRates() override { Record("RefreshTransferRates"); }
    void CheckListenSocketConnections() override { Record("CheckListenSocketConnections"); }
    void UpdateOnlineSignature() override { Record("UpdateOnlineSignature"); }
    void UpdateMaxMeasuredUploadRate(float) override { Record("UpdateMaxMeasuredUploadRate"); }
    void RefreshBestWaitingScore() override { Record("RefreshBestWaitingScore"); }
    bool IsTransferWindowShown() const override { return transferWindowShown; }
    void RefreshCategoryTabs() override { Record("RefreshCategoryTabs"); }
    void CheckSchedule() override { Record("CheckSchedule"); }
    void RefreshTransferListTitles() override { Record("RefreshTransferListTitles"); }
    void UpdateWebSessions() override { Record("UpdateWebSessions"); }
    void KeepServerAlive() override { Record("KeepServerAlive"); }
    void PreventStandBy() override { Record("PreventStandBy"); }
    void SaveStatistics() override { Record("SaveStatistics"); }
};

class MainTimerTest : public ::testing::Test
{
protected:
    // The preferences outlive a test, so each one starts by putting the defaults back.
    MainTimerTest() { CPreferenceStore::SetDefaults(); }

    void RunTicks(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // Raised first, so the first call of UploadTimer is tick 1.
            ++steps.tick;
            timer.UploadTimer();
        }
    }

    // Must stay declared before timer: members are built in this order and timer is constructed
    // from steps.
    CRecordingSteps steps;
    CMainTimer timer{steps};
};

TEST_F(MainTimerTest, EveryTickRunsItsStepsInOrder)
{
    // Switches on CompOverheadRates, which is then expected between the download queue and the
    // performance log.
    thePrefs.SetValue(EPref::ShowOverhead, 1);
    RunTicks(1);
    const std::vector<std::string> expected = {"HandleLogQueues",    "SetSpeedSenseSettings",
                                               "ProcessUploadQueue", "ProcessDownloadQueue",
                                               "CompOverheadRates",  "LogPerformanceSamples"};
    EXPECT_EQ(steps.calls, expected);
}

TEST_F(MainTimerTest, TheSecondBlockRunsBetweenTheQueuesAndThePerformanceLog)
{
    thePrefs.SetValue(EPref::WatchClipboard4ED2kFilelinks, 1);
    // With both intervals at one second, the graph point and the statistics tree fall due in tick
    // 10 together with the one-second steps.
    thePrefs.SetValue(EPref::StatGraphsInterval, 1);
    thePrefs.SetValue(EPref::StatsInterval, 1);
    steps.statisticsWindowShown = true;
    // Moves RefreshTransferRates into the one-second block; otherwise it would first run in tick
    // 50.
    steps.ratesPerSecond = true;
    RunTicks(9);
    // Drops ticks 1 to 9, so the list compared below is tick 10 alone. UpdateConnectionStats is
    // absent from it, as its period is 20 ticks.
    steps.calls.clear();
    RunTicks(1);
    const std::vector<std::string> expected = {
        "HandleLogQueues",         "SetSpeedSenseSettings", "ProcessUploadQueue",
        "ProcessDownloadQueue",    "SaveWhenDue",           "ProcessClientList",
        "ProcessSharedFiles",      "ProcessKademlia",       "RetryServerConnect",
        "UpdateListenSocketStats", "SearchClipboard",       "CheckServerConnectTimeout",
        "AddStatisticsGraphPoint", "RefreshStatisticsTree", "RecalculateUploadRates",
        "TrimStatisticsAverages",  "ProcessMobileServer",   "RefreshPerSecond",
        "SetSpeedSensePingHosts",  "RefreshTransferRates",  "LogPerformanceSamples"};
    EXPECT_EQ(steps.calls, expected);
}

TEST_F(MainTimerTest, BlocksRunAtTheirPeriods)
{
    thePrefs.SetValue(EPref::StatGraphsInterval, 3);
    // Seven seconds are 70 ticks and do not divide 1200 evenly: 1200 / 70 gives 17 full periods,
    // the last ending in tick 1190.
    thePrefs.SetValue(EPref::StatsSaveInterval, 7);
    thePrefs.SetValue(EPref::PreventStandby, 1);
    RunTicks(1200); // two minutes
    struct Expected
    {
        const char* step;
        size_t count;
        int firstTick;
    };
    // The count is 1200 divided by the period in ticks, rounded down, and the first run comes at
    // the end of the first period. A graph interval of 3 seconds gives 30 ticks, so 40 runs
    // starting in tick 30.
    const Expected table[] = {
        {"HandleLogQueues", 1200, 1},
        {"LogPerformanceSamples", 1200, 1},
        {"ProcessClientList", 120, 10},
        {"UpdateConnectionStats", 60, 20},
        {"AddStatisticsGraphPoint", 40, 30},
        {"CheckListenSocketConnections", 24, 50},
        {"UpdateOnlineSignature", 24, 50},
        {"RefreshTransferRates", 24, 50}, // not per second: with the five-second block
        {"KeepServerAlive", 2, 600},
        {"PreventStandBy", 2, 600},
        {"SaveStatistics", 17, 70},
    };
    for (const Expected& e : table)
    {
        SCOPED_TRACE(e.step);
        // Must stop the test on a mismatch: for a step that never ran, the next line would call
        // front() on an empty vector.
        ASSERT_EQ(steps.Count(e.step), e.count);
        EXPECT_EQ(steps.ticksOf[e.step].front(), e.firstTick);
    }
}

TEST_F(MainTimerTest, SettingsSwitchStepsOff)
{
    thePrefs.SetValue(EPref::StatGraphsInterval, 0);
    thePrefs.SetValue(EPref::ShowOverhead, 0);
    thePrefs.SetValue(EPref::WatchClipboard4ED2kFilelinks, 0);
    // This one works the other way round: a value of 1 keeps RefreshBestWaitingScore from running.
    thePrefs.SetValue(EPref::FullChunkTransfers, 1);
    thePrefs.SetValue(EPref::EnableScheduler, 0);
    thePrefs.SetValue(EPref::WebEnabled, 0);
    thePrefs.SetValue(EPref::PreventStandby, 0);
    // This setting and the next are on, yet their steps stay silent because the statistics and
    // transfer windows are not shown.
    thePrefs.SetValue(EPref::StatsInterval, 1);
    thePrefs.SetValue(EPref::ShowInfoOnCatTabs, 1);
    // A full minute, so that steps with a 600-tick period would have had their turn too.
    RunTicks(600);
    for (const char* step :
         {"AddStatisticsGraphPoint", "CompOverheadRates", "SearchClipboard", "RefreshBestWaitingScore", "CheckSchedule",
          "UpdateWebSessions", "PreventStandBy", "RefreshStatisticsTree", "RefreshCategoryTabs"})
        EXPECT_EQ(steps.Count(step), 0u) << step;

    // Changed on the running timer, which must pick up the new values without being built again.
    thePrefs.SetValue(EPref::FullChunkTransfers, 0);
    thePrefs.SetValue(EPref::EnableScheduler, 1);
    thePrefs.SetValue(EPref::WebEnabled, 1);
    steps.transferWindowShown = true;
    // The counts were 0 before, so the totals below belong to these 600 ticks: 600 / 50 = 12 for
    // the five-second steps and one run for the step that comes once a minute.
    RunTicks(600);
    for (const char* step : {"RefreshBestWaitingScore", "CheckSchedule", "RefreshCategoryTabs"})
        EXPECT_EQ(steps.Count(step), 12u) << step;
    EXPECT_EQ(steps.Count("UpdateWebSessions"), 1u);
}

TEST_F(MainTimerTest, NothingRunsWhileClosing)
{
    // A tick while closing does nothing, not even the log queues that otherwise run in every tick.
    steps.running = false;
    RunTicks(100);
    EXPECT_TRUE(steps.calls.empty());
    steps.running = true;
    RunTicks(10);
    EXPECT_EQ(steps.Count("ProcessClientList"), 1u);
}

// One kind of exception with the log entry it must produce: kind goes into throwKind, severity is
// compared with the low two flag bits, and line with the whole text.
struct SThrown
{
    int kind;
    uint32_t severity;
    const char* line;
};

class MainTimerExceptionTest : public MainTimerTest, public ::testing::WithParamInterface<SThrown>
{
protected:
    // Part of the fixture, so it is in place before the first tick runs.
    const CLogCapture log;
};

TEST_P(MainTimerExceptionTest, AThrowingStepEndsOnlyItsTickBeforeItIsCounted)
{
    steps.throwKind = GetParam().kind;
    // Tick 10 is where the one-second block falls due, so the exception hits the tick in which a
    // skipped or delayed block can be seen.
    steps.throwInTick = 10;
    RunTicks(10);
    // The download queue comes before the one-second block and the performance log, so tick 10
    // reaches neither. The log step has run in ticks 1 to 9.
    EXPECT_EQ(steps.Count("ProcessClientList"), 0u);
    EXPECT_EQ(steps.Count("LogPerformanceSamples"), 9u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.flagsOf[0] & 3u, GetParam().severity);
    EXPECT_EQ(log.lines[0].toStdString(), GetParam().line);

    // The failed tick was not counted, so tick 11 is the tenth completed one and runs the delayed
    // block.
    RunTicks(1);
    ASSERT_EQ(steps.Count("ProcessClientList"), 1u);
    EXPECT_EQ(steps.ticksOf["ProcessClientList"].front(), 11);
    // The shift stays: ten more ticks end at 21, not 20.
    RunTicks(10);
    EXPECT_EQ(steps.ticksOf["ProcessClientList"].back(), 21);
}

// All three kinds are logged as errors. The int carries no text, so its line ends right after the
// dash.
INSTANTIATE_TEST_SUITE_P(
    Thrown, MainTimerExceptionTest,
    ::testing::Values(SThrown{0, LogFlagError,
                              "Unknown CString exception in CUploadQueue::UploadTimer - broken part file"},
                      SThrown{1, LogFlagError,
                              "Unknown std::runtime_error exception in CUploadQueue::UploadTimer - broken part file"},
                      SThrown{2, LogFlagError, "Unknown CException exception in CUploadQueue::UploadTimer - "}));

TEST_F(MainTimerTest, RatesReachTheStatisticsInKilobytes)
{
    steps.uploadRate = 2048;
    steps.downloadRate = 512;
    // The connection statistics are first updated in tick 20. The rates are divided by 1024 on the
    // way: 2048 becomes 2.0 and 512 becomes 0.5.
    RunTicks(20);
    ASSERT_EQ(steps.connectionStats.size(), 1u);
    EXPECT_FLOAT_EQ(steps.connectionStats[0].first, 2.0f);
    EXPECT_FLOAT_EQ(steps.connectionStats[0].second, 0.5f);
}

TEST(MainTimerSpeedSense, SettingsFromThePreferences)
{
    // maxUpload and capacity are in units of 1024 bytes, upload is the expected result in bytes,
    // and factor is the expected ping tolerance.
    struct Case
    {
        int maxUpload;
        int capacity;
        int tolerance;
        uint32_t upload;
        double factor;
    };
    // The factor is (tolerance - 100) / 100, so 500 gives 4.0 and 150 gives 0.5. A limit other
    // than 0 wins over the capacity: 50 against 100 gives 50 * 1024 bytes. The value 65535 means
    // no limit and maps to 0xFFFFFFFF, while 65534 is still multiplied like an ordinary number.
    const Case cases[] = {
        {50, 100, 500, 50 * 1024, 4.0},       {0, 100, 500, 100 * 1024, 4.0},     // no limit: the capacity
        {50, 100, 100, 50 * 1024, 0.0},                                           // at most 100 gives no factor
        {50, 100, 150, 50 * 1024, 0.5},       {65535, 100, 500, 0xFFFFFFFF, 4.0}, // unlimited is no limit, not 64 MiB/s
        {0, 65535, 500, 0xFFFFFFFF, 4.0},                                         // nor is an unknown capacity
        {65534, 100, 500, 65534 * 1024, 4.0},                                     // the highest limit there is
    };
    for (const Case& c : cases)
    {
        // Reset in each round, so no case inherits values from the one before.
        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::MaxUpload, c.maxUpload);
        thePrefs.SetValue(EPref::UploadCapacityNew, c.capacity);
        thePrefs.SetValue(EPref::USSPingTolerance, c.tolerance);
        thePrefs.SetValue(EPref::MinUpload, 3);
        // The argument is the current upload rate and must come back unchanged, whereas the
        // minimum of 3 is scaled to 3 * 1024 = 3072.
        const SSpeedSenseSettings settings = CMainTimer::MakeSpeedSenseSettings(777);
        EXPECT_EQ(settings.upload, c.upload);
        EXPECT_DOUBLE_EQ(settings.pingTolerance, c.factor);
        EXPECT_EQ(settings.minUpload, 3u * 1024);
        EXPECT_EQ(settings.currentUploadRate, 777u);
    }
}
} // namespace
