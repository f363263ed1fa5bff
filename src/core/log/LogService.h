#pragma once

#include "core/log/LogFile.h"
#include "core/log/LogOptions.h"
#include "core/log/LogQueue.h"
#include "core/log/LogSink.h"

#include <QString>

#include <cstdint>
#include <set>
#include <vector>

// Without a main window: lines of the main thread go to the files, lines of other threads to the queue.
class CHeadlessLogSink final : public ILogSink
{
public:
    void OutputLogLine(uint32_t flags, const QString& text) override;
};

// The state behind the log front end: the settings, the normal and the verbose log, the sink of the main window
// and the queue of other threads' lines. Used on the main thread, except for the queue.
class CLogService final
{
public:
    static CLogService& Instance();

    void SetOptions(const SLogOptions& options);
    const SLogOptions& Options() const { return options; }

    // The start-up step: both files in the log folder get their limit and format; the normal log is opened when
    // saving the log is on, the verbose log when verbose saving is on, and each opened file gets an empty line.
    void OpenFiles(const QString& logFolder);
    // Called by the start-up before anything is logged: lines meant for the files wait until the next OpenFiles,
    // which writes them by the settings it then has, with the time they were logged.
    void HoldFileLines() { holdingFileLines = true; }
    void CloseFiles();
    CLogFile& NormalLog() { return normalLog; }
    CLogFile& VerboseLog() { return verboseLog; }

    // nullptr puts the headless default back.
    void SetSink(ILogSink* sink);
    CLogQueue& Queue() { return queue; }

    void Write(uint32_t flags, int level, const QString& text);
    void WriteToFiles(uint32_t flags, const QString& text);
    // A main-thread line of the sink into the log or verbose pane and the files, as the settings say; a debug
    // line goes nowhere while verbose is off. True when it reached the log pane (a line that may pop up).
    bool WriteToPanesAndFiles(uint32_t flags, const QString& text);

    static bool IsMainThread();

private:
    struct SHeldLine
    {
        uint32_t flags = 0;
        int64_t time = 0;
        QString text;
    };

    void OpenFile(CLogFile& file);
    void WriteToFilesAt(uint32_t flags, const QString& text, int64_t time);

    SLogOptions options;
    CLogFile normalLog;
    CLogFile verboseLog;
    CHeadlessLogSink headlessSink;
    ILogSink* sink = &headlessSink;
    CLogQueue queue;
    std::set<QString> reportedOpenFailures;
    bool holdingFileLines = false;
    std::vector<SHeldLine> heldLines;
};
