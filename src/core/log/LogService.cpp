/*
 * Routes log lines by thread, level and settings to the panes and the two log files. On the main
 * thread Write filters a line and hands it to the sink; the headless sink passes it to
 * WriteToPanesAndFiles, which feeds the panes and then WriteToFiles. On other threads the line
 * goes to the queue instead. SetOptions has to come before OpenFiles, which takes limit, format
 * and switches from the options and then writes the lines held since HoldFileLines.
 */
#include "core/log/LogService.h"

#include "core/log/Log.h"
#include "core/log/LogPanes.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <utility>

namespace
{
constexpr qsizetype MAX_TEXT_CHARS = 999;
const QString NORMAL_LOG_NAME = QStringLiteral("Ovrix.log");
const QString VERBOSE_LOG_NAME = QStringLiteral("Ovrix_Verbose.log");
} // namespace

void CHeadlessLogSink::OutputLogLine(uint32_t flags, const QString& text)
{
    CLogService& service = CLogService::Instance();
    if (!CLogService::IsMainThread())
        service.Queue().QueueLogLineEx(flags, text);
    else
        service.WriteToPanesAndFiles(flags, text);
}

CLogService& CLogService::Instance()
{
    static CLogService service;
    return service;
}

bool CLogService::IsMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object the caller counts as the main thread, so lines logged that
    // early are handled directly instead of queued.
    return !app || app->thread() == QThread::currentThread();
}

void CLogService::SetOptions(const SLogOptions& newOptions)
{
    options = newOptions;
    // Other threads test the queue's own atomic flag, so it has to follow the options here.
    queue.SetVerbose(options.verbose);
}

void CLogService::OpenFiles(const QString& logFolder)
{
    const QDir folder(logFolder);
    for (CLogFile* file : {&normalLog, &verboseLog})
    {
        file->Close();
        file->SetFilePath(folder.filePath(file == &normalLog ? NORMAL_LOG_NAME : VERBOSE_LOG_NAME));
        file->SetMaxFileSize(options.maxLogFileSize);
        file->SetFileFormat(options.logFileFormat);
    }
    if (options.saveLogToDisk)
        OpenFile(normalLog);
    if (options.WritesVerboseLog())
        OpenFile(verboseLog);
    // Holding ends after both opens, so the held lines meet files that had their chance to open.
    holdingFileLines = false;
    for (const SHeldLine& held : std::exchange(heldLines, {}))
        if (!(held.flags & LogFlagDebug) || options.verbose)
            WriteToFilesAt(held.flags, held.text, held.time);
}

void CLogService::OpenFile(CLogFile& file)
{
    if (file.Open())
    {
        file.Log(QStringLiteral("\r\n"));
        return;
    }
    // Logging goes on without the file; the user hears about it once, not at every start of the files.
    if (reportedOpenFailures.insert(file.GetFilePath()).second)
    {
        qWarning("Failed to open log file \"%s\"", qUtf8Printable(file.GetFilePath()));
        WriteLogError(QStringLiteral("Failed to open log file \"%1\"").arg(file.GetFilePath()));
    }
}

void CLogService::CloseFiles()
{
    normalLog.Close();
    verboseLog.Close();
}

void CLogService::SetSink(ILogSink* newSink)
{
    sink = newSink ? newSink : &headlessSink;
}

void CLogService::Write(uint32_t flags, int level, const QString& text)
{
    if (!IsMainThread())
    {
        queue.QueueLogLineEx(flags, text, level);
        return;
    }
    // The level matters for debug lines only: with debugLogLevel 3, a debug line of level 2 is
    // dropped and a normal one passes.
    if ((flags & LogFlagDebug) && !(options.verbose && level >= options.debugLogLevel))
        return;
    sink->OutputLogLine(flags, text.left(MAX_TEXT_CHARS));
}

bool CLogService::WriteToPanesAndFiles(uint32_t flags, const QString& text)
{
    const bool debug = flags & LogFlagDebug;
    if (debug && !options.verbose)
        return false;
    QString line = FormatTimedLogLine(options.dateTimeFormat4Log, text, CClock::GetTime());
    // The carriage return and line feed go, since AddLine stores its own line feed after the line.
    line.chop(2);
    CLogPanes& panes = CLogPanes::Instance();
    if (!debug)
        panes.AddLine(CLogPanes::PaneLog, line, flags);
    if (options.verbose && (debug || options.fullVerbose))
        panes.AddLine(CLogPanes::PaneDebugLog, line, flags);
    WriteToFiles(flags, text);
    return !debug;
}

void CLogService::WriteToFiles(uint32_t flags, const QString& text)
{
    if (holdingFileLines)
        heldLines.push_back({flags, CClock::GetTime(), text});
    else
        WriteToFilesAt(flags, text, CClock::GetTime());
}

void CLogService::WriteToFilesAt(uint32_t flags, const QString& text, int64_t time)
{
    const QString line = FormatTimedLogLine(options.dateTimeFormat4Log, text, time);
    if (line.isEmpty())
        return;
    // With verbose, fullVerbose and both save switches on, a normal line goes into both files; a
    // debug line never enters the normal one.
    if (!(flags & LogFlagDebug) && options.saveLogToDisk)
        normalLog.Log(line);
    if (options.verbose && ((flags & LogFlagDebug) || options.fullVerbose) && options.saveDebugToDisk)
        verboseLog.Log(line);
}
