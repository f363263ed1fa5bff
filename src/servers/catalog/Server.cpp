/*
 * Fills server records from an address text or from a server.met entry and its tags, and answers
 * what depends on several fields at once. A record holds a numeric address, its text form and an
 * optional host name; the number is 0 while only the name is known.
 */
#include "servers/catalog/Server.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/FileDataIO.h"
#include "core/io/Tag.h"
#include "core/net/AddressText.h"

#include <optional>

#include <arpa/inet.h>

namespace
{
// A dotted IPv4 address as the value the program holds (first byte lowest), or nothing for a host name.
std::optional<uint32_t> ParseDottedAddress(const QString& text)
{
    in_addr address{};
    // Only the full form of four decimal numbers passes; "1.2.3" is taken as a host name.
    if (inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1)
        return std::nullopt;
    return uint32_t(address.s_addr);
}
} // namespace

CServer::CServer(uint16_t serverPort, const QString& address) : port(serverPort)
{
    if (const std::optional<uint32_t> parsed = ParseDottedAddress(address))
        ip = *parsed;
    else
        dynIP = address;
    ipText = IPToString(ip);
}

// The text is made from entry.ip and not from the member ip, because ipText is declared earlier in
// the class and so is initialised first.
CServer::CServer(const ServerMet_Struct& entry) : ipText(IPToString(entry.ip)), ip(entry.ip), port(entry.port) {}

// Number and text must change together. The host name is left alone, and GetAddress goes on
// preferring it.
void CServer::SetIP(uint32_t newIP)
{
    ip = newIP;
    ipText = IPToString(ip);
}

void CServer::AddTagFromFile(CFileDataIO& file)
{
    // The whole tag is read before it is judged, so an unknown one still leaves the file at the
    // next tag.
    const CTag tag = CTag::CTagFromFile(file);
    if (tag.HasName())
    {
        const QLatin1String name(tag.GetName());
        if (!tag.IsInt())
            return;
        if (name.compare(QLatin1String("files"), Qt::CaseInsensitive) == 0)
            files = tag.GetInt();
        else if (name.compare(QLatin1String("users"), Qt::CaseInsensitive) == 0)
            users = tag.GetInt();
        return;
    }

    // Integer fields take a 32-bit value; the tag reader already widened the 8- and 16-bit forms.
    auto setInt = [&tag](uint32_t& field)
    {
        if (tag.IsInt())
            field = tag.GetInt();
    };
    // The first text that is not empty wins; a repeated tag does not replace it.
    auto setTextOnce = [&tag](QString& field)
    {
        if (tag.IsStr() && field.isEmpty())
            field = tag.GetStr();
    };
    switch (tag.GetNameID())
    {
    case ST_SERVERNAME:
        setTextOnce(listName);
        break;
    case ST_DESCRIPTION:
        setTextOnce(description);
        break;
    case ST_PING:
        setInt(ping);
        break;
    case ST_FAIL:
        setInt(failedCount);
        break;
    case ST_PREFERENCE:
        setInt(preference);
        break;
    case ST_DYNIP:
        // A host name overrides the address of the fixed part: the number goes back to 0 until the
        // name is resolved.
        if (tag.IsStr() && !tag.GetStr().isEmpty() && dynIP.isEmpty())
        {
            dynIP = tag.GetStr();
            SetIP(0);
        }
        break;
    case ST_MAXUSERS:
        setInt(maxUsers);
        break;
    case ST_SOFTFILES:
        setInt(softFiles);
        break;
    case ST_HARDFILES:
        setInt(hardFiles);
        break;
    case ST_LASTPING:
        setInt(lastPingTime);
        break;
    case ST_VERSION:
        // A number holds the major version in its upper 16 bits and the minor in its lower 16:
        // 0x00110005 gives "17.05".
        if (tag.IsStr())
            setTextOnce(version);
        else if (tag.IsInt())
            version =
                QStringLiteral("%1.%2").arg(tag.GetInt() >> 16).arg(tag.GetInt() & 0xFFFF, 2, 10, QLatin1Char('0'));
        break;
    case ST_UDPFLAGS:
        setInt(udpFlags);
        break;
    case ST_LOWIDUSERS:
        setInt(lowIDUsers);
        break;
    case ST_UDPKEY:
        setInt(udpKey);
        break;
    case ST_UDPKEYIP:
        setInt(udpKeyIP);
        break;
    case ST_TCPPORTOBFUSCATION:
        if (tag.IsInt())
            obfuscationPortTCP = uint16_t(tag.GetInt());
        break;
    case ST_UDPPORTOBFUSCATION:
        if (tag.IsInt())
            obfuscationPortUDP = uint16_t(tag.GetInt());
        break;
    default:
        break;
    }
}

uint32_t CServer::GetServerKeyUDP(bool force) const
{
    // The test for 0 keeps a key with no recorded address from matching a public address that is
    // itself 0.
    if (udpKeyIP != 0 && udpKeyIP == theApp.GetPublicIP())
        return udpKey;
    // Without force, 0 tells the caller that there is no key for the present address.
    return force ? udpKey : 0;
}

void CServer::SetServerKeyUDP(uint32_t key)
{
    udpKey = key;
    // Recorded with the key so that GetServerKeyUDP withholds it once our address changes.
    udpKeyIP = theApp.GetPublicIP();
}

bool CServer::SupportsObfuscatedTCP() const
{
    return obfuscationPortTCP != 0 && ((udpFlags | tcpFlags) & SRV_UDPFLG_TCPOBFUSCATION) != 0;
}
