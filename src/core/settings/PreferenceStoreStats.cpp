/*
 * Keeps the transfer statistics in two parts: storedStats holds the figures carried over from
 * earlier runs, and the session part holds those of this run. The session part comes from
 * theStats, from the registered IStatisticsSources or from the sessionStats array, and
 * GetSessionStat chooses between them. GetStatToSave joins both parts by the rule of the key, and
 * SaveStats writes the result to an ini file. LoadStats fills storedStats again, either at the
 * start or from a backup, and ResetStats writes that backup before it clears anything. Figures are
 * held as double in memory and take their own type only when they are read or written.
 */
#include "core/settings/PreferenceStore.h"

#include "core/fs/AtomicFile.h"
#include "core/settings/Ini.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/stats/Statistics.h"
#include "platform/Clock.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace
{
using Kind = CStatistics::OverheadKind;

// Used while no sources or no view are registered, so that callers of Sources() and View() need no
// null test.
const IStatisticsSources NO_SOURCES;
IStatisticsView NO_VIEW;

// The software counters of a client software id; -1 where the id has none.
int SoftwareIndex(int software)
{
    // The results are offsets from UpData_EDONKEY and DownData_EDONKEY, so they must follow the
    // order of those enumerators and not that of the ids. Several ids can share a counter: 1, 2
    // and 20 all give 4. The highest result is 6, which matches the 7 upload counters summed in
    // GetTotalUpDataByClient.
    switch (software)
    {
    case 0:
    case 52:
        return 2;
    case 1:
    case 2:
    case 20:
        return 4;
    case 3:
        return 5;
    case 4:
        return 6;
    case 10:
        return 3;
    case 50:
        return 1;
    case 51:
        return 0;
    default:
        return -1;
    }
}

// Gives the offset within the three port counters: 4662 gives 0, -1 gives 2 and any other port,
// such as 5000, gives 1.
int PortIndex(int port)
{
    if (port == 4662)
        return 0;
    return port == -1 ? 2 : 1;
}

// Works only while the enumerators of a group stay consecutive in EStat. The index is not checked,
// so the caller has to keep it within the group.
EStat Offset(EStat first, int index)
{
    return static_cast<EStat>(static_cast<int>(first) + index);
}

double Now()
{
    return static_cast<double>(CClock::GetTime());
}
} // namespace

const IStatisticsSources& CPreferenceStore::Sources()
{
    return statisticsSources ? *statisticsSources : NO_SOURCES;
}

IStatisticsView& CPreferenceStore::View()
{
    return statisticsView ? *statisticsView : NO_VIEW;
}

// Only the pointer is kept, so the object has to live until another one or nullptr is set. With
// nullptr, Sources() goes back to NO_SOURCES.
void CPreferenceStore::SetStatisticsSources(IStatisticsSources* sources)
{
    statisticsSources = sources;
}

void CPreferenceStore::SetStatisticsView(IStatisticsView* view)
{
    statisticsView = view;
}

// Any mode other than the two backup modes gives the main file.
QString CPreferenceStore::GetStatsFile(int mode)
{
    const char* name = mode == STATS_BACKUP        ? "statbkup.ini"
                       : mode == STATS_BACKUP_TEMP ? "statbkuptmp.ini"
                                                   : "statistics.ini";
    return GetDefaultDirectory(OV_CONFIGDIR, true) + QString::fromLatin1(name);
}

// Gives the figure of this run alone, without the stored part. Ids without a case of their own are
// read from sessionStats, which the Add... methods below fill.
double CPreferenceStore::GetSessionStat(EStat id)
{
    const IStatisticsSources& sources = Sources();
    switch (id)
    {
    case EStat::TotalDownloadedBytes:
        return double(theStats.GetSessionReceivedBytes());
    case EStat::TotalUploadedBytes:
        return double(theStats.GetSessionSentBytes());
    case EStat::DownOverheadTotal:
        return double(theStats.GetDownOverheadTotalBytes());
    case EStat::DownOverheadTotalPackets:
        return double(theStats.GetDownOverheadTotalPackets());
    case EStat::UpOverheadTotal:
        return double(theStats.GetUpOverheadTotalBytes());
    case EStat::UpOverheadTotalPackets:
        return double(theStats.GetUpOverheadTotalPackets());
    case EStat::DownOverheadFileReq:
    case EStat::DownOverheadSrcEx:
    case EStat::DownOverheadServer:
    case EStat::DownOverheadKad:
        // The distance from the first id of the group is used as the OverheadKind, so
        // DownOverheadFileReq gives kind 0. The four ids must keep the order of that enum; the
        // other three overhead groups depend on the same.
        return double(theStats.GetDownOverheadBytes(Kind(Index(id) - Index(EStat::DownOverheadFileReq))));
    case EStat::DownOverheadFileReqPackets:
    case EStat::DownOverheadSrcExPackets:
    case EStat::DownOverheadServerPackets:
    case EStat::DownOverheadKadPackets:
        return double(theStats.GetDownOverheadPackets(Kind(Index(id) - Index(EStat::DownOverheadFileReqPackets))));
    case EStat::UpOverheadFileReq:
    case EStat::UpOverheadSrcEx:
    case EStat::UpOverheadServer:
    case EStat::UpOverheadKad:
        return double(theStats.GetUpOverheadBytes(Kind(Index(id) - Index(EStat::UpOverheadFileReq))));
    case EStat::UpOverheadFileReqPackets:
    case EStat::UpOverheadSrcExPackets:
    case EStat::UpOverheadServerPackets:
    case EStat::UpOverheadKadPackets:
        return double(theStats.GetUpOverheadPackets(Kind(Index(id) - Index(EStat::UpOverheadFileReqPackets))));
    case EStat::UpSuccessfulSessions:
        return sources.GetUpSuccessfulSessions();
    case EStat::UpFailedSessions:
        return sources.GetUpFailedSessions();
    case EStat::UpAvgTime:
        return sources.GetUpAverageSeconds();
    case EStat::DownAvgTime:
        return sessionDownTimeCount ? double(sessionDownTimeSum / sessionDownTimeCount) : 0;
    // Both ids have the same session figure, so they can differ only through their stored value
    // and their key.
    case EStat::ConnAvgDownRate:
    case EStat::ConnMaxAvgDownRate:
        return theStats.GetAvgDownloadRate(CStatistics::AverageMode::Cumulative);
    case EStat::ConnAvgUpRate:
    case EStat::ConnMaxAvgUpRate:
        return theStats.GetAvgUploadRate(CStatistics::AverageMode::Cumulative);
    case EStat::ConnMaxDownRate:
        return theStats.GetCurrentDownRate();
    case EStat::ConnMaxUpRate:
        return theStats.GetCurrentUpRate();
    case EStat::ConnRunTime:
        return theStats.GetRunTimeSeconds();
    case EStat::ConnNumReconnects:
        // The first connection is not a reconnect: a count of 3 gives 2. The test keeps a run
        // without any connection at 0.
        return theStats.GetReconnects() > 0 ? theStats.GetReconnects() - 1 : 0;
    case EStat::ConnAvgConnections:
        return sources.IsServerConnected() ? sources.GetAverageConnections() : 0;
    case EStat::ConnPeakConnections:
        return sources.GetPeakConnections();
    case EStat::ConnMaxConnLimitReached:
        return sources.GetConnectionLimitHits();
    case EStat::ConnTransferTime:
        return theStats.GetTransferTime();
    case EStat::ConnUploadTime:
        return theStats.GetUploadTime();
    case EStat::ConnDownloadTime:
        return theStats.GetDownloadTime();
    case EStat::ConnServerDuration:
        return theStats.GetServerDuration();
    case EStat::SrvrsMostWorkingServers:
        return sources.GetWorkingServers();
    case EStat::SrvrsMostUsersOnline:
        return sources.GetServerUsers();
    case EStat::SrvrsMostFilesAvail:
        return sources.GetServerFiles();
    case EStat::SharedMostFilesShared:
        return sources.GetSharedFileCount();
    case EStat::SharedLargestShareSize:
        return double(sources.GetSharedTotalSize());
    case EStat::SharedLargestFileSize:
        return double(sources.GetLargestSharedFileSize());
    case EStat::SharedLargestAvgFileSize:
        // Without shared files there is no average, and the test avoids a division by zero.
        return sources.GetSharedFileCount() > 0 ? double(sources.GetSharedTotalSize() / sources.GetSharedFileCount())
                                                : 0;
    default:
        return sessionStats[size_t(Index(id))];
    }
}

// Joins the stored and the session figure without changing either, so it can be called for display
// as well as for saving.
double CPreferenceStore::GetStatToSave(EStat id)
{
    const double stored = GetStoredStat(id);
    switch (StatisticsKey(id).rule)
    {
    case EStatRule::Add:
        return stored + GetSessionStat(id);
    case EStatRule::Average:
    {
        const double session = GetSessionStat(id);
        // A stored 100 and a session figure of 51 give 75, as the fraction is dropped. A run
        // without a figure keeps the stored average, which would otherwise be halved.
        return session > 0 ? double(uint64_t((stored + session) / 2)) : stored;
    }
    case EStatRule::Max:
    case EStatRule::Record:
        return std::max(stored, GetSessionStat(id));
    case EStatRule::Session:
        return GetSessionStat(id);
    case EStatRule::Stored:
        return stored;
    case EStatRule::CompletedOnly:
        // AddDownCompletedFile raises the stored DownCompletedFiles itself, so adding the session
        // part here would count each file twice. DownSessionCompletedFiles is counted in
        // sessionStats and is taken from there.
        return id == EStat::DownSessionCompletedFiles ? GetSessionStat(id) : stored;
    }
    return stored;
}

// Writes the records back into storedStats, so that a peak remains after the session figure has
// dropped again. Repeated calls do no harm, since a record can only grow here.
void CPreferenceStore::UpdateStatsRecords()
{
    for (int i = 0; i < STAT_COUNT; ++i)
    {
        if (StatisticsKey(EStat(i)).rule == EStatRule::Record)
            storedStats[size_t(i)] = GetStatToSave(EStat(i));
    }
}

namespace
{
bool WriteStat(CIni& ini, const SStatisticsKey& key, double value)
{
    const QString name = QString::fromLatin1(key.key);
    switch (key.type)
    {
    case EStatType::UInt64:
        // Converting a negative double to an unsigned type is undefined, so such a value is
        // written as 0.
        return ini.WriteUInt64(name, static_cast<uint64_t>(std::max(value, 0.0)));
    case EStatType::Int:
        // The step through int64_t avoids converting a double beyond the 32-bit range directly,
        // which would be undefined.
        return ini.WriteInt(name, static_cast<int32_t>(static_cast<int64_t>(value)));
    case EStatType::Float:
        return ini.WriteFloat(name, static_cast<float>(value));
    }
    return false;
}
} // namespace

// Also brings the records in storedStats up to date, whichever file is written. The first failed
// write ends the loop, and the error is logged here, so callers need not log it again.
bool CPreferenceStore::SaveStats(int mode)
{
    UpdateStatsRecords();
    CIni ini(GetStatsFile(mode), QStringLiteral("Statistics"));
    ini.BeginBatch();
    bool ok = true;
    for (int i = 0; i < STAT_COUNT && ok; ++i)
    {
        const SStatisticsKey& key = StatisticsKey(EStat(i));
        // These keys are written by SaveCompletedDownloadsStat instead.
        if (key.rule != EStatRule::CompletedOnly)
            ok = WriteStat(ini, key, GetStatToSave(key.id));
    }
    // EndBatch stands first so that the batch is closed even after a failed write; with the
    // operands swapped it would be skipped.
    ok = ini.EndBatch() && ok;
    if (!ok)
        WriteLogError("Failed to save %s - %s", GetStatsFile(mode), ini.GetLastError());
    return ok;
}

bool CPreferenceStore::SaveCompletedDownloadsStat()
{
    CIni ini(GetStatsFile(STATS_MAIN), QStringLiteral("Statistics"));
    return WriteStat(ini, StatisticsKey(EStat::DownCompletedFiles), GetStatToSave(EStat::DownCompletedFiles)) &&
           WriteStat(ini, StatisticsKey(EStat::DownSessionCompletedFiles),
                     GetStatToSave(EStat::DownSessionCompletedFiles));
}

// With onlyLarger a file can raise a stored figure but not lower it: a stored 500 stays when the
// file has 300, and becomes 800 when the file has 800.
void CPreferenceStore::ReadStatsFile(const QString& path, bool onlyLarger)
{
    CIni ini(path, QStringLiteral("Statistics"));
    ini.BeginBatch(); // read-only: the file is parsed once
    for (int i = 0; i < STAT_COUNT; ++i)
    {
        const SStatisticsKey& key = StatisticsKey(EStat(i));
        // A key without a readKey keeps what storedStats already holds, which is why LoadStats
        // clears the array before it reads the main file.
        if (*key.readKey == '\0')
            continue;
        const QString name = QString::fromLatin1(key.readKey);
        double value = 0;
        switch (key.type)
        {
        case EStatType::UInt64:
            value = double(ini.GetUInt64(name));
            break;
        case EStatType::Int:
            value = ini.GetInt(name, 0);
            break;
        case EStatType::Float:
            value = ini.GetFloat(name, 0);
            break;
        }
        double& stored = storedStats[size_t(i)];
        if (!onlyLarger || value > stored)
            stored = value;
    }
}

namespace
{
// Takes the rates from storedStats, so the statistics file has to be read before this is called.
CStatistics::AllTimeRates StoredRates()
{
    CStatistics::AllTimeRates rates;
    rates.maxDownRate = float(CPreferenceStore::GetStoredStat(EStat::ConnMaxDownRate));
    rates.maxUpRate = float(CPreferenceStore::GetStoredStat(EStat::ConnMaxUpRate));
    rates.avgDownRate = float(CPreferenceStore::GetStoredStat(EStat::ConnAvgDownRate));
    rates.avgUpRate = float(CPreferenceStore::GetStoredStat(EStat::ConnAvgUpRate));
    rates.maxAvgDownRate = float(CPreferenceStore::GetStoredStat(EStat::ConnMaxAvgDownRate));
    rates.maxAvgUpRate = float(CPreferenceStore::GetStoredStat(EStat::ConnMaxAvgUpRate));
    return rates;
}
} // namespace

// With STATS_BACKUP this merges the backup into the running figures; any other mode loads the main
// file and starts the session counters at zero. It returns false only when there is no backup to
// restore, and then nothing has been changed.
bool CPreferenceStore::LoadStats(int mode)
{
    bool existed = false;
    if (mode == STATS_BACKUP)
    {
        const QString backup = GetStatsFile(STATS_BACKUP);
        const QString temp = GetStatsFile(STATS_BACKUP_TEMP);
        if (!QFile::exists(backup))
            return false;
        // This has to come before the backup is read, because ReadStatsFile changes the figures
        // that are being set aside here.
        SaveStats(STATS_BACKUP_TEMP);
        ReadStatsFile(backup, true);
        existed = true;
        // The figures of before the restore become the new backup.
        QString error;
        if (QFile::exists(temp) && !ReplaceFileAtomically(temp, backup, &error))
            WriteLogError("Failed to save %s - %s", backup, error);
    }
    else
    {
        const QString file = GetStatsFile(STATS_MAIN);
        existed = QFile::exists(file);
        storedStats.fill(0);
        // Without a statistics.ini the figures are looked for in the Statistics section of the
        // configuration file.
        ReadStatsFile(existed ? file : GetConfigFile(), false);
        existed = existed || QFile::exists(GetConfigFile());
        sessionStats.fill(0);
        sessionDownTimeSum = 0;
        sessionDownTimeCount = 0;
        // Has to follow ReadStatsFile, since the all-time rates handed over are those just read.
        theStats.Init(StoredRates());
    }
    // Figures with neither a reset date nor any transferred bytes count as new, and their period
    // starts now. If bytes are present but the date is 0, the date stays 0 and
    // GetStatsLastResetText shows its fixed text.
    const bool empty = GetStoredStat(EStat::statsDateTimeLastReset) == 0 &&
                       GetStoredStat(EStat::TotalDownloadedBytes) == 0 && GetStoredStat(EStat::TotalUploadedBytes) == 0;
    if (!existed || empty)
        storedStats[size_t(Index(EStat::statsDateTimeLastReset))] = Now();
    if (mode == STATS_BACKUP)
        View().RefreshTreeTexts(false);
    return true;
}

void CPreferenceStore::ResetStats()
{
    // Written before the figures are cleared, so that LoadStats with STATS_BACKUP can bring them
    // back.
    SaveStats(STATS_BACKUP);
    storedStats.fill(0);
    storedStats[size_t(Index(EStat::statsDateTimeLastReset))] = Now();
    theStats.Init({});
    // Saved at once, so that the cleared figures do not wait for the next regular save.
    SaveStats(STATS_MAIN);
    View().RefreshTreeTexts(true);
}

QString CPreferenceStore::GetStatsLastResetText()
{
    const auto when = static_cast<time_t>(GetStoredStat(EStat::statsDateTimeLastReset));
    if (when == 0)
        return LoadResourceString(250);
    tm local{};
    localtime_r(&when, &local);
    char text[128] = {};
    std::strftime(text, sizeof(text), "%c", &local);
    // strftime writes in the encoding of the locale, hence fromLocal8Bit.
    return QString::fromLocal8Bit(text);
}

// Changes the counters in memory only; SaveCompletedDownloadsStat writes these two without a full
// save.
void CPreferenceStore::AddDownCompletedFile()
{
    storedStats[size_t(Index(EStat::DownCompletedFiles))] += 1;
    sessionStats[size_t(Index(EStat::DownSessionCompletedFiles))] += 1;
}

void CPreferenceStore::AddDownSession(bool succeeded)
{
    const size_t index = size_t(Index(succeeded ? EStat::DownSuccessfulSessions : EStat::DownFailedSessions));
    // The stored counter is the live cumulative one; the session part counts this run for the tree.
    storedStats[index] += 1;
    sessionStats[index] += 1;
}

// Sum and count are kept apart so that GetSessionStat can form the average: sessions of 30 and 90
// seconds give 60.
void CPreferenceStore::AddDownSessionTime(uint32_t seconds)
{
    sessionDownTimeSum += seconds;
    ++sessionDownTimeCount;
}

// This is the average as it would be saved, with the stored part joined by the rule of its key,
// and not that of this run alone.
uint32_t CPreferenceStore::GetAvgDownloadTime()
{
    return static_cast<uint32_t>(GetStatToSave(EStat::DownAvgTime));
}

// Direction 1 is an upload and 0 a download; any other value is ignored. The same bytes go into
// several breakdowns at once, so the sums of different breakdowns must not be added together.
void CPreferenceStore::AddSessionTransferData(uint32_t bytes, int direction, int clientSoftware, int clientPort,
                                              bool fromPartFile, bool friendSlot)
{
    const int software = SoftwareIndex(clientSoftware);
    if (direction == 1)
    {
        // A client without a counter of its own is left out here but still counted by port and in
        // theStats, so the sum by client can be lower than the total.
        if (software >= 0)
            sessionStats[size_t(Index(Offset(EStat::UpData_EDONKEY, software)))] += bytes;
        sessionStats[size_t(Index(Offset(EStat::UpDataPort_4662, PortIndex(clientPort))))] += bytes;
        sessionStats[size_t(Index(fromPartFile ? EStat::UpData_Partfile : EStat::UpData_File))] += bytes;
        theStats.AddSessionUpData(bytes, friendSlot);
    }
    else if (direction == 0)
    {
        // Id 53 has a counter for downloads only, at offset 7. That makes 8 download counters
        // against 7 for uploads, where SoftwareIndex gives -1 for this id.
        const int index = clientSoftware == 53 ? 7 : software;
        if (index >= 0)
            sessionStats[size_t(Index(Offset(EStat::DownData_EDONKEY, index)))] += bytes;
        sessionStats[size_t(Index(Offset(EStat::DownDataPort_4662, PortIndex(clientPort))))] += bytes;
        theStats.AddSessionDownData(bytes);
    }
}

namespace
{
// Adds up count consecutive counters from first on. Two counters with session figures 10 and 20
// and stored figures 100 and 200 give 30, or 330 with withStored.
uint64_t SumStats(EStat first, int count, bool withStored)
{
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i)
    {
        const EStat id = Offset(first, i);
        sum += uint64_t(CPreferenceStore::GetSessionStat(id));
        if (withStored)
            sum += uint64_t(CPreferenceStore::GetStoredStat(id));
    }
    return sum;
}
} // namespace

uint64_t CPreferenceStore::GetTotalUpDataByClient()
{
    // The count has to match the offsets SoftwareIndex can give, 0 to 6; a new counter there needs
    // a higher count here and in GetSessionUpDataByClient.
    return SumStats(EStat::UpData_EDONKEY, 7, true);
}

uint64_t CPreferenceStore::GetTotalUpDataByPort()
{
    // One counter for each result of PortIndex.
    return SumStats(EStat::UpDataPort_4662, 3, true);
}

uint64_t CPreferenceStore::GetTotalUpDataBySource()
{
    return SumStats(EStat::UpData_File, 2, true);
}

uint64_t CPreferenceStore::GetTotalDownDataByClient()
{
    // One more than for uploads, because of the counter at offset 7 for id 53.
    return SumStats(EStat::DownData_EDONKEY, 8, true);
}

uint64_t CPreferenceStore::GetTotalDownDataByPort()
{
    return SumStats(EStat::DownDataPort_4662, 3, true);
}

// Covers this run only; GetTotalUpDataByClient adds the stored figures to the same counters.
uint64_t CStatistics::GetSessionUpDataByClient()
{
    return SumStats(EStat::UpData_EDONKEY, 7, false);
}

uint64_t CStatistics::GetSessionDownDataByClient()
{
    return SumStats(EStat::DownData_EDONKEY, 8, false);
}
