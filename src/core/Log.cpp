#include "core/Log.h"

#include <cstdio>

// Until the log files exist, lines go to standard error; debug lines are dropped.
void WriteLogTextV(uint32_t flags, int /*level*/, const QString& text)
{
    if (flags & LogFlagDebug)
        return;
    std::fprintf(stderr, "%s\n", text.left(999).toUtf8().constData());
}
