#pragma once

#include "services/peercache/PCReverseDnsThread.h"
#include "services/peercache/PCValditeThread.h"
#include "services/peercache/PeerCacheServiceKey.h"
#include "services/peercache/PeerCacheVersionRules.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>

class CMainThreadCalls;
struct CClientVersionInfo;

// Finds the provider's eD2k cache for this computer's public address: the cache's name is the configured prefix
// inside one of the domains of the address's host name, and its signed descriptor must name the cache and this
// client. The result is remembered across runs. Used on the main thread.
class CPeerCacheLocator final
{
public:
    enum EState : int32_t
    {
        CacheFound = 0,
        WaitingForPublicIP = 7,
        NotStarted = 8,
        Validating = 9,
        Searching = 10,
        Disabled = 18,
        ValidationFailed = 19,
        NotFound = 20,
    };
    // A stored failure is not searched again before this has passed.
    static constexpr double RESEARCH_DAYS = 2.0;
    static constexpr uint32_t MAX_ATTEMPTS_BEFORE_RATIO = 20;

    // Without a key the locator stays disabled.
    explicit CPeerCacheLocator(QString namePrefix = {}, std::optional<CPeerCacheServiceKey> serviceKey = {});
    ~CPeerCacheLocator();
    CPeerCacheLocator(const CPeerCacheLocator&) = delete;
    CPeerCacheLocator& operator=(const CPeerCacheLocator&) = delete;

    // At start-up: off unless the settings enable it and name a usable service key (a PEM file of the
    // configuration folder), else a search with the stored result.
    void StartFromSettings();
    // The stored result: last search time, port and whether a cache was found.
    void StartSearch(time_t lastSearch, uint16_t storedPort, bool found);
    void ProcessStep();
    // The answer of the running name lookup: a cache address (network order), or a host name for the reverse one;
    // failed when there is neither.
    void OnDnsAnswer(bool failed, uint32_t address, const QString& hostName);
    void SetPublicIP(uint32_t ip);

    // For the peers' cache downloads: whether to use the cache, and how it went.
    bool IsCacheAvailable() const;
    bool IsVersionCompatible(const CClientVersionInfo& info) const { return versionRules.IsVersionCompatible(info); }
    void AddDownloadAttempt() { ++downloadAttempts; }
    void AddFailedDownload();
    // The result into the settings, at shut-down.
    void SaveState();

    uint32_t GetCacheIP() const { return cacheIP; }
    uint16_t GetCachePort() const { return cachePort; }

private:
    bool FailuresTooFrequent() const;
    void LookUp(const QString& name);
    void StartValidation();
    void OnValidated(const CPCValditeThread::SResult& result);

    QString cacheNamePrefix;
    std::optional<CPeerCacheServiceKey> serviceKey;
    EState state = NotStarted;
    int32_t step = 0;
    uint32_t cacheIP = 0;
    uint32_t publicIP = 0;
    QString hostName;
    qsizetype dotIndex = 0;
    bool validated = false;
    bool keepStored = false;
    bool recentlyChecked = false;
    uint16_t cachePort = 0;
    uint32_t downloadAttempts = 0;
    uint32_t failedDownloads = 0;
    CPeerCacheVersionRules versionRules;
    // Answers of lookups still running when the locator goes are dropped with it.
    std::unique_ptr<QObject> lookupGuard = std::make_unique<QObject>();
    std::unique_ptr<CMainThreadCalls> mainThread;
    std::unique_ptr<CPCReverseDnsThread> reverseDnsThread;
    std::unique_ptr<CPCValditeThread> validationThread;
};
