/*
 * Moves the preferences between memory and preferences.ini. A table of keys drives both
 * directions: the type and flags of an entry select how ReadKey and WriteKey convert it, and
 * secrets take a separate route into files of their own. Loading has a fixed order, because the
 * log options, categories and language set up after the keys use the values just read. Loading and
 * saving each work in one INI batch, and the result of EndBatch tells whether the changes were
 * stored.
 */
#include "core/settings/PreferenceStore.h"

#include "core/settings/Ini.h"
#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/log/LogService.h"
#include "core/text/Printf.h"
#include "core/settings/SecretFile.h"

#include <QLocale>

#include <algorithm>
#include <cstdlib>

namespace
{
// A number as the file holds it: leading blanks and a sign are taken and the number ends at the first non-digit.
// A value without digits is unreadable and gives nothing, so the key keeps its default.
std::optional<int64_t> ParseNumber(const QString& text, int base = 10, int64_t maximum = INT32_MAX)
{
    // The bytes need a name of their own, because "end" points into them after the call.
    const QByteArray bytes = text.toLatin1();
    char* end = nullptr;
    // "12abc" gives 12. With base 0 the prefix decides, so "0x10" gives 16.
    const long long value = std::strtoll(bytes.constData(), &end, base);
    // Nothing was consumed, so the text had no number.
    if (end == bytes.constData())
        return std::nullopt;
    // Too large a number is cut, not wrapped: "5000000000" becomes 2147483647 with the default
    // maximum. strtoll itself stops at the 64-bit limits, so longer numbers end up the same way.
    return std::clamp<long long>(value, INT32_MIN, maximum);
}

QVariant Number(int64_t value)
{
    return QVariant::fromValue<qlonglong>(value);
}

QString Section(const SPreferenceKey& key)
{
    return QString::fromLatin1(key.section);
}
} // namespace

void CPreferenceStore::LoadPreferences()
{
    // Damage is only reported; loading goes on with whatever can be read.
    if (const QString damage = CIni::DescribeDamage(GetConfigFile()); !damage.isEmpty())
        WriteLogWarning("\"%s\" is damaged (%s): the settings it does not hold have their defaults", GetConfigFile(),
                        damage);
    CIni ini(GetConfigFile(), QStringLiteral("Ovrix"));
    // Loading can write too: the capacity conversion changes a key and a moved secret deletes one.
    // EndBatch below stores both.
    ini.BeginBatch();
    for (int i = 0; i < PREF_COUNT; ++i)
    {
        const SPreferenceKey& key = PreferenceKey(static_cast<EPref>(i));
        ReadKey(ini, key);
        // Has to follow ReadKey directly, because the conversion works in the INI section that
        // ReadKey has just selected.
        if (key.id == EPref::UploadCapacityNew && GetInt(EPref::UploadCapacityNew) == -1)
            ConvertUploadCapacity(ini);
    }
    // Compares the version in the file with the running one. Saving writes the running version, so
    // this is true only until the next successful save.
    newVersion = GetText(EPref::AppVersion) != GetAppVersionText();
    if (!ini.EndBatch())
        WriteLogError("Failed to save %s", GetConfigFile());
    ApplyLoadCorrections();
    CLogService::Instance().SetOptions(GetLogOptions());
    LoadStats(STATS_MAIN);
    // Needs the incoming folder loaded above, which replaces unusable category folders.
    LoadCategories();

    CLanguages& languages = CLanguages::Instance();
    languages.SetLanguageFolders(GetDefaultDirectory(OV_LANGDIR), GetDefaultDirectory(OV_USERSKINDIR_LANG));
    languages.SetLanguageId(static_cast<uint16_t>(GetInt(EPref::Language)));
    const QString languageNotice = languages.InitLanguage(QLocale::system().name());
    // The choice is kept, so that a language that could not be loaded is not tried again at every start.
    SetValue(EPref::Language, QVariant::fromValue<qlonglong>(languages.GetLanguageId()));
    if (!languageNotice.isEmpty())
        WriteLog(languageNotice.simplified());
}

void CPreferenceStore::ReadKey(CIni& ini, const SPreferenceKey& key)
{
    ini.SetSection(Section(key));
    if (key.flags & PrefFlagSecret)
    {
        ReadSecret(ini, key);
        return;
    }
    const QString name = QString::fromLatin1(key.key);
    const QVariant fallback = DefaultValue(key.id);
    // Starts as the default, so a missing or unreadable number needs no branch of its own:
    // SetValue at the end then stores the default.
    QVariant value = fallback;
    switch (key.type)
    {
    case EPrefType::Bool:
    case EPrefType::Int:
    case EPrefType::UInt8:
    case EPrefType::UInt16:
    case EPrefType::Language:
        // The general limit would cut 3221225472 (3 GB) to 2147483647, so this key has a higher
        // maximum. Negative values become 0.
        if (key.id == EPref::MinFreeDiskSpace)
        {
            // A byte count of up to 4 GB - 1 MB: unsigned 32 bits.
            if (const auto number = ParseNumber(ini.GetString(name), 10, UINT32_MAX))
                value = Number(*number < 0 ? 0 : *number);
        }
        else if (const auto number = ParseNumber(ini.GetString(name)))
        {
            // Any number except 0 counts as true and is held as 1. In the 16-bit case below only
            // the low bits stay: 70000 becomes 4464.
            if (key.type == EPrefType::Bool)
                value = Number(*number != 0 ? 1 : 0);
            else if (key.type == EPrefType::UInt16 || key.type == EPrefType::Language)
                value = Number(*number & 0xFFFF);
            else
                value = Number(*number); // 8-bit values are cut after their correction
        }
        break;
    case EPrefType::StatColour:
        // Base 0, because WriteKey stores these colours in hexadecimal: "0x00ff00" gives 65280.
        if (const auto number = ParseNumber(ini.GetString(name), 0))
            value = Number(static_cast<uint32_t>(*number));
        break;
    case EPrefType::Colour:
        value = Number(ini.GetColour(name, static_cast<uint32_t>(fallback.toLongLong())));
        break;
    case EPrefType::Text:
    case EPrefType::PasswordDigest:
        value = ini.GetString(name, fallback.toString());
        break;
    case EPrefType::LongText:
        value = ini.GetStringLong(name, fallback.toString());
        break;
    case EPrefType::Utf8Text:
        value = ini.GetStringUTF8(name, fallback.toString());
        break;
    case EPrefType::Font:
    {
        std::vector<uint8_t> bytes;
        ini.GetBinary(name, bytes);
        // A block of any other length is dropped whole and replaced by zeros, so the held value
        // has exactly FONT_SIZE bytes.
        value = bytes.size() == FONT_SIZE
                    ? QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
                    : QByteArray(FONT_SIZE, '\0');
        break;
    }
    }
    SetValue(key.id, value);
}

// Older files have no "UploadCapacityNew": a changed "UploadCapacity" is the capacity; else the old default
// "MaxUpload" of 12 means the capacity was never set, and "MaxUpload" becomes unlimited at once.
void CPreferenceStore::ConvertUploadCapacity(CIni& ini)
{
    // 16 stands for both a missing key and an untouched one. With "UploadCapacity" at 50 the new
    // capacity is 50; with 16 and a "MaxUpload" of 30 it is 16; with 16 and 12 it is unknown.
    const int32_t oldCapacity = ini.GetInt(QStringLiteral("UploadCapacity"), 16);
    if (oldCapacity != 16)
    {
        SetInt(EPref::UploadCapacityNew, oldCapacity);
        return;
    }
    if (ini.GetInt(QStringLiteral("MaxUpload"), 12) == 12)
    {
        SetInt(EPref::UploadCapacityNew, UNKNOWN_CAPACITY);
        if (!ini.WriteInt(QStringLiteral("MaxUpload"), UNLIMITED))
            WriteLogError("Failed to save %s", GetConfigFile());
        return;
    }
    SetInt(EPref::UploadCapacityNew, 16);
}

// A secret found in the clear in preferences.ini moves to its own file and leaves the INI.
void CPreferenceStore::ReadSecret(CIni& ini, const SPreferenceKey& key)
{
    const QString name = QString::fromLatin1(key.key);
    const QString plain = ini.GetString(name);
    // Text in the INI wins over the secret file. The section was already selected by ReadKey.
    const QString stored = plain.isEmpty() ? CSecretFile::Read(GetSecretFile(key.id)) : plain;
    QVariant value = DefaultValue(key.id);
    if (key.IsText())
    {
        // A computed secret that does not have its form (an older, shorter key) is made anew.
        if (!(key.flags & PrefFlagComputedDefault) || IsUsableSecret(key.id, stored))
            value = stored;
    }
    else if (const auto number = ParseNumber(stored))
        value = Number(*number);
    // Must come before WriteSecret, which writes the held value and not the text read here.
    SetValue(key.id, value);
    // In the usual case the INI has no such text, and loading leaves the secret file alone.
    if (!plain.isEmpty())
        WriteSecret(ini, key);
}

bool CPreferenceStore::WriteSecret(CIni& ini, const SPreferenceKey& key)
{
    const QString name = QString::fromLatin1(key.key);
    const QString text = key.IsText() ? GetText(key.id) : QString::number(GetInt(key.id));
    QString error;
    // The file is written first and the INI key deleted only afterwards, so a failed write does
    // not lose the only copy.
    if (!CSecretFile::Write(GetSecretFile(key.id), text, &error))
    {
        WriteLogError("Failed to save %s - %s", GetSecretFile(key.id), error);
        return false;
    }
    // A key that is not in the INI counts as success, since there is nothing to remove.
    return ini.GetString(name).isEmpty() || ini.DeleteKey(name);
}

bool CPreferenceStore::SavePreferences()
{
    CIni ini(GetConfigFile(), QStringLiteral("Ovrix"));
    ini.BeginBatch();
    bool ok = true;
    for (int i = 0; i < PREF_COUNT; ++i)
    {
        const SPreferenceKey& key = PreferenceKey(static_cast<EPref>(i));
        // The call stands before "&& ok" on purpose: after one failed key the others are still
        // written, and the failure is remembered. The same holds for EndBatch below.
        if ((key.flags & PrefFlagReadOnly) == 0)
            ok = WriteKey(ini, key) && ok;
    }
    ok = ini.EndBatch() && ok;
    if (!ok)
        WriteLogError("Failed to save %s - %s", GetConfigFile(), ini.GetLastError());
    return ok;
}

bool CPreferenceStore::WriteKey(CIni& ini, const SPreferenceKey& key)
{
    ini.SetSection(Section(key));
    const QString name = QString::fromLatin1(key.key);
    // Keys with this flag are removed from the file instead of written; one already absent is a
    // success.
    if (key.flags & PrefFlagDeletedOnSave)
        return ini.GetString(name).isEmpty() || ini.DeleteKey(name);
    if (key.flags & PrefFlagSecret)
        return WriteSecret(ini, key);

    // Both forms are fetched first. The switch on the id may replace one of them, and the switch
    // on the type then writes the one that fits.
    int64_t number = GetInt(key.id);
    QString text = GetText(key.id);
    switch (key.id)
    {
    case EPref::MinFreeDiskSpace:
        // Written unsigned, to match the reading side: as a signed 32-bit number, anything above
        // 2147483647 would turn negative.
        return ini.WriteUInt64(name, uint32_t(number));
    case EPref::AppVersion:
        text = GetAppVersionText();
        break;
    case EPref::IncomingDir:
        // Stores the folder in use, so the default path is written when none was configured. The
        // skin, toolbar and first temporary folders below work the same way.
        text = GetFolderPath(OV_INCOMINGDIR, false);
        break;
    case EPref::SkinProfileDir:
        text = GetFolderPath(OV_SKINDIR, false);
        break;
    case EPref::ToolbarBitmapFolder:
        text = GetFolderPath(OV_TOOLBARDIR, false);
        break;
    case EPref::TempDir:
        text = GetTempDirectory(0);
        break;
    case EPref::TempDirs:
    {
        QStringList others;
        // Starts at 1 because the first folder has its own key: a, b, c is saved as "a" in TempDir
        // and "b|c" in TempDirs.
        for (size_t i = 1; i < tempDirs.size(); ++i)
            others << tempDirs[i];
        text = others.join(u'|');
        break;
    }
    case EPref::WinXPSP2OrHigher:
        number = IsWindowsXPSP2OrLater() ? 1 : 0;
        break;
    // These positions are stored with an offset over the held value.
    case EPref::SplitterbarPosition:
        number += 2;
        break;
    case EPref::SplitterbarPositionStat:
    case EPref::SplitterbarPositionStat_HL:
    case EPref::SplitterbarPositionStat_HR:
        number += 1;
        break;
    default:
        break;
    }

    switch (key.type)
    {
    case EPrefType::Bool:
        return ini.WriteBool(name, number != 0);
    case EPrefType::Int:
    case EPrefType::UInt8:
    case EPrefType::UInt16:
        return ini.WriteInt(name, static_cast<int32_t>(number));
    case EPrefType::Language:
        return ini.WriteLanguageId(static_cast<uint16_t>(number));
    case EPrefType::Colour:
        return ini.WriteColour(name, static_cast<uint32_t>(number));
    case EPrefType::StatColour:
        // At least six hexadecimal digits: 255 is written as "0x0000ff", which ReadKey turns back
        // into 255.
        return ini.WriteString(name, FormatPrintf("0x%06x", static_cast<unsigned>(number)));
    case EPrefType::Text:
    case EPrefType::LongText:
    case EPrefType::PasswordDigest:
        return ini.WriteString(name, text);
    case EPrefType::Utf8Text:
        return ini.WriteStringUTF8(name, text);
    case EPrefType::Font:
    {
        const QByteArray font = GetBytes(key.id);
        return ini.WriteBinary(name, reinterpret_cast<const uint8_t*>(font.constData()), size_t(font.size()));
    }
    }
    return true;
}
