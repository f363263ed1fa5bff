#include "core/log/LogPanes.h"

CLogPanes& CLogPanes::Instance()
{
    static CLogPanes panes;
    return panes;
}

void CLogPanes::AddLine(EPane pane, const QString& line)
{
    std::lock_guard lock(mutex);
    QString& text = panes[pane];
    text += line;
    text += u'\n';
    while (size_t(text.size()) > maxChars)
    {
        const qsizetype end = text.indexOf(u'\n');
        if (end < 0 || end + 1 >= text.size())
            break;
        text.remove(0, end + 1);
    }
}

QString CLogPanes::Read(EPane pane) const
{
    std::lock_guard lock(mutex);
    return panes[pane];
}

void CLogPanes::Clear(EPane pane)
{
    std::lock_guard lock(mutex);
    panes[pane].clear();
}

void CLogPanes::SetMaxChars(size_t chars)
{
    std::lock_guard lock(mutex);
    maxChars = chars;
}
