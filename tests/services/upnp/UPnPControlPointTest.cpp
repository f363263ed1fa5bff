/*
 * Checks the text handling of the UPnP control point on literal input, without any network. The
 * tests follow the course of an exchange: a device description yields control URLs, a URL has to
 * point at the answering host, an argument string becomes a SOAP envelope, and the HTTP answer
 * becomes a result string or an error code. Refused input comes back as an empty optional from the
 * parsers, apart from the fault parser, which returns a code for whatever it is given here.
 */
#include "services/upnp/UPnPDeviceDescription.h"
#include "services/upnp/UPnPHttp.h"
#include "services/upnp/UPnPSoapAction.h"

#include <gtest/gtest.h>

namespace
{
// Relative control URLs in the description are resolved against this address, so /ctl/IPConn gains
// its scheme, host and port.
const QUrl LOCATION(QStringLiteral("http://10.200.0.1:5000/rootDesc.xml"));

// A gateway of the second version, shaped as miniupnpd describes itself.
const QByteArray GATEWAY = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>1</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:2</deviceType>
<friendlyName>Router</friendlyName><UDN>uuid:a</UDN>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>
<serviceId>urn:upnp-org:serviceId:L3Forwarding1</serviceId><controlURL>/ctl/L3F</controlURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:2</deviceType><friendlyName>WAN</friendlyName>
<UDN>uuid:b</UDN><deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:2</deviceType>
<friendlyName>WAN Connection</friendlyName><UDN>uuid:c</UDN><serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>
<extra><nested>ignored</nested></extra></service></serviceList></device></deviceList></device></deviceList>
</device></root>)";

// Builds a chain in which each device holds the next. The count includes the root device: 11
// levels put the deepest device ten below the root.
QByteArray NestedDevices(int levels)
{
    QByteArray xml = "<root>";
    for (int i = 0; i < levels; ++i)
        xml += "<device><UDN>uuid:" + QByteArray::number(i) + "</UDN><deviceList>";
    for (int i = 0; i < levels; ++i)
        xml += "</deviceList></device>";
    return xml + "</root>";
}

// Builds one root device with its children side by side. The loop starts at 1 because the root is
// counted too: 16 means the root and 15 children.
QByteArray SiblingDevices(int count)
{
    QByteArray xml = "<root><device><deviceList>";
    for (int i = 1; i < count; ++i)
        xml += "<device><UDN>uuid:" + QByteArray::number(i) + "</UDN></device>";
    return xml + "</deviceList></device></root>";
}

TEST(UPnPDeviceDescription, FindsTheConnectionDeviceOfAnyLaterVersionWithResolvedControlUrls)
{
    QString error;
    const std::optional<SUPnPDevice> root = CUPnPDeviceDescription::Parse(GATEWAY, LOCATION, error);
    ASSERT_TRUE(root) << error.toStdString();
    // The description offers version 2 two levels below the root device, so a request for version
    // 1 has to search the whole tree and accept a higher version.
    const auto found =
        CUPnPDeviceDescription::FindByType(*root, QStringLiteral("urn:schemas-upnp-org:device:WANConnectionDevice:1"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->udn, QStringLiteral("uuid:c"));
    // The unknown extra element with its nested child sits inside this service and must be skipped
    // without disturbing the fields around it.
    ASSERT_EQ(found[0]->services.size(), 1u);
    EXPECT_EQ(found[0]->services[0].serviceId, QStringLiteral("urn:upnp-org:serviceId:WANIPConn1"));
    EXPECT_EQ(found[0]->services[0].controlUrl, QUrl(QStringLiteral("http://10.200.0.1:5000/ctl/IPConn")));
    // A later version serves an earlier request, never the other way round.
    EXPECT_TRUE(CUPnPDeviceDescription::FindByType(*root, QStringLiteral("urn:schemas-upnp-org:device:WANDevice:3"))
                    .empty());
    // The root device takes part in the search itself, not only the devices below it.
    EXPECT_EQ(
        CUPnPDeviceDescription::FindByType(*root, QStringLiteral("urn:schemas-upnp-org:device:InternetGatewayDevice:1"))
            .size(),
        1u);
}

TEST(UPnPDeviceDescription, RefusesWhatAHostileAnswerCouldHoldUs)
{
    struct SCase
    {
        const char* what;
        QByteArray xml;
        bool accepted;
    };
    // The depth and the number of devices are each tested on both sides of their limit. The
    // document with the entity is well formed, so it is the document type that gets it refused,
    // before an entity can be expanded into text.
    const SCase cases[] = {
        {"ten levels below the root", NestedDevices(11), true},
        {"eleven levels below the root", NestedDevices(12), false},
        {"sixteen devices", SiblingDevices(16), true},
        {"seventeen devices", SiblingDevices(17), false},
        {"a document type with entities",
         "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY a \"aaaaaaaaaa\">]><root><device><friendlyName>&a;"
         "</friendlyName></device></root>",
         false},
        {"an unclosed tree", "<root><device><deviceList><device>", false},
        {"no device", "<root><specVersion/></root>", false},
        {"not XML", "HTTP/1.1 200 OK", false},
    };
    for (const SCase& c : cases)
    {
        QString error;
        EXPECT_EQ(CUPnPDeviceDescription::Parse(c.xml, LOCATION, error).has_value(), c.accepted)
            << c.what << ": " << error.toStdString();
    }
}

TEST(UPnPHttp, UrlsOnlyOverHttpToTheAnsweringHost)
{
    const QHostAddress gateway(QStringLiteral("10.200.0.1"));
    struct SCase
    {
        const char* url;
        bool allowed;
    };
    // The host is compared as a whole: an address that merely starts with the gateway's digits is
    // refused. A host name is refused as well, and so are credentials in front of the right host.
    // The port is free, and leaving it out is allowed.
    const SCase cases[] = {
        {"http://10.200.0.1:5000/rootDesc.xml", true},
        {"http://10.200.0.1/ctl", true},
        {"https://10.200.0.1:5000/rootDesc.xml", false},
        {"file:///etc/passwd", false},
        {"http://10.200.0.10:5000/rootDesc.xml", false},
        {"http://127.0.0.1:5000/rootDesc.xml", false},
        {"http://router.example:5000/rootDesc.xml", false},
        {"http://user:pw@10.200.0.1:5000/", false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CUPnPHttp::IsAllowedUrl(QUrl(QString::fromLatin1(c.url)), gateway), c.allowed) << c.url;
}

TEST(UPnPHttp, ReadsLengthAndChunkedBodiesWithinTheLimit)
{
    // Folds the status and the body into one string. A refused answer gives "none", which differs
    // from an accepted one with an empty body, such as "200:".
    const auto body = [](const QByteArray& raw) -> QByteArray
    {
        const std::optional<CUPnPHttp::SResponse> response = CUPnPHttp::ParseResponse(raw);
        return response ? QByteArray::number(response->status) + ':' + response->body : "none";
    };
    // The announced length cuts the body: 5 bytes are "hello", and the rest is dropped.
    EXPECT_EQ(body("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more"), "200:hello");
    // Header names match in any case, and the chunk extension after the semicolon is ignored:
    // chunks of 3 and 2 bytes join to "abcde". The body of a 500 answer has to be kept, because
    // SOAP faults arrive with that status.
    EXPECT_EQ(body("HTTP/1.1 500 Internal Server Error\r\nTRANSFER-ENCODING: chunked\r\n\r\n3\r\nabc\r\n2;x\r\nde\r\n0\r\n\r\n"),
              "500:abcde");
    // With neither a length nor chunks, the body runs to the end of the data.
    EXPECT_EQ(body("HTTP/1.0 200 OK\r\n\r\nuntil the end"), "200:until the end");
    // Nine bytes are announced and five arrive: a truncated body is refused, not handed on in
    // part.
    EXPECT_EQ(body("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort"), "none");
    EXPECT_EQ(body("HTTP/1.1 200 OK\r\nContent-Length: 262145\r\n\r\n"), "none");
    // Chunk sizes are hexadecimal: 40001 is 262145, the same size that the case above announces in
    // decimal.
    EXPECT_EQ(body("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40001\r\n"), "none");
    // A body without an announced size is held to the limit too, here exceeded by one byte.
    EXPECT_EQ(body("HTTP/1.1 200 OK\r\n\r\n" + QByteArray(CUPnPHttp::MAX_BODY + 1, 'x')), "none");
    EXPECT_EQ(body("SSDP/1.0 200 OK\r\n\r\n"), "none");
}

TEST(UPnPSoapAction, ArgumentStringsAreCheckedBeforeAnythingIsSent)
{
    struct SCase
    {
        const char* arguments;
        bool valid;
    };
    // An empty string means no arguments and is valid. Spaces around the type and the value are
    // tolerated, but 65536 is one more than 16 bits hold, an unsigned type takes no minus sign,
    // and a type needs its equals sign even for an empty value.
    const SCase cases[] = {
        {"", true},
        {"|VT_BSTR=|VT_UI2=4662|VT_BSTR=TCP|VT_UI2=4662|VT_BSTR=10.200.0.2|VT_BOOL=True|VT_BSTR=Ovrix TCP|VT_UI4=0|", true},
        {"| VT_UI2 = 7 |", true},
        {"|VT_BOOL=yes|", false},
        {"|VT_UI2=65536|", false},
        {"|VT_UI4=-1|", false},
        {"|VT_I4=1|", false},
        {"|VT_BSTR|", false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CUPnPSoapAction::ParseArguments(QString::fromLatin1(c.arguments)).has_value(), c.valid) << c.arguments;
    // The envelope takes exactly the action's arguments.
    const QString service = QStringLiteral("urn:schemas-upnp-org:service:WANIPConnection:1");
    const auto index = CUPnPSoapAction::ParseArguments(QStringLiteral("|VT_UI2=3|"));
    // The argument string carries no names. The envelope takes them from the action, so the single
    // value 3 ends up in NewPortMappingIndex.
    const std::optional<QByteArray> envelope =
        CUPnPSoapAction::BuildEnvelope(service, QStringLiteral("GetGenericPortMappingEntry"), *index);
    ASSERT_TRUE(envelope);
    EXPECT_TRUE(envelope->contains("<NewPortMappingIndex>3</NewPortMappingIndex>")) << envelope->toStdString();
    EXPECT_TRUE(envelope->contains("urn:schemas-upnp-org:service:WANIPConnection:1")) << envelope->toStdString();
    // Deleting a mapping needs the remote host, the port and the protocol, so a single value does
    // not fit.
    EXPECT_FALSE(CUPnPSoapAction::BuildEnvelope(service, QStringLiteral("DeletePortMapping"), *index));
    // This action takes no arguments in the UPnP standard, so it is refused for its name and not
    // for a wrong count.
    EXPECT_FALSE(CUPnPSoapAction::BuildEnvelope(service, QStringLiteral("ForceTermination"), {}));
}

TEST(UPnPSoapAction, AnswersBecomeTypedResultStringsAndFaultsCodes)
{
    const QByteArray entry =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:GetGenericPortMappingEntryResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
        "<NewRemoteHost></NewRemoteHost><NewExternalPort>4662</NewExternalPort><NewProtocol>TCP</NewProtocol>"
        "<NewInternalPort>4662</NewInternalPort><NewInternalClient>10.200.0.2</NewInternalClient>"
        "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Ovrix TCP</NewPortMappingDescription>"
        "<NewLeaseDuration>0</NewLeaseDuration></u:GetGenericPortMappingEntryResponse></s:Body></s:Envelope>";
    // The values keep the order of the elements and get the type of their argument: NewEnabled 1
    // turns into True, and the empty remote host still holds its place as an empty string.
    EXPECT_EQ(CUPnPSoapAction::ParseResponse(entry, QStringLiteral("GetGenericPortMappingEntry")),
              QStringLiteral("|VT_BSTR=|VT_UI2=4662|VT_BSTR=TCP|VT_UI2=4662|VT_BSTR=10.200.0.2|VT_BOOL=True|"
                             "VT_BSTR=Ovrix TCP|VT_UI4=0|"));
    // The response element has to belong to the action that was asked for.
    EXPECT_FALSE(CUPnPSoapAction::ParseResponse(entry, QStringLiteral("GetStatusInfo")));
    // Elements are found without a namespace prefix as well. An action that returns nothing gives
    // an empty string, which is a success and not the empty optional of a refusal.
    EXPECT_EQ(CUPnPSoapAction::ParseResponse("<Envelope><Body><AddPortMappingResponse/></Body></Envelope>",
                                             QStringLiteral("AddPortMapping")),
              QString());

    const auto fault = [](const char* code)
    {
        return CUPnPSoapAction::ParseFault(QByteArray("<Envelope><Body><Fault><detail><UPnPError><errorCode>") + code +
                                           "</errorCode></UPnPError></detail></Fault></Body></Envelope>");
    };
    // The offset is the device's code less 600: 713 - 600 = 113. The code 402 below has a constant
    // of its own instead.
    EXPECT_EQ(fault("713"), CUPnPSoapAction::ActionSpecificBase + 113);
    EXPECT_EQ(fault("402"), uint32_t(CUPnPSoapAction::InvalidArguments));
    // A code that is not a number is reported as an answer that could not be processed.
    EXPECT_EQ(fault("x"), uint32_t(CUPnPSoapAction::ErrorProcessingResponse));
    EXPECT_EQ(CUPnPSoapAction::ErrorText(CUPnPSoapAction::ActionSpecificBase + 113), QStringLiteral("Action Specific Error"));
    EXPECT_EQ(CUPnPSoapAction::ErrorText(CUPnPSoapAction::DeviceTimeout), QStringLiteral("Device Timeout"));
    EXPECT_TRUE(CUPnPSoapAction::ErrorText(0).isEmpty());
}
} // namespace
