/*
 * Appends log text to a file that stays open under an exclusive lock, and moves it aside under a
 * dated name when it is full or in the wrong encoding. Open and StartNewLogFile call each other,
 * and the rotating flag keeps that from recursing. Path and format can change only while the file
 * is closed.
 */
#include "core/log/LogFile.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/file.h>

namespace
{
constexpr qsizetype LINE_BUFFER_CHARS = 1060;
constexpr qsizetype MAX_DATE_FORMAT_CHARS = 127;
constexpr int MAX_ROTATION_SUFFIX = 1000;
} // namespace

QString FormatLocalTime(const QByteArray& format, time_t when)
{
    tm local{};
    localtime_r(&when, &local);
    char buffer[256];
    // strftime returns 0 when the result does not fit, which gives an empty text.
    const size_t length = std::strftime(buffer, sizeof buffer, format.left(MAX_DATE_FORMAT_CHARS).constData(), &local);
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));
}

QString FormatTimedLogLine(const QByteArray& dateTimeFormat, const QString& text, int64_t time)
{
    // A long text is cut so that the line fits the buffer (the time takes at most 255 of it).
    const QString prefix = FormatLocalTime(dateTimeFormat, time) + QStringLiteral(": ");
    // A prefix of 21 characters leaves 1036 for the text, 1059 in all with the line end.
    return prefix + text.left(LINE_BUFFER_CHARS - 1 - prefix.size() - 2) + QStringLiteral("\r\n");
}

bool CLogFile::SetFilePath(const QString& newPath)
{
    if (IsOpen())
        return false;
    path = newPath;
    return true;
}

bool CLogFile::SetFileFormat(int newFormat)
{
    if (IsOpen() || (newFormat != FormatUtf16 && newFormat != FormatUtf8))
        return false;
    format = newFormat;
    return true;
}

void CLogFile::SetMaxFileSize(uint32_t bytes)
{
    maxSize = bytes == 0 ? NO_SIZE_LIMIT : std::max(bytes, MIN_SIZE_LIMIT);
}

bool CLogFile::Open()
{
    if (IsOpen())
        return true;
    if (path.isEmpty())
        return false;
    // Append mode puts every write at the end, and "+" allows the encoding mark to be read back.
    stream = std::fopen(QFile::encodeName(path).constData(), "a+b");
    if (!stream)
        return false;
    // The lock is not waited for: if it is taken, Open fails at once.
    if (flock(fileno(stream), LOCK_EX | LOCK_NB) != 0) // another writer has it
    {
        std::fclose(stream);
        stream = nullptr;
        return false;
    }
    openTime = CClock::GetTime();
    std::fseek(stream, 0, SEEK_END);
    const long length = std::ftell(stream);
    // Content from earlier sessions counts towards the size limit.
    bytesWritten = length > 0 ? static_cast<uint32_t>(length) : 0;

    if (length <= 0)
    {
        if (format == FormatUtf16)
        {
            std::fwrite("\xFF\xFE", 1, 2, stream);
            std::fflush(stream);
        }
    }
    else if (length >= 2)
    {
        unsigned char head[2] = {};
        std::fseek(stream, 0, SEEK_SET);
        const bool read = std::fread(head, 1, 2, stream) == 2;
        const bool hasMark = read && head[0] == 0xFF && head[1] == 0xFE;
        // C requires a reposition between reading and writing the same stream.
        std::fseek(stream, 0, SEEK_END);
        // Appending would mix two encodings in one file, so a file whose mark does not fit the
        // format is moved aside. If the rename fails, the nested Open meets the same file again,
        // and rotating stops it there.
        if (hasMark != (format == FormatUtf16) && !rotating)
        {
            rotating = true;
            StartNewLogFile();
            rotating = false;
        }
    }
    // The rotation above may have failed to reopen the file.
    return IsOpen();
}

bool CLogFile::Close()
{
    bool ok = true;
    if (stream)
        ok = std::fclose(stream) == 0; // closing releases the lock
    stream = nullptr;
    openTime = 0;
    bytesWritten = 0;
    return ok;
}

// A negative length writes the whole text. The result tells whether the write succeeded, not
// whether a rotation after it did.
bool CLogFile::Log(const QString& text, qsizetype length)
{
    if (!IsOpen())
        return false;
    const QStringView part = length < 0 ? QStringView(text) : QStringView(text).left(length);
    QByteArray bytes;
    if (format == FormatUtf8)
        bytes = part.toUtf8();
    else
    {
        bytes.reserve(part.size() * 2);
        for (const QChar c : part)
        {
            // Low byte first, to match the FF FE mark: "A" becomes 41 00.
            bytes.append(static_cast<char>(c.unicode() & 0xFF));
            bytes.append(static_cast<char>(c.unicode() >> 8));
        }
    }
    const size_t written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    const bool ok = written == static_cast<size_t>(bytes.size()) && !std::ferror(stream);
    bytesWritten += static_cast<uint32_t>(written);
    // At the limit no flush is needed, because the rotation closes the stream.
    if (bytesWritten < maxSize)
        std::fflush(stream);
    else if (!rotating)
    {
        rotating = true;
        StartNewLogFile();
        rotating = false;
    }
    return ok;
}

bool CLogFile::LogTimed(const QByteArray& dateTimeFormat, const QString& text)
{
    if (!IsOpen())
        return false;
    const QString line = FormatTimedLogLine(dateTimeFormat, text, CClock::GetTime());
    return !line.isEmpty() && Log(line);
}

// "app.log" becomes "app - <open time>.log", then "app - <open time> (2).log" and so on. The
// result is null when all 1000 names are taken.
QString CLogFile::RotatedPath() const
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString stem = info.dir().filePath(info.completeBaseName()) + QStringLiteral(" - ") +
                         FormatLocalTime("%Y.%m.%d %H.%M.%S", openTime);
    // Two rotations within one second would otherwise reuse the name and replace the earlier log.
    for (int n = 1; n <= MAX_ROTATION_SUFFIX; ++n)
    {
        const QString candidate = n == 1 ? stem + suffix : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

bool CLogFile::StartNewLogFile()
{
    // Close clears openTime, but RotatedPath needs it for the name.
    const time_t previousOpenTime = openTime;
    Close();
    openTime = previousOpenTime;
    const QString target = RotatedPath();
    const bool renamed = !target.isEmpty() &&
                         std::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0;
    // The path is reopened even after a failed rename, so that logging can go on.
    if (!Open())
        return false;
    // A log that cannot be moved aside is kept and grows; the next attempt comes after another full size.
    if (!renamed)
        bytesWritten = 0;
    return renamed;
}
