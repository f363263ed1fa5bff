/*
 * Turns IPv4 addresses, ports and client ids into text and parses dotted addresses back, with the
 * lowest byte as the first part.
 */
#include "core/net/AddressText.h"

#include "core/text/Printf.h"

#include <arpa/inet.h>

QString IPToString(uint32_t ip)
{
    return FormatPrintf("%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
}

QByteArray IPToString8(uint32_t ip)
{
    return IPToString(ip).toLatin1();
}

QString IPPortToString(uint32_t ip, uint16_t port)
{
    return FormatPrintf("%u.%u.%u.%u:%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24, unsigned(port));
}

QString FormatHostPort(const QString& host, uint16_t port)
{
    return FormatPrintf("%s:%u", host, unsigned(port));
}

std::optional<uint32_t> ParseDottedIPv4(const QString& text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1)
        return std::nullopt;
    return uint32_t(address.s_addr);
}

QString ClientIDToString(uint32_t clientId)
{
    if (IsLowID(clientId))
        return FormatPrintf("LowID=%u", clientId);
    return IPToString(clientId);
}
