#pragma once

#include <cstdint>

// How a key is stored in preferences.ini.
enum class EPrefType
{
    Bool,           // "0" or "1"; any non-zero number reads as true
    Int,            // signed 32-bit decimal
    UInt16,         // read as an integer, cut to 16 bits
    UInt8,          // read as an integer, cut to 8 bits
    Language,       // 16-bit language id
    Text,           // at most 255 characters
    LongText,       // any length
    Utf8Text,       // UTF-8 bytes
    Colour,         // "RGB(r,g,b)"
    StatColour,     // read as a C number ("%i"), written "0x%06x"
    Font,           // 92-byte font description as letters
    PasswordDigest, // salted digest of a password, never the password
};

enum : uint32_t
{
    PrefFlagReadOnly = 1,        // read, never written back
    PrefFlagDeletedOnSave = 2,   // an older key: read for conversion, removed by the save
    PrefFlagComputedDefault = 4, // the default depends on the machine or the folders
    PrefFlagSecret = 8,          // kept in a file of its own (mode 0600), never in preferences.ini
};

enum class EPref : int
{
#define PREF_INT(id, section, key, type, def, flags) id,
#define PREF_TEXT(id, section, key, type, def, flags) id,
#include "core/settings/PreferenceKeyList.h"
#undef PREF_INT
#undef PREF_TEXT
    Count
};

constexpr int PREF_COUNT = static_cast<int>(EPref::Count);

struct SPreferenceKey
{
    EPref id;
    const char* section;
    const char* key;
    EPrefType type;
    int64_t intDefault;
    const char* textDefault; // null for the number types
    uint32_t flags;

    bool IsText() const { return textDefault != nullptr; }
};

// The table of every key, indexed by EPref.
const SPreferenceKey& PreferenceKey(EPref id);
