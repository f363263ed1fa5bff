#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>
#include <ctime>

// An append-only log file that rotates to "<base> - <open time><ext>" when it reaches its size limit or when an
// existing file has the other encoding.
class CLogFile final
{
public:
    enum Format
    {
        FormatUtf16 = 0, // little-endian with byte-order mark
        FormatUtf8 = 1,  // without mark
    };
    static constexpr uint32_t NO_SIZE_LIMIT = 0xFFFFFFFF;
    static constexpr uint32_t MIN_SIZE_LIMIT = 65536;

    CLogFile() = default;
    ~CLogFile() { Close(); }
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    bool SetFilePath(const QString& path);
    bool SetFileFormat(int format);
    void SetMaxFileSize(uint32_t bytes);

    bool Open();
    bool Close();
    bool IsOpen() const { return stream != nullptr; }

    // Writes the text as it stands; length -1 writes all of it.
    bool Log(const QString& text, qsizetype length = -1);
    // Writes "<time>: <text>\r\n" with the given strftime format for the time; nothing when closed.
    bool LogTimed(const QByteArray& dateTimeFormat, const QString& text);
    bool StartNewLogFile();

    const QString& GetFilePath() const { return path; }
    uint32_t GetBytesWritten() const { return bytesWritten; }
    uint32_t GetMaxFileSize() const { return maxSize; }
    int GetFileFormat() const { return format; }

private:
    QString RotatedPath() const;

    std::FILE* stream = nullptr;
    time_t openTime = 0;
    QString path;
    uint32_t bytesWritten = 0;
    uint32_t maxSize = NO_SIZE_LIMIT;
    bool rotating = false;
    int format = FormatUtf16;
};

// The local time in a strftime format of at most 127 characters (longer ones are cut).
QString FormatLocalTime(const QByteArray& format, time_t when);
// "<local time>: <text>\r\n" in the line buffer of 1,060 characters, the text cut to fit.
QString FormatTimedLogLine(const QByteArray& dateTimeFormat, const QString& text, int64_t time);
