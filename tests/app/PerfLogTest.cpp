/*
 * Checks the performance log from its INI settings to the bytes in its files. Started() writes the
 * INI and starts a log on it; the tests then add traffic to the global statistics, advance the
 * frozen clock and call LogSamples or Shutdown. A sample holds the traffic since the previous one,
 * not the running total. Because the clock stands still between steps, Stamp() can rebuild the
 * exact time text that the log wrote.
 */
#include "app/PerfLog.h"

#include "LogCapture.h"
#include "TestFiles.h"
#include "platform/Clock.h"
#include "core/stats/Statistics.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

namespace
{
constexpr uint64_t START_TICK = 10'000'000;
constexpr time_t WALL_TIME = 1242388800; // 15 May 2009

class PerfLogTest : public ::testing::Test
{
protected:
    // The statistics are global, so they are reset here; otherwise traffic from an earlier test
    // would show up in the first sample.
    PerfLogTest()
    {
        CClock::Freeze(START_TICK, WALL_TIME);
        theStats = CStatistics();
    }
    ~PerfLogTest() override { CClock::Release(); }

    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // The given lines land under [PerfLog], behind another section, and have to bring their own
    // line ends.
    void WriteIni(const QByteArray& section)
    {
        WriteFile(Path(QStringLiteral("preferences.ini")), "[Ovrix]\r\nNick=someone\r\n[PerfLog]\r\n" + section);
    }

    // In one-sample mode Startup already writes a sample, so traffic meant for that first sample
    // must be added before this call.
    CPerfLog Started(const QByteArray& section)
    {
        WriteIni(section);
        CPerfLog log;
        log.Startup(Path(QStringLiteral("preferences.ini")), dir.path());
        return log;
    }

    // The placeholder lets a test tell a file that was never created from one that is empty.
    QByteArray Read(const QString& name) const
    {
        return QFile::exists(Path(name)) ? ReadFile(Path(name)) : QByteArray("<missing>");
    }

    // Gives the frozen time as local time in the CSV layout. Call it before the clock is advanced
    // again, or it no longer matches the line just written.
    static QByteArray Stamp()
    {
        const time_t now = CClock::GetTime();
        tm local{};
        localtime_r(&now, &local);
        char text[64];
        std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
        return text;
    }

    static void AddTraffic(uint32_t down, uint32_t up, uint32_t overheadDown, uint32_t overheadUp)
    {
        theStats.AddSessionDownData(down);
        theStats.AddSessionUpData(up, false);
        // Overhead of two kinds, to see that all kinds are summed.
        theStats.AddDownOverheadServer(overheadDown / 2);
        // Subtracting the half keeps odd amounts whole: 7 is split into 3 and 4.
        theStats.AddDownOverheadKad(overheadDown - overheadDown / 2);
        theStats.AddUpOverheadFileRequest(overheadUp);
    }

    QTemporaryDir dir;
};

TEST_F(PerfLogTest, SettingsAndTheirCorrections)
{
    struct Case
    {
        QByteArray section;
        CPerfLog::EMode mode;
        CPerfLog::EFormat format;
        uint32_t interval;
    };
    // An unknown Mode falls back to Off and an unknown FileFormat to CSV. Interval is given in
    // minutes and kept in milliseconds: 1 becomes 60000 and 60 becomes 3600000, while zero or a
    // negative value gives the default of 300000, five minutes.
    const Case cases[] = {
        {"", CPerfLog::Off, CPerfLog::CSV, 300000},
        {"Mode=3\r\n", CPerfLog::Off, CPerfLog::CSV, 300000},
        {"Mode=-1\r\n", CPerfLog::Off, CPerfLog::CSV, 300000},
        {"Mode=2\r\nInterval=0\r\n", CPerfLog::AllSamples, CPerfLog::CSV, 300000},
        {"Mode=2\r\nInterval=-4\r\n", CPerfLog::AllSamples, CPerfLog::CSV, 300000},
        {"Mode=2\r\nInterval=1\r\n", CPerfLog::AllSamples, CPerfLog::CSV, 60000},
        {"Mode=1\r\nInterval=60\r\nFileFormat=1\r\n", CPerfLog::OneSample, CPerfLog::MRTG, 3600000},
        {"Mode=2\r\nFileFormat=7\r\n", CPerfLog::AllSamples, CPerfLog::CSV, 300000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.section.toStdString());
        const CPerfLog log = Started(c.section);
        EXPECT_EQ(log.GetMode(), c.mode);
        EXPECT_EQ(log.GetFileFormat(), c.format);
        EXPECT_EQ(log.GetInterval(), c.interval);
    }
}

TEST_F(PerfLogTest, DefaultFilesLieInTheBaseFolder)
{
    EXPECT_EQ(Started("Mode=2\r\n").GetFilePath(), Path(QStringLiteral("perflog.csv")));
    // An empty File entry counts the same as a missing one.
    EXPECT_EQ(Started("Mode=2\r\nFile=\r\n").GetFilePath(), Path(QStringLiteral("perflog.csv")));
    const CPerfLog mrtg = Started("Mode=2\r\nFileFormat=1\r\n");
    EXPECT_EQ(mrtg.GetMRTGDataPath(), Path(QStringLiteral("perflog_data.mrtg")));
    EXPECT_EQ(mrtg.GetMRTGOverheadPath(), Path(QStringLiteral("perflog_overhead.mrtg")));
}

TEST_F(PerfLogTest, MrtgNamesReplaceTheGivenExtension)
{
    QDir(dir.path()).mkdir(QStringLiteral("out"));
    // The extension is cut off before the suffixes are added, so traffic.txt becomes
    // traffic_data.mrtg and traffic_overhead.mrtg in the same folder.
    const CPerfLog log =
        Started("Mode=2\r\nFileFormat=1\r\nFile=" + Path(QStringLiteral("out/traffic.txt")).toUtf8() + "\r\n");
    EXPECT_EQ(log.GetMRTGDataPath(), Path(QStringLiteral("out/traffic_data.mrtg")));
    EXPECT_EQ(log.GetMRTGOverheadPath(), Path(QStringLiteral("out/traffic_overhead.mrtg")));
}

TEST_F(PerfLogTest, OneSampleCsvHoldsTheHeaderAndTheLatestLine)
{
    AddTraffic(1000, 200, 30, 4);
    CPerfLog log = Started("Mode=1\r\nInterval=1\r\n");
    const QByteArray header = "\"(PDH-CSV 4.0)\",\"DatDown\",\"DatUp\",\"OvrDown\",\"OvrUp\"\r\n";
    EXPECT_EQ(Read(QStringLiteral("perflog.csv")), header + "\"" + Stamp() + "\",\"1000\",\"200\",\"30\",\"4\"\r\n");

    AddTraffic(5, 6, 7, 8);
    // One millisecond before the minute is over the old line must still stand. The next
    // millisecond makes the sample due, and the file is then replaced: it shows 5 and not 1005, as
    // the first 1000 were already accounted for.
    CClock::Advance(59999);
    log.LogSamples(); // not due yet
    EXPECT_TRUE(Read(QStringLiteral("perflog.csv")).contains("\"1000\""));
    CClock::Advance(1);
    log.LogSamples();
    EXPECT_EQ(Read(QStringLiteral("perflog.csv")), header + "\"" + Stamp() + "\",\"5\",\"6\",\"7\",\"8\"\r\n");

    // Shutdown does not wait for the interval; it replaces the sample with zeros at once.
    log.Shutdown();
    EXPECT_EQ(Read(QStringLiteral("perflog.csv")), header + "\"" + Stamp() + "\",\"0\",\"0\",\"0\",\"0\"\r\n");
}

TEST_F(PerfLogTest, HistoryWritesTheHeaderOnlyIntoAnEmptyFile)
{
    CPerfLog log = Started("Mode=2\r\nInterval=1\r\n");
    EXPECT_EQ(Read(QStringLiteral("perflog.csv")), "<missing>"); // no sample at start in this mode
    // The first call is due without the clock having moved, and it creates the file with its
    // header.
    log.LogSamples();
    AddTraffic(10, 20, 2, 4);
    CClock::Advance(60000);
    log.LogSamples();
    log.Shutdown(); // nothing in this mode

    const QByteArray lines = Read(QStringLiteral("perflog.csv"));
    EXPECT_EQ(lines.count("PDH-CSV"), 1);
    // The header and two samples make three lines; the later run below adds one sample and no
    // header, which makes four.
    EXPECT_EQ(lines.count("\r\n"), 3);
    EXPECT_TRUE(lines.endsWith("\",\"10\",\"20\",\"2\",\"4\"\r\n"));

    // A later run appends to the non-empty file without a second header.
    CPerfLog next = Started("Mode=2\r\nInterval=1\r\n");
    CClock::Advance(60000);
    next.LogSamples();
    EXPECT_EQ(Read(QStringLiteral("perflog.csv")).count("PDH-CSV"), 1);
    EXPECT_EQ(Read(QStringLiteral("perflog.csv")).count("\r\n"), 4);
}

TEST_F(PerfLogTest, MrtgFilesHoldTwoValuesAndTwoEmptyLines)
{
    AddTraffic(300, 400, 50, 60);
    CPerfLog log = Started("Mode=1\r\nFileFormat=1\r\n");
    // The download value stands before the upload value, in the data file as well as in the
    // overhead file.
    EXPECT_EQ(Read(QStringLiteral("perflog_data.mrtg")), "300\r\n400\r\n\r\n\r\n");
    EXPECT_EQ(Read(QStringLiteral("perflog_overhead.mrtg")), "50\r\n60\r\n\r\n\r\n");
    log.Shutdown();
    EXPECT_EQ(Read(QStringLiteral("perflog_data.mrtg")), "0\r\n0\r\n\r\n\r\n");
    EXPECT_EQ(Read(QStringLiteral("perflog_overhead.mrtg")), "0\r\n0\r\n\r\n\r\n");
}

TEST_F(PerfLogTest, AFileThatCannotBeOpenedIsReportedAndTheOtherStillWritten)
{
    const CLogCapture log;
    // The data file's name is taken by a folder, so only the overhead file can be written.
    QDir(dir.path()).mkdir(QStringLiteral("perflog_data.mrtg"));
    // Mode 1 writes during Startup, so the failure is logged by this call alone and the log object
    // need not be kept.
    Started("Mode=1\r\nFileFormat=1\r\n");

    EXPECT_EQ(Read(QStringLiteral("perflog_overhead.mrtg")), "0\r\n0\r\n\r\n\r\n");
    ASSERT_EQ(log.lines.size(), 1u) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(log.flagsOf[0] & 3u, 2u); // an error
    // The comparison stops at the dash, leaving the reason that follows it unchecked.
    EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("Failed to open performance log file \"") +
                                        Path(QStringLiteral("perflog_data.mrtg")) + QStringLiteral("\" - ")))
        << log.lines[0].toStdString();
}

TEST_F(PerfLogTest, StartupReadsTheSettingsOnce)
{
    WriteIni("Mode=2\r\n");
    CPerfLog log;
    log.Startup(Path(QStringLiteral("preferences.ini")), dir.path());
    // Had the second Startup read the file again, the mode would have become Off.
    WriteIni("Mode=0\r\n");
    log.Startup(Path(QStringLiteral("preferences.ini")), dir.path());
    EXPECT_EQ(log.GetMode(), CPerfLog::AllSamples);
}
} // namespace
