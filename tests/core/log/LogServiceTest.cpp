/*
 * Tests the path of a log line from the Write functions through the settings, and for other
 * threads through a queue, into the normal and the verbose file. CLogService is a single instance
 * shared by the tests, so the fixture resets its files, queue and options after each one. A test
 * edits its own copy of the options and calls Open to apply them. Read closes the files and
 * returns the raw bytes, in which each opening of a file shows as an empty line.
 */
#include "core/log/Log.h"
#include "core/log/LogService.h"
#include "LogCapture.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace
{
class LogServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        options.saveLogToDisk = true;
        options.saveDebugToDisk = true;
        options.logFileFormat = CLogFile::FormatUtf8;
        // Without a conversion sign the time format comes out as it is, so stamped lines begin
        // with "T: " whatever the clock says.
        options.dateTimeFormat4Log = "T";
    }
    // The service outlives the fixture, so lines still queued or options left set would leak into
    // the next test.
    void TearDown() override
    {
        service.CloseFiles();
        service.Queue().Clear();
        service.SetOptions(SLogOptions());
    }
    void Open()
    {
        // The options go first because they decide which files are opened and in which format.
        service.SetOptions(options);
        service.OpenFiles(dir.path());
    }
    QByteArray Read(const char* name)
    {
        // Closing comes first so that the content is complete on disk; lines written after this
        // call do not reach the files until they are opened again.
        service.CloseFiles();
        return ReadFile(QDir(dir.path()).filePath(QLatin1String(name)));
    }

    QTemporaryDir dir;
    SLogOptions options;
    CLogService& service = CLogService::Instance();
};
} // namespace

TEST_F(LogServiceTest, VerboseAndLevelRules)
{
    options.verbose = true;
    options.debugLogLevel = 3;
    Open();
    WriteLog("normal %d", 1);
    // With debugLogLevel 3, lines of level 2 are dropped and the line of level 4 passes. This call
    // carries no level argument and counts as level 2.
    WriteDebugLog("debug at level 2");
    WriteDebugLogLevelLine(false, 2, "level %d", 2);
    WriteDebugLogLevelLine(false, 4, "level %d", 4);
    EXPECT_EQ(Read("Ovrix.log"), QByteArray("\r\nT: normal 1\r\n"));
    EXPECT_EQ(Read("Ovrix_Verbose.log"), QByteArray("\r\nT: level 4\r\n"));
}

TEST_F(LogServiceTest, DebugLinesNeedVerbose)
{
    // fullVerbose has no effect while verbose is off: the debug line is dropped and the verbose
    // file is not even created.
    options.fullVerbose = true;
    Open();
    WriteDebugLog("hidden");
    WriteLog("shown");
    EXPECT_EQ(Read("Ovrix.log"), QByteArray("\r\nT: shown\r\n"));
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("Ovrix_Verbose.log")));
}

TEST_F(LogServiceTest, FullVerboseCopiesNormalLines)
{
    options.verbose = true;
    options.fullVerbose = true;
    Open();
    WriteLogWarning("w");
    EXPECT_EQ(Read("Ovrix_Verbose.log"), QByteArray("\r\nT: w\r\n"));
}

TEST_F(LogServiceTest, LongTextIsCutAndOutsideTextIsNoFormat)
{
    Open();
    // The text is cut to 999 characters; the time and the line end are not part of that count.
    WriteLog(QString(1500, u'a'));
    // Percent signs inside an argument stay as they are, because the finished text is not
    // formatted a second time.
    WriteLog("%s", "100%s %n");
    EXPECT_EQ(Read("Ovrix.log"), "\r\nT: " + QByteArray(999, 'a') + "\r\nT: 100%s %n\r\n");
}

TEST_F(LogServiceTest, LinesOfOtherThreadsArriveInOrderOnDrain)
{
    options.verbose = true;
    Open();
    std::thread worker(
        []
        {
            for (int i = 0; i < 3; ++i)
                WriteLog("worker %d", i);
            CLogService::Instance().Queue().QueueDebugLogLine(false, "debug %d", 9);
        });
    // Joining first makes the count fixed: three normal lines and one debug line. Lines from the
    // worker wait in the queue until this thread drains it, and the two kinds are drained by
    // separate calls.
    worker.join();
    EXPECT_EQ(service.Queue().Size(), 4u);
    service.Queue().HandleDebugLogQueue();
    service.Queue().HandleLogQueues();
    EXPECT_EQ(Read("Ovrix.log"), QByteArray("\r\nT: worker 0\r\nT: worker 1\r\nT: worker 2\r\n"));
    EXPECT_EQ(Read("Ovrix_Verbose.log"), QByteArray("\r\nT: debug 9\r\n"));
}

TEST_F(LogServiceTest, QueuedDebugLineIsDroppedWhenVerboseWentOff)
{
    options.verbose = true;
    Open();
    service.Queue().QueueDebugLogLine(false, QStringLiteral("late"));
    options.verbose = false;
    service.SetOptions(options);
    // Verbose is checked when a line is queued, so this one is refused and the size stays 1. The
    // line queued earlier is still removed by the drain.
    service.Queue().QueueDebugLogLine(false, QStringLiteral("never queued"));
    EXPECT_EQ(service.Queue().Size(), 1u);
    service.Queue().HandleDebugLogQueue();
    EXPECT_EQ(service.Queue().Size(), 0u);
}

TEST_F(LogServiceTest, MissingLogFolderKeepsLogging)
{
    service.SetOptions(options);
    service.OpenFiles(QDir(dir.path()).filePath("missing"));
    EXPECT_FALSE(service.NormalLog().IsOpen());
    WriteLogError("still fine");
    // A failed opening can be repeated with another folder. The error written in between is not
    // made up for in the file.
    service.OpenFiles(dir.path());
    WriteLog("later");
    EXPECT_EQ(Read("Ovrix.log"), QByteArray("\r\nT: later\r\n"));
}

TEST_F(LogServiceTest, MissingLogFolderIsReportedOnce)
{
    const QString missing = QDir(dir.path()).filePath("missing");
    CLogCapture capture;
    service.SetOptions(options);
    service.OpenFiles(missing);
    service.OpenFiles(missing);
    service.OpenFiles(missing);
    const QString normalPath = QDir(missing).filePath("Ovrix.log");
    // The filter on the full path counts just the reports about the normal log. Three failed
    // attempts on the same path must give one report.
    const auto reports = std::count_if(
        capture.lines.cbegin(), capture.lines.cend(),
        [&](const QString& line) { return line.contains("Failed to open log file") && line.contains(normalPath); });
    EXPECT_EQ(reports, 1);
}

TEST_F(LogServiceTest, LinesBeforeTheFilesOpenAreWrittenOnceTheyDo)
{
    // As at start-up: nothing is known of the settings yet, not even whether the log is saved.
    service.HoldFileLines();
    WriteLogWarning("Language file not loaded");
    WriteLogError("Failed to save %s", "preferences.ini");
    Open();
    WriteLog("after");
    // Opening again adds another empty line but does not write the held lines a second time.
    service.OpenFiles(dir.path());
    EXPECT_EQ(Read("Ovrix.log"), QByteArray("\r\nT: Language file not loaded\r\nT: Failed to save preferences.ini\r\n"
                                            "T: after\r\n\r\n"));
}

TEST_F(LogServiceTest, HeldLinesFollowTheSettingsTheFilesOpenWith)
{
    service.HoldFileLines();
    WriteLog("not saved");
    options.saveLogToDisk = false;
    // Opening with saving turned off discards the held line, so the later opening with saving
    // turned on does not bring it back.
    Open();
    options.saveLogToDisk = true;
    Open();
    WriteLog("saved");
    EXPECT_EQ(Read("Ovrix.log"), QByteArray("\r\nT: saved\r\n"));
}
