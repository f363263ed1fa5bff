/*
 * Turns arbitrary text into file names, with a different strictness for each source, and checks
 * ASF files for a protection header. StripInvalidFilenameChars drops forbidden characters and
 * alters reserved device names; CleanTypedFileName adds refusals before and after it.
 * CleanupFileName and MakeTitleFileName do not go through it, so they leave reserved names alone.
 */
#include "core/fs/FileNames.h"

#include "core/fs/FileTypes.h"
#include "core/text/UrlCoding.h"

#include <QFile>

#include <cstring>

namespace
{
bool IsInvalidFilenameChar(QChar c)
{
    return (c.unicode() >= 1 && c.unicode() <= 31) || QStringView(u"\"*/:<>?\\|").contains(c);
}

QString RemoveChars(QString text, QStringView chars)
{
    text.removeIf([chars](QChar c) { return chars.contains(c); });
    return text;
}

// Changes a name that is a reserved device name, alone or before a dot, in any letter case: "NUL"
// becomes "NUL_" and "con.txt" becomes "con_txt", while "console" stays. The search can stop at
// the first prefix that fits, since no listed name is a prefix of another.
void DefuseReservedName(QString& name)
{
    static const QStringList reserved = []
    {
        QStringList names{QStringLiteral("NUL"), QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                          QStringLiteral("CLOCK$")};
        for (int i = 1; i <= 9; ++i)
            names << QStringLiteral("COM%1").arg(i);
        for (int i = 1; i <= 9; ++i)
            names << QStringLiteral("LPT%1").arg(i);
        return names;
    }();
    for (const QString& device : reserved)
    {
        if (!name.startsWith(device, Qt::CaseInsensitive))
            continue;
        if (name.size() == device.size())
            name += QLatin1Char('_');
        else if (name[device.size()] == QLatin1Char('.'))
            name[device.size()] = QLatin1Char('_');
        return;
    }
}

bool IsDigitAt(const QString& text, qsizetype i)
{
    return i >= 0 && i < text.size() && text[i].isDigit();
}

// Drops [tags] unless more than half of their characters are digits: "[2004]" stays, "[abc]",
// "[a1]" and "[]" go. An opening bracket that is never closed ends the search, and the rest is
// copied unchanged.
QString RemoveBracketTags(const QString& text)
{
    QString result;
    qsizetype i = 0;
    while (i < text.size())
    {
        const qsizetype open = text.indexOf(QLatin1Char('['), i);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0)
            break;
        const QStringView inside = QStringView(text).mid(open + 1, close - open - 1);
        const auto digits = std::count_if(inside.begin(), inside.end(), [](QChar c) { return c.isDigit(); });
        result += QStringView(text).mid(i, open - i);
        if (digits * 2 > inside.size())
            result += QStringView(text).mid(open, close - open + 1);
        i = close + 1;
    }
    result += QStringView(text).mid(i);
    return result;
}
} // namespace

QString StripInvalidFilenameChars(const QString& name, bool keepBlanks)
{
    QString result;
    result.reserve(name.size());
    for (const QChar c : name)
    {
        if (IsInvalidFilenameChar(c))
            continue;
        if (c == QLatin1Char(' ') && !keepBlanks)
            result += QStringLiteral("%20");
        else
            result += c;
    }
    // Has to follow the stripping, which can itself produce a reserved name: "C:ON" becomes "CON".
    DefuseReservedName(result);
    return result;
}

// An empty result means the name was refused. Trimming serves only the test for blank, "." and
// ".."; the returned name keeps its outer blanks.
QString CleanTypedFileName(const QString& name)
{
    // A separator would name another folder, not strip into another name.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return {};
    const QString cleaned = StripInvalidFilenameChars(name, true);
    const QString trimmed = cleaned.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        return {};
    return cleaned;
}

QString CleanupFileName(const QString& name, bool keepExtension, const QString& cleanupWords)
{
    // Lower case first: the cleanup words then match in any case, and the capitals set further
    // down start from uniform text.
    QString text = DecodeUrlEscapes(name).toLower();

    for (const QString& word : cleanupWords.toLower().split(QLatin1Char('|'), Qt::SkipEmptyParts))
        text.remove(word);

    // Dots become blanks, except between digits (versions, dates) and, when kept, the extension's own dot.
    const qsizetype lastDot = text.lastIndexOf(QLatin1Char('.'));
    // With the extension kept, "my.show.1.5.avi" has its limit at the last dot, index 11, and
    // becomes "my show 1.5.avi".
    const qsizetype dotLimit = keepExtension ? (lastDot < 0 ? 0 : lastDot) : text.size();
    for (qsizetype i = 0; i < dotLimit; ++i)
    {
        if (text[i] == QLatin1Char('.') && !(IsDigitAt(text, i - 1) && IsDigitAt(text, i + 1)))
            text[i] = QLatin1Char(' ');
    }

    for (QChar& c : text)
    {
        if (c == QLatin1Char('_') || c == QLatin1Char('+') || c == QLatin1Char('='))
            c = QLatin1Char(' ');
    }
    text = RemoveChars(text, u"\\\"/:*?<>|");
    text = RemoveBracketTags(text);

    if (text.size() >= 2)
    {
        text[0] = text[0].toUpper();
        const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
        const qsizetype end = dot < 0 ? text.size() : dot;
        for (qsizetype i = 1; i < end; ++i)
        {
            const QChar previous = text[i - 1];
            // Capitalises after anything but a letter or an apostrophe, so "don't" keeps its small
            // t. A letter directly before a digit also stays small, as both do in "show s01e02".
            // The extension lies beyond end and is not touched.
            if (!previous.isLetter() && previous != QLatin1Char('\'') && !IsDigitAt(text, i + 1))
                text[i] = text[i].toUpper();
        }
    }

    // Applied in this order, each pair once. "()" is listed twice because removing inner blanks
    // can create a new empty pair: "( )" becomes "()" and then disappears.
    static const std::pair<const char16_t*, const char16_t*> tidy[] = {{u"()", u""},  {u"  ", u" "}, {u" .", u"."},
                                                                       {u"( ", u"("}, {u" )", u")"}, {u"()", u""},
                                                                       {u"{ ", u"{"}, {u" }", u"}"}, {u"{}", u""}};
    for (const auto& [from, to] : tidy)
        text.replace(QString::fromUtf16(from), QString::fromUtf16(to));
    return text.trimmed();
}

QString MakeTitleFileName(const QString& title)
{
    return RemoveChars(DecodeUrlEscapes(title).left(100), u"\\\"/:*?<>|").trimmed();
}

// Looks only at the first 16,384 bytes, so a marker further on is not found. A file that cannot be
// opened, or that does not start with the ASF header id, gives false.
bool IsDrmProtectedAsfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(16384);
    if (head.size() <= 16 || std::memcmp(head.constData(), ASF_HEADER_OBJECT_ID, 16) != 0)
        return false;
    const QString marker = QStringLiteral("<WRMHEADER");
    // The marker is searched as UTF-16, two bytes per character: its 10 characters make 20 bytes.
    const QByteArray wide(reinterpret_cast<const char*>(marker.utf16()), marker.size() * 2);
    return head.indexOf(wide, 16) >= 0;
}
