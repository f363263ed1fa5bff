/*
 * Derives slower periods from one Qt timer with counters: a timeout runs Tick, the tenth tick runs
 * OneSecond, and that counts on towards FiveSeconds, SixtySeconds and the intervals set in the
 * preferences. The steps object is held by reference and not owned, so it must outlive the timer.
 * A counter is reset before its block runs, so an exception there drops the rest of the tick but
 * does not make the block fire again on the next one. Periods are counted in ticks, not read from
 * a clock, so late ticks stretch them.
 */
#include "peers/MainTimer.h"

#include "core/log/ExceptionLog.h"
#include "core/settings/PreferenceStore.h"
#include "peers/speed/LastCommonRouteFinder.h"

CMainTimer::CMainTimer(IMainTimerSteps& timerSteps) : steps(timerSteps)
{
    // Qt's default coarse timer may be off by about 5 percent. The longer periods are sums of
    // ticks, so that error would carry over into all of them.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(PERIOD_MS);
    connect(&timer, &QTimer::timeout, this, &CMainTimer::UploadTimer);
}

void CMainTimer::Start()
{
    timer.start();
}

void CMainTimer::Stop()
{
    timer.stop();
}

SSpeedSenseSettings CMainTimer::MakeSpeedSenseSettings(uint32_t uploadRate)
{
    const int64_t maxUpload = thePrefs.GetInt(EPref::MaxUpload);
    // A MaxUpload of 0 means no limit was set, so the configured capacity takes its place.
    const int64_t uploadKBytes = maxUpload != 0 ? maxUpload : thePrefs.GetInt(EPref::UploadCapacityNew);
    const int64_t tolerance = thePrefs.GetInt(EPref::USSPingTolerance);
    SSpeedSenseSettings settings;
    // 65535 KB/s stands for "unlimited", not for a rate of 64 MiB/s: the throttler is told there is no limit.
    settings.upload = uploadKBytes == CPreferenceStore::UNLIMITED ? LastCommonRouteFinder::NO_LIMIT
                                                                  : static_cast<uint32_t>(uploadKBytes * 1024);
    settings.minUpload = static_cast<uint32_t>(thePrefs.GetInt(EPref::MinUpload) * 1024);
    settings.active = thePrefs.IsUSSActive();
    settings.currentUploadRate = uploadRate;
    settings.useMillisecondPingTolerance = thePrefs.GetBool(EPref::USSUseMillisecondPingTolerance);
    settings.pingToleranceMilliseconds = static_cast<uint32_t>(thePrefs.GetInt(EPref::USSPingToleranceMilliseconds));
    settings.numberOfPings = static_cast<uint32_t>(thePrefs.GetInt(EPref::USSNumberOfPings));
    settings.goingDownDivider = static_cast<uint32_t>(thePrefs.GetInt(EPref::USSGoingDownDivider));
    settings.goingUpDivider = static_cast<uint32_t>(thePrefs.GetInt(EPref::USSGoingUpDivider));
    // The preference is a percentage where 100 means no tolerance; the result is the fraction
    // above it. 500 gives 4.0, 150 gives 0.5, and 100 or less gives 0.0.
    settings.pingTolerance = tolerance > 100 ? static_cast<double>(tolerance - 100) / 100.0 : 0.0;
    return settings;
}

void CMainTimer::UploadTimer()
{
    if (!steps.IsRunning())
        return;
    try
    {
        Tick();
    }
    catch (...)
    {
        // Qt does not support exceptions that leave a slot and pass through its event loop, so
        // they end here.
        LogEscapedException("CUploadQueue::UploadTimer");
    }
}

void CMainTimer::Tick()
{
    steps.HandleLogQueues();
    steps.SetSpeedSenseSettings(MakeSpeedSenseSettings(steps.GetUploadRate()));
    steps.ProcessUploadQueue();
    steps.ProcessDownloadQueue();
    if (thePrefs.GetBool(EPref::ShowOverhead))
        steps.CompOverheadRates();

    if (++oneSecondCounter >= 10)
    {
        oneSecondCounter = 0;
        OneSecond();
    }

    steps.LogPerformanceSamples();
}

void CMainTimer::OneSecond()
{
    steps.SaveWhenDue();
    steps.ProcessClientList();
    steps.ProcessSharedFiles();
    steps.ProcessKademlia();
    steps.RetryServerConnect();
    steps.UpdateListenSocketStats();
    if (thePrefs.GetBool(EPref::WatchClipboard4ED2kFilelinks))
        steps.SearchClipboard();
    steps.CheckServerConnectTimeout();

    const float upKBytes = static_cast<float>(steps.GetUploadRate()) / 1024.0f;
    const float downKBytes = static_cast<float>(steps.GetDownloadRate()) / 1024.0f;
    if (++twoSecondCounter >= 2)
    {
        twoSecondCounter = 0;
        steps.UpdateConnectionStats(upKBytes, downKBytes);
    }

    const int64_t graphInterval = thePrefs.GetInt(EPref::StatGraphsInterval);
    // An interval of 0 switches the graph off and leaves the counter alone. The test is >= so that
    // a shortened interval works at once: with the counter at 30, a change from 60 to 10 adds a
    // point in the next second.
    if (graphInterval > 0 && ++graphCounter >= graphInterval)
    {
        graphCounter = 0;
        steps.AddStatisticsGraphPoint(upKBytes, downKBytes);
    }
    const int64_t treeInterval = thePrefs.GetInt(EPref::StatsInterval);
    // The order of the conditions matters: the counter advances only while the window is shown, so
    // hidden time does not count towards the interval.
    if (steps.IsStatisticsWindowShown() && treeInterval > 0 && ++statsTreeCounter >= treeInterval)
    {
        statsTreeCounter = 0;
        steps.RefreshStatisticsTree();
    }

    steps.RecalculateUploadRates();
    steps.TrimStatisticsAverages();
    steps.ProcessMobileServer();
    steps.RefreshPerSecond();
    steps.SetSpeedSensePingHosts();
    if (steps.ShowsRatesPerSecond())
        steps.RefreshTransferRates();

    if (++fiveSecondCounter >= 5)
    {
        fiveSecondCounter = 0;
        FiveSeconds(upKBytes);
    }
    if (++sixtySecondCounter >= 60)
    {
        sixtySecondCounter = 0;
        SixtySeconds();
    }
    // Zero does not switch this off, unlike the two intervals above: 0 saves every second, as 1
    // does.
    if (++statsSaveCounter >= thePrefs.GetInt(EPref::StatsSaveInterval))
    {
        statsSaveCounter = 0;
        steps.SaveStatistics();
    }
}

void CMainTimer::FiveSeconds(float upKBytes)
{
    steps.CheckListenSocketConnections();
    steps.UpdateOnlineSignature();
    // Counterpart of the test in OneSecond: the rates are refreshed there every second or here
    // every fifth.
    if (!steps.ShowsRatesPerSecond())
        steps.RefreshTransferRates();
    steps.UpdateMaxMeasuredUploadRate(upKBytes);
    if (!thePrefs.GetBool(EPref::FullChunkTransfers))
        steps.RefreshBestWaitingScore();
    if (thePrefs.GetBool(EPref::ShowInfoOnCatTabs) && steps.IsTransferWindowShown())
        steps.RefreshCategoryTabs();
    if (thePrefs.GetBool(EPref::EnableScheduler))
        steps.CheckSchedule();
    steps.RefreshTransferListTitles();
}

void CMainTimer::SixtySeconds()
{
    if (thePrefs.GetBool(EPref::WebEnabled))
        steps.UpdateWebSessions();
    steps.KeepServerAlive();
    if (thePrefs.GetBool(EPref::PreventStandby))
        steps.PreventStandBy();
}
