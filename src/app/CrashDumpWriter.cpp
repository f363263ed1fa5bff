/*
 * Records a fatal signal in a dump file and then lets the signal end the process. Enable runs in
 * normal conditions and fills the fixed buffers with the name, folder and time offset, then
 * installs the handler. On a signal the handler calls WriteDump, which builds the path with
 * FormatDumpPath and writes a header and the backtrace straight to a file descriptor. The work is
 * split this way because after a crash the heap and the locks of the C library may be unusable.
 */
#include "app/CrashDumpWriter.h"

#include "platform/Clock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <array>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// SignalName has a case for each of these; a signal added here needs one there, or the dump calls
// it just "signal".
constexpr std::array FATAL_SIGNALS = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int MAX_FRAMES = 128;
constexpr size_t ALT_STACK_SIZE = 256 * 1024;

// Prepared by Enable; read only by the handler.
char dumpName[256] = {};
char dumpFolder[CrashDumpWriter::MAX_PATH_CHARS] = {};
// Seconds to add to UTC, found by Enable because looking up the time zone in the handler could
// take a lock.
long localOffsetSeconds = 0;
// Set once Enable reaches the installation of the handlers. A name or folder that is refused
// earlier leaves it as it was.
bool enabled = false;
alignas(16) char altStack[ALT_STACK_SIZE];

const char* SignalName(int signalNumber)
{
    switch (signalNumber)
    {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// Appends `piece` when the whole of it still fits below `size` (the terminating zero included).
void AppendPiece(char* out, size_t size, size_t& length, const char* piece)
{
    const size_t pieceLength = std::strlen(piece);
    // The 1 is for the terminating zero: with size 8 and length 5, a piece of 2 characters fits
    // and one of 3 is left out whole.
    if (length + pieceLength + 1 > size)
        return;
    std::memcpy(out + length, piece, pieceLength);
    length += pieceLength;
    out[length] = '\0';
}

// Writes exactly `width` digits with leading zeros and moves the pointer past them: 7 in width 2
// becomes "07". The value must not be negative, and no terminating zero is added.
void AppendDigits(char*& p, int64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
    {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    p += width;
}

// Civil date from days since 1970 (proleptic Gregorian), without the C library's time zone lock.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day)
{
    // Shifts the count so that years begin in March, which puts the leap day at a year's end. Day
    // 0 becomes 719468: era 4, day of era 135080, year of era 369, day of year 306, month index
    // 10. That gives day 1, month 1, and the year 369 + 1600 + 1 = 1970.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

void WriteText(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0)
    {
        // write may take less than it was offered, so the loop goes on with the rest. An error
        // ends the attempt, as the handler can do nothing about it.
        const ssize_t written = write(fd, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

void WriteNumber(int fd, int64_t value)
{
    // Filled from the end backwards. The longest value needs 20 characters with its sign, plus the
    // terminating zero.
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = '\0';
    const bool negative = value < 0;
    // Negated as an unsigned number, because the smallest int64_t has no positive counterpart.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do
    {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--p = '-';
    WriteText(fd, p);
}

void FatalSignalHandler(int signalNumber, siginfo_t*, void*)
{
    CrashDumpWriter::WriteDump(signalNumber);
    // The handler was installed to reset itself, so the signal raised again ends the process by the default
    // action once this handler returns; a fault re-executes its instruction and ends the same way.
    raise(signalNumber);
}
} // namespace

size_t CrashDumpWriter::FormatDumpPath(char* out, size_t size, const char* folder, const char* name,
                                       int64_t localSeconds)
{
    if (size == 0)
        return 0;
    out[0] = '\0';
    size_t length = 0;
    AppendPiece(out, size, length, folder);
    // Without its folder the dump would land wherever the process happens to stand.
    if (length == 0 && folder[0] != '\0')
        return 0;

    int64_t days = localSeconds / 86400;
    int64_t secondsOfDay = localSeconds % 86400;
    // Division rounds towards zero, so times before 1970 need a correction: -1 gives day 0 and
    // second -1, which becomes day -1 and second 86399, that is 19691231-235959.
    if (secondsOfDay < 0)
    {
        secondsOfDay += 86400;
        --days;
    }
    int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days, year, month, day);
    char stamp[32];
    char* p = stamp;
    *p++ = '_';
    AppendDigits(p, year, 4);
    AppendDigits(p, month, 2);
    AppendDigits(p, day, 2);
    *p++ = '-';
    AppendDigits(p, secondsOfDay / 3600, 2);
    AppendDigits(p, secondsOfDay / 60 % 60, 2);
    AppendDigits(p, secondsOfDay % 60, 2);
    *p = '\0';

    AppendPiece(out, size, length, name);
    AppendPiece(out, size, length, stamp);
    AppendPiece(out, size, length, ".dmp");
    return length;
}

bool CrashDumpWriter::WriteDump(int signalNumber, char* pathOut, size_t pathSize)
{
    char path[MAX_PATH_CHARS];
    FormatDumpPath(path, sizeof path, dumpFolder, dumpName,
                   static_cast<int64_t>(CClock::GetTime()) + localOffsetSeconds);
    // Filled in before the file is opened, so the caller learns the path even when opening fails.
    // A path too long for the buffer leaves it empty, not cut short.
    if (pathOut && pathSize > 0)
    {
        size_t length = 0;
        pathOut[0] = '\0';
        AppendPiece(pathOut, pathSize, length, path);
    }
    if (path[0] == '\0')
        return false;
    // The file can be read and written by its owner alone. A second dump within the same second
    // has the same name and replaces the first.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    WriteText(fd, dumpName);
    WriteText(fd, " crashed: ");
    WriteText(fd, SignalName(signalNumber));
    WriteText(fd, " (");
    WriteNumber(fd, signalNumber);
    WriteText(fd, ") in process ");
    WriteNumber(fd, getpid());
    WriteText(fd, "\nBacktrace:\n");
    void* frames[MAX_FRAMES];
    const int count = backtrace(frames, MAX_FRAMES);
    // Writes straight to the descriptor; the variant that returns strings would allocate memory.
    backtrace_symbols_fd(frames, count, fd);
    // Pushes the text to the disk before the process ends.
    fsync(fd);
    close(fd);
    return true;
}

bool CrashDumpWriter::Enable(const QString& applicationName, const QString& folder)
{
    // The cut counts characters, but the buffer counts bytes: 255 accented letters can take 510
    // bytes in UTF-8, so the size is tested again below.
    QByteArray name = applicationName.left(sizeof dumpName - 1).toUtf8();
    name.replace('.', '-').replace(' ', '_');
    const QByteArray folderBytes = QFile::encodeName(QDir::cleanPath(folder) + QLatin1Char('/'));
    if (static_cast<size_t>(name.size()) >= sizeof dumpName ||
        static_cast<size_t>(folderBytes.size()) >= sizeof dumpFolder)
        return false;
    // The extra byte copies the terminating zero that QByteArray keeps behind its data.
    std::memcpy(dumpName, name.constData(), static_cast<size_t>(name.size()) + 1);
    std::memcpy(dumpFolder, folderBytes.constData(), static_cast<size_t>(folderBytes.size()) + 1);

    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    localOffsetSeconds = local.tm_gmtoff;

    // The first backtrace loads the unwinder, which allocates; do it here and not in the handler.
    void* warmUp[4];
    backtrace(warmUp, 4);

    // A stack overflow leaves no room on the normal stack for a handler. This separate one is
    // static, since it must last as long as the handlers. The setting applies to the calling
    // thread.
    stack_t stack{};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof altStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = FatalSignalHandler;
    // SA_ONSTACK selects the stack set above, and SA_RESETHAND restores the default action on
    // entry, which the raise in the handler relies on.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    bool installed = true;
    // The call stands before `&& installed`, so that after one failure the remaining signals still
    // get their handler.
    for (const int signalNumber : FATAL_SIGNALS)
        installed = sigaction(signalNumber, &action, nullptr) == 0 && installed;
    enabled = installed;
    return installed;
}

bool CrashDumpWriter::IsEnabled()
{
    return enabled;
}
