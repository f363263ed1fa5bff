#include "app/PerfLog.h"

#include "core/settings/Ini.h"
#include "core/log/Log.h"
#include "platform/Clock.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

CPerfLog thePerfLog;

namespace
{
constexpr size_t CSV_BUFFER_SIZE = 16 * 1024;
const char CSV_HEADER[] = "\"(PDH-CSV 4.0)\",\"DatDown\",\"DatUp\",\"OvrDown\",\"OvrUp\"\r\n";

// The files are text files of the monitoring tools' platform: every line ends in CR LF.
void WriteLines(FILE* file, const QByteArray& text)
{
    QByteArray crlf = text;
    crlf.replace("\n", "\r\n");
    std::fwrite(crlf.constData(), 1, static_cast<size_t>(crlf.size()), file);
}

uint64_t SessionOverheadReceived()
{
    return theStats.GetDownOverheadTotalBytes();
}

uint64_t SessionOverheadSent()
{
    return theStats.GetUpOverheadTotalBytes();
}
} // namespace

void CPerfLog::Startup()
{
    Startup(CPreferenceStore::GetConfigFile(), CPreferenceStore::GetFolderPath(OV_CONFIGBASEDIR));
}

void CPerfLog::Startup(const QString& iniFile, const QString& baseFolder)
{
    if (initialised)
        return;
    initialised = true;

    CIni ini(iniFile, QStringLiteral("PerfLog"));
    const int32_t storedMode = ini.GetInt(QStringLiteral("Mode"), Off);
    mode = storedMode == OneSample || storedMode == AllSamples ? static_cast<EMode>(storedMode) : Off;
    fileFormat = ini.GetInt(QStringLiteral("FileFormat"), CSV) == MRTG ? MRTG : CSV;

    const QString defaultPath =
        QDir(baseFolder).filePath(fileFormat == MRTG ? QStringLiteral("perflog.mrtg") : QStringLiteral("perflog.csv"));
    filePath = ini.GetString(QStringLiteral("File"), defaultPath);
    if (filePath.isEmpty())
        filePath = defaultPath;
    if (fileFormat == MRTG)
    {
        const QFileInfo info(filePath);
        const QDir folder = info.dir();
        mrtgDataPath = folder.filePath(info.completeBaseName() + QStringLiteral("_data.mrtg"));
        mrtgOverheadPath = folder.filePath(info.completeBaseName() + QStringLiteral("_overhead.mrtg"));
    }

    const int64_t minutes = ini.GetInt(QStringLiteral("Interval"), 5);
    const int64_t interval = minutes * 60000;
    intervalMs = interval > 0 && interval <= UINT32_MAX ? static_cast<uint32_t>(interval) : DEFAULT_INTERVAL_MS;

    if (mode == OneSample)
        LogSamples();
}

void CPerfLog::LogSamples()
{
    if (mode == Off)
        return;
    const uint32_t now = GetTickCount();
    if (now - lastSampleTick < intervalMs)
        return;

    const uint64_t received = theStats.GetSessionReceivedBytes();
    const uint64_t sent = theStats.GetSessionSentBytes();
    const uint64_t overheadReceived = SessionOverheadReceived();
    const uint64_t overheadSent = SessionOverheadSent();
    WriteSamples(static_cast<uint32_t>(received - lastSessionReceived), static_cast<uint32_t>(sent - lastSessionSent),
                 static_cast<uint32_t>(overheadReceived - lastOverheadReceived),
                 static_cast<uint32_t>(overheadSent - lastOverheadSent));
    lastSessionReceived = received;
    lastSessionSent = sent;
    lastOverheadReceived = overheadReceived;
    lastOverheadSent = overheadSent;
    lastSampleTick = now;
}

void CPerfLog::Shutdown()
{
    if (mode == OneSample)
        WriteSamples(0, 0, 0, 0);
}

void CPerfLog::WriteSamples(uint32_t dataDown, uint32_t dataUp, uint32_t overheadDown, uint32_t overheadUp)
{
    if (mode == Off)
        return;
    const char* openMode = mode == OneSample ? "wb" : "ab";
    if (fileFormat == MRTG)
    {
        // One file failing does not keep the other from its sample.
        WriteMRTG(mrtgDataPath, dataDown, dataUp, openMode);
        WriteMRTG(mrtgOverheadPath, overheadDown, overheadUp, openMode);
        return;
    }

    FILE* file = std::fopen(QFile::encodeName(filePath).constData(), openMode);
    if (!file)
    {
        ReportOpenFailure(filePath, errno);
        return;
    }
    std::setvbuf(file, nullptr, _IOFBF, CSV_BUFFER_SIZE);
    std::fseek(file, 0, SEEK_END);
    if (mode == OneSample || std::ftell(file) == 0)
        std::fputs(CSV_HEADER, file);

    const time_t now = CClock::GetTime();
    tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%m/%d/%Y %H:%M:%S", &local);
    char line[160];
    std::snprintf(line, sizeof line, "\"%s\",\"%u\",\"%u\",\"%u\",\"%u\"\n", stamp, dataDown, dataUp, overheadDown,
                  overheadUp);
    WriteLines(file, line);
    std::fclose(file);
}

void CPerfLog::WriteMRTG(const QString& path, uint32_t down, uint32_t up, const char* openMode)
{
    FILE* file = std::fopen(QFile::encodeName(path).constData(), openMode);
    if (!file)
    {
        ReportOpenFailure(path, errno);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%u\n%u\n\n\n", down, up);
    WriteLines(file, text);
    std::fclose(file);
}

void CPerfLog::ReportOpenFailure(const QString& path, int error)
{
    WriteLogError("Failed to open performance log file \"%s\" - %s", path, QString::fromLocal8Bit(strerror(error)));
}
