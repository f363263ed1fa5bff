#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The per-user registry values the program keeps: a small INI file in the per-user configuration base, one
// section per key path.
class CRegistryStore final
{
public:
    // The current user's store, located from the environment as it is now.
    static CRegistryStore CurrentUser();
    explicit CRegistryStore(const QString& path) : filePath(path) {}

    const QString& GetFilePath() const { return filePath; }
    // Empty when the key or value is missing or is not a number.
    std::optional<uint32_t> GetDword(const QString& key, const QString& name) const;
    // False when the store could not be written.
    bool SetDword(const QString& key, const QString& name, uint32_t value) const;

    // Text values: missing when the key or value is not there.
    std::optional<QString> GetString(const QString& key, const QString& name) const;
    bool SetString(const QString& key, const QString& name, const QString& value) const;
    bool DeleteValue(const QString& key, const QString& name) const;

private:
    QString filePath;
};
