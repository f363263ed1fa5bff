/*
 * Collects report text as runs of one format each and turns such runs into HTML. Numbers are
 * printed to text first, so text and numbers both end in the QString overload, which alone adds to
 * the runs. ToHtml sends each run's text through EscapedWithLinks before it wraps it in the
 * format's tags, so those tags themselves are not escaped.
 */
#include "services/media/RichEditStream.h"

#include "core/text/Printf.h"

#include <QRegularExpression>

CRichEditStream& CRichEditStream::operator<<(const QString& text)
{
    // An empty text adds no run, so IsEmpty stays true until there is something to show.
    if (text.isEmpty())
        return *this;
    // Writing on in the same format extends the last run, so neighbouring runs differ in format.
    if (!runs.empty() && runs.back().format == current)
        runs.back().text += text;
    else
        runs.push_back({current, text});
    return *this;
}

QString CRichEditStream::Text() const
{
    QString text;
    for (const SRun& run : runs)
        text += run.text;
    return text;
}

CRichEditStream& CRichEditStream::operator<<(int value)
{
    return *this << FormatPrintf("%d", value);
}

CRichEditStream& CRichEditStream::operator<<(unsigned value)
{
    return *this << FormatPrintf("%u", value);
}

CRichEditStream& CRichEditStream::operator<<(double value)
{
    return *this << FormatPrintf("%.3f", value);
}

namespace
{
QString EscapedWithLinks(const QString& text)
{
    static const QRegularExpression address(QStringLiteral("\\b(?:(?:https?|ftp)://|mailto:)[^\\s<>\"]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString html;
    qsizetype done = 0;
    for (auto matches = address.globalMatch(text); matches.hasNext();)
    {
        const QRegularExpressionMatch match = matches.next();
        // Punctuation after an address ends the sentence, not the address.
        QString target = match.captured();
        while (!target.isEmpty() && QStringLiteral(".,;:!?)").contains(target.back()))
            target.chop(1);
        html += text.mid(done, match.capturedStart() - done).toHtmlEscaped();
        const QString link = target.toHtmlEscaped();
        html += QStringLiteral("<a href=\"") + link + QStringLiteral("\">") + link + QStringLiteral("</a>");
        // Counts only the part kept as link: 20 characters matched at position 5 with one chopped
        // give 24, and the chopped character goes out with the next plain text.
        done = match.capturedStart() + target.size();
    }
    html += text.mid(done).toHtmlEscaped();
    // The pair is replaced first; the other order would leave its \r behind.
    return html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"))
        .replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}
} // namespace

QString CRichEditStream::ToHtml(const std::vector<SRun>& runs)
{
    QString html;
    for (const SRun& run : runs)
    {
        const QString text = EscapedWithLinks(run.text);
        switch (run.format)
        {
        case EFormat::Normal:
            html += text;
            break;
        case EFormat::Heading:
            html += QStringLiteral("<b>") + text + QStringLiteral("</b>");
            break;
        case EFormat::Warning:
            html += QStringLiteral("<span style=\"color:#ff0000\">") + text + QStringLiteral("</span>");
            break;
        }
    }
    return html;
}
