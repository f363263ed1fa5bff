/*
 * Keeps numbers and texts in one INI file, with the key as the section and the name as the entry.
 * Each access builds its own CIni, so the object holds nothing but the path. An empty path, which
 * CurrentUser gives when no base folder is known, makes reads return nothing, writes fail and
 * DeleteValue succeed.
 */
#include "platform/RegistryStore.h"

#include "core/fs/FileHelpers.h"
#include "core/settings/Ini.h"
#include "platform/KnownFolders.h"

#include <QDir>
#include <QFileInfo>

CRegistryStore CRegistryStore::CurrentUser()
{
    const QString base = GetKnownFolderPath(EKnownFolder::LocalAppData);
    return CRegistryStore(base.isEmpty() ? QString() : base + QStringLiteral("Ovrix/registry.ini"));
}

std::optional<uint32_t> CRegistryStore::GetDword(const QString& key, const QString& name) const
{
    if (filePath.isEmpty())
        return std::nullopt;
    CIni ini(filePath, key);
    const QString text = ini.GetString(name);
    bool ok = false;
    // Numbers are kept as decimal text. "-1" and "4294967296", one past the largest value, both
    // fail here and read as missing.
    const uint32_t value = text.toUInt(&ok);
    return ok ? std::optional<uint32_t>(value) : std::nullopt;
}

bool CRegistryStore::SetDword(const QString& key, const QString& name, uint32_t value) const
{
    if (filePath.isEmpty() || !MakeFolder(QFileInfo(filePath).absolutePath(), true))
        return false;
    CIni ini(filePath, key);
    return ini.WriteString(name, QString::number(value));
}

std::optional<QString> CRegistryStore::GetString(const QString& key, const QString& name) const
{
    if (filePath.isEmpty())
        return std::nullopt;
    CIni ini(filePath, key);
    // A value that is there always has its equals sign, so a marker default tells a missing one apart.
    const QString missing(QChar(0xFFFF));
    const QString text = ini.GetString(name, missing);
    // An entry that is there but empty comes back as an empty string, not as nullopt.
    return text == missing ? std::nullopt : std::optional<QString>(text);
}

bool CRegistryStore::SetString(const QString& key, const QString& name, const QString& value) const
{
    if (filePath.isEmpty() || !MakeFolder(QFileInfo(filePath).absolutePath(), true))
        return false;
    CIni ini(filePath, key);
    return ini.WriteString(name, value);
}

bool CRegistryStore::DeleteValue(const QString& key, const QString& name) const
{
    // A value that cannot exist counts as deleted, and no file is opened for it.
    if (filePath.isEmpty() || !QFileInfo::exists(filePath))
        return true;
    CIni ini(filePath, key);
    return ini.DeleteKey(name);
}
