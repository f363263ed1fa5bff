/*
 * Independent helpers that shorten, compare, sort, split, expand and escape texts. Comparing and
 * sorting share one collator a thread, and the two splitting functions share NextPiece, which
 * keeps its place in the caller's position variable.
 */
#include "core/text/TextHelpers.h"

#include <QCollator>
#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>

QString AbbreviateMiddle(const QString& text, int maximum)
{
    // The last 8 characters are kept, so a limit up to 9, which would leave at most one in front,
    // returns the text whole.
    if (text.size() <= maximum || maximum <= 9)
        return text;
    return text.left(maximum - 8) + QStringLiteral("...") + text.right(8);
}

QString RemoveAmpersands(const QString& text)
{
    QString result = text;
    return result.remove(QLatin1Char('&'));
}

QString DoubleAmpersands(const QString& text)
{
    QString result = text;
    return result.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

int FindStringNoCase(const QString& text, const QString& pattern)
{
    return static_cast<int>(text.toLower().indexOf(pattern.toLower()));
}

const QCollator& LocaleCollatorNoCase()
{
    // One collator a thread, made again only when the user's locale changed since: making one costs far more than
    // a comparison, and sorts compare a great deal.
    auto make = []
    {
        QCollator made;
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    };
    thread_local QLocale madeFor;
    thread_local QCollator collator = make();
    // A default-made QLocale is the program's current default, so a changed default shows as a
    // difference here. The collator is replaced in place: references handed out earlier in this
    // thread then follow the new order.
    if (const QLocale current; current != madeFor)
    {
        madeFor = current;
        collator = make();
    }
    return collator;
}

int CompareLocaleStringNoCase(const QString& a, const QString& b)
{
    // Sorts meet many equal names, and the collator costs far more than this.
    if (a == b)
        return 0;
    const int result = LocaleCollatorNoCase().compare(a, b);
    return (result > 0) - (result < 0);
}

void SortStringArray(std::vector<QString>& texts)
{
    // Names that differ only in case can compare equal; the stable sort keeps such names in the
    // order they came.
    std::stable_sort(texts.begin(), texts.end(),
                     [](const QString& a, const QString& b) { return CompareLocaleStringNoCase(a, b) < 0; });
}

// Works row by row: in round i, previous[j] is the distance from the first i - 1 characters of a
// to the first j of b. For "ab" and "b" the rows are 0 1, then 1 1, then 2 1, so the result is 1.
int GetLevenshteinDistance(const QString& a, const QString& b)
{
    std::vector<int> previous(static_cast<size_t>(b.size()) + 1);
    std::vector<int> current(previous.size());
    for (size_t j = 0; j < previous.size(); ++j)
        previous[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= a.size(); ++i)
    {
        current[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= b.size(); ++j)
        {
            const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // The last swap put the finished row into previous. With an empty a the loop never ran, and
    // the first row gives the length of b.
    return previous.back();
}

namespace
{
// A delimiter at the end gives one more, empty piece: "a\n" yields "a" with position 2, then an
// empty piece with position -1. A caller's loop must therefore end on the position, not on an
// empty piece.
QString NextPiece(const QString& text, int& position, auto isDelimiter)
{
    if (position < 0)
        return {};
    for (qsizetype i = position; i < text.size(); ++i)
    {
        if (isDelimiter(text[i]))
        {
            const QString piece = text.mid(position, i - position);
            position = static_cast<int>(i + 1);
            return piece;
        }
    }
    const QString rest = text.mid(position);
    position = -1;
    return rest;
}
} // namespace

QString GetNextLine(int& position, const QString& text)
{
    return NextPiece(text, position, [](QChar c) { return c == QLatin1Char('\n'); });
}

QString GetNextToken(const QString& text, const QString& delimiters, int& position)
{
    return NextPiece(text, position, [&delimiters](QChar c) { return delimiters.contains(c); });
}

bool ExpandEnvironmentVariables(QString& text)
{
    // The Windows form and the two forms of the Linux shell.
    static const QRegularExpression reference(
        QStringLiteral("%([^%]+)%|\\$\\{([A-Za-z_][A-Za-z0-9_]*)\\}|\\$([A-Za-z_][A-Za-z0-9_]*)"));
    QString expanded;
    bool any = false;
    qsizetype last = 0;
    auto it = reference.globalMatch(text);
    while (it.hasNext())
    {
        const QRegularExpressionMatch match = it.next();
        const QByteArray name = (match.hasCaptured(1)   ? match.captured(1)
                                 : match.hasCaptured(2) ? match.captured(2)
                                                        : match.captured(3))
                                    .toLocal8Bit();
        const char* value = std::getenv(name.constData());
        expanded += text.mid(last, match.capturedStart() - last);
        // A variable set to an empty value counts as expanded; an unknown name is kept as written.
        // Values go into a separate text, so a reference inside a value is not expanded in turn.
        if (value != nullptr)
        {
            expanded += QString::fromLocal8Bit(value);
            any = true;
        }
        else
            expanded += match.captured(0);
        last = match.capturedEnd();
    }
    if (!any)
        return false;
    text = expanded + text.mid(last);
    return true;
}

bool RegularExpressionMatch(const QString& pattern, const QString& text)
{
    // Anchoring groups the pattern first, so "a|b" must match the whole text with either
    // alternative.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.isValid() && expression.match(text).hasMatch();
}

namespace
{
bool IsReorderingMark(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
} // namespace

QString PrintableText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar character : text)
    {
        const char16_t c = character.unicode();
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || IsReorderingMark(c) || c == 0x2028 || c == 0x2029)
            out += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
        else
            out += character;
    }
    return out;
}
