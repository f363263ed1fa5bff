/*
 * Keeps bounded pane text and passes each addition on to the view, if there is one. Append stores
 * and trims under the lock before the view is called, so Read works without a window too.
 */
#include "core/log/LogPanes.h"

#include "core/log/LogService.h"
#include "core/registry/LogPaneView.h"

#include <QCoreApplication>

CLogPanes& CLogPanes::Instance()
{
    static CLogPanes panes;
    return panes;
}

void CLogPanes::AddLine(EPane pane, const QString& line, uint32_t flags)
{
    Append(pane, line + u'\n');
    if (view)
        view->AddPaneLine(pane, line, flags);
}

void CLogPanes::AddTextWithLinks(EPane pane, const QString& text)
{
    Append(pane, text);
    if (view)
        view->AddPaneTextWithLinks(pane, text);
}

void CLogPanes::Append(EPane pane, const QString& added)
{
    std::lock_guard lock(mutex);
    QString& text = panes[pane];
    text += added;
    // With a bound of 10, three lines of 5, 5 and 3 characters (line feeds included) lose the
    // first and stop at 8.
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
    {
        std::lock_guard lock(mutex);
        panes[pane].clear();
    }
    // The lock is already released here, so a view that calls Read while clearing does not
    // deadlock.
    if (CLogService::IsMainThread())
    {
        if (view)
            view->ClearPane(pane);
    }
    else if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [this, pane]
            {
                if (view)
                    view->ClearPane(pane);
            },
            Qt::QueuedConnection);
}

void CLogPanes::SetMaxChars(size_t chars)
{
    std::lock_guard lock(mutex);
    maxChars = chars;
}
