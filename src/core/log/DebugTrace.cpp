/*
 * Turns packets, byte buffers and file positions into readable trace text. The Debug* functions
 * end in DebugOutput, which writes to standard error, while the Format* and Describe* functions
 * only return text. The packet traces share one column layout, so that sent and received lines
 * align under each other. The functions that take a reader consume its bytes from the current
 * position and catch its CFileException themselves.
 */
#include "core/log/DebugTrace.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/io/FileDataIO.h"
#include "core/io/FileException.h"
#include "core/net/AddressText.h"

#include <cstdio>

namespace
{
constexpr qsizetype DEBUG_CHUNK = 1024;
constexpr uint64_t PART_SIZE = 9728000;
constexpr uint64_t BLOCK_SIZE = 184320;
// The offset takes 9 columns, 16 bytes take 48 and the middle gap 1, so a full line is 58 wide and
// the text starts two columns after it.
constexpr int HEX_TEXT_COLUMN = 60;
constexpr qsizetype PREVIEW_BYTES = 50;

QString AddressText(uint32_t ip, uint16_t port)
{
    // The address is in network order: its first byte is the first of the dotted form.
    return FormatPrintf("%u.%u.%u.%u:%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24, port);
}
} // namespace

void DebugOutput(const QString& text)
{
    for (qsizetype pos = 0; pos < text.size(); pos += DEBUG_CHUNK)
        std::fputs(text.mid(pos, DEBUG_CHUNK).toLocal8Bit().constData(), stderr);
}

QStringList FormatHexDump(const QByteArray& bytes)
{
    QStringList lines;
    for (qsizetype offset = 0; offset < bytes.size(); offset += 16)
    {
        QString line = FormatPrintf("%08X ", static_cast<unsigned>(offset));
        QString text;
        for (qsizetype i = offset; i < std::min(offset + 16, bytes.size()); ++i)
        {
            const auto byte = static_cast<uint8_t>(bytes[i]);
            line += FormatPrintf(" %02X", byte);
            if (i - offset == 7)
                line += u' ';
            text += (byte < 32 || byte > 126) ? QChar(u'.') : QChar(byte);
        }
        // Padding a short last line keeps its text in the same column as the lines above.
        lines.append(line.leftJustified(HEX_TEXT_COLUMN, u' ') + text);
    }
    return lines;
}

void DebugHexDump(const QByteArray& bytes)
{
    for (const QString& line : FormatHexDump(bytes))
        DebugPrintf("%s\n", line);
}

// The read position is not put back, so the caller has to be finished with the reader.
void DebugHexDumpRest(CFileDataIO& reader)
{
    try
    {
        const uint64_t position = reader.GetPosition();
        // Without this check the unsigned subtraction below would wrap when the position is at or
        // past the end.
        const uint64_t length = reader.GetLength();
        if (length <= position)
            return;
        QByteArray rest(static_cast<qsizetype>(length - position), '\0');
        // Read may deliver fewer bytes than asked for; the zero filler behind them must not be
        // dumped.
        rest.resize(static_cast<qsizetype>(reader.Read(rest.data(), static_cast<size_t>(rest.size()))));
        DebugHexDump(rest);
    }
    catch (const CFileException&)
    {
    }
}

void DebugPrintHttpHeaders(const QList<QByteArray>& lines)
{
    for (const QByteArray& line : lines)
        DebugPrintf("<%s\n", QString::fromLatin1(line));
}

void DebugTraceSendToClient(const char* packet, const QString& client, const uint8_t* fileHash)
{
    // ">>> " and 20 columns equal the 24 columns of a received packet's name, and "to" is padded
    // to the width of "from".
    QString line = FormatPrintf(">>> %-20s", packet);
    if (!client.isEmpty())
        line += QStringLiteral(" to   ") + client;
    if (fileHash)
        line += QStringLiteral("; ") + DescribeFileForDebug(fileHash);
    DebugOutput(line + u'\n');
}

void DebugTraceReceive(const char* packet, const QString& client, uint32_t ip, const uint8_t* fileHash)
{
    QString line = FormatPrintf("%-24s", packet);
    if (!client.isEmpty())
        line += QStringLiteral(" from ") + client;
    else if (ip != 0)
        line += FormatPrintf(" from %-15s", IPToString(ip));
    if (fileHash)
        line += QStringLiteral("; ") + DescribeFileForDebug(fileHash);
    DebugOutput(line + u'\n');
}

QString FormatSendUdpTrace(const char* packet, uint32_t ip, uint16_t port)
{
    return FormatPrintf(">>> %-20s to   %-21s; ", packet, AddressText(ip, port));
}

void DebugTraceSendUdp(const char* packet, uint32_t ip, uint16_t port)
{
    DebugPrintf(">>> %-20s to   %-21s\n", packet, AddressText(ip, port));
}

void DebugTraceReceiveUdp(const char* packet, uint32_t ip, uint16_t port)
{
    DebugPrintf("%-24s from %-21s\n", packet, AddressText(ip, port));
}

QString FormatDataPreview(const QByteArray& bytes)
{
    QString text = FormatPrintf("Size=%u, Data=[", static_cast<unsigned>(bytes.size()));
    const qsizetype shown = std::min(bytes.size(), PREVIEW_BYTES);
    for (qsizetype i = 0; i < shown; ++i)
        text += FormatPrintf(i == 0 ? "%02x" : " %02x", static_cast<uint8_t>(bytes[i]));
    text += shown == bytes.size() ? QStringLiteral("]") : QStringLiteral("..]");
    return text;
}

// Both ends are inclusive and start must not exceed end. Blocks are counted from the start of the
// file, not of the part: 0 to 9728000 gives "(9728001 bytes), Part 0-1(**), Block 0-52(**)".
QString FormatByteRangeDebug(uint64_t start, uint64_t end)
{
    QString text = FormatPrintf("%llu-%llu (%llu bytes)", static_cast<unsigned long long>(start),
                                static_cast<unsigned long long>(end), static_cast<unsigned long long>(end - start + 1));
    const uint64_t startPart = start / PART_SIZE;
    const uint64_t endPart = end / PART_SIZE;
    text += FormatPrintf(", Part %llu", static_cast<unsigned long long>(startPart));
    if (endPart != startPart)
        text += FormatPrintf("-%llu(**)", static_cast<unsigned long long>(endPart));
    const uint64_t startBlock = start / BLOCK_SIZE;
    const uint64_t endBlock = end / BLOCK_SIZE;
    text += FormatPrintf(", Block %llu", static_cast<unsigned long long>(startBlock));
    if (endBlock != startBlock)
    {
        text += FormatPrintf("-%llu", static_cast<unsigned long long>(endBlock));
        // Two neighbouring blocks get no mark: 184000 to 185000 prints "Block 0-1".
        if (endBlock != startBlock + 1)
            text += QStringLiteral("(**)");
    }
    return text;
}

// Bits are taken from the lowest up, and spare bits of the last byte are ignored. For 10 parts the
// bytes 05 02 give "Avail=3" and "#.#......#". A part count of 0 reads nothing.
QString FormatPartStatusDebug(uint16_t partCount, CFileDataIO& reader)
{
    if (partCount == 0)
        return QStringLiteral("Complete");
    QString parts;
    unsigned available = 0;
    try
    {
        for (unsigned done = 0; done < partCount;)
        {
            const uint8_t bits = reader.ReadUInt8();
            for (int bit = 0; bit < 8 && done < partCount; ++bit, ++done)
            {
                const bool has = (bits >> bit) & 1;
                available += has ? 1 : 0;
                parts += has ? u'#' : u'.';
            }
        }
    }
    catch (const CFileException&)
    {
        // Only the part text is replaced; the available count keeps what was read before the
        // failure.
        parts = QStringLiteral("*PacketException*");
    }
    return FormatPrintf("Parts=%u  Avail=%u  %s", unsigned(partCount), available, parts);
}

QString DescribeFileForDebug(const uint8_t* hash)
{
    if (!hash)
        return {};
    const QString name = theApp.GetFileNameByHash(hash);
    // Only a null name means that the file is unknown; an empty one would be printed as it is.
    return QStringLiteral("File=") + (name.isNull() ? HashToHexString(hash) : name);
}
