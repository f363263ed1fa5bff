/*
 * Passes each log text on to the single CLogService instance.
 */
#include "core/log/Log.h"

#include "core/log/LogService.h"

void WriteLogTextV(uint32_t flags, int level, const QString& text)
{
    CLogService::Instance().Write(flags, level, text);
}
