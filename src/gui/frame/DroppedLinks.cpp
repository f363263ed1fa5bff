/*
 * Finds ed2k links in what is dropped on the program: HTML, plain text or an Internet shortcut
 * file. HTML is searched for link tags first, and its visible text is searched word by word when
 * it has none. Each source has its own function, and input that doesn't fit gives an empty result
 * rather than an error.
 */
#include "gui/frame/DroppedLinks.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace
{
const QString ED2K_SCHEME = QStringLiteral("ed2k://");
const QString ED2K_LINK_START = QStringLiteral("ed2k://|");
const QString START_FRAGMENT = QStringLiteral("<!--StartFragment-->");
const QString END_FRAGMENT = QStringLiteral("<!--EndFragment-->");

QString TrimmedStart(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    return text.mid(start);
}

// Decodes in a single pass, so "&amp;lt;" becomes "&lt;" and not "<". Names are matched in lower
// case, and an entity that isn't known stays as written.
QString DecodeEntities(const QString& text)
{
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);"));
    QString result;
    qsizetype last = 0;
    for (QRegularExpressionMatchIterator it = entity.globalMatch(text); it.hasNext();)
    {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        const QString name = match.captured(1);
        bool ok = false;
        uint code = 0;
        // "&#x7C;" and "&#124;" both give 124, the bar that separates the parts of a link. A
        // number that is zero, too large for Unicode or too long to parse fails the test below,
        // and its entity is kept as text.
        if (name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive))
            code = name.mid(2).toUInt(&ok, 16);
        else if (name.startsWith(QLatin1Char('#')))
            code = name.mid(1).toUInt(&ok, 10);
        if (ok && code > 0 && code <= 0x10FFFF)
            result += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        else if (name == QLatin1String("amp"))
            result += QLatin1Char('&');
        else if (name == QLatin1String("lt"))
            result += QLatin1Char('<');
        else if (name == QLatin1String("gt"))
            result += QLatin1Char('>');
        else if (name == QLatin1String("quot"))
            result += QLatin1Char('"');
        else if (name == QLatin1String("apos"))
            result += QLatin1Char('\'');
        else if (name == QLatin1String("nbsp"))
            result += QLatin1Char(' ');
        else
            result += match.captured(0);
    }
    result += QStringView(text).mid(last);
    return result;
}

// The text a browser would show: elements whose content is never shown go whole, other tags are dropped.
QString VisibleText(const QString& html)
{
    // The closing tag has to repeat the opening name, so a "</style>" inside a script doesn't end
    // it.
    static const QRegularExpression hidden(QStringLiteral("<(script|style|head|title)\\b.*?</\\1\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    // The lookahead spares the two fragment markers, which FromHtml still looks for.
    static const QRegularExpression comment(QStringLiteral("<!--(?!StartFragment|EndFragment).*?-->"),
                                            QRegularExpression::DotMatchesEverythingOption);
    // A letter or "!" has to follow the bracket, so the "<" in "a < b" stays text.
    static const QRegularExpression tag(QStringLiteral("</?[a-zA-Z!][^>]*>"));
    QString text = html;
    text.remove(hidden);
    text.remove(comment);
    // The fragment markers are comments, but they are where the fragment's text starts and ends.
    text.replace(START_FRAGMENT, QStringLiteral("\x01"));
    // The tag pattern also takes "<!", so the markers wait as control characters until the tags
    // are gone.
    text.replace(END_FRAGMENT, QStringLiteral("\x02"));
    // A space rather than nothing, so that words in neighbouring table cells don't run together.
    text.replace(tag, QStringLiteral(" "));
    text.replace(QLatin1Char('\x01'), START_FRAGMENT);
    text.replace(QLatin1Char('\x02'), END_FRAGMENT);
    // Entities come last: decoded earlier, an escaped "&lt;b&gt;" would be dropped as a tag.
    return DecodeEntities(text);
}
} // namespace

QStringList CDroppedLinks::FromHtml(const QString& html)
{
    // Skips what stands before the first tag, such as the header lines of the Windows clipboard's
    // HTML format. Text without a "<" isn't taken for HTML.
    const qsizetype first = html.indexOf(QLatin1Char('<'));
    if (first < 0)
        return {};
    const QString fragment = html.mid(first);
    // The link collection: anchors and image-map areas that have an href.
    static const QRegularExpression linkTag(QStringLiteral("<(a|area)\\s[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression href(QStringLiteral("\\bhref\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    QStringList links;
    bool anyLink = false;
    for (QRegularExpressionMatchIterator it = linkTag.globalMatch(fragment); it.hasNext();)
    {
        const QRegularExpressionMatch tag = it.next();
        const QRegularExpressionMatch value = href.match(tag.captured(0));
        if (!value.hasMatch())
            continue;
        // Set for links of every scheme and for areas too. HTML whose links all lead elsewhere
        // therefore gives an empty list, and its text isn't searched.
        anyLink = true;
        const bool isAnchor = tag.captured(1).compare(QLatin1String("a"), Qt::CaseInsensitive) == 0;
        QString target;
        // One group each for double-quoted, single-quoted and bare values; those that took no part
        // are null.
        for (int group = 1; group <= 3 && target.isNull(); ++group)
            target = value.captured(group);
        target = DecodeEntities(target).trimmed();
        if (isAnchor && target.startsWith(ED2K_SCHEME))
            links << target;
    }
    if (anyLink)
        return links;

    QString text = TrimmedStart(VisibleText(fragment));
    // Left in place, the marker would stick to the first word, which would then not begin with the
    // scheme.
    if (text.startsWith(START_FRAGMENT))
    {
        text = text.mid(START_FRAGMENT.size());
        if (text.endsWith(END_FRAGMENT))
            text.chop(END_FRAGMENT.size());
    }
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString& word : text.split(space, Qt::SkipEmptyParts))
        if (word.startsWith(ED2K_SCHEME))
            links << word;
    return links;
}

QStringList CDroppedLinks::FromText(const QString& text)
{
    const QString start = TrimmedStart(text);
    if (!start.startsWith(ED2K_LINK_START, Qt::CaseInsensitive))
        return {};
    // Lines end in CRLF where the links come from a browser on another system, in LF on this one.
    static const QRegularExpression lineEnd(QStringLiteral("\r?\n"));
    QStringList links;
    for (const QString& line : start.split(lineEnd))
        if (const QString link = line.trimmed(); !link.isEmpty())
            links << link;
    return links;
}

// A lighter test than FromText's: it doesn't ask for the bar, but it does want the scheme in lower
// case.
bool CDroppedLinks::AcceptsText(const QString& text)
{
    return TrimmedStart(text).startsWith(ED2K_SCHEME);
}

bool CDroppedLinks::IsShortcutFile(const QString& path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("url"), Qt::CaseInsensitive) == 0;
}

QString CDroppedLinks::FromShortcutFile(const QString& path)
{
    QFile file(path);
    // Folders and files above the size limit are turned away before anything is read.
    if (!QFileInfo(path).isFile() || file.size() > MAX_SHORTCUT_BYTES || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = file.read(MAX_SHORTCUT_BYTES);
    // A zero byte means this isn't 8-bit text; UTF-16, for one, has them in plain ASCII letters.
    if (content.contains('\0'))
        return {};
    bool inShortcutSection = false;
    for (QByteArray line : content.split('\n'))
    {
        // Also takes off the carriage return that splitting at "\n" leaves.
        line = line.trimmed();
        // Each section heading switches the search on or off, so a "URL=" line in another section
        // is passed over.
        if (line.startsWith('['))
            inShortcutSection = line.compare("[InternetShortcut]", Qt::CaseInsensitive) == 0;
        else if (inShortcutSection && line.left(4).compare("URL=", Qt::CaseInsensitive) == 0)
        {
            // The first URL of the section settles the result: with another scheme the answer is
            // empty, and later lines aren't tried.
            const QString url = QString::fromUtf8(line.mid(4)).trimmed();
            return url.startsWith(ED2K_SCHEME) ? url : QString();
        }
    }
    return {};
}
