#pragma once

#include <QString>

#include <cstdint>

// Writes the traffic since the previous sample at a fixed interval, for outside monitoring tools: as CSV lines
// or as a pair of MRTG files. Configured by hand in the "PerfLog" section of preferences.ini, read once a run.
class CPerfLog final
{
public:
    enum EMode : int32_t
    {
        Off = 0,
        OneSample = 1, // the file always holds only the latest sample
        AllSamples = 2,
    };
    enum EFormat : int32_t
    {
        CSV = 0,
        MRTG = 1,
    };

    static constexpr uint32_t DEFAULT_INTERVAL_MS = 300000;

    // Reads the settings from preferences.ini (the default file lies in the configuration base folder); later
    // calls do nothing. In the one-sample mode the first sample is written at once.
    void Startup();
    void Startup(const QString& iniFile, const QString& baseFolder);
    // Every main-timer tick: writes a sample when the interval has passed.
    void LogSamples();
    // In the one-sample mode a sample of zeros, so that a tool sees no traffic once the program has ended.
    void Shutdown();
    void WriteSamples(uint32_t dataDown, uint32_t dataUp, uint32_t overheadDown, uint32_t overheadUp);

    EMode GetMode() const { return mode; }
    EFormat GetFileFormat() const { return fileFormat; }
    uint32_t GetInterval() const { return intervalMs; }
    const QString& GetFilePath() const { return filePath; }
    const QString& GetMRTGDataPath() const { return mrtgDataPath; }
    const QString& GetMRTGOverheadPath() const { return mrtgOverheadPath; }

private:
    void WriteMRTG(const QString& path, uint32_t down, uint32_t up, const char* openMode);
    static void ReportOpenFailure(const QString& path, int error);

    EMode mode = Off;
    EFormat fileFormat = CSV;
    uint32_t intervalMs = DEFAULT_INTERVAL_MS;
    bool initialised = false;
    QString filePath;
    QString mrtgDataPath;
    QString mrtgOverheadPath;
    uint32_t lastSampleTick = 0;
    uint64_t lastSessionReceived = 0;
    uint64_t lastSessionSent = 0;
    uint64_t lastOverheadReceived = 0;
    uint64_t lastOverheadSent = 0;
};

extern CPerfLog thePerfLog;
