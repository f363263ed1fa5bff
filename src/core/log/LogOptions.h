#pragma once

#include <QByteArray>

#include <cstdint>

// The logging settings as the start-up reads them from the preferences; the defaults hold until it does.
struct SLogOptions
{
    bool verbose = false;
    bool fullVerbose = false;
    bool saveLogToDisk = false;
    bool saveDebugToDisk = false;
    int debugLogLevel = 0;
    QByteArray dateTimeFormat4Log = "%c";  // strftime format, at most 127 characters
    uint32_t maxLogFileSize = 1048576;
    int logFileFormat = 0;  // 0 UTF-16 little-endian with mark, 1 UTF-8 without

    // The verbose log is written only when both are on.
    bool WritesVerboseLog() const { return verbose && saveDebugToDisk; }
};
