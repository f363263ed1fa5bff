/*
 * Searches the LAN over SSDP for gateway devices, reads their descriptions and maps the ports with
 * SOAP calls, in one detached worker per attempt. Run drives it: Search fills the device list,
 * OnSearchComplete goes through it, CollectServices picks the usable services of a device and
 * ProcessService maps through those that report a connection. StartDiscovery stops the previous
 * search and makes a new SSearch, so an attempt begins with fresh flags. The cancel flag asks the
 * worker to stop and finished tells that it has; DeletePorts uses the collected services only
 * after that.
 */
#include "services/upnp/UPnPImplWinServ.h"

#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "platform/UniqueFd.h"
#include "services/upnp/UPnPDeviceDescription.h"
#include "services/upnp/UPnPHttp.h"
#include "services/upnp/UPnPSoapAction.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
// Longer than the two seconds of MX in the request, so devices that answer as late as it permits
// are still heard.
constexpr int SEARCH_WINDOW_MS = 3000;
// Answers of different locations read per search; any host of the LAN may answer.
constexpr int MAX_LOCATIONS = 8;
// Bounds the table walk in DeleteOwnMappings, which reads the indices 0 to 30 at most, in case a
// gateway does not report the end of its table.
constexpr int MAX_PORT_MAPPING_INDEX = 30;
const QHostAddress SSDP_GROUP(QStringLiteral("239.255.255.250"));
constexpr quint16 SSDP_PORT = 1900;

struct SFoundDevice
{
    SUPnPDevice device; // without its children, which are devices of their own
    // The sender of the search answer; CollectServices checks the control URLs against it.
    QHostAddress gateway;
};

struct SFoundService
{
    SUPnPService service;
    QHostAddress gateway;
};

// The address of this computer on the interface that leads to the address: a datagram socket's connect picks the
// route without sending anything.
QString LocalAddressTowards(quint32 address)
{
    const CUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.IsValid())
        return {};
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    // connect wants a port, but as nothing is sent its number does not matter.
    remote.sin_port = htons(9);
    // The address arrives in host byte order and the socket structure wants network order; the way
    // back uses ntohl.
    remote.sin_addr.s_addr = htonl(address);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0)
        return {};
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_addr.s_addr == 0)
        return {};
    return QHostAddress(ntohl(local.sin_addr.s_addr)).toString();
}
} // namespace

// One attempt, held jointly by the implementation object and its worker. The flags and the device
// list have no lock: the worker uses them while it runs, the calling thread only once finished is
// set.
struct CUPnPImplWinServ::SSearch
{
    SSearch(std::shared_ptr<SState> baseState, uint16_t tcp, uint16_t udp, uint16_t web)
        : base(std::move(baseState)), tcpPort(tcp), udpPort(udp), webPort(web)
    {
    }

    void Run();
    bool Search(const QString& deviceType);
    void AddDevice(const SUPnPDevice& device, const QHostAddress& gateway, int level);
    bool OnSearchComplete();
    void CollectServices(const SFoundDevice& device);
    void ProcessAllServices();
    void ProcessService(const SFoundService& service);
    QString GetLocalAddress(const SFoundService& service);
    void DeleteOwnMappings(const SFoundService& service);
    void MapPorts(const SFoundService& service);
    uint32_t InvokeServiceAction(const SFoundService& service, const QString& action, const QString& arguments,
                                 QString& result);
    // Has to be the worker's last act, because DeletePorts then takes over the object. The flag is
    // set under doneLock so that a waiter cannot miss the change between its test and its sleep.
    void Finish()
    {
        {
            std::lock_guard lock(doneLock);
            finished = true;
        }
        doneChanged.notify_all();
    }
    // With 0 milliseconds this is a plain test whether the worker has ended.
    bool WaitFinished(int milliseconds)
    {
        std::unique_lock lock(doneLock);
        return doneChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return finished; });
    }

    const std::shared_ptr<SState> base;
    const uint16_t tcpPort;
    const uint16_t udpPort;
    const uint16_t webPort;
    // Set from outside, polled by the worker between its steps and handed to the HTTP and SOAP
    // calls.
    std::atomic<bool> cancel = false;
    // Turns false when an entry with this program's description gives one of our ports to another
    // computer. It is not set back, and it stops both MapPorts and the device loop.
    bool noForeignMapping = true;
    // Set when a service ID names an Ethernet or DSL link; PPP services are then tried before IP
    // ones. adslRetried records that the change to the other kind has been made.
    bool adslDevice = false;
    bool adslRetried = false;
    bool skipWANIP = thePrefs.GetBool(EPref::UPnPSkipWANIPSetup);
    bool skipWANPPP = thePrefs.GetBool(EPref::UPnPSkipWANPPPSetup);
    // The choice in the settings, which stays fixed while skipWANIP and skipWANPPP change during
    // the ADSL steps. Members initialise in order of declaration, so these two must stay below the
    // ones they copy.
    const bool settingSkipWANIP = skipWANIP;
    const bool settingSkipWANPPP = skipWANPPP;
    std::vector<SFoundDevice> devices;
    // The services of the device being processed and our address; read by DeletePorts once the worker ended.
    std::mutex servicesLock;
    std::vector<SFoundService> services;
    QString localAddress;

    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool finished = false;
};

CUPnPImplWinServ::CUPnPImplWinServ() = default;

// Asks the worker to stop without waiting; the thread's own shared_ptr keeps the search alive
// until it ends.
CUPnPImplWinServ::~CUPnPImplWinServ()
{
    if (search)
        search->cancel = true;
}

void CUPnPImplWinServ::StartDiscovery(uint16_t tcpPort, uint16_t udpPort, uint16_t webPort)
{
    WriteDebugLog("Using Windows Service based UPnP Implementation for current try");
    state->refreshRun = false;
    // A zero TCP port means another try with the ports already in the state.
    if (tcpPort == 0)
    {
        tcpPort = state->tcpPort;
        udpPort = state->udpPort;
        webPort = state->webPort;
    }
    state->tcpPort = tcpPort;
    state->udpPort = udpPort;
    state->webPort = webPort;
    // Comes before the state is set to Mapping, since the previous worker writes the same
    // mappingState.
    StopAsyncFind();
    state->mappingState = Mapping;
    search = std::make_shared<SSearch>(state, tcpPort, udpPort, webPort);
    std::thread([running = search] { running->Run(); }).detach();
}

void CUPnPImplWinServ::StopAsyncFind()
{
    if (!search || search->WaitFinished(0))
        return;
    search->cancel = true;
    if (!search->WaitFinished(STOP_WAIT_MS))
        WriteDebugLogError("Cancel AsyncFind failed in UPnP finder.");
}

void CUPnPImplWinServ::DeletePorts()
{
    // While the worker runs, its services are not ours to use, so nothing is deleted then.
    if (!search || !search->WaitFinished(0))
        return;
    // The worker has ended: its services are ours to use; this runs at close, on the calling thread.
    search->cancel = false;
    std::vector<SFoundService> services;
    {
        std::lock_guard lock(search->servicesLock);
        services = search->services;
    }
    // Uses the localAddress the worker found; if that is empty, DeleteOwnMappings returns at once.
    for (const SFoundService& service : services)
        search->DeleteOwnMappings(service);
}

void CUPnPImplWinServ::SSearch::Run()
{
    // The second type is the root device above the first; AddDevice then collects the devices
    // below it as well. Search also returns false on cancel, hence the extra test.
    if (!Search(QStringLiteral("urn:schemas-upnp-org:device:WANConnectionDevice:1")) && !cancel)
    {
        WriteDebugLog("Found no UPnP gateway devices - will retry with different parameters");
        Search(QStringLiteral("urn:schemas-upnp-org:device:InternetGatewayDevice:1"));
    }
    if (!cancel && devices.empty())
        WriteDebugLog("Found no UPnP gateway devices");
    else if (!cancel)
        OnSearchComplete();
    // A state still at Mapping means that no service took the ports, so the failure is posted
    // here; MapPorts has already posted a success.
    if (!cancel && base->mappingState == Mapping)
    {
        base->mappingState = NotMapped;
        CUPnPImpl::PostResult(*base);
    }
    // Reached after a cancel too; otherwise StopAsyncFind would wait its full time.
    Finish();
}

// Multicasts one request, gathers description URLs until the window closes, and only then fetches
// and parses them. A location that fails is skipped and the others still count.
bool CUPnPImplWinServ::SSearch::Search(const QString& deviceType)
{
    QUdpSocket socket;
    // Port 0 lets the system choose a free one; devices send their answers back to it.
    if (!socket.bind(QHostAddress::AnyIPv4, 0))
    {
        WriteDebugLogError("CreateAsyncFind failed in UPnP finder.");
        return false;
    }
    const QByteArray request = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                               "ST: " + deviceType.toLatin1() + "\r\n\r\n";
    if (socket.writeDatagram(request, SSDP_GROUP, SSDP_PORT) != request.size())
    {
        WriteDebugLogError("CreateAsyncFind failed in UPnP finder.");
        return false;
    }
    std::vector<std::pair<QUrl, QHostAddress>> locations;
    const QDeadlineTimer window(SEARCH_WINDOW_MS);
    while (!cancel && !window.hasExpired())
    {
        // Waits in slices of at most 250 ms so that a cancel is noticed soon; with 100 ms of the
        // window left, the slice is 100 ms.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(int(std::min<qint64>(window.remainingTime(), 250))))
            continue;
        const QNetworkDatagram answer = socket.receiveDatagram(8192);
        const QByteArray data = answer.data();
        if (!data.startsWith("HTTP/1.1 200") && !data.startsWith("HTTP/1.0 200"))
            continue;
        QUrl location;
        // Header names ignore case, so a lowered copy is compared while the URL is cut from the
        // original line. "location:" has nine characters, and trimmed() also drops the carriage
        // return left by the split.
        for (const QByteArray& line : data.split('\n'))
            if (line.toLower().startsWith("location:"))
                location = QUrl(QString::fromLatin1(line.mid(9).trimmed()));
        const QHostAddress sender(answer.senderAddress().toIPv4Address());
        // The URL is judged against the address that sent it, and that sender is kept as the
        // gateway of the devices found there.
        if (!CUPnPHttp::IsAllowedUrl(location, sender))
        {
            WriteDebugLog("UPnP: ignored the description URL %s of %s", location.toString(), sender.toString());
            continue;
        }
        // Several answers may name the same description: a URL is kept once, and after eight
        // different ones further URLs are dropped.
        const bool known = std::any_of(locations.begin(), locations.end(),
                                       [&location](const auto& entry) { return entry.first == location; });
        if (!known && int(locations.size()) < MAX_LOCATIONS)
            locations.emplace_back(location, sender);
    }
    for (const auto& [location, gateway] : locations)
    {
        if (cancel)
            return false;
        const std::optional<CUPnPHttp::SResponse> response = CUPnPHttp::Request(location, {}, {}, cancel);
        if (!response || response->status != 200)
        {
            WriteDebugLog("UPnP: no description at %s", location.toString());
            continue;
        }
        QString error;
        const std::optional<SUPnPDevice> root = CUPnPDeviceDescription::Parse(response->body, location, error);
        if (!root)
        {
            WriteDebugLog("UPnP: unusable description at %s: %s", location.toString(), error);
            continue;
        }
        for (const SUPnPDevice* device : CUPnPDeviceDescription::FindByType(*root, deviceType))
            AddDevice(*device, gateway, 0);
    }
    return !devices.empty();
}

// Flattens the device tree, parent before children. Stored devices lose their children, since
// those get entries of their own. A UDN already known is not added again, but its children are
// still visited; MAX_LEVEL ends the recursion.
void CUPnPImplWinServ::SSearch::AddDevice(const SUPnPDevice& device, const QHostAddress& gateway, int level)
{
    if (level > CUPnPDeviceDescription::MAX_LEVEL)
        return;
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&device](const SFoundDevice& found) { return found.device.udn == device.udn; });
    if (!known)
    {
        SUPnPDevice own = device;
        own.children.clear();
        devices.push_back({std::move(own), gateway});
        WriteDebugLog("Found UPnP device: %s (ChildLevel: %i, UID: %s)", device.friendlyName, level, device.udn);
    }
    for (const SUPnPDevice& child : device.children)
        AddDevice(child, gateway, level + 1);
}

bool CUPnPImplWinServ::SSearch::OnSearchComplete()
{
    for (const SFoundDevice& device : devices)
    {
        if (cancel)
            return true;
        CollectServices(device);
        ProcessAllServices();
        // One port held by another computer ends the whole attempt; the remaining devices are not
        // tried.
        if (!noForeignMapping)
        {
            WriteDebugLogError("UPnP port mapping failed because the port(s) are already redirected to another IP.");
            break;
        }
    }
    return true;
}

// Replaces the previous device's services, so after the worker has ended the list holds those of
// the last device processed, and DeletePorts works on them.
void CUPnPImplWinServ::SSearch::CollectServices(const SFoundDevice& device)
{
    std::lock_guard lock(servicesLock);
    services.clear();
    if (device.device.services.empty())
    {
        WriteDebugLog("Found no services for the current UPnP device.");
        return;
    }
    for (const SUPnPService& service : device.device.services)
    {
        // The description comes from the network, so a control URL has to pass the check before
        // SOAP calls go to it.
        if (!CUPnPHttp::IsAllowedUrl(service.controlUrl, device.gateway))
        {
            WriteDebugLog("UPnP: ignored the control URL %s of %s", service.controlUrl.toString(), service.serviceId);
            continue;
        }
        WriteDebugLog("Found UPnP service: %s", service.serviceId);
        services.push_back({service, device.gateway});
    }
}

void CUPnPImplWinServ::SSearch::ProcessAllServices()
{
    // Works on a copy, because ProcessService takes servicesLock itself and std::mutex is not
    // recursive.
    std::vector<SFoundService> current;
    {
        std::lock_guard lock(servicesLock);
        current = services;
    }
    for (const SFoundService& service : current)
        ProcessService(service);
    // Second pass, for IP services after PPP brought nothing. With WANDSLLinkC1, WANPPPConn1 and
    // WANIPConn1, the first pass detects the link, tries PPP and skips IP; if PPP refuses the
    // ports, this pass skips PPP and tries IP.
    if (adslDevice && !adslRetried && base->mappingState == Mapping && !settingSkipWANIP)
    {
        adslRetried = true;
        WriteDebugLog("ADSL device configuration failed. Retrying with WANIPConn setup...");
        skipWANIP = false;
        skipWANPPP = true;
        for (const SFoundService& service : current)
            ProcessService(service);
    }
}

void CUPnPImplWinServ::SSearch::ProcessService(const SFoundService& found)
{
    if (cancel)
        return;
    const QString& id = found.service.serviceId;
    // Runs before the detection below, so the skip flags change from the service after the link
    // service onwards.
    if (adslDevice)
    {
        // Once the ports are mapped the ADSL bookkeeping starts anew; the settings still hold, as
        // they are tested separately below.
        if (base->mappingState == Mapped)
        {
            adslDevice = adslRetried = skipWANIP = skipWANPPP = false;
        }
        else if (!adslRetried)
        {
            WriteDebugLog("ADSL device detected. Disabling WANIPConn setup...");
            skipWANIP = true;
            skipWANPPP = false;
        }
    }
    if (!adslDevice)
        adslDevice = id.contains(QLatin1String("urn:upnp-org:serviceId:WANEthLinkC")) ||
                     id.contains(QLatin1String("urn:upnp-org:serviceId:WANDSLLinkC"));
    const bool ppp = id.contains(QLatin1String("urn:upnp-org:serviceId:WANPPPC"), Qt::CaseInsensitive);
    const bool ip = id.contains(QLatin1String("urn:upnp-org:serviceId:WANIPC"), Qt::CaseInsensitive);
    // Only PPP and IP connection services go on from here; a link service has done its part in the
    // detection above.
    if ((ppp && (settingSkipWANPPP || skipWANPPP)) || (ip && (settingSkipWANIP || skipWANIP)) || (!ppp && !ip))
        return;
    QString status;
    InvokeServiceAction(found, QStringLiteral("GetStatusInfo"), {}, status);
    if (status.isEmpty())
        return;
    WriteDebugLog("Got status info from the service %s: %s", id, status);
    // Comparing the whole field with its type and bars matters: a search for "connected" alone
    // would also match Disconnected.
    if (status.contains(QLatin1String("|VT_BSTR=Connected|"), Qt::CaseInsensitive))
    {
        const QString address = GetLocalAddress(found);
        {
            std::lock_guard lock(servicesLock);
            localAddress = address;
        }
        if (!address.isEmpty())
        {
            // The order matters: this removes our leftovers and finds ports claimed by another
            // computer, which MapPorts reads from noForeignMapping.
            DeleteOwnMappings(found);
            MapPorts(found);
        }
    }
    else if (status.contains(QLatin1String("|VT_BSTR=Disconnected|"), Qt::CaseInsensitive) && adslDevice)
    {
        if (ppp)
        {
            WriteDebugLog("Disconnected PPP service in ADSL device...");
            skipWANIP = false;
            skipWANPPP = true;
        }
        else
        {
            WriteDebugLog("Disconnected IP service in ADSL device...");
            skipWANIP = true;
            skipWANPPP = false;
        }
        // Keeps the choice just made: otherwise the next service would set the skip flags back,
        // and ProcessAllServices could start its second pass.
        adslRetried = true;
    }
}

// Gives the address of this computer that mappings should point to, or an empty string, on which
// ProcessService maps nothing.
QString CUPnPImplWinServ::SSearch::GetLocalAddress(const SFoundService& service)
{
    QString result;
    if (InvokeServiceAction(service, QStringLiteral("GetExternalIPAddress"), {}, result) != CUPnPSoapAction::Ok)
        return {};
    // A reply such as |VT_BSTR=a.b.c.d| is cut after the equals sign to a.b.c.d| and then freed of
    // its bars. Without an equals sign the text stays empty and is rejected below.
    const qsizetype equals = result.indexOf(u'=');
    QString external = equals < 0 ? QString() : result.mid(equals + 1);
    while (external.startsWith(u'|'))
        external.remove(0, 1);
    while (external.endsWith(u'|'))
        external.chop(1);
    bool valid = false;
    const QHostAddress externalAddress(external);
    const quint32 number = externalAddress.toIPv4Address(&valid);
    if (external.isEmpty() || !valid || number == 0xFFFFFFFF)
        return {};
    // The external address serves just as a destination: the interface that leads there has the
    // LAN address we need.
    const QString local = LocalAddressTowards(number);
    if (!local.isEmpty())
        WriteDebugLog("UPnP route: %s->%s", local, external);
    return local;
}

// Walks the gateway's mapping table by index, deletes entries that carry this program's
// description and point to this computer, and notes ports claimed by another one. The first failed
// or empty reply ends the walk, which is how the end of the table shows.
void CUPnPImplWinServ::SSearch::DeleteOwnMappings(const SFoundService& service)
{
    QString ownAddress;
    {
        std::lock_guard lock(servicesLock);
        ownAddress = localAddress;
    }
    if (ownAddress.isEmpty())
        return;
    const QString computerName = QHostInfo::localHostName();
    for (uint16_t index = 0;;)
    {
        if (cancel)
            return;
        QString entry;
        if (InvokeServiceAction(service, QStringLiteral("GetGenericPortMappingEntry"),
                                QStringLiteral("|VT_UI2=%1|").arg(index), entry) != CUPnPSoapAction::Ok ||
            entry.isEmpty())
            return;
        const QStringList pieces = entry.split(u'|', Qt::SkipEmptyParts);
        // The fields are remote host, external port, protocol, internal port, client, enabled,
        // description and lease. An empty remote host still counts, because its piece is
        // "VT_BSTR=" and not empty.
        if (pieces.size() != 8)
        {
            WriteDebugLogWarning("GetGenericPortMappingEntry delivered mailformed response: '%s'", entry);
            return;
        }
        if (entry.contains(QLatin1String("|VT_BSTR=Ovrix TCP|"), Qt::CaseInsensitive) ||
            entry.contains(QLatin1String("|VT_BSTR=Ovrix UDP|"), Qt::CaseInsensitive))
        {
            // The pieces get their bars back, so that joined they form the arguments of
            // DeletePortMapping, for example |VT_BSTR=|VT_UI2=5000|VT_BSTR=TCP|.
            const QString remoteHost = u'|' + pieces[0];
            const QString port = u'|' + pieces[1];
            const QString protocol = u'|' + pieces[2] + u'|';
            if (!remoteHost.contains(QLatin1String("VT_BSTR"), Qt::CaseInsensitive) ||
                !port.contains(QLatin1String("VT_UI2"), Qt::CaseInsensitive) ||
                !protocol.contains(QLatin1String("VT_BSTR"), Qt::CaseInsensitive))
                return;
            // The whole address or the whole host name: a part of another machine's address is not ours.
            const QString client = pieces[4].mid(pieces[4].indexOf(u'=') + 1);
            const bool ours = client == ownAddress ||
                              (!computerName.isEmpty() && client.compare(computerName, Qt::CaseInsensitive) == 0);
            if (ours)
            {
                QString ignored;
                const uint32_t code =
                    InvokeServiceAction(service, QStringLiteral("DeletePortMapping"), remoteHost + port + protocol, ignored);
                if (code == CUPnPSoapAction::Ok)
                {
                    WriteDebugLog("Old port mapping deleted: %s", port + protocol);
                    continue; // the table closes the gap: the same index again
                }
            }
            else
            {
                WriteDebugLog("Port %s is used by %s", pieces[1], pieces[4]);
                // Compares whole fields: our port 80 does not match |VT_UI2=8080. A zero port is
                // not in use and matches nothing.
                const auto is = [&](uint16_t ourPort, const char* ourProtocol)
                {
                    return ourPort != 0 &&
                           port.compare(QStringLiteral("|VT_UI2=%1").arg(ourPort), Qt::CaseInsensitive) == 0 &&
                           protocol.compare(QStringLiteral("|VT_BSTR=%1|").arg(QLatin1String(ourProtocol)),
                                            Qt::CaseInsensitive) == 0;
                };
                if (is(tcpPort, "TCP") || is(udpPort, "UDP") || is(webPort, "TCP"))
                    noForeignMapping = false;
            }
        }
        // An entry of ours that the gateway refused to delete also moves the index on, so the loop
        // cannot stay on it.
        ++index;
        if (index > MAX_PORT_MAPPING_INDEX)
        {
            WriteDebugLogError("GetGenericPortMappingEntry maximal count exceeded, quiting");
            return;
        }
    }
}

// Opens UDP, then TCP, then the web port. A refused UDP or TCP port returns with mappingState
// unchanged, so later services and the ADSL pass still get their turn; a refused web port is just
// logged.
void CUPnPImplWinServ::SSearch::MapPorts(const SFoundService& service)
{
    QString ownAddress;
    {
        std::lock_guard lock(servicesLock);
        ownAddress = localAddress;
    }
    if (ownAddress.isEmpty() || !noForeignMapping)
        return;
    const auto map = [&](uint16_t port, const char* protocol)
    {
        // In the order of the AddPortMapping arguments: any remote host, external port, protocol,
        // internal port, client, enabled, description, and a lease of 0 for no expiry. The first
        // arg call fills both places of the port, the second the protocol and the address.
        const QString arguments = QStringLiteral("|VT_BSTR=|VT_UI2=%1|VT_BSTR=%2|VT_UI2=%1|VT_BSTR=%3|VT_BOOL=True|"
                                                 "VT_BSTR=Ovrix %2|VT_UI4=0|")
                                      .arg(port)
                                      .arg(QLatin1String(protocol), ownAddress);
        QString ignored;
        return InvokeServiceAction(service, QStringLiteral("AddPortMapping"), arguments, ignored);
    };
    if (udpPort != 0 && map(udpPort, "UDP") != CUPnPSoapAction::Ok)
        return;
    if (map(tcpPort, "TCP") != CUPnPSoapAction::Ok)
        return;
    if (webPort != 0 && map(webPort, "TCP") != CUPnPSoapAction::Ok)
        WriteDebugLogWarning("UPnP: WinServImpl: Mapping Port for Webinterface failed, continuing anyway");
    // A cancelled search leaves mappingState alone and posts nothing.
    if (cancel)
        return;
    base->mappingState = Mapped;
    CUPnPImpl::PostResult(*base);
}

// The SOAP calls of this search pass through here, so errors are logged in one place and cancel
// reaches each call. Callers compare the returned code with Ok and read the reply's fields from
// result.
uint32_t CUPnPImplWinServ::SSearch::InvokeServiceAction(const SFoundService& service, const QString& action,
                                                        const QString& arguments, QString& result)
{
    return CUPnPSoapAction::LogUPnPError(CUPnPSoapAction::Invoke(service.service.controlUrl,
                                                                 service.service.serviceType, action, arguments,
                                                                 result, cancel));
}
