/*
 * Parses lines of numbered texts into a map and answers lookups from it. The built-in table is
 * filled once, at first use, from the embedded files and then shared; other tables are filled by
 * their owners through the same line parser.
 */
#include "core/text/StringTable.h"

#include <QDir>
#include <QFile>

namespace
{
QString Unescape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const QChar c = text[i];
        // A backslash at the very end has no partner and is kept.
        if (c != u'\\' || i + 1 == text.size())
        {
            out += c;
            continue;
        }
        switch (text[i + 1].unicode())
        {
        case 'r': out += u'\r'; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case '"': out += u'"'; break;
        case '\\': out += u'\\'; break;
        default: out += c; continue;  // a backslash before any other character stands for itself
        }
        // Steps over the escaped character. The default case skips this step, so the character
        // after a lone backslash is read in its own right.
        ++i;
    }
    return out;
}
}

const CStringTable& CStringTable::BuiltIn()
{
    static const CStringTable table = [] {
        CStringTable t;
        const QDir dir(QStringLiteral(":/strings"));
        for (const QString& name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name))
        {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                t.Parse(QString::fromUtf8(file.readAll()));
        }
        return t;
    }();
    return table;
}

void CStringTable::Parse(const QString& content)
{
    for (QStringView line : QStringView(content).split(u'\n'))
        ParseLine(line);
}

bool CStringTable::ParseLine(QStringView line)
{
    if (line.endsWith(u'\r'))
        line.chop(1);
    if (line.isEmpty() || line.startsWith(u'#'))
        return true;
    const qsizetype tab = line.indexOf(u'\t');
    bool ok = false;
    // Without a tab, or with nothing before it, ok stays false and the line is refused, as is an
    // id beyond 32 bits.
    const uint32_t id = tab > 0 ? line.left(tab).toUInt(&ok) : 0;
    if (!ok)
        return false;
    QString text = Unescape(line.mid(tab + 1));
    // Each later text that differs adds the id again, so conflicts may hold an id more than once.
    const auto it = texts.find(id);
    if (it == texts.end())
        texts.emplace(id, std::move(text));
    else if (it->second != text)
        conflicts.push_back(id);
    return true;
}

QString CStringTable::Get(uint32_t id) const
{
    const auto it = texts.find(id);
    return it == texts.end() ? QString() : it->second;
}
