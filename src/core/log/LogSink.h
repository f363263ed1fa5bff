#pragma once

#include <QString>

#include <cstdint>

// Where the log front end hands a finished line (flags and at most 999 characters). The main window shows it in
// its panes and status bar and writes the files through CLogService::WriteToFiles; without a window, the headless
// default only writes the files.
class ILogSink
{
public:
    virtual ~ILogSink() = default;
    virtual void OutputLogLine(uint32_t flags, const QString& text) = 0;
};
