/*
 * Reads translation files at two depths: a quick look at the version line, or a full load that
 * parses each entry into a string table. Load only asks that a version line exists and does not
 * compare it, so a caller that needs a module made for this program must call
 * IsLanguageModuleValid first.
 */
#include "core/text/LanguageModule.h"

#include <QFile>
#include <QStringDecoder>

#include <optional>

namespace
{
constexpr qint64 MAX_MODULE_BYTES = 16 * 1024 * 1024;

std::optional<uint64_t> ParseVersionLine(QStringView line)
{
    if (!line.startsWith(u"version\t"))
        return std::nullopt;
    const auto parts = line.mid(8).trimmed().split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    uint64_t version = 0;
    for (QStringView part : parts)
    {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        // A part above 0xFFFF would spill into the bits of the part before it.
        if (!ok || value > 0xFFFF)
            return std::nullopt;
        version = version << 16 | value;
    }
    return version;
}

bool IsSkipped(QStringView line)
{
    return line.isEmpty() || line.startsWith(u'#');
}

QStringView Chomp(QStringView line)
{
    return line.endsWith(u'\r') ? line.chopped(1) : line;
}
}

uint64_t CLanguageModule::ProgramFileVersion()
{
    return static_cast<uint64_t>(OVRIX_VERSION_MAJOR) << 48 | static_cast<uint64_t>(OVRIX_VERSION_MINOR) << 32 |
           static_cast<uint64_t>(OVRIX_VERSION_UPDATE) << 16 | static_cast<uint64_t>(OVRIX_VERSION_BUILD);
}

// The first line that is neither empty nor a comment decides; later lines are not looked at, and
// version is left alone on failure.
bool CLanguageModule::ReadVersion(const QString& filePath, uint64_t& version)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd())
    {
        const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
        if (IsSkipped(line))
            continue;
        const auto parsed = ParseVersionLine(line);
        if (parsed)
            version = *parsed;
        return parsed.has_value();
    }
    return false;
}

bool CLanguageModule::IsLanguageModuleValid(const QString& filePath)
{
    uint64_t version = 0;
    return ReadVersion(filePath, version) && version == ProgramFileVersion();
}

bool CLanguageModule::Load(const QString& filePath, QString& error)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
    {
        error = file.errorString();
        return false;
    }
    if (file.size() > MAX_MODULE_BYTES)
    {
        error = QStringLiteral("file too large");
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString content = decoder(file.readAll());
    if (decoder.hasError())
    {
        error = QStringLiteral("not valid UTF-8");
        return false;
    }

    CStringTable texts;
    bool versionSeen = false;
    bool endSeen = false;
    int lineNumber = 0;
    for (QStringView raw : QStringView(content).split(u'\n'))
    {
        ++lineNumber;
        const QStringView line = Chomp(raw);
        // Tested before the end mark, so empty lines and comments may still follow "end".
        if (IsSkipped(line))
            continue;
        if (endSeen)
        {
            error = QStringLiteral("text after the end mark in line %1").arg(lineNumber);
            return false;
        }
        if (!versionSeen)
        {
            if (!ParseVersionLine(line))
            {
                error = QStringLiteral("no version line");
                return false;
            }
            versionSeen = true;
        }
        else if (line == u"end")
            endSeen = true;
        else if (!texts.ParseLine(line))
        {
            error = QStringLiteral("malformed line %1").arg(lineNumber);
            return false;
        }
    }
    if (!versionSeen)
    {
        error = QStringLiteral("no version line");
        return false;
    }
    if (!endSeen)
    {
        error = QStringLiteral("truncated, no end mark");
        return false;
    }
    // The members change only after every check has passed, so a failed load leaves an earlier
    // table and path in place.
    table = std::move(texts);
    path = filePath;
    return true;
}
