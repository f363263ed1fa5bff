#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Addresses are IPv4 in network order: the first byte of the dotted form is the lowest byte of the value.
QString IPToString(uint32_t ip);
QByteArray IPToString8(uint32_t ip);
QString IPPortToString(uint32_t ip, uint16_t port);
QString FormatHostPort(const QString& host, uint16_t port);
// The address a strictly dotted IPv4 text ("a.b.c.d", each 0 to 255) names; nothing for any other text.
std::optional<uint32_t> ParseDottedIPv4(const QString& text);

// Client ids below 2^24 are low ids (a server-assigned number); higher ones are the peer's address.
constexpr uint32_t LOW_ID_LIMIT = 16777216u;
constexpr bool IsLowID(uint32_t clientId)
{
    return clientId < LOW_ID_LIMIT;
}
QString ClientIDToString(uint32_t clientId);
