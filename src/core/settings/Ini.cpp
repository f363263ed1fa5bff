#include "core/settings/Ini.h"

#include "core/fs/AtomicFile.h"
#include "core/text/Printf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace
{
// Scalar reads see at most this many characters, as through a 256-character buffer.
constexpr qsizetype MAX_SCALAR_LENGTH = 255;
// The long read grows its buffer by 256 up to this bound, so its longest result is one character short of it.
constexpr qsizetype MAX_LONG_LENGTH = 256 * 127 - 1;

struct IniLines
{
    std::vector<QString> lines;
    bool exists = false;
    bool readable = true;
};

// UTF-16 text may hold a surrogate without its partner, which has no UTF-8 form: every write would turn it into
// another character, so that the values of keys nobody wrote would change. Reading it as U+FFFD right away keeps
// each value the same before and after a write, as the UTF-8 reader does for a malformed sequence.
QString WithoutLoneSurrogates(QString text)
{
    if (text.isValidUtf16())
        return text;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

IniLines LoadLines(const QString& path)
{
    IniLines result;
    QFile file(path);
    if (!file.exists())
        return result;
    result.exists = true;
    if (!file.open(QIODevice::ReadOnly))
    {
        result.readable = false;
        return result;
    }
    const QByteArray raw = file.readAll();
    QString text;
    if (raw.startsWith("\xFF\xFE"))
        text = WithoutLoneSurrogates(QStringDecoder(QStringDecoder::Utf16LE).decode(raw.mid(2)));
    else
        text = QString::fromUtf8(raw.startsWith("\xEF\xBB\xBF") ? raw.mid(3) : raw);
    // A lone CR ends a line too, as it does for the system's own INI reader: otherwise a value could hold a line
    // break that no write accepts, and every save of that file would fail. Split by hand: a static expression
    // would be gone before the saves that static owners make at exit.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        result.lines.push_back(text.mid(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        result.lines.push_back(text.mid(start));
    return result;
}

bool SaveLines(const QString& path, const std::vector<QString>& lines, QString& error)
{
    QByteArray content;
    for (const QString& text : lines)
        content += text.toUtf8() + '\n';
    return WriteFileAtomically(path, content, &error);
}

// The section name of a "[name]" line; null when the line is none.
QString SectionOf(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('[')))
        return {};
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0)
        return {};
    const QString name = trimmed.mid(1, close - 1).trimmed();
    return name.isNull() ? QString(QLatin1String("")) : name;
}

bool IsComment(const QString& line)
{
    const QString trimmed = line.trimmed();
    return trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
}

// True when the line is "key=value" for this key; `value` receives the trimmed value.
bool MatchKey(const QString& line, const QString& key, QString* value = nullptr)
{
    if (IsComment(line))
        return false;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0 || QStringView(line).left(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0)
        return false;
    if (value != nullptr)
        *value = line.mid(equals + 1).trimmed();
    return true;
}

struct SectionRange
{
    qsizetype header = -1; // line of "[name]", -1 when the section is missing
    qsizetype end = 0;     // one past its last line
};

SectionRange FindSection(const std::vector<QString>& lines, const QString& section)
{
    SectionRange range;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i)
    {
        const QString name = SectionOf(lines[i]);
        if (name.isNull())
            continue;
        if (range.header >= 0)
        {
            range.end = i;
            return range;
        }
        if (name.compare(section, Qt::CaseInsensitive) == 0)
            range.header = i;
    }
    range.end = qsizetype(lines.size());
    return range;
}

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

int32_t ToInt(const QString& text)
{
    // Leading blanks and a sign are taken, the number ends at the first non-digit, no digits give 0.
    const long long value = std::strtoll(text.toUtf8().constData(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}
} // namespace

CIni::CIni(const QString& name, const QString& sectionName)
    : fileName(MakeAbsolute(name.isEmpty() ? GetDefaultIniName() : name)),
      section(sectionName.isEmpty() ? GetDefaultSection() : sectionName)
{
}

QString CIni::GetDefaultSection()
{
    return QStringLiteral("Ovrix");
}

QString CIni::GetDefaultIniName()
{
    const QFileInfo program(QCoreApplication::applicationFilePath());
    return program.absolutePath() + QLatin1Char('/') + program.completeBaseName() + QStringLiteral(".ini");
}

QString CIni::MakeAbsolute(const QString& name)
{
    if (QDir::isAbsolutePath(name))
        return name;
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

void CIni::SwitchSection(const QString& newSection)
{
    if (!newSection.isEmpty())
        section = newSection;
}

struct CIni::SBatch
{
    IniLines ini;
    bool dirty = false;
};

CIni::~CIni() = default;

void CIni::BeginBatch()
{
    if (!batch)
        batch = std::make_unique<SBatch>(SBatch{LoadLines(fileName)});
}

bool CIni::EndBatch()
{
    if (!batch)
        return true;
    const std::unique_ptr<SBatch> done = std::move(batch);
    return !done->dirty || SaveLines(fileName, done->ini.lines, lastError);
}

QString CIni::ReadValue(const QString& key, const QString& defaultValue, qsizetype maxLength) const
{
    const IniLines loaded = batch ? IniLines{} : LoadLines(fileName);
    const IniLines& ini = batch ? batch->ini : loaded;
    const SectionRange range = FindSection(ini.lines, section);
    QString value;
    for (qsizetype i = range.header + 1; range.header >= 0 && i < range.end; ++i)
    {
        if (MatchKey(ini.lines[i], key, &value))
            return value.left(maxLength);
    }
    return defaultValue.left(maxLength);
}

bool CIni::WriteValue(const QString& key, const QString* value)
{
    if (key.trimmed().isEmpty() || key.contains(QLatin1Char('=')) || HasLineBreak(key) || HasLineBreak(section) ||
        section.contains(QLatin1Char(']')) || (value != nullptr && HasLineBreak(*value)))
        return false;
    IniLines loaded = batch ? IniLines{} : LoadLines(fileName);
    IniLines& ini = batch ? batch->ini : loaded;
    if (!ini.readable)
        return false; // never replace a file we could not read
    const SectionRange range = FindSection(ini.lines, section);
    const QString line = value != nullptr ? key + QLatin1Char('=') + *value : QString();
    bool changed = false;
    qsizetype found = -1;
    for (qsizetype i = range.header + 1; range.header >= 0 && i < range.end; ++i)
    {
        if (MatchKey(ini.lines[i], key))
        {
            found = i;
            break;
        }
    }
    if (found >= 0)
    {
        // The stored spelling of the key stays; only its value changes.
        if (value != nullptr)
            ini.lines[found] = ini.lines[found].left(ini.lines[found].indexOf(QLatin1Char('=')) + 1) + *value;
        else
            ini.lines.erase(ini.lines.begin() + found);
        changed = true;
    }
    else if (value != nullptr && range.header >= 0)
    {
        // New keys go after the section's last non-blank line, before the blank lines that separate it.
        qsizetype at = range.end;
        while (at > range.header + 1 && ini.lines[at - 1].trimmed().isEmpty())
            --at;
        ini.lines.insert(ini.lines.begin() + at, line);
        changed = true;
    }
    else if (value != nullptr)
    {
        if (!ini.lines.empty() && !ini.lines.back().trimmed().isEmpty())
            ini.lines.push_back(QString());
        ini.lines.push_back(QLatin1Char('[') + section + QLatin1Char(']'));
        ini.lines.push_back(line);
        changed = true;
    }
    if (!changed)
        return true;
    if (batch)
    {
        batch->dirty = true;
        return true;
    }
    return SaveLines(fileName, ini.lines, lastError);
}

QString CIni::GetString(const QString& key, const QString& defaultValue, const QString& newSection)
{
    SwitchSection(newSection);
    return ReadValue(key, defaultValue, MAX_SCALAR_LENGTH);
}

QString CIni::GetStringLong(const QString& key, const QString& defaultValue)
{
    return ReadValue(key, defaultValue, MAX_LONG_LENGTH);
}

QString CIni::GetStringUTF8(const QString& key, const QString& defaultValue)
{
    // The file is UTF-8 throughout, so the byte limit of the 8-bit path is applied to the UTF-8 form.
    const QByteArray bytes = ReadValue(key, defaultValue, MAX_LONG_LENGTH).toUtf8().left(MAX_SCALAR_LENGTH);
    return QString::fromUtf8(bytes);
}

int32_t CIni::GetInt(const QString& key, int32_t defaultValue, const QString& newSection)
{
    SwitchSection(newSection);
    return ToInt(ReadValue(key, QString::number(defaultValue), MAX_SCALAR_LENGTH));
}

QString CIni::DescribeDamage(const QString& path)
{
    const IniLines loaded = LoadLines(MakeAbsolute(path));
    if (!loaded.readable)
    {
        QFile file(MakeAbsolute(path));
        return file.open(QIODevice::ReadOnly) ? QString() : file.errorString();
    }
    qsizetype first = 0;
    qsizetype count = 0;
    for (size_t i = 0; i < loaded.lines.size(); ++i)
    {
        const QString& line = loaded.lines[i];
        if (line.trimmed().isEmpty() || IsComment(line) || !SectionOf(line).isNull() || line.contains(u'='))
            continue;
        if (count++ == 0)
            first = qsizetype(i) + 1;
    }
    if (count == 0)
        return {};
    return QStringLiteral("%1 of its %2 lines are no setting, the first is line %3")
        .arg(count)
        .arg(loaded.lines.size())
        .arg(first);
}

bool CIni::GetBool(const QString& key, bool defaultValue, const QString& newSection)
{
    return GetInt(key, defaultValue ? 1 : 0, newSection) != 0;
}

uint16_t CIni::GetLanguageId()
{
    return static_cast<uint16_t>(ToInt(ReadValue(QStringLiteral("Language"), QStringLiteral("0"), MAX_SCALAR_LENGTH)));
}

uint64_t CIni::GetUInt64(const QString& key)
{
    const QByteArray text = ReadValue(key, QStringLiteral("0"), MAX_SCALAR_LENGTH).toUtf8();
    unsigned long long value = 0;
    return std::sscanf(text.constData(), "%llu", &value) == 1 ? value : 0;
}

float CIni::GetFloat(const QString& key, float defaultValue)
{
    const QByteArray text = ReadValue(key, FormatPrintf("%g", double(defaultValue)), MAX_SCALAR_LENGTH).toUtf8();
    // The file always holds '.' as decimal point, whatever the user's locale.
    return static_cast<float>(strtod_l(text.constData(), nullptr, CLocale()));
}

uint32_t CIni::GetColour(const QString& key, uint32_t defaultColour)
{
    const QString fallback = FormatPrintf("RGB(%hd,%hd,%hd)", short(defaultColour & 0xFF),
                                          short((defaultColour >> 8) & 0xFF), short((defaultColour >> 16) & 0xFF));
    const QByteArray text = ReadValue(key, fallback, MAX_SCALAR_LENGTH).toUtf8();
    int red = 0;
    int green = 0;
    int blue = 0;
    if (std::sscanf(text.constData(), "RGB(%d,%d,%d)", &red, &green, &blue) != 3)
        return defaultColour;
    return (uint32_t(red) & 0xFF) | (uint32_t(green) & 0xFF) << 8 | (uint32_t(blue) & 0xFF) << 16;
}

bool CIni::GetBinary(const QString& key, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    const QString text = ReadValue(key, {}, MAX_LONG_LENGTH);
    if (text.isEmpty())
        return false;
    bytes.resize(static_cast<size_t>(text.size() / 2));
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        const int low = text[qsizetype(2 * i)].unicode() - 'A';
        const int high = text[qsizetype(2 * i + 1)].unicode() - 'A';
        bytes[i] = static_cast<uint8_t>(low + 16 * high);
    }
    return true;
}

bool CIni::WriteString(const QString& key, const QString& value, const QString& newSection)
{
    SwitchSection(newSection);
    return WriteValue(key, &value);
}

bool CIni::WriteStringUTF8(const QString& key, const QString& value)
{
    return WriteValue(key, &value);
}

bool CIni::WriteInt(const QString& key, int32_t value, const QString& newSection)
{
    return WriteString(key, QString::number(value), newSection);
}

bool CIni::WriteBool(const QString& key, bool value, const QString& newSection)
{
    return WriteString(key, value ? QStringLiteral("1") : QStringLiteral("0"), newSection);
}

bool CIni::WriteLanguageId(uint16_t value)
{
    return WriteString(QStringLiteral("Language"), QString::number(value));
}

bool CIni::WriteUInt64(const QString& key, uint64_t value)
{
    return WriteString(key, QString::number(value));
}

bool CIni::WriteFloat(const QString& key, float value)
{
    return WriteString(key, FormatPrintf("%g", double(value)));
}

bool CIni::WriteColour(const QString& key, uint32_t colour)
{
    return WriteString(key, FormatPrintf("RGB(%hd,%hd,%hd)", short(colour & 0xFF), short((colour >> 8) & 0xFF),
                                         short((colour >> 16) & 0xFF)));
}

bool CIni::WriteBinary(const QString& key, const uint8_t* bytes, size_t count)
{
    QString text;
    text.reserve(qsizetype(count * 2));
    for (size_t i = 0; i < count; ++i)
    {
        text += QChar(char16_t(u'A' + (bytes[i] & 0x0F)));
        text += QChar(char16_t(u'A' + (bytes[i] >> 4)));
    }
    return WriteString(key, text);
}

bool CIni::DeleteKey(const QString& key)
{
    return WriteValue(key, nullptr);
}

namespace
{
// The next item of a ',' list from `position`, trimmed; the position ends on the comma after it.
QString NextArrayItem(const QString& list, qsizetype& position)
{
    if (position != 0 && position < list.size() && list[position] == QLatin1Char(','))
        ++position;
    while (position < list.size() && list[position].isSpace())
        ++position;
    const qsizetype start = position;
    while (position < list.size() && list[position] != QLatin1Char(','))
        ++position;
    return list.mid(start, position - start).trimmed();
}
} // namespace

bool CIni::SerializeIntArray(bool read, const QString& key, int count, int defaultValue, int* array)
{
    if (read)
    {
        const QString list = ReadValue(key, {}, MAX_LONG_LENGTH);
        qsizetype position = 0;
        for (int i = 0; i < count; ++i)
        {
            const QString item = NextArrayItem(list, position);
            array[i] = item.isEmpty() ? defaultValue : ToInt(item);
        }
        return true;
    }
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << QString::number(array[i]);
    return WriteString(key, items.join(QLatin1Char(',')));
}

bool CIni::SerializeStringArray(bool read, const QString& key, int count, QString* array)
{
    if (read)
    {
        const QString list = ReadValue(key, {}, MAX_LONG_LENGTH);
        qsizetype position = 0;
        for (int i = 0; i < count; ++i)
            array[i] = NextArrayItem(list, position);
        return true;
    }
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << array[i];
    return WriteString(key, items.join(QLatin1Char(',')));
}
