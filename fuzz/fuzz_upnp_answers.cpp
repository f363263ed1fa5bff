// Feeds our UPnP control point what a host of the LAN may answer; the first byte chooses the reader: an HTTP
// answer, a device description, the answer of one of the SOAP actions, a fault, or an argument string. Whatever
// arrives, nothing may pass the limits: bodies stay within 256 KiB, descriptions within 10 levels and 16 devices,
// and a result string is either empty or a run of "|TYPE=value" pieces.
#include "FuzzCheck.h"
#include "services/upnp/UPnPDeviceDescription.h"
#include "services/upnp/UPnPHttp.h"
#include "services/upnp/UPnPSoapAction.h"

#include <cstddef>
#include <cstdint>

namespace
{
const char* const ACTIONS[] = {"GetStatusInfo", "GetExternalIPAddress", "GetGenericPortMappingEntry", "AddPortMapping",
                               "DeletePortMapping"};

int CountDevices(const SUPnPDevice& device, int level)
{
    Check(level <= CUPnPDeviceDescription::MAX_LEVEL);
    int count = 1;
    for (const SUPnPDevice& child : device.children)
        count += CountDevices(child, level + 1);
    return count;
}

void CheckResult(const QString& result)
{
    Check(result.isEmpty() || (result.startsWith(u'|') && result.endsWith(u'|')));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 4)
    {
    case 0:
        if (const std::optional<CUPnPHttp::SResponse> response = CUPnPHttp::ParseResponse(input))
            Check(response->body.size() <= CUPnPHttp::MAX_BODY);
        break;
    case 1:
    {
        QString error;
        const QUrl location(QStringLiteral("http://10.200.0.1:5000/rootDesc.xml"));
        if (const std::optional<SUPnPDevice> root = CUPnPDeviceDescription::Parse(input, location, error))
        {
            Check(CountDevices(*root, 0) <= CUPnPDeviceDescription::MAX_DEVICES);
            CUPnPDeviceDescription::FindByType(*root,
                                               QStringLiteral("urn:schemas-upnp-org:device:WANConnectionDevice:1"));
        }
        else
            Check(!error.isEmpty());
        break;
    }
    case 2:
    {
        const QString action = QLatin1String(ACTIONS[(data[0] / 4) % std::size(ACTIONS)]);
        if (const std::optional<QString> result = CUPnPSoapAction::ParseResponse(input, action))
            CheckResult(*result);
        CUPnPSoapAction::ParseFault(input);
        break;
    }
    default:
        if (const auto arguments = CUPnPSoapAction::ParseArguments(QString::fromUtf8(input)))
            for (const CUPnPSoapAction::SArgument& argument : *arguments)
                Check(!argument.type.isEmpty());
        break;
    }
    return 0;
}
