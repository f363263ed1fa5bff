/*
 * Puts a statistics page on figures that a test chooses, so that row texts can be compared
 * exactly. The page goes on reading the same sources object, so a test changes its fields and
 * calls RefreshTreeTexts again to see the effect. Session traffic and stored totals do not come
 * from there but from theStats and the preference store, which SetUp and Load prepare.
 */
#pragma once

#include "TestFiles.h"
#include "app/stats/StatisticsPage.h"
#include "core/settings/PreferenceStore.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "core/stats/Statistics.h"
#include "platform/Clock.h"

// Figures of the services as a test sets them.
struct SFixedStatisticsSources final : IStatisticsPageSources
{
    ClientListStats clients;
    ClientVersionMaps versions;
    uint32_t known = 0;
    DownloadSourceStats downloadSources;
    SDiskSpaceInfo disk;
    uint64_t freeSpace = 0;
    SServerStatistics servers;
    SConnectionCounts connections;
    SUploadCounts uploads;
    SSharedFileCounts shared;
    SKadFirewallState kad;

    uint32_t GetClientStatistics(ClientListStats& stats, ClientVersionMaps& maps) const override
    {
        stats = clients;
        maps = versions;
        return known;
    }
    void GetSourceStatistics(DownloadSourceStats& stats) const override { stats = downloadSources; }
    SDiskSpaceInfo GetDiskSpaceInfo() const override { return disk; }
    uint64_t GetFreeTempSpace() const override { return freeSpace; }
    SServerStatistics GetServerStatistics() const override { return servers; }
    SConnectionCounts GetConnectionCounts() const override { return connections; }
    SUploadCounts GetUploadCounts() const override { return uploads; }
    SSharedFileCounts GetSharedFileCounts() const override { return shared; }
    SKadFirewallState GetKadFirewallState() const override { return kad; }
};

class StatisticsPageTest : public PreferenceStoreTest
{
protected:
    static constexpr time_t NOW = 1767000000;

    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        theStats = CStatistics();
        // The frozen tick and the start tick agree at 1000, so a session has lasted no time yet.
        CClock::Freeze(1000, NOW);
        theStats.SetStartTick(1000);
    }
    void TearDown() override { CClock::Release(); }

    // statistics.ini with these lines, loaded, and the tree built on it.
    void Load(const QByteArray& lines = {})
    {
        // The tree is built last, on the loaded settings; its rows get their figures from a later
        // refresh.
        WriteFile(ConfigPath("statistics.ini"), "[Statistics]\n" + lines);
        ASSERT_TRUE(CPreferenceStore::LoadStats());
        page.BuildTree();
    }
    QString Text(const SStatisticsRow* row) const { return CStatisticsTree::GetItemText(row); }
    const CStatisticsPage::SItems& Items() const { return page.GetItems(); }

    // Declared before the page, which is constructed on it.
    SFixedStatisticsSources sources;
    CStatisticsPage page{sources};
};
