#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// What a user types as a peer's address: "a.b.c.d" or "a.b.c.d:port", strictly (no blanks inside, no text after
// the port, every part in range). The address is in network order, the first part its lowest byte.
struct SAddressEntry
{
    uint32_t ip = 0;
    uint16_t port = 0;
    bool hasPort = false;
};
std::optional<SAddressEntry> ParseAddressEntry(const QString& text);
// A port typed on its own: a decimal number of 0 to 65535.
std::optional<uint16_t> ParsePortEntry(const QString& text);
