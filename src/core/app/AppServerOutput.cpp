/*
 * Sends server connection messages to the server-info pane, whether successful or not.
 */
#include "core/app/AppServerOutput.h"

#include "core/log/LogPanes.h"

void CAppServerOutput::AddServerMessageLine(const QString& line, bool /*success*/)
{
    CLogPanes::Instance().AddLine(CLogPanes::PaneServerInfo, line);
}
