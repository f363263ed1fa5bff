#pragma once

#include "app/stats/StatisticsPageSources.h"
#include "app/stats/StatisticsTree.h"
#include "core/stats/StatisticsView.h"

#include <array>
#include <cstdint>

// The statistics tree's rows and the routine that writes their texts from the counters of the whole program. The
// statistics window shows it; without the window it answers the web interface on its own.
class CStatisticsPage : public IStatisticsView
{
public:
    using Row = SStatisticsRow*;

    explicit CStatisticsPage(const IStatisticsPageSources& figures) : sources(&figures) {}

    CStatisticsTree& GetTree() { return tree; }
    const CStatisticsTree& GetTree() const { return tree; }
    void SetSources(const IStatisticsPageSources& figures) { sources = &figures; }
    const IStatisticsPageSources& GetSources() const { return *sources; }

    // Deletes the whole tree and builds it again in the current language, with the stored expand state.
    void BuildTree();
    // Rewrites the rows' texts: every row when forced, otherwise only the rows that can be seen.
    void RefreshTreeTexts(bool forced) override;
    QString BuildHtmlBranch() const override;
    // The fixed-layout summary of "Copy Stats".
    QString BuildSummaryReport() const;

    // Rows the tests and the window reach by role.
    struct SOverheadRows
    {
        Row total = nullptr;
        std::array<Row, 4> kinds{};
    };
    struct SSessionRows
    {
        Row parent = nullptr;
        std::array<Row, 4> children{}; // successful, failed, average size, average time
    };
    struct SDataRows
    {
        Row data = nullptr;
        Row clients = nullptr;
        std::array<Row, 8> byClient{};
        Row port = nullptr;
        std::array<Row, 3> byPort{};
        Row source = nullptr;
        std::array<Row, 2> bySource{};
    };
    struct SUploadRows
    {
        Row item = nullptr;
        SDataRows data;
        Row friendSlots = nullptr;
        Row activeUploads = nullptr;
        Row totalUploads = nullptr;
        Row waitingUploads = nullptr;
        SSessionRows sessions;
        SOverheadRows overhead;
    };
    struct SDownloadRows
    {
        Row item = nullptr;
        SDataRows data;
        Row completed = nullptr;
        Row active = nullptr;
        Row foundSources = nullptr;
        std::array<Row, 22> sources{};
        SSessionRows sessions;
        Row compression = nullptr;
        Row corruption = nullptr;
        Row partsSaved = nullptr;
        SOverheadRows overhead;
    };
    struct SProjectedRows
    {
        Row item = nullptr;
        Row uploads = nullptr;
        SDataRows upData;
        SSessionRows upSessions;
        SOverheadRows upOverhead;
        Row downloads = nullptr;
        SDataRows downData;
        Row completed = nullptr;
        SSessionRows downSessions;
        Row compression = nullptr;
        Row corruption = nullptr;
        Row partsSaved = nullptr;
        SOverheadRows downOverhead;
    };
    struct SVersionRows
    {
        std::array<Row, 8> rows{};
        Row minor = nullptr;
        uint32_t count = 0;
    };
    struct SItems
    {
        Row transfer = nullptr;
        std::array<Row, 3> ratios{};
        Row uploads = nullptr;
        SUploadRows upSession;
        SUploadRows upCumulative;
        Row downloads = nullptr;
        SDownloadRows downSession;
        SDownloadRows downCumulative;

        Row connection = nullptr;
        Row connSession = nullptr;
        Row connSessionGeneral = nullptr;
        std::array<Row, 5> connSessionRows{};
        Row connSessionUpload = nullptr;
        std::array<Row, 4> connSessionUp{};
        Row connSessionDownload = nullptr;
        std::array<Row, 4> connSessionDown{};
        Row connCumulative = nullptr;
        Row connCumulativeGeneral = nullptr;
        std::array<Row, 4> connCumulativeRows{};
        Row connCumulativeUpload = nullptr;
        std::array<Row, 3> connCumulativeUp{};
        Row connCumulativeDownload = nullptr;
        std::array<Row, 3> connCumulativeDown{};

        Row time = nullptr;
        Row lastReset = nullptr;
        Row sinceReset = nullptr;
        Row timeSession = nullptr;
        Row sessionRunTime = nullptr;
        Row sessionTransferTime = nullptr;
        std::array<Row, 2> sessionUpDownTime{};
        Row sessionCurrentServer = nullptr;
        Row sessionTotalServer = nullptr;
        Row timeCumulative = nullptr;
        Row cumulativeRunTime = nullptr;
        Row cumulativeTransferTime = nullptr;
        std::array<Row, 2> cumulativeUpDownTime{};
        Row cumulativeTotalServer = nullptr;
        Row projected = nullptr;
        std::array<SProjectedRows, 3> periods;

        Row clients = nullptr;
        Row knownClients = nullptr;
        Row software = nullptr;
        std::array<Row, 8> softwareRows{};
        std::array<SVersionRows, 4> versions;
        Row network = nullptr;
        std::array<Row, 4> networkRows{};
        Row clientPort = nullptr;
        std::array<Row, 2> clientPortRows{};
        Row firewalled = nullptr;
        std::array<Row, 2> firewalledRows{};
        Row lowID = nullptr;
        Row secureIdent = nullptr;
        Row problematic = nullptr;
        Row banned = nullptr;
        Row filtered = nullptr;

        Row servers = nullptr;
        Row workingServers = nullptr;
        std::array<Row, 3> workingServerRows{};
        std::array<Row, 5> serverRows{}; // failed, deleted, total, users, files
        Row serverRecords = nullptr;
        std::array<Row, 3> serverRecordRows{};

        Row shared = nullptr;
        std::array<Row, 4> sharedRows{};
        Row sharedRecords = nullptr;
        std::array<Row, 4> sharedRecordRows{};

        Row disk = nullptr;
        std::array<Row, 6> diskRows{};
    };
    const SItems& GetItems() const { return items; }

protected:
    // Whether a block under these rows is written: forced, or every one of them expanded.
    bool Shows(std::initializer_list<Row> path) const;

private:
    void BuildTransfer();
    void BuildConnection();
    void BuildTime();
    void BuildClients();
    void BuildServers();

    void RefreshRatios();
    void RefreshUploads();
    void RefreshDownloads();
    void RefreshConnection();
    void RefreshTime();
    void RefreshProjected(SProjectedRows& rows, double factor);
    void RefreshClients();
    void RefreshVersionRows(int software, std::map<uint32_t, uint32_t>& versions, uint32_t softwareCount);
    void RefreshServers();
    void RefreshSharedFiles();
    void RefreshDiskSpace();

    void SetText(Row row, const QString& text) { tree.SetItemText(row, text); }

    CStatisticsTree tree;
    const IStatisticsPageSources* sources;
    SItems items;
    bool forcedRefresh = false;
    uint32_t lastConnectionLimitCount = 0;
};
