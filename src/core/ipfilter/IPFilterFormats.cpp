/*
 * Turns the content of filter files into ranges appended to the caller's list, without sorting
 * them or checking for overlaps. Text is cut into lines by CLineReader and handed to one of two
 * line parsers, both built on ScanLine; if the format is unknown, the first line that fits a
 * pattern settles it for the rest. The binary format is walked entry by entry instead. Entries
 * that cannot be read are counted, and the ranges found before them are kept.
 */
#include "core/ipfilter/IPFilterFormats.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace
{
// Given to ranges whose line or format names no level.
constexpr uint32_t DEFAULT_RANGE_LEVEL = 100;
constexpr qsizetype MAX_LINE_PIECE = 1023;
constexpr qsizetype MAX_P2B_NAME = 255;
constexpr char P2B_MARK[] = "\xFF\xFF\xFF\xFFP2B";
// Without the terminating zero that sizeof includes: 8 - 1 = 7. The byte behind the mark is the
// version.
constexpr qsizetype P2B_MARK_SIZE = sizeof(P2B_MARK) - 1;

constexpr const char* RANGE_PATTERN = "%u.%u.%u.%u - %u.%u.%u.%u";
// %n is reached only when the comma after the level matched, so it tells whether a description can
// follow and where it starts.
constexpr const char* FILTER_DAT_PATTERN = "%u.%u.%u.%u - %u.%u.%u.%u , %u , %n";

bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The part of the C library's scanf the filter formats use, with its semantics: "%u" skips white space and reads
// a decimal number with an optional sign, wrapping like an unsigned conversion; "%n" stores how much was read;
// white space in the format matches any run of white space, none included; other characters match themselves.
// Returns how many "%u" values were stored before the first mismatch.
int ScanLine(QByteArrayView text, const char* format, uint32_t* values, qsizetype* consumed = nullptr)
{
    qsizetype pos = 0;
    const qsizetype size = text.size();
    int stored = 0;
    for (const char* f = format; *f != '\0'; ++f)
    {
        if (IsSpace(*f))
        {
            while (pos < size && IsSpace(text[pos]))
                ++pos;
        }
        else if (f[0] == '%' && f[1] == 'n')
        {
            ++f;
            if (consumed)
                *consumed = pos;
        }
        else if (f[0] == '%' && f[1] == 'u')
        {
            ++f;
            while (pos < size && IsSpace(text[pos]))
                ++pos;
            const bool negative = pos < size && text[pos] == '-';
            if (pos < size && (text[pos] == '-' || text[pos] == '+'))
                ++pos;
            // A missing number ends the scan; the values stored so far stay valid and their count
            // tells the caller how far the line fitted.
            if (pos >= size || text[pos] < '0' || text[pos] > '9')
                return stored;
            uint32_t value = 0;
            for (; pos < size && text[pos] >= '0' && text[pos] <= '9'; ++pos)
                value = value * 10u + static_cast<uint32_t>(text[pos] - '0');
            // Wraps in 32 bits as described above: -1 gives 4294967295 and 4294967296 gives 0. The
            // caller's array needs room for each %u of the format.
            values[stored++] = negative ? 0u - value : value;
        }
        else if (pos < size && text[pos] == *f)
        {
            ++pos;
        }
        else
        {
            return stored;
        }
    }
    return stored;
}

// Each number of a dotted address counts with its low byte only.
uint32_t AddressFromParts(const uint32_t* parts)
{
    return (parts[0] & 0xFFu) << 24 | (parts[1] & 0xFFu) << 16 | (parts[2] & 0xFFu) << 8 | (parts[3] & 0xFFu);
}

bool MatchesRangePattern(QByteArrayView text)
{
    uint32_t values[8];
    // Text behind the eighth number does not matter, so a line with level and description matches
    // too.
    return ScanLine(text, RANGE_PATTERN, values) == 8;
}

uint32_t ReadBigEndian32(const char* bytes)
{
    // Read as unsigned bytes and joined by shifts: this needs no alignment, and bytes from 0x80 up
    // are not sign-extended.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// Hands out a file's lines the way a text-mode stream read with a 1024-byte buffer does: CR LF reads as LF, a
// line longer than 1023 bytes comes in several pieces, and a piece ends at a NUL byte for whoever parses it.
class CLineReader final
{
public:
    // Keeps a view, not a copy, so the content must outlive the reader.
    explicit CLineReader(QByteArrayView text) : content(text) {}

    // The line handed out points into the content or into the reader's own buffer, so use it
    // before the next call.
    bool Next(QByteArrayView& line)
    {
        const qsizetype remaining = content.size() - pos;
        if (remaining <= 0)
            return false;
        const char* raw = content.data() + pos;
        // A CR LF ending reads as one byte, so 1024 raw bytes can still fill a piece.
        const qsizetype window = std::min<qsizetype>(remaining, MAX_LINE_PIECE + 1);
        const auto* lf = static_cast<const char*>(std::memchr(raw, '\n', size_t(window)));
        const qsizetype lineSize = lf ? lf - raw + 1 : 0;
        const bool crlf = lineSize >= 2 && raw[lineSize - 2] == '\r';
        // The flag counts as 1: 1022 characters with CR LF are 1024 raw bytes but read as 1023,
        // which still fits one piece.
        if (lf && lineSize - crlf <= MAX_LINE_PIECE)
        {
            pos += lineSize;
            if (crlf)
            {
                // Copied because the CR has to vanish from the middle: of the 4 raw bytes of "ab"
                // with CR LF, 2 are copied and an LF is put behind them, which makes 3.
                piece.resize(lineSize - 1);
                std::memcpy(piece.data(), raw, size_t(lineSize - 2));
                piece[lineSize - 2] = '\n';
                line = piece;
            }
            else
                line = QByteArrayView(raw, lineSize);
        }
        else
        {
            // No line end within reach: a full piece goes out, and the next call continues right
            // behind it.
            const qsizetype size = std::min<qsizetype>(remaining, MAX_LINE_PIECE);
            pos += size;
            line = QByteArrayView(raw, size);
        }
        // The position has already moved past the whole piece, so what follows the NUL is skipped
        // and the line may be empty.
        if (const auto* nul = static_cast<const char*>(std::memchr(line.data(), '\0', size_t(line.size()))))
            line = line.first(nul - line.data());
        return true;
    }

private:
    QByteArrayView content;
    qsizetype pos = 0;
    QByteArray piece;
};
}

EIPFilterFormat IPFilterFormatFromFileName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (name.endsWith(QLatin1String(".p2p"), Qt::CaseInsensitive) ||
        name.compare(QLatin1String("guarding.p2p.txt"), Qt::CaseInsensitive) == 0)
        return EIPFilterFormat::PeerGuardian;
    if (name.endsWith(QLatin1String(".prefix"), Qt::CaseInsensitive))
        return EIPFilterFormat::FilterDat;
    // Any other name, ipfilter.dat included, leaves the decision to the content.
    return EIPFilterFormat::Unknown;
}

bool HasP2BMark(QByteArrayView content)
{
    return content.startsWith(QByteArrayView(P2B_MARK, P2B_MARK_SIZE));
}

bool ParseIPFilterLine(QByteArrayView line, SIPFilter& range)
{
    uint32_t values[9];
    qsizetype descriptionStart = -1;
    const int count = ScanLine(line, FILTER_DAT_PATTERN, values, &descriptionStart);
    // Eight numbers are the two addresses and suffice; the range is not touched before this check
    // has passed.
    if (count < 8)
        return false;
    range.start = AddressFromParts(values);
    range.end = AddressFromParts(values + 4);
    range.level = count == 8 ? DEFAULT_RANGE_LEVEL : values[8];
    range.description.clear();
    if (count > 8 && descriptionStart >= 0)
    {
        QByteArrayView rest = line.sliced(descriptionStart);
        if (rest.endsWith('\n'))
            rest.chop(1);
        range.description = rest.toByteArray();
    }
    return true;
}

bool ParsePeerGuardianLine(QByteArrayView line, SIPFilter& range)
{
    const qsizetype colon = line.lastIndexOf(':');
    if (colon < 0)
        return false;
    uint32_t values[8];
    if (ScanLine(line.sliced(colon + 1), RANGE_PATTERN, values) != 8)
        return false;
    range.start = AddressFromParts(values);
    range.end = AddressFromParts(values + 4);
    range.level = DEFAULT_RANGE_LEVEL;
    range.description = line.first(colon).trimmed().toByteArray();
    if (range.description.contains("PGIPDB"))
        range.description = range.description.replace("PGIPDB", "").trimmed();
    return true;
}

SIPFilterReadCounts ReadIPFilterText(QByteArrayView content, EIPFilterFormat format, IPFilterList& ranges)
{
    SIPFilterReadCounts counts;
    CLineReader reader(content);
    QByteArrayView line;
    while (reader.Next(line))
    {
        ++counts.parsed;
        // Short lines and comments count as parsed but not as rejected, so they cause no warning
        // about unreadable lines.
        if (line.size() < 5 || line[0] == '#' || line[0] == '/')
            continue;
        if (format == EIPFilterFormat::Unknown)
        {
            // Lists saved from a web page carry markup in front of the data.
            if (line.contains('>') && line.contains('<'))
                line = line.sliced(line.lastIndexOf('>') + 1);
            const qsizetype colon = line.indexOf(':');
            if (MatchesRangePattern(line))
                format = EIPFilterFormat::FilterDat;
            else if (colon >= 0 && MatchesRangePattern(line.sliced(colon + 1)))
                format = EIPFilterFormat::PeerGuardian;
            else
            {
                ++counts.rejected;
                continue;
            }
        }
        auto range = std::make_unique<SIPFilter>();
        const bool ok = format == EIPFilterFormat::FilterDat ? ParseIPFilterLine(line, *range)
                                                              : ParsePeerGuardianLine(line, *range);
        if (!ok)
        {
            ++counts.rejected;
            continue;
        }
        ranges.push_back(std::move(range));
        ++counts.found;
    }
    return counts;
}

SIPFilterReadCounts ReadIPFilterP2B(QByteArrayView content, IPFilterList& ranges)
{
    SIPFilterReadCounts counts;
    if (!HasP2BMark(content) || content.size() <= P2B_MARK_SIZE)
        return counts;
    const char version = content[P2B_MARK_SIZE];
    // Another version yields no ranges and counts nothing as rejected.
    if (version != 1 && version != 2)
        return counts;

    const char* data = content.data();
    const qsizetype size = content.size();
    qsizetype pos = P2B_MARK_SIZE + 1;
    while (pos < size)
    {
        const auto* nul = static_cast<const char*>(std::memchr(data + pos, '\0', size_t(size - pos)));
        // Each name must be followed by its NUL and 8 address bytes. An entry cut short counts
        // once as rejected and ends the reading, since no further entry can be located.
        if (!nul || size - (nul - data + 1) < 8)
        {
            ++counts.rejected;
            break;
        }
        auto range = std::make_unique<SIPFilter>();
        // Only the stored name is limited to 255 bytes; the position below moves past the whole
        // name, so the addresses are still found.
        range->description = QByteArray(data + pos, std::min<qsizetype>(nul - (data + pos), MAX_P2B_NAME));
        pos = nul - data + 1;
        range->start = ReadBigEndian32(data + pos);
        range->end = ReadBigEndian32(data + pos + 4);
        pos += 8;
        range->level = DEFAULT_RANGE_LEVEL;
        ranges.push_back(std::move(range));
        ++counts.parsed;
        ++counts.found;
    }
    return counts;
}
