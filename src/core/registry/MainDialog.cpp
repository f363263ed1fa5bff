#include "core/registry/MainDialog.h"

#include "core/log/LogPanes.h"

#include <QStringList>

QString IMainDialog::ReadLogPane()
{
    return CLogPanes::Instance().Read(CLogPanes::PaneLog);
}

QString IMainDialog::ReadLastLogLine()
{
    const QStringList lines = ReadLogPane().split(u'\n');
    if (lines.size() < 2)
        return {};
    return lines[lines.size() - 2].left(1024);
}

QString IMainDialog::ReadServerInfoPane()
{
    return CLogPanes::Instance().Read(CLogPanes::PaneServerInfo);
}

QString IMainDialog::ReadDebugLogPane()
{
    return CLogPanes::Instance().Read(CLogPanes::PaneDebugLog);
}

void IMainDialog::ClearLogPane()
{
    CLogPanes::Instance().Clear(CLogPanes::PaneLog);
}

void IMainDialog::ClearServerInfoPane()
{
    CLogPanes::Instance().Clear(CLogPanes::PaneServerInfo);
}

void IMainDialog::ClearDebugLogPane()
{
    CLogPanes::Instance().Clear(CLogPanes::PaneDebugLog);
}
