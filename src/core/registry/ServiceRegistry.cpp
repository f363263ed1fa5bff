#include "core/registry/ServiceRegistry.h"

#include "core/log/LogService.h"

namespace
{
CLogQueue& LogQueue()
{
    return CLogService::Instance().Queue();
}
} // namespace

QString CServiceRegistry::GetVersionText()
{
    return QString::asprintf("%u.%u%c / %s", VERSION_MJR, VERSION_MIN, VERSION_UPDATE, "Tesk+ Public");
}

QString CServiceRegistry::GetVersionLong()
{
    return QString::asprintf("%u.%u%c.%u", VERSION_MJR, VERSION_MIN, VERSION_UPDATE, VERSION_BUILD_NR);
}

void CServiceRegistry::QueueLogLineEx(uint32_t flags, const QString& text)
{
    LogQueue().QueueLogLineEx(flags, text);
}

void CServiceRegistry::QueueLogLine(bool statusBar, const QString& text)
{
    LogQueue().QueueLogLine(statusBar, text);
}

void CServiceRegistry::QueueDebugLogLine(bool statusBar, const QString& text)
{
    LogQueue().QueueDebugLogLine(statusBar, text);
}

void CServiceRegistry::HandleLogQueues()
{
    LogQueue().HandleLogQueues();
}

void CServiceRegistry::HandleDebugLogQueue()
{
    LogQueue().HandleDebugLogQueue();
}

void CServiceRegistry::ClearLogQueue()
{
    LogQueue().Clear();
}
