#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// The main window's placement: eleven 32-bit numbers.
struct SWindowPlacement
{
    int32_t length = 44;
    int32_t flags = 0;
    int32_t showCmd = 0;
    int32_t minX = 0;
    int32_t minY = 0;
    int32_t maxX = 0;
    int32_t maxY = 0;
    int32_t left = 10;
    int32_t top = 10;
    int32_t right = 700;
    int32_t bottom = 500;

    bool operator==(const SWindowPlacement&) const = default;
};

using UserHash = std::array<uint8_t, 16>;

// preferences.dat: a version byte, the user hash and the window placement (61 bytes).
struct SPreferencesDat
{
    static constexpr int RECORD_SIZE = 61;
    static constexpr uint8_t VERSION = 20;

    UserHash userHash{};
    SWindowPlacement placement;

    // Nothing when the file is missing or cannot be used: then `damage` says why, unless the file is missing.
    static std::optional<SPreferencesDat> Read(const QString& path, QString* damage = nullptr);
    // Written to a temporary name, flushed and renamed into place; false when any step failed.
    bool Write(const QString& path, QString* error = nullptr) const;
};

// A new user hash from the cryptographic generator, with its marker bytes.
UserHash CreateUserHash();
// Bytes 5 and 14 mark the hash as made by this client.
void SetUserHashMarkers(UserHash& hash);
