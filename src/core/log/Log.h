#pragma once

#include "core/text/Printf.h"

#include <QString>

#include <cstdint>

// Log flags: the two low bits are the severity.
enum : uint32_t
{
    LogFlagInfo = 0,
    LogFlagWarning = 1,
    LogFlagError = 2,
    LogFlagSuccess = 3,
    LogFlagDebug = 0x10,
    LogFlagStatusBar = 0x20,
    LogFlagNoNotify = 0x40,
};

constexpr int DefaultDebugLogLevel = 2;

// The one sink of every log call: applies the verbose and level rules and routes the text to the main window's
// log output or, without one, to the log files.
void WriteLogTextV(uint32_t flags, int level, const QString& text);

// Front end. Each call takes either an already built text or a printf format with its arguments (see Printf.h).
// Text from peers, files or the network goes in as an argument or as the ready text, never as the format.
#define OVRIX_LOG_CALL(name, flagsExpr, levelExpr, ...)                                                               \
    template <typename... Args> void name(__VA_ARGS__ __VA_OPT__(, ) const char* format, const Args&... args)          \
    {                                                                                                                  \
        WriteLogTextV(flagsExpr, levelExpr, FormatPrintf(format, args...));                                            \
    }                                                                                                                  \
    inline void name(__VA_ARGS__ __VA_OPT__(, ) const QString& text) { WriteLogTextV(flagsExpr, levelExpr, text); }

OVRIX_LOG_CALL(WriteLog, LogFlagInfo, DefaultDebugLogLevel)
OVRIX_LOG_CALL(WriteLogWarning, LogFlagWarning, DefaultDebugLogLevel)
OVRIX_LOG_CALL(WriteLogError, LogFlagError, DefaultDebugLogLevel)
OVRIX_LOG_CALL(WriteLogFlags, flags, DefaultDebugLogLevel, uint32_t flags)
OVRIX_LOG_CALL(WriteLogWarningFlags, flags | LogFlagWarning, DefaultDebugLogLevel, uint32_t flags)
OVRIX_LOG_CALL(WriteLogErrorFlags, flags | LogFlagError, DefaultDebugLogLevel, uint32_t flags)
OVRIX_LOG_CALL(WriteDebugLog, LogFlagDebug, DefaultDebugLogLevel)
OVRIX_LOG_CALL(WriteDebugLogWarning, LogFlagDebug | LogFlagWarning, DefaultDebugLogLevel)
OVRIX_LOG_CALL(WriteDebugLogError, LogFlagDebug | LogFlagError, DefaultDebugLogLevel)
OVRIX_LOG_CALL(WriteDebugLogFlags, flags | LogFlagDebug, DefaultDebugLogLevel, uint32_t flags)
OVRIX_LOG_CALL(WriteDebugLogWarningFlags, flags | LogFlagDebug | LogFlagWarning, DefaultDebugLogLevel, uint32_t flags)
OVRIX_LOG_CALL(WriteDebugLogErrorFlags, flags | LogFlagDebug | LogFlagError, DefaultDebugLogLevel, uint32_t flags)
OVRIX_LOG_CALL(WriteLogLine, statusBar ? LogFlagStatusBar : 0u, DefaultDebugLogLevel, bool statusBar)
OVRIX_LOG_CALL(WriteDebugLogLine, LogFlagDebug | (statusBar ? LogFlagStatusBar : 0u), DefaultDebugLogLevel,
               bool statusBar)
OVRIX_LOG_CALL(WriteDebugLogLevelLine,
               LogFlagDebug | (statusBar ? LogFlagStatusBar : 0u) |
                   (level == 4 ? LogFlagError : level == 3 ? LogFlagWarning : LogFlagInfo),
               level, bool statusBar, int level)

#undef OVRIX_LOG_CALL
