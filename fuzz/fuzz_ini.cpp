#include "core/settings/Ini.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{
struct SKey
{
    QString section;
    QString key;
};

// Sections and keys named in the file, found by a loose reading of its lines, so that the reads below look up
// what the input holds rather than a few fixed names.
std::vector<SKey> NamedKeys(const QByteArray& raw)
{
    std::vector<SKey> keys;
    QString section = u"Ovrix"_s;
    const QString text = raw.startsWith("\xFF\xFE")
                             ? QString(QStringDecoder(QStringDecoder::Utf16LE).decode(raw.mid(2)))
                             : QString::fromUtf8(raw);
    for (const QString& line : text.split(u'\n'))
    {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[') && trimmed.contains(u']'))
            section = trimmed.mid(1, trimmed.indexOf(u']') - 1).trimmed();
        else if (trimmed.contains(u'=') && !section.isEmpty())
            keys.push_back({section, trimmed.left(trimmed.indexOf(u'=')).trimmed()});
        if (keys.size() == 12)
            break;
    }
    return keys;
}

std::vector<QString> ReadAll(const QString& path, const std::vector<SKey>& keys)
{
    std::vector<QString> values;
    for (const SKey& named : keys)
        values.push_back(CIni(path, named.section).GetString(named.key, u"<missing>"_s));
    return values;
}

bool IsProbe(const SKey& named)
{
    return named.section.compare(u"Fuzz"_s, Qt::CaseInsensitive) == 0 &&
           named.key.compare(u"Probe"_s, Qt::CaseInsensitive) == 0;
}
} // namespace

// Every INI the program reads (preferences.ini, the statistics, the categories, the web and skin files) may have
// been edited by hand. Whatever a file holds, every typed read ends, a written key reads back as written and a
// write leaves the other keys as they were.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(u"fuzz.ini"_s);
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(raw);
    }
    const std::vector<SKey> keys = NamedKeys(raw);
    for (const SKey& named : keys)
    {
        if (named.key.isEmpty())
            continue;
        CIni ini(path, named.section);
        ini.GetString(named.key);
        ini.GetStringLong(named.key);
        ini.GetStringUTF8(named.key);
        ini.GetInt(named.key, 7);
        ini.GetBool(named.key, true);
        ini.GetUInt64(named.key);
        ini.GetFloat(named.key, 1.5f);
        ini.GetColour(named.key, 0x00123456);
        std::vector<uint8_t> bytes;
        ini.GetBinary(named.key, bytes);
        int numbers[5] = {};
        ini.SerializeIntArray(true, named.key, 5, -1, numbers);
        QString texts[3];
        ini.SerializeStringArray(true, named.key, 3, texts);
        ini.GetLanguageId();
    }

    const std::vector<QString> before = ReadAll(path, keys);
    for (const bool batched : {false, true})
    {
        const QString value = batched ? u"second value"_s : u"first, value"_s;
        CIni ini(path, u"Fuzz"_s);
        if (batched)
            ini.BeginBatch();
        Check(ini.WriteString(u"Probe"_s, value));
        Check(ini.GetString(u"Probe"_s) == value);
        if (batched)
            Check(ini.EndBatch());
        Check(CIni(path, u"Fuzz"_s).GetString(u"Probe"_s) == value);
        const std::vector<QString> after = ReadAll(path, keys);
        for (size_t i = 0; i < keys.size(); ++i)
            Check(IsProbe(keys[i]) || after[i] == before[i]);
    }
    CIni(path, u"Fuzz"_s).DeleteKey(u"Probe"_s);
    return 0;
}
