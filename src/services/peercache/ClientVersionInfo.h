#pragma once

#include <QString>

#include <cstdint>

// A client version as a cache's descriptor names it: four parts and two client codes, each of which may be "any".
struct CClientVersionInfo final
{
    static constexpr uint32_t ANY = 0xFFFFFFFF;
    static constexpr int32_t ANY_TYPE = -1;
    static constexpr int32_t TYPE_OVRIX = 0;
    static constexpr int32_t TYPE_EDONKEY = 50;
    static constexpr int32_t TYPE_OTHER = 54;

    uint32_t major = ANY;
    uint32_t minor = ANY;
    uint32_t update = ANY;
    uint32_t build = ANY;
    int32_t clientType = TYPE_OTHER;
    int32_t secondClientCode = TYPE_OTHER;

    // "Type/1.2.3.4", each part a number or "*"; bad text logs a debug line and gives the all-any record.
    static CClientVersionInfo FromText(const QString& text);
    // This program's own record.
    static CClientVersionInfo Own();

    // Equal or any on either side, field by field.
    bool Matches(const CClientVersionInfo& other) const;
    uint32_t Part(int index) const;
};
