/*
 * Finds an Internet gateway and maps up to three ports on it through miniupnpc, in a detached
 * worker thread. StartDiscovery and RefreshMappings prepare the shared state and start Run, which
 * looks for the gateway and removes the previous mappings unless this is a refresh, then opens the
 * TCP, UDP and web port in turn and posts the result. The worker holds busyMutex for its whole
 * run, DeletePorts takes it for a removal, and abortRequested asks a worker to leave at its next
 * check. The gateway records outlast a run, which is what makes a refresh possible.
 */
#include "services/upnp/UPnPImplMiniLib.h"

#include "core/log/Log.h"
#include "core/text/Printf.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace
{
// Attempts and removals of the whole process, one at a time.
std::timed_mutex busyMutex;

// How long upnpDiscover collects answers; the worker holds busyMutex during this time.
constexpr int DISCOVERY_WAIT_MS = 2000;
} // namespace

// Gateway records, flags and old ports that the object and its workers have in common. It holds a
// share of the base state too, so a worker that outlives the object can still write its result.
struct CUPnPImplMiniLib::SShared
{
    explicit SShared(std::shared_ptr<SState> baseState) : base(std::move(baseState)) {}
    ~SShared() { FreeRecords(); }
    SShared(const SShared&) = delete;
    SShared& operator=(const SShared&) = delete;

    // FreeUPNPUrls releases the strings inside the record, the unique_ptr just the record itself,
    // so the call has to come first. With no records it does nothing.
    void FreeRecords()
    {
        if (gatewayUrls)
            FreeUPNPUrls(gatewayUrls.get());
        gatewayUrls.reset();
        gatewayData.reset();
    }
    // Run allocates the records before the library fills them, so the pointers alone prove
    // nothing; a control URL does.
    bool HasGateway() const { return gatewayUrls && gatewayData && gatewayUrls->controlURL; }

    void Run();
    bool OpenPort(uint16_t port, bool tcp);
    void RemoveMappings(bool lockHeld);

    const std::shared_ptr<SState> base;
    std::atomic<bool> abortRequested = false;
    // Written by the worker under busyMutex, or on the main thread while no worker holds it.
    uint16_t oldUdpPort = 0;
    uint16_t oldTcpPort = 0;
    uint16_t oldWebPort = 0;
    // Set by a run that mapped TCP and, if wanted, UDP, and not cleared again; without it
    // RefreshMappings refuses.
    bool succeededOnce = false;
    // A dotted IPv4 address has at most 15 characters, which leaves one for the terminator.
    std::array<char, 16> lanAddress{};
    std::unique_ptr<UPNPUrls> gatewayUrls;
    std::unique_ptr<IGDdatas> gatewayData;
};

CUPnPImplMiniLib::CUPnPImplMiniLib() : shared(std::make_shared<SShared>(state)) {}

CUPnPImplMiniLib::~CUPnPImplMiniLib() = default;

void CUPnPImplMiniLib::StartDiscovery(uint16_t tcpPort, uint16_t udpPort, uint16_t webPort)
{
    WriteDebugLog("Using MiniUPnPLib based implementation");
    WriteDebugLog("miniupnpc library, API version %d", MINIUPNPC_API_VERSION);
    // The ports of a standing mapping are saved before the new ones overwrite them, so the worker
    // knows what to delete. Mapped on TCP 5000 and called with 6000, oldTcpPort becomes 5000 and
    // state->tcpPort 6000.
    if (state->mappingState == Mapped)
    {
        shared->oldUdpPort = state->udpPort;
        shared->oldTcpPort = state->tcpPort;
        shared->oldWebPort = state->webPort;
    }
    else
    {
        shared->oldUdpPort = 0;
        shared->oldTcpPort = 0;
        shared->oldWebPort = 0;
    }
    state->tcpPort = tcpPort;
    state->udpPort = udpPort;
    state->webPort = webPort;
    state->mappingState = Mapping;
    state->refreshRun = false;
    shared->FreeRecords();
    if (shared->abortRequested)
        return;
    StartThread();
}

bool CUPnPImplMiniLib::RefreshMappings()
{
    // IsReady comes before HasGateway because a worker that holds the mutex may be replacing the
    // gateway records.
    if (!shared->abortRequested && shared->succeededOnce && IsReady() && shared->HasGateway() && state->tcpPort != 0)
    {
        WriteDebugLog("Checking and refreshing UPnP ports");
        // Makes Run skip discovery and removal, and OpenPort query a port before adding it.
        state->refreshRun = true;
        StartThread();
        return true;
    }
    WriteDebugLog("Not refreshing UPnP ports because they don't seem to be forwarded in the first place");
    return false;
}

void CUPnPImplMiniLib::StartThread()
{
    // The lambda copies the shared_ptr and not this, so the detached thread does not depend on the
    // object's lifetime.
    std::thread([worker = shared] { worker->Run(); }).detach();
}

void CUPnPImplMiniLib::StopAsyncFind()
{
    // The flag goes up before the wait, so that a worker leaves at its next check and releases the
    // mutex. Once the mutex is obtained the flag comes down again, or later starts and refreshes
    // would be refused.
    shared->abortRequested = true;
    if (busyMutex.try_lock_for(std::chrono::milliseconds(STOP_WAIT_MS)))
    {
        WriteDebugLog("Aborted any possible UPnP StartDiscoveryThread");
        shared->abortRequested = false;
        busyMutex.unlock();
    }
    else
    {
        // The worker keeps what it works on and ends on the library's time-outs; the set flag keeps it from
        // posting a result and this object from starting again.
        WriteDebugLogError("Waiting for UPnP StartDiscoveryThread to quit failed, leaving it to end on its own");
    }
}

// Removes the mappings on the calling thread, network calls included. While a worker holds the
// mutex, RemoveMappings logs an error and deletes nothing.
void CUPnPImplMiniLib::DeletePorts()
{
    if (state->mappingState == Mapped)
    {
        shared->oldUdpPort = state->udpPort;
        shared->oldTcpPort = state->tcpPort;
        shared->oldWebPort = state->webPort;
    }
    else
    {
        shared->oldUdpPort = 0;
        shared->oldTcpPort = 0;
        shared->oldWebPort = 0;
    }
    state->udpPort = 0;
    state->tcpPort = 0;
    state->webPort = 0;
    state->mappingState = NotMapped;
    shared->RemoveMappings(false);
}

// The mutex is taken and released at once, so the answer may be outdated when the caller acts on
// it; Run therefore tries the lock again itself.
bool CUPnPImplMiniLib::IsReady()
{
    if (shared->abortRequested)
        return false;
    if (!busyMutex.try_lock())
        return false;
    busyMutex.unlock();
    return true;
}

void CUPnPImplMiniLib::SShared::Run()
{
    // Tries instead of waiting: an attempt started while another runs ends here without posting a
    // result.
    std::unique_lock lock(busyMutex, std::try_to_lock);
    if (!lock.owns_lock())
    {
        WriteDebugLogWarning("CUPnPImplMiniLib::CStartDiscoveryThread::Run, failed to acquire Lock, another Mapping "
                             "try might be running already");
        return;
    }
    if (abortRequested)
        return;
    bool ok = false;
    // For exits that are a result, such as no gateway found. Exits taken because of abortRequested
    // do not post.
    const auto fail = [this]
    {
        base->mappingState = NotMapped;
        CUPnPImpl::PostResult(*base);
    };
    try
    {
        if (!base->refreshRun)
        {
            int error = 0;
            // The null arguments leave interface and minissdpd socket at their defaults, 0 selects
            // IPv4 and 2 is the multicast time to live. The caller owns the returned list: it is
            // freed on abort or right after UPNP_GetValidIGD.
            UPNPDev* devices = upnpDiscover(DISCOVERY_WAIT_MS, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
            if (!devices)
            {
                WriteDebugLog("UPNP: No Internet Gateway Devices found, aborting");
                fail();
                return;
            }
            if (abortRequested)
            {
                freeUPNPDevlist(devices);
                return;
            }
            WriteDebugLog("List of UPNP devices found on the network:");
            for (const UPNPDev* device = devices; device; device = device->pNext)
                WriteDebugLog("Desc: %s, st: %s", QString::fromUtf8(device->descURL), QString::fromUtf8(device->st));
            // make_unique zeroes the record, so controlURL is null until the library sets it.
            gatewayUrls = std::make_unique<UPNPUrls>();
            gatewayData = std::make_unique<IGDdatas>();
            lanAddress.fill(0);
            const int igd = UPNP_GetValidIGD(devices, gatewayUrls.get(), gatewayData.get(), lanAddress.data(),
                                             int(lanAddress.size()));
            freeUPNPDevlist(devices);
            const QString controlUrl =
                gatewayUrls->controlURL ? QString::fromUtf8(gatewayUrls->controlURL) : QStringLiteral("(none)");
            // The doubtful cases 2 and 3 go on, since OpenPort has the gateway confirm each
            // mapping anyway; other values end as NotMapped.
            switch (igd)
            {
            case 1:
                WriteDebugLog("Found valid IGD : %s", controlUrl);
                break;
            case 2:
                WriteDebugLog("Found a (not connected?) IGD : %s - Trying to continue anyway", controlUrl);
                break;
            case 3:
                WriteDebugLog("UPnP device found. Is it an IGD ? : %s - Trying to continue anyway", controlUrl);
                break;
            default:
                WriteDebugLog("Found device (igd ?) : %s - Aborting", controlUrl);
                fail();
                return;
            }
            if (!gatewayUrls->controlURL)
            {
                fail();
                return;
            }
            lanAddress.back() = 0;
            WriteDebugLog("Our LAN IP: %s", QString::fromLatin1(lanAddress.data()));
            if (abortRequested)
                return;
            // Old mappings go before new ones are opened, so a changed port does not leave its
            // predecessor on the gateway.
            RemoveMappings(true);
        }
        // The web port's outcome is not stored: with TCP and UDP open and the web port refused, ok
        // stays true and the state becomes Mapped.
        ok = OpenPort(base->tcpPort, true);
        if (ok && base->udpPort != 0)
            ok = OpenPort(base->udpPort, false);
        if (ok && base->webPort != 0)
            OpenPort(base->webPort, true);
    }
    catch (...)
    {
        WriteDebugLogError("Unknown Exception in CUPnPImplMiniLib::CStartDiscoveryThread::Run()");
    }
    if (!abortRequested)
    {
        base->mappingState = ok ? Mapped : NotMapped;
        succeededOnce = succeededOnce || ok;
        CUPnPImpl::PostResult(*base);
    }
}

// True means the gateway itself lists the mapping: on a refresh an existing entry is enough,
// otherwise the port is added and then read back. Needs the gateway records, lanAddress and a held
// busyMutex.
bool CUPnPImplMiniLib::SShared::OpenPort(uint16_t port, bool tcp)
{
    const std::string portText = std::to_string(port);
    if (abortRequested)
        return false;
    const char* protocol = tcp ? "TCP" : "UDP";
    const char* description = tcp ? "Ovrix_TCP" : "Ovrix_UDP";
    const char* controlUrl = gatewayUrls->controlURL;
    const char* serviceType = gatewayData->first.servicetype;
    std::array<char, 40> client{};
    std::array<char, 6> clientPort{};
    // The buffers are emptied first, so that an address from an earlier query cannot pass for an
    // answer. Success with an empty client address counts as no mapping.
    const auto query = [&]
    {
        client.fill(0);
        clientPort.fill(0);
        const int result =
            UPNP_GetSpecificPortMappingEntry(controlUrl, serviceType, portText.c_str(), protocol, nullptr, client.data(),
                                             clientPort.data(), nullptr, nullptr, nullptr);
        client.back() = 0;
        return result == UPNPCOMMAND_SUCCESS && client[0] != 0;
    };
    const QString ownAddress = QString::fromLatin1(lanAddress.data());
    // A mapping that still exists needs no work; a vanished one falls through to the normal add
    // below.
    if (base->refreshRun)
    {
        if (!query())
            WriteDebugLogWarning("Checking UPnP: Mapping for port %u (%s) on local IP %s is gone, trying to reopen port",
                                 unsigned(port), protocol, QString::fromLatin1(client.data()));
        else
        {
            WriteDebugLog("Checking UPnP: Mapping for port %u (%s) on local IP %s still exists", unsigned(port),
                          protocol, QString::fromLatin1(client.data()));
            return true;
        }
    }
    // The same port number is used outside and inside; the last two nulls name neither a remote
    // host nor a lease duration.
    const int added = UPNP_AddPortMapping(controlUrl, serviceType, portText.c_str(), portText.c_str(),
                                          lanAddress.data(), description, protocol, nullptr, nullptr);
    if (added != UPNPCOMMAND_SUCCESS)
    {
        WriteDebugLog("Adding PortMapping failed, Error Code %u", unsigned(added));
        return false;
    }
    if (abortRequested)
        return false;
    if (!query())
    {
        WriteDebugLogWarning("Failed to verfiy mapping for port %u (%s) on local IP %s - considering as failed",
                             unsigned(port), protocol, ownAddress);
        return false;
    }
    WriteDebugLog("Sucessfully added mapping for port %u (%s) on local IP %s", unsigned(port), protocol,
                  QString::fromLatin1(client.data()));
    return true;
}

// lockHeld is true from Run, which already owns busyMutex: the mutex is not recursive and must not
// be tried again by its owner.
void CUPnPImplMiniLib::SShared::RemoveMappings(bool lockHeld)
{
    std::unique_lock<std::timed_mutex> lock;
    if (!lockHeld)
    {
        lock = std::unique_lock(busyMutex, std::try_to_lock);
        if (!lock.owns_lock())
        {
            WriteDebugLogError("Unable to remove port mappings - implementation still busy");
            return;
        }
    }
    // Run opens TCP before the others, so a zero TCP port stands for nothing mapped and the other
    // two are not looked at.
    if (oldTcpPort == 0)
    {
        WriteDebugLog("No UPnP Mappings to remove, aborting");
        return;
    }
    if (!HasGateway())
        return;
    // The port is a reference and is zeroed only on success, so a refused removal stays recorded.
    // A failure is logged and does not keep the next port from being tried.
    const auto remove = [this](uint16_t& port, const char* protocol, const char* removedText, const char* failedText)
    {
        const std::string portText = std::to_string(port);
        if (UPNP_DeletePortMapping(gatewayUrls->controlURL, gatewayData->first.servicetype, portText.c_str(), protocol,
                                   nullptr) == UPNPCOMMAND_SUCCESS)
        {
            WriteDebugLog(removedText, unsigned(port), protocol);
            port = 0;
        }
        else
            WriteDebugLogWarning(failedText, unsigned(port), protocol);
    };
    remove(oldTcpPort, "TCP", "Sucessfully removed mapping for port %u (%s)", "Failed to remove mapping for port %u (%s)");
    if (oldUdpPort != 0)
        remove(oldUdpPort, "UDP", "Sucessfully removed mapping for port %u (%s)",
               "Failed to remove mapping for port %u (%s)");
    if (oldWebPort != 0)
        remove(oldWebPort, "TCP", "Sucessfully removed mapping for webinterface port %u (%s)",
               "Failed to remove mapping for webinterface port %u (%s)");
}
