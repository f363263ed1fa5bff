/*
 * Searches for a provider's cache by DNS and has it validated, as a state machine on the main
 * thread. ProcessStep starts the request that belongs to the current step, and OnDnsAnswer moves
 * on and calls it again. The search tries the bare prefix, then the domains of our own host name,
 * and once an address is found it goes to validation. A missing public address parks the search
 * until SetPublicIP. State and the outcome of earlier runs come in through StartSearch and go out
 * through SaveState.
 */
#include "services/peercache/PeerCacheLocator.h"

#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"
#include "platform/MainThreadCalls.h"
#include "platform/net/HostLookup.h"

#include <QDir>
#include <QHostAddress>
#include <QtEndian>

#include <algorithm>

namespace
{
constexpr uint16_t ALLOWED_PORTS[] = {4662, 1214, 80};
constexpr double SECONDS_PER_DAY = 86400.0;
constexpr const char* DEFAULT_NAME_PREFIX = "peercache.";
} // namespace

// Without a key no descriptor can be checked, so the locator starts out Disabled.
CPeerCacheLocator::CPeerCacheLocator(QString namePrefix, std::optional<CPeerCacheServiceKey> key)
    : cacheNamePrefix(std::move(namePrefix)), serviceKey(std::move(key)),
      mainThread(std::make_unique<CMainThreadCalls>())
{
    if (!serviceKey)
        state = Disabled;
}

CPeerCacheLocator::~CPeerCacheLocator()
{
    // The threads end before the queue they post into.
    validationThread.reset();
    // Each reset joins its thread, so closing can wait for a reverse lookup still in progress.
    reverseDnsThread.reset();
}

void CPeerCacheLocator::StartFromSettings()
{
    // Every early return below leaves the search off; the state becomes NotStarted only once the
    // key has loaded.
    state = Disabled;
    if (!thePrefs.GetBool(EPref::PeerCacheEnabledDeprecated) || CPreferenceStore::IsClientCryptLayerRequested())
        return;
    // Both written by hand, never by the program.
    CIni settings(CPreferenceStore::GetConfigFile(), QStringLiteral("PeerCache"));
    const QString keyName = settings.GetString(QStringLiteral("ServiceKey")).trimmed();
    if (keyName.isEmpty())
    {
        WriteLog("PeerCache: no service key set (ServiceKey in [PeerCache]), the cache search is off");
        return;
    }
    // A file of the configuration folder, never a path elsewhere.
    if (keyName.contains(u'/') || keyName == QLatin1String("..") || keyName == QLatin1String("."))
    {
        WriteLog("PeerCache: the service key \"%s\" is not a file name of the configuration folder, the cache "
                 "search is off",
                 keyName);
        return;
    }
    QString error;
    serviceKey =
        CPeerCacheServiceKey::Load(QDir(CPreferenceStore::GetFolderPath(OV_CONFIGDIR)).filePath(keyName), error);
    if (!serviceKey)
    {
        WriteLog("PeerCache: the service key cannot be used (%s), the cache search is off", error);
        return;
    }
    cacheNamePrefix = settings.GetString(QStringLiteral("NamePrefix"), QLatin1String(DEFAULT_NAME_PREFIX));
    state = NotStarted;
    StartSearch(time_t(thePrefs.GetInt(EPref::PeerCacheLastSearch)), uint16_t(thePrefs.GetInt(EPref::PeerCachePCPort)),
                thePrefs.GetBool(EPref::PeerCacheFound));
}

// Decides how much of the last run's outcome still counts. A recent miss ends the search at once.
// A recent find skips validation but still repeats the DNS search, since only the port was stored
// and not the address. Anything older, or a stored port outside ALLOWED_PORTS, leads to a full
// search with validation.
void CPeerCacheLocator::StartSearch(time_t lastSearch, uint16_t storedPort, bool found)
{
    if (!serviceKey)
    {
        state = Disabled;
        return;
    }
    if (found)
    {
        if (std::find(std::begin(ALLOWED_PORTS), std::end(ALLOWED_PORTS), storedPort) == std::end(ALLOWED_PORTS))
        {
            keepStored = false;
            ProcessStep();
            return;
        }
        cachePort = storedPort;
    }
    if (lastSearch != 0)
    {
        if (double(CClock::GetTime() - lastSearch) / SECONDS_PER_DAY < RESEARCH_DAYS)
        {
            if (!found)
            {
                state = NotFound;
                // Keeps SaveState from writing a new search time; otherwise each start would push
                // the next real search further away.
                keepStored = true;
                return;
            }
            validated = true;
            recentlyChecked = true;
        }
        else
            recentlyChecked = false;
    }
    keepStored = false;
    ProcessStep();
}

// Does something only while Searching, so an answer that arrives in another state starts nothing.
// step is advanced before a request goes out, because OnDnsAnswer reads it to tell which kind of
// answer has come.
void CPeerCacheLocator::ProcessStep()
{
    if (state == NotStarted)
        state = Searching;
    if (state != Searching)
        return;
    switch (step)
    {
    case 0:
        step = 1;
        LookUp(cacheNamePrefix);
        return;
    case 1:
        if (publicIP == 0)
        {
            // step stays as it is, so the same case runs again when SetPublicIP resumes the
            // search.
            state = WaitingForPublicIP;
            return;
        }
        step = 2;
        reverseDnsThread = std::make_unique<CPCReverseDnsThread>(
            publicIP, *mainThread,
            [this](const CPCReverseDnsThread::SAnswer& answer)
            {
                if (answer.askedIP != publicIP && !answer.hostName.isEmpty())
                    WriteDebugLog("PeerCache: %s has no host name, searching the domains of its neighbour %s (%s)",
                                  IPToString(publicIP), IPToString(answer.askedIP), answer.hostName);
                OnDnsAnswer(answer.hostName.isEmpty(), 0, answer.hostName);
            });
        return;
    case 2:
        step = 3;
        dotIndex = 0;
        [[fallthrough]];
    case 3:
    {
        // Drops one label from the left per round. For "h.pool.isp.example" the lookups are the
        // prefix plus "pool.isp.example", then plus "isp.example"; the next dot has none after it
        // and the search ends as NotFound.
        const qsizetype dot = hostName.indexOf(u'.', dotIndex);
        // At least two labels stay: a top-level domain alone names no provider.
        if (dot < 0 || dot + 1 >= hostName.size() || hostName.indexOf(u'.', dot + 1) < 0)
        {
            WriteDebugLog("PeerCache: no cache found in the domains of %s", hostName);
            step = 0;
            state = NotFound;
            return;
        }
        dotIndex = dot + 1;
        LookUp(cacheNamePrefix + hostName.mid(dot + 1));
        return;
    }
    case 4:
        if (publicIP == 0)
        {
            state = WaitingForPublicIP;
            return;
        }
        // validated is already set when StartSearch accepted a recent find; cachePort then holds
        // the stored port.
        if (validated)
            state = CacheFound;
        else
            StartValidation();
        return;
    default:
        return;
    }
}

void CPeerCacheLocator::LookUp(const QString& name)
{
    WriteDebugLog("PeerCache: looking up %s", name);
    LookUpHost(name, *lookupGuard,
               [this](const QHostInfo& info)
               {
                   // The first IPv4 address is taken; a name with none counts as a failed lookup.
                   // toIPv4Address gives host order, while cacheIP is kept in network order.
                   uint32_t address = 0;
                   for (const QHostAddress& entry : info.addresses())
                       if (entry.protocol() == QAbstractSocket::IPv4Protocol)
                       {
                           address = qToBigEndian(entry.toIPv4Address());
                           break;
                       }
                   OnDnsAnswer(info.error() != QHostInfo::NoError || address == 0, address, QString());
               });
}

// Step 2 waits for our host name, other steps for a cache address. A failed cache lookup leaves
// step unchanged, so ProcessStep goes on to the next candidate, whereas a missing host name ends
// the search because there are no domains to try.
void CPeerCacheLocator::OnDnsAnswer(bool failed, uint32_t address, const QString& name)
{
    if (step == 2)
    {
        if (failed || name.isEmpty())
        {
            WriteDebugLog("PeerCache: no host name for %s", IPToString(publicIP));
            state = NotFound;
            return;
        }
        // A trailing dot ends the absolute form of the name, not a label.
        hostName = name.endsWith(u'.') ? name.chopped(1) : name;
    }
    else if (!failed)
    {
        cacheIP = address;
        step = 4;
    }
    ProcessStep();
}

void CPeerCacheLocator::SetPublicIP(uint32_t ip)
{
    publicIP = ip;
    if (ip != 0 && state == WaitingForPublicIP)
    {
        state = Searching;
        ProcessStep();
    }
}

// The request takes copies of the addresses and the key, while versionRules is passed by reference
// and filled in by the worker.
void CPeerCacheLocator::StartValidation()
{
    state = Validating;
    WriteDebugLog("PeerCache: validating the cache at %s", IPToString(cacheIP));
    CPCValditeThread::SRequest request;
    request.cacheIP = cacheIP;
    request.publicIP = publicIP;
    request.key = *serviceKey;
    validationThread =
        std::make_unique<CPCValditeThread>(std::move(request), versionRules, *mainThread,
                                           [this](const CPCValditeThread::SResult& result) { OnValidated(result); });
}

void CPeerCacheLocator::OnValidated(const CPCValditeThread::SResult& result)
{
    if (result.valid)
    {
        validated = true;
        cachePort = result.port;
        // The state moves on only from Validating, so a result that comes in another state does
        // not override it.
        if (state == Validating)
            state = CacheFound;
        WriteDebugLog("PeerCache: found the cache at %s", IPPortToString(cacheIP, cachePort));
    }
    else
    {
        validated = false;
        cachePort = 0;
        state = ValidationFailed;
        WriteDebugLog("PeerCache: the cache at %s failed validation: %s", IPToString(cacheIP), result.failure);
    }
}

// True when more than half of the attempts failed, once there have been more than
// MAX_ATTEMPTS_BEFORE_RATIO. With that passed, 6 failures in 10 attempts count as too frequent and
// 5 do not. The test for 0 guards the division.
bool CPeerCacheLocator::FailuresTooFrequent() const
{
    return downloadAttempts > MAX_ATTEMPTS_BEFORE_RATIO && failedDownloads != 0 &&
           downloadAttempts / failedDownloads < 2;
}

bool CPeerCacheLocator::IsCacheAvailable() const
{
    if (FailuresTooFrequent())
        return false;
    return state == CacheFound && publicIP != 0 && cachePort != 0;
}

void CPeerCacheLocator::AddFailedDownload()
{
    ++failedDownloads;
    if (FailuresTooFrequent())
        WriteDebugLog("PeerCache fail value too high, disabling cache downloads");
}

// Stores the outcome for the next StartSearch. The first comparison relies on the order of the
// state values: the CacheFound branch is reached only if CacheFound is not above Searching.
void CPeerCacheLocator::SaveState()
{
    if (state > Searching)
    {
        if (keepStored)
            return;
        thePrefs.SetValue(EPref::PeerCacheLastSearch, qint64(CClock::GetTime()));
        thePrefs.SetValue(EPref::PeerCacheFound, 0);
        thePrefs.SetValue(EPref::PeerCachePCPort, 0);
    }
    else if (state == CacheFound)
    {
        // After a recent check the old time stays, so the interval runs from the last real
        // validation and not from the last session.
        if (!recentlyChecked)
            thePrefs.SetValue(EPref::PeerCacheLastSearch, qint64(CClock::GetTime()));
        thePrefs.SetValue(EPref::PeerCacheFound, 1);
        thePrefs.SetValue(EPref::PeerCachePCPort, cachePort);
    }
}
