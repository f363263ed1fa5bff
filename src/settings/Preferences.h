#pragma once

#include "core/LogOptions.h"
#include "settings/PreferenceKeys.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

// Every setting of preferences.ini, held by its key of the table, with the corrections a load applies and the
// getters that derive a value from several settings.
class CPreferences final
{
public:
    // The folders the defaults are made from.
    struct SFolders
    {
        QString config;
        QString program;
        QString defaultIncoming;
        QString defaultTemp;
        QString defaultSkins;
        QString defaultToolbars;
    };

    static constexpr int FONT_SIZE = 92;
    static constexpr int UNKNOWN_CAPACITY = 65535;
    static constexpr int UNLIMITED = 65535;

    explicit CPreferences(SFolders folders = {});

    // All keys back to their defaults (the computed ones included).
    void SetDefaults();
    // The default of one key, which for a few keys depends on settings read before it.
    QVariant DefaultValue(EPref id) const;
    // The corrections of a load, applied to the values as read.
    void ApplyLoadCorrections();

    int64_t GetInt(EPref id) const { return values[Index(id)].toLongLong(); }
    bool GetBool(EPref id) const { return GetInt(id) != 0; }
    QString GetText(EPref id) const { return values[Index(id)].toString(); }
    QByteArray GetBytes(EPref id) const { return values[Index(id)].toByteArray(); }
    const QVariant& GetValue(EPref id) const { return values[Index(id)]; }
    void SetValue(EPref id, const QVariant& value) { values[Index(id)] = value; }

    const QStringList& GetTempDirs() const { return tempDirs; }

    // The log's settings record.
    SLogOptions GetLogOptions() const;

    // Derived getters.
    bool GetLogBannedClients() const { return VerboseAnd(EPref::LogBannedClients); }
    bool GetLogSecureIdent() const { return VerboseAnd(EPref::LogSecureIdent); }
    bool GetLogFilteredIPs() const { return VerboseAnd(EPref::LogFilteredIPs); }
    bool GetLogFileSaving() const { return VerboseAnd(EPref::LogFileSaving); }
    bool GetSaveDebugToDisk() const { return VerboseAnd(EPref::SaveDebugToDisk); }
    bool IsClientCryptLayerRequested() const;
    bool IsClientCryptLayerRequired() const;
    bool IsUSSActive() const;
    void SetUploadCapacity(int kbPerSecond);
    void SetMaxUpload(uint16_t kbPerSecond);
    void SetMaxDownload(uint16_t kbPerSecond);
    int GetUploadCapacity(bool estimate = false) const;
    void UpdateMaxUploadRate(int kbPerSecond);
    uint64_t GetMaxDownloadInBytes() const { return static_cast<uint64_t>(GetInt(EPref::MaxDownload)) * 1024; }
    int GetWebMirrorAlertLevel() const;
    static QString GetHomepageURL(int level);
    static bool IsDefaultNick(const QString& nick);

    // Machine answers: this platform reports the newest system version, which has no connection limit.
    static bool IsWindowsXPSP2OrLater() { return true; }
    static int GetRecommendedMaxConnections();
    static int GetDefaultConnectsPerFiveSeconds() { return 80; }
    static uint16_t GetRandomTCPPort();
    static uint16_t GetRandomUDPPort();

private:
    static int Index(EPref id) { return static_cast<int>(id); }
    bool VerboseAnd(EPref id) const { return GetBool(EPref::Verbose) && GetBool(id); }
    void SetInt(EPref id, int64_t value) { values[Index(id)] = QVariant::fromValue<qlonglong>(value); }
    void CorrectTempDirs();

    SFolders folders;
    std::vector<QVariant> values;
    QStringList tempDirs;
    int maxMeasuredUploadRate = 0;
};
