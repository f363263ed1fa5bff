/*
 * Turns filter ranges into what the list shows, sorts, finds and copies, without touching a
 * widget. The functions keep no state and work on host-order addresses, so comparing two numbers
 * compares the addresses.
 */
#include "gui/dialogs/ipfilter/IPFilterRows.h"

#include "core/net/AddressText.h"

#include <QtEndian>

namespace IPFilterRows
{
// The highest byte comes first: 0x0A000005 gives 10.0.0.5.
QString AddressText(uint32_t address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

QString CellText(const SIPFilter& range, int column)
{
    switch (column)
    {
    case COLUMN_START:
        return AddressText(range.start);
    case COLUMN_END:
        return AddressText(range.end);
    case COLUMN_LEVEL:
        return QString::number(range.level);
    case COLUMN_HITS:
        return QString::number(range.hits);
    case COLUMN_DESCRIPTION:
        return QString::fromLocal8Bit(range.description);
    default:
        return {};
    }
}

// Numeric columns fill the number and the description fills the text. An unknown column leaves the
// value as constructed, so its rows don't differ.
SListSortValue SortValue(const SIPFilter& range, int column)
{
    SListSortValue value;
    switch (column)
    {
    case COLUMN_START:
        value.number = range.start;
        break;
    case COLUMN_END:
        value.number = range.end;
        break;
    case COLUMN_LEVEL:
        value.number = range.level;
        break;
    case COLUMN_HITS:
        value.number = range.hits;
        break;
    case COLUMN_DESCRIPTION:
        // The 8-bit text with its ASCII letters lowered, ordered by its bytes: each Latin-1 character is the byte.
        value.text = QString::fromLatin1(range.description.toLower());
        break;
    default:
        break;
    }
    return value;
}

uint64_t RangeSize(const SIPFilter& range)
{
    return range.end >= range.start ? uint64_t(range.end) - range.start + 1 : 0;
}

uint64_t CountAddresses(const std::vector<const SIPFilter*>& ranges)
{
    uint64_t total = 0;
    for (const SIPFilter* range : ranges)
        total += RangeSize(*range);
    return total;
}

QString CopyText(const std::vector<const SIPFilter*>& ranges)
{
    QString text;
    for (const SIPFilter* range : ranges)
    {
        if (!text.isEmpty())
            text += QStringLiteral("\r\n");
        text += QStringLiteral("%1 - %2  Hits=%3  %4")
                    .arg(CellText(*range, COLUMN_START), -15)
                    .arg(CellText(*range, COLUMN_END), -15)
                    .arg(CellText(*range, COLUMN_HITS), -5)
                    .arg(CellText(*range, COLUMN_DESCRIPTION));
    }
    if (ranges.size() > 1)
        text += QStringLiteral("\r\n");
    return text;
}

bool StartMatches(const SIPFilter& range, const QString& text)
{
    const std::optional<uint32_t> address = ParseDottedIPv4(text.trimmed());
    if (!address)
        return false;
    // The parsed address is in network order, while the range's ends are in host order.
    const uint32_t host = qFromBigEndian(*address);
    return range.start <= host && host <= range.end;
}
} // namespace IPFilterRows
