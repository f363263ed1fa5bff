/*
 * Reads key files into a flat list of group, key and raw value, and converts text to and from the
 * forms such files need. Loading does not stop at a bad line: it clears the well-formed flag and
 * goes on, so a caller that means to rewrite the file has to check the flag as well as the result.
 * Values stay escaped in the list and are unescaped at each look-up. For an Exec line, text is
 * first quoted as an argument and then escaped as a value; a look-up undoes only the escaping.
 */
#include "platform/shell/DesktopEntry.h"

#include <QFile>

namespace
{
// Keys are ASCII letters, digits and '-' (MIME types in mimeapps.list add '/', '+' and '.'), optionally followed
// by a locale in brackets.
bool IsKey(const QString& key)
{
    if (key.isEmpty())
        return false;
    const qsizetype bracket = key.indexOf(QLatin1Char('['));
    const QString name = bracket < 0 ? key : key.left(bracket);
    // "Name[de]" passes with the name "Name"; "[de]" has no name and "Name[de" no closing bracket,
    // so both fail.
    if (name.isEmpty() || (bracket >= 0 && !key.endsWith(QLatin1Char(']'))))
        return false;
    for (const QChar c : name)
    {
        if (c.unicode() >= 128 || !(c.isLetterOrNumber() || QStringLiteral("-/+.").contains(c)))
            return false;
    }
    return true;
}
} // namespace

bool CDesktopEntry::Load(const QString& path)
{
    // Both members are reset before the file is opened, so after a failed open the object is empty
    // but still counts as well formed; the result has to be checked first.
    values.clear();
    wellFormed = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    const QString text = QString::fromUtf8(bytes);
    // Bytes that are not UTF-8 or a NUL mean the file is something else altogether.
    if (text.toUtf8() != bytes || bytes.contains('\0'))
        wellFormed = false;
    QString group;
    for (const QString& rawLine : text.split(QLatin1Char('\n')))
    {
        const QString line = rawLine.endsWith(QLatin1Char('\r')) ? rawLine.chopped(1) : rawLine;
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('[')))
        {
            if (!trimmed.endsWith(QLatin1Char(']')) || trimmed.size() < 3)
                wellFormed = false;
            group = trimmed.mid(1, trimmed.size() - 2);
            continue;
        }
        // Only the first '=' separates: "Exec=a --x=1" gives the key Exec and the value "a --x=1".
        // A line without one gets an empty key, which IsKey refuses.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? QString() : line.left(equals).trimmed();
        if (group.isEmpty() || !IsKey(key))
        {
            wellFormed = false;
            continue;
        }
        values.push_back({group, key, line.mid(equals + 1).trimmed()});
    }
    return true;
}

QString CDesktopEntry::GetValue(const QString& group, const QString& key) const
{
    // Where a key is repeated in a group, the first line counts.
    for (const SLine& line : values)
    {
        if (line.group == group && line.key == key)
            return UnescapeValue(line.raw);
    }
    return {};
}

QString CDesktopEntry::EscapeValue(const QString& text)
{
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\'))
            result += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            result += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            result += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            result += QStringLiteral("\\r");
        // Blanks at the start would be trimmed away when the value is read.
        else if (c == QLatin1Char(' ') && i == 0)
            result += QStringLiteral("\\s");
        else
            result += c;
    }
    return result;
}

QString CDesktopEntry::UnescapeValue(const QString& raw)
{
    QString result;
    for (qsizetype i = 0; i < raw.size(); ++i)
    {
        const QChar c = raw.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= raw.size())
        {
            result += c;
            continue;
        }
        // Both characters are consumed together, so an escaped backslash followed by n yields a
        // backslash and an n, not a newline. Unknown pairs keep their backslash.
        const QChar next = raw.at(++i);
        if (next == QLatin1Char('s'))
            result += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            result += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            result += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            result += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            result += QLatin1Char('\\');
        else
            result += c + QString(next);
    }
    return result;
}

QString CDesktopEntry::QuoteExecArgument(const QString& text)
{
    // Plain words stay unquoted: tools that read Exec lines by hand (xdg-mime among them) take the first word as
    // it stands.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // Empty text counts as not plain and becomes a pair of quotes; unquoted, the argument would
    // vanish.
    bool plain = !text.isEmpty();
    for (const QChar c : text)
        plain = plain && !reserved.contains(c);
    // "50%" becomes "50%%", since a single percent sign starts a field code in an Exec line.
    if (plain)
        return QString(text).replace(QLatin1Char('%'), QStringLiteral("%%"));

    QString result = QStringLiteral("\"");
    for (const QChar c : text)
    {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            result += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            result += QLatin1Char('%');
        result += c;
    }
    return result + QLatin1Char('"');
}
