/*
 * Hands finished log text to the process's one log service.
 */
#include "core/Log.h"

#include "core/LogService.h"

void WriteLogTextV(uint32_t flags, int level, const QString& text)
{
    CLogService::Instance().Write(flags, level, text);
}
