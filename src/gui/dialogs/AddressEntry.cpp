/*
 * Turns typed text into an address and port, or into nothing as soon as one part is malformed.
 */
#include "gui/dialogs/AddressEntry.h"

#include "core/net/AddressText.h"

std::optional<uint16_t> ParsePortEntry(const QString& text)
{
    // Five digits at most keep the value below 100000, so toUInt cannot overflow; "65536" gets
    // past this test and fails the range check.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    const uint32_t value = text.toUInt();
    if (value > 65535)
        return std::nullopt;
    return uint16_t(value);
}

std::optional<SAddressEntry> ParseAddressEntry(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const std::optional<uint32_t> ip = ParseDottedIPv4(colon < 0 ? text : text.left(colon));
    if (!ip)
        return std::nullopt;
    SAddressEntry entry{.ip = *ip};
    if (colon < 0)
        return entry;
    const std::optional<uint16_t> port = ParsePortEntry(text.mid(colon + 1));
    if (!port)
        return std::nullopt;
    entry.port = *port;
    entry.hasPort = true;
    return entry;
}
