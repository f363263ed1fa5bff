#pragma once

#include "core/log/LogOptions.h"
#include "core/settings/Category.h"
#include "core/settings/PreferenceKeys.h"
#include "core/settings/PreferencesDat.h"
#include "core/stats/StatisticsKeys.h"
#include "core/stats/StatisticsView.h"
#include "core/fs/UserFolders.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CIni;

// The program's settings: the folder table, every key of preferences.ini (held by its key of the table, with the
// corrections a load applies and the getters that derive a value from several settings), the side files of the
// configuration folder, the download categories and the cumulative statistics. All state is static; `thePrefs`
// is the name the rest of the program uses.
class CPreferenceStore final
{
public:
    static constexpr int FONT_SIZE = 92;
    static constexpr int UNKNOWN_CAPACITY = 65535;
    static constexpr int UNLIMITED = 65535;
    static constexpr int STATS_COLOUR_COUNT = 15;

    // ---- Start and exit (side files)

    // Everything at start: preferences.ini, preferences.dat, shareddir.dat, addresses.dat, categories, statistics.
    static void Init();
    // Everything at exit; true when preferences.dat, shareddir.dat, preferences.ini or statistics.ini could not
    // be written.
    static bool Save();
    static void Uninit();

    static const UserHash& GetUserHash() { return userHash; }
    static void SetUserHash(const UserHash& hash) { userHash = hash; }
    static const SWindowPlacement& GetWindowPlacement() { return placement; }
    static void SetWindowPlacement(const SWindowPlacement& value) { placement = value; }
    static const QStringList& GetSharedDirectories() { return sharedDirs; }
    // A folder whose name holds a line break cannot be stored in shareddir.dat: it is refused with a log line.
    static void SetSharedDirectories(const QStringList& directories);
    static const QStringList& GetServerListAddresses() { return addresses; }
    static QString GetFileInfoIniPath() { return fileInfoIni; }

    // ---- The folder table

    // The folder a caller should use: the configured one for the temporary, incoming, skin and toolbar folders,
    // else the default.
    static QString GetFolderPath(int id, bool create = true);
    static QString GetDefaultDirectory(int id, bool create = false);
    // Stores a configured incoming, skin or toolbar folder; other ids are ignored.
    static void SetFolderPath(int id, const QString& path);
    static void SetTempDirectories(const std::vector<QString>& list);
    static size_t GetTempDirCount() { return tempDirs.empty() ? 1 : tempDirs.size(); }
    // An index beyond the list gives the first temporary folder.
    static QString GetTempDirectory(size_t index = 0);

    static int GetUserDirMode();
    // Records the mode for the next start; false when it could not be recorded. The folders of this run stay.
    static bool SetUserDirMode(int mode);

    static bool IsInstallationDirectory(const QString& path);
    static bool IsShareableDirectory(const QString& path);
    // Why a folder may not become an incoming folder, whose files are all shared: the root folder, a system
    // folder or one below it, the configuration folder or one below it, a folder of the program or a temporary
    // one. Empty when it may.
    static QString RefusedIncomingReason(const QString& path);
    static bool IsTempFile(const QString& folder, const QString& fileName);

    // False when every temporary folder, or the incoming folder, lies on a FAT volume.
    static bool CanStoreLargeFiles();

    static QString GetConfigFile();
    static uint16_t GetWindowsVersion();

    // ---- preferences.ini

    // Reads every key of the table, applies the corrections, then loads statistics.ini and Category.ini.
    static void LoadPreferences();
    // Writes every key of the table that is not only read; false when a write failed.
    static bool SavePreferences();
    // Writes preferences.dat (the user hash and the window placement); false when the write failed.
    static bool SavePreferencesDat();

    // All keys back to their defaults (the computed ones included) with the corrections of a load.
    static void SetDefaults();
    // The default of one key, which for a few keys depends on settings read before it.
    static QVariant DefaultValue(EPref id);
    // Whether a stored secret with a computed default has the form the program makes.
    static bool IsUsableSecret(EPref id, const QString& stored);
    // The corrections of a load, applied to the values as read.
    static void ApplyLoadCorrections();

    static int64_t GetInt(EPref id) { return values[Index(id)].toLongLong(); }
    static bool GetBool(EPref id) { return GetInt(id) != 0; }
    static QString GetText(EPref id) { return values[Index(id)].toString(); }
    static QByteArray GetBytes(EPref id) { return values[Index(id)].toByteArray(); }
    static const QVariant& GetValue(EPref id) { return values[Index(id)]; }
    static void SetValue(EPref id, const QVariant& value) { values[Index(id)] = value; }

    // The running program's version text, written as "AppVersion".
    static QString GetAppVersionText();
    // Set by a load that found another (or no) "AppVersion": the first start of this version.
    static bool IsFirstStartOfVersion() { return newVersion; }

    // The log's settings record.
    static SLogOptions GetLogOptions();

    // Derived getters.
    static bool GetVerbose() { return GetBool(EPref::Verbose); }
    // A verbose-log switch, which counts only while verbose logging itself is on.
    static bool VerboseAnd(EPref id) { return GetVerbose() && GetBool(id); }
    static bool GetLogBannedClients() { return VerboseAnd(EPref::LogBannedClients); }
    static bool GetLogSecureIdent() { return VerboseAnd(EPref::LogSecureIdent); }
    static bool GetLogFilteredIPs() { return VerboseAnd(EPref::LogFilteredIPs); }
    static bool GetLogFileSaving() { return VerboseAnd(EPref::LogFileSaving); }
    static bool GetSaveDebugToDisk() { return VerboseAnd(EPref::SaveDebugToDisk); }
    static bool IsClientCryptLayerRequested();
    static bool IsClientCryptLayerRequired();
    static bool IsUSSActive();
    static void SetUploadCapacity(int kbPerSecond);
    static void SetMaxUpload(uint16_t kbPerSecond);
    static void SetMaxDownload(uint16_t kbPerSecond);
    static int GetUploadCapacity(bool estimate = false);
    static void UpdateMaxUploadRate(int kbPerSecond);
    static uint64_t GetMaxDownloadInBytes() { return static_cast<uint64_t>(GetInt(EPref::MaxDownload)) * 1024; }
    static uint32_t GetMaxLogBuff() { return static_cast<uint32_t>(GetInt(EPref::MaxLogBuff)) * 1024; }
    static uint32_t GetFileBufferTimeLimit()
    {
        return static_cast<uint32_t>(GetInt(EPref::FileBufferTimeLimit)) * 1000;
    }
    // The local address to bind sockets to; empty for none.
    static QString GetBindAddr() { return GetText(EPref::BindAddr); }
    static QByteArray GetBindAddrA() { return GetText(EPref::BindAddr).toLatin1(); }
    // Every tool bar of this toolkit can sit in a rebar.
    static bool GetUseReBarToolbar() { return GetBool(EPref::ReBarToolbar); }
    // Whether new data files are to be sparse; the file system of each temporary folder decides whether they can.
    static bool GetSparsePartFiles() { return GetBool(EPref::SparsePartFiles); }
    static bool IsRunAsUserEnabled();
    static void SetNetworkKademlia(bool on) { SetInt(EPref::NetworkKademlia, on ? 1 : 0); }
    static void SetUserNick(const QString& nick) { SetValue(EPref::Nick, nick); }
    // The one rule for a typed user name: trimmed, at most 50 characters; blank or holding "?" gives the default.
    static QString CleanUserNick(const QString& typed);
    static void SetStatsExpandedTreeItems(const QString& state) { SetValue(EPref::StatsstatsExpandedTreeItems, state); }
    static void UpdateLastVersionCheck();
    static int GetWebMirrorAlertLevel();
    static QString GetHomepageURL(int level);
    static QString GetVersionCheckBaseURL(int level);
    static bool IsDefaultNick(const QString& nick);
    // The addresses allowed to reach the web interface, IPv4 in network order.
    static const std::vector<uint32_t>& GetAllowedRemoteAccessIPs() { return allowedIPs; }

    // The three login passwords are held as salted digests; the verify functions accept the older unsalted form
    // and replace it by the new one on success.
    static void SetWebAdminPassword(const QString& password);
    static void SetWebGuestPassword(const QString& password);
    static void SetMobilePassword(const QString& password);
    static bool VerifyWebAdminPassword(const QString& password) { return VerifyPassword(EPref::WebPassword, password); }
    static bool VerifyWebGuestPassword(const QString& password);
    static bool VerifyMobilePassword(const QString& password)
    {
        return VerifyPassword(EPref::MobilePassword, password);
    }
    // The proxy password and the UDP verification key live in files of their own (mode 0600) in the configuration
    // folder.
    static QString GetSecretFile(EPref id);

    static bool SetAllStatsColors(int count, const uint32_t* colours);
    static void GetAllStatsColors(int count, uint32_t* colours);
    static uint32_t GetStatsColor(int index);
    static uint32_t ResetStatsColor(int index);

    // Machine answers: this platform reports the newest system version, which has no connection limit.
    static bool IsWindowsXPSP2OrLater() { return true; }
    static bool IsGlassCompositionActive() { return false; }
    static int GetRecommendedMaxConnections();
    static int GetDefaultConnectsPerFiveSeconds() { return 80; }
    static uint16_t GetRandomTCPPort();
    static uint16_t GetRandomUDPPort();

    // ---- Categories (Category.ini)

    static void LoadCategories();
    static bool SaveCategories();
    static size_t AddCategory(const Category_Struct& category);
    static void RemoveCategory(size_t index);
    static bool ReorderCategory(size_t from, size_t to);
    static Category_Struct* GetCategory(size_t index);
    static size_t GetCategoryCount() { return categories.size(); }
    static uint32_t GetCatColor(size_t index, uint32_t systemColour);
    static int GetCatFilter(size_t index);
    static void SetCategoryFilter(size_t index, int filter);
    static bool GetCatFilterNeg(size_t index);
    static void SetCategoryFilterNegated(size_t index, bool negated);

    // ---- Cumulative statistics (statistics.ini, statbkup.ini, statbkuptmp.ini)

    enum EStatsFile : int
    {
        STATS_MAIN = 0,
        STATS_BACKUP = 1,
        STATS_BACKUP_TEMP = 2,
    };

    static bool LoadStats(int mode = STATS_MAIN);
    static bool SaveStats(int mode = STATS_MAIN);
    static void ResetStats();
    static bool SaveCompletedDownloadsStat();
    static void UpdateStatsRecords();
    static QString GetStatsLastResetText();
    // Sums over a family of byte counters for the shares of the statistics tree: session plus stored parts.
    static uint64_t GetTotalUpDataByClient();
    static uint64_t GetTotalUpDataByPort();
    static uint64_t GetTotalUpDataBySource();
    static uint64_t GetTotalDownDataByClient();
    static uint64_t GetTotalDownDataByPort();
    // The stored part plus the session counter of a key, as whole bytes or counts.
    static uint64_t GetCumulativeStat(EStat id) { return uint64_t(GetStoredStat(id)) + uint64_t(GetSessionStat(id)); }
    static QString GetStatsFile(int mode);
    // The stored value as loaded, this session's count, and the figure a save writes.
    static double GetStoredStat(EStat id) { return storedStats[static_cast<size_t>(id)]; }
    // The statistics tree fills an average that the file does not have yet.
    static void SetStoredStat(EStat id, double value) { storedStats[static_cast<size_t>(id)] = value; }
    static double GetSessionStat(EStat id);
    static double GetStatToSave(EStat id);
    static void AddDownCompletedFile();
    static void AddDownSession(bool succeeded);
    static uint32_t GetAvgDownloadTime();
    static void AddDownSessionTime(uint32_t seconds);
    static void AddLostFromCorruption(uint64_t bytes)
    {
        sessionStats[Index(EStat::LostFromCorruption)] += double(bytes);
    }
    // Bytes counted as lost that a recovery gave back; the counter never goes below 0.
    static void ReduceLostFromCorruption(uint64_t bytes)
    {
        double& lost = sessionStats[Index(EStat::LostFromCorruption)];
        if (lost >= double(bytes))
            lost -= double(bytes);
    }
    static void AddSavedFromCompression(uint64_t bytes)
    {
        sessionStats[Index(EStat::SavedFromCompression)] += double(bytes);
    }
    static void AddPartsSavedByICH(uint32_t parts) { sessionStats[Index(EStat::PartsSavedByICH)] += parts; }
    // Direction 1 upload, 0 download; other directions count nothing.
    static void AddSessionTransferData(uint32_t bytes, int direction, int clientSoftware, int clientPort,
                                       bool fromPartFile, bool friendSlot);

    // Back to the state of a process that has read nothing: the folder table is resolved again at its next use.
    // Several start-ups in one process (the tests) begin from here.
    static void ForgetAll();

    // The figures of other parts of the program that the statistics save reads; zeros until they are set.
    static void SetStatisticsSources(IStatisticsSources* sources);
    // The statistics window, told about restores, resets and the upload-graph scale; a no-op until it exists.
    static void SetStatisticsView(IStatisticsView* view);
    static IStatisticsView& View();

private:
    static int Index(EPref id) { return static_cast<int>(id); }
    static int Index(EStat id) { return static_cast<int>(id); }
    static void SetInt(EPref id, int64_t value) { values[Index(id)] = QVariant::fromValue<qlonglong>(value); }
    static void CorrectTempDirs();
    static void CorrectFolders();
    // Numbers outside what they can mean: cut into their range where one is known, else back to the default.
    static void CorrectRanges();
    // Sets a value loaded from preferences.ini that breaks a rule to the corrected one, with a log line naming the
    // setting, both values and the rule ("is outside 1 to 10"); nothing when the value is the corrected one already.
    static void CorrectLoadedValue(EPref id, int64_t corrected, const QString& rule);
    static void ParseAllowedIPs();
    static bool VerifyPassword(EPref id, const QString& password);
    static void ReadKey(CIni& ini, const SPreferenceKey& key);
    static bool WriteKey(CIni& ini, const SPreferenceKey& key);
    static void ConvertUploadCapacity(CIni& ini);
    static void ReadSecret(CIni& ini, const SPreferenceKey& key);
    static bool WriteSecret(CIni& ini, const SPreferenceKey& key);
    static void ReadStatsFile(const QString& path, bool onlyLarger);
    static const IStatisticsSources& Sources();
    static void MoveLegacyFiles();

    // Folder table.
    static void ResolveFolders();
    // The incoming and first temporary folders the user configured that cannot be made fall back to the defaults.
    static void CheckConfiguredFolders();
    static bool IsTempDirectory(const QString& canonical);
    static void LoadUserHash();
    static void LoadSharedDirectories();

    static inline std::array<QString, OV_FOLDER_COUNT> folders;
    static inline std::array<bool, OV_FOLDER_COUNT> created{};
    static inline int userDirMode = -1;
    static inline QString incomingDir;
    static inline std::vector<QString> tempDirs;
    static inline QString skinProfileDir;
    static inline QString toolbarBitmapFolder;

    // Settings.
    static inline std::array<QVariant, PREF_COUNT> values;
    static inline std::vector<uint32_t> allowedIPs;
    static inline int maxMeasuredUploadRate = 0;
    static inline bool newVersion = false;

    // Side files.
    static inline UserHash userHash{};
    static inline SWindowPlacement placement;
    static inline QStringList sharedDirs;
    // A file that could not be read and not be kept aside either: it stays as it is until the next start.
    static inline bool keepPreferencesDat = false;
    static inline bool keepSharedDirFile = false;
    static inline QStringList addresses;
    static inline QString fileInfoIni;

    // Categories and statistics.
    static inline std::vector<std::unique_ptr<Category_Struct>> categories;
    static inline std::array<double, STAT_COUNT> storedStats{};
    static inline std::array<double, STAT_COUNT> sessionStats{};
    static inline uint64_t sessionDownTimeSum = 0;
    static inline uint32_t sessionDownTimeCount = 0;
    static inline IStatisticsSources* statisticsSources = nullptr;
    static inline IStatisticsView* statisticsView = nullptr;
};

inline CPreferenceStore thePrefs;
