#include "services/media/RichEditStream.h"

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
