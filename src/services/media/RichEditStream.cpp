#include "services/media/RichEditStream.h"

#include "core/text/Printf.h"

CRichEditStream& CRichEditStream::operator<<(const QString& text)
{
    if (text.isEmpty())
        return *this;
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

QString CRichEditStream::GetHTMLText() const
{
    QString html = QStringLiteral("<html><body style=\"white-space: pre-wrap\">");
    for (const SRun& run : runs)
    {
        // Names in a report come from files and peers: shown as they are, never as markup.
        QString text = run.text.toHtmlEscaped();
        text.replace(u'\n', QStringLiteral("<br>"));
        switch (run.format)
        {
        case EFormat::Heading:
            html += QStringLiteral("<b>") + text + QStringLiteral("</b>");
            break;
        case EFormat::Warning:
            html += QStringLiteral("<span style=\"color:#ff0000\">") + text + QStringLiteral("</span>");
            break;
        case EFormat::Normal:
            html += text;
            break;
        }
    }
    return html + QStringLiteral("</body></html>");
}
