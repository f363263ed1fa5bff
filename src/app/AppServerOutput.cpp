#include "app/AppServerOutput.h"

#include "app/AppPopupNotifier.h"
#include "core/log/LogPanes.h"

void CAppServerOutput::AddServerMessageLine(const QString& line, bool /*success*/)
{
    CLogPanes::Instance().AddLine(CLogPanes::PaneServerInfo, line);
}

void CAppServerOutput::ShowNotification(const QString& text)
{
    CAppPopupNotifier::Show(CAppPopupNotifier::KIND_IMPORTANT_ERROR, text);
}
