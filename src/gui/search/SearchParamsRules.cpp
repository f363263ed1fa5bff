/*
 * Turns the text of the search parameter rows into numbers and a SearchParameters record. The
 * parsers match the trimmed text with a regular expression, apply the factor of its unit and round
 * to a 64-bit integer; text that doesn't fit gives nullopt, which Validate turns into a message
 * naming the row. Validate reads the rows the chosen method uses, writes cleaned or limited values
 * back into its input, and hands over a record once the checks have passed.
 */
#include "gui/search/SearchParamsRules.h"

#include "core/text/Localisation.h"
#include "core/text/Utf8Conversion.h"
#include "files/known/KnownFile.h"
#include "servers/search/SearchParameters.h"

#include <QRegularExpression>

#include <cmath>

namespace SearchParamsRules
{
namespace
{
constexpr uint32_t IDS_SEARCH_EXPRERROR = 1057;
constexpr uint32_t IDS_SEARCH_INVALIDCHAR = 1277;
constexpr uint32_t IDS_SEARCH_ATTRERR = 1449;
// Indexed by ERow, so the order must follow the enum; a new row without an entry here would get id
// 0.
constexpr std::array<uint32_t, ROW_COUNT> ROW_NAMES = {551, 552, 750, 1102, 749, 660, 1187, 1206, 803, 1088, 1087};

// A plain decimal number, a fraction allowed, then blanks and one letter at most; no sign.
std::optional<std::pair<long double, QChar>> SplitNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^(\\d+(?:\\.\\d*)?|\\.\\d+)\\s*([A-Za-z]?)$"));
    const QRegularExpressionMatch match = number.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QString unit = match.captured(2).toLower();
    // A missing unit becomes a null QChar, which equals the '\0' entry in the unit tables.
    return std::pair{std::strtold(match.captured(1).toLatin1().constData(), nullptr),
                     unit.isEmpty() ? QChar() : unit.front()};
}

// Rounded half up; beyond 64 bits is no number.
std::optional<uint64_t> Scaled(long double value, long double factor)
{
    const long double product = std::floor(value * factor + 0.5L);
    // The limit is 2^64. Infinity, which strtold gives for a far too long number, fails this test
    // too, so the cast below never sees a value it can't hold.
    if (!(product < 18446744073709551616.0L))
        return std::nullopt;
    return uint64_t(product);
}

// A letter the caller didn't list is an error, so "5b" is a size but not a count.
std::optional<uint64_t> ParseFactored(const QString& text, const std::initializer_list<std::pair<char, long double>>& units)
{
    if (text.trimmed().isEmpty())
        return 0;
    const auto split = SplitNumber(text);
    if (!split)
        return std::nullopt;
    for (const auto& [letter, factor] : units)
        if (split->second == QLatin1Char(letter))
            return Scaled(split->first, factor);
    return std::nullopt;
}

QString SyntaxError(int row)
{
    return LoadResourceString(IDS_SEARCH_EXPRERROR) + QStringLiteral("\n\n") +
           ResText(IDS_SEARCH_ATTRERR, RowName(row));
}
} // namespace

QString RowName(int row)
{
    return row >= 0 && row < ROW_COUNT ? LoadResourceString(ROW_NAMES[size_t(row)]) : QString();
}

// The size rows fall to the default and stay usable with every method; with SearchTypeContentDB
// they are the two left.
bool IsRowDisabled(int row, int method)
{
    switch (row)
    {
    case ROW_AVAILABILITY:
    case ROW_EXTENSION:
    case ROW_CODEC:
    case ROW_MIN_BITRATE:
    case ROW_MIN_LENGTH:
        return method == SearchTypeContentDB;
    case ROW_COMPLETE_SOURCES:
        return method == SearchTypeKademlia || method == SearchTypeContentDB;
    case ROW_TITLE:
    case ROW_ALBUM:
    case ROW_ARTIST:
        return method == SearchTypeEd2kServer || method == SearchTypeEd2kGlobal || method == SearchTypeContentDB;
    default:
        return false;
    }
}

std::optional<uint64_t> ParseSize(const QString& text)
{
    // "700" is 700 * 1048576 = 734003200 bytes, and "1.5k" is 1536.
    return ParseFactored(text, {{'\0', 1048576.0L}, {'m', 1048576.0L}, {'b', 1.0L}, {'k', 1024.0L},
                                {'g', 1073741824.0L}});
}

std::optional<uint64_t> ParseCount(const QString& text)
{
    // Powers of ten, unlike sizes: "1.5k" is 1500.
    return ParseFactored(text, {{'\0', 1.0L}, {'k', 1000.0L}, {'m', 1000000.0L}, {'g', 1000000000.0L}});
}

std::optional<uint64_t> ParseDuration(const QString& text)
{
    static const QRegularExpression clock(QStringLiteral("^(\\d+)\\s*:\\s*(\\d+)(?:\\s*:\\s*(\\d+))?$"));
    const QRegularExpressionMatch match = clock.match(text.trimmed());
    if (!match.hasMatch())
        return ParseFactored(text, {{'\0', 1.0L}, {'s', 1.0L}, {'m', 60.0L}, {'h', 3600.0L}});
    // Each part as the user typed it, however long: the sum is clamped by the caller, never wrapped.
    long double parts[3] = {};
    int count = 0;
    // The third group is absent for m:s, so count tells the forms apart: "1:30" gives 90 and
    // "1:02:03" gives (1 * 60 + 2) * 60 + 3 = 3723. Parts may exceed 59, so "90:00" is 5400.
    for (int i = 1; i <= 3; ++i)
        if (match.hasCaptured(i))
            parts[count++] = std::strtold(match.captured(i).toLatin1().constData(), nullptr);
    const long double seconds =
        count == 3 ? (parts[0] * 60.0L + parts[1]) * 60.0L + parts[2] : parts[0] * 60.0L + parts[1];
    return Scaled(seconds, 1.0L);
}

// Stops at the first row that fails, but changes already made to input stay, so the caller can
// show them even without a record. An expression left empty by trimming is not reported here; the
// caller has to check for it.
std::unique_ptr<SearchParameters> Validate(SInput& input, QString* error)
{
    const auto fail = [error](const QString& text)
    {
        if (error)
            *error = text;
        return nullptr;
    };
    input.expression = input.expression.trimmed();
    if (!HasNoQuestionMark(input.expression))
        return fail(LoadResourceString(IDS_SEARCH_EXPRERROR) + QStringLiteral("\n\n") +
                    LoadResourceString(IDS_SEARCH_INVALIDCHAR));

    auto record = std::make_unique<SearchParameters>();
    const auto value = [&input](int row) -> QString& { return input.values[size_t(row)]; };
    // Disabled rows are neither parsed nor copied, so bad text left in one doesn't block the
    // search.
    const auto enabled = [&input](int row) { return !IsRowDisabled(row, input.method); };

    const std::optional<uint64_t> minSize = ParseSize(value(ROW_MIN_SIZE));
    if (!minSize)
        return fail(SyntaxError(ROW_MIN_SIZE));
    std::optional<uint64_t> maxSize = ParseSize(value(ROW_MAX_SIZE));
    if (!maxSize)
        return fail(SyntaxError(ROW_MAX_SIZE));
    // A maximum below the minimum is dropped, not reported: 10 and 5 give 0, and the row is
    // emptied to match before maxSizeText is copied below.
    if (*maxSize < *minSize)
        maxSize = 0;
    if (*maxSize == 0)
        value(ROW_MAX_SIZE).clear();

    if (enabled(ROW_EXTENSION))
    {
        QString extension = value(ROW_EXTENSION).trimmed();
        if (extension.startsWith(u'.'))
            extension.remove(0, 1);
        value(ROW_EXTENSION) = extension;
        record->extension = extension;
    }
    // A count or length past its limit is taken at the limit and shown so.
    const auto readCount = [&](int row, uint32_t& field) -> bool
    {
        if (!enabled(row))
            return true;
        const std::optional<uint64_t> count = ParseCount(value(row));
        if (!count)
            return false;
        // Limited before narrowing to 32 bits: "2m" gives 1000000, and the row then reads that.
        field = uint32_t(std::min<uint64_t>(*count, MAX_COUNT));
        if (*count > MAX_COUNT)
            value(row) = QString::number(field);
        return true;
    };
    if (!readCount(ROW_AVAILABILITY, record->availability))
        return fail(SyntaxError(ROW_AVAILABILITY));
    if (!readCount(ROW_COMPLETE_SOURCES, record->completeSources))
        return fail(SyntaxError(ROW_COMPLETE_SOURCES));
    if (enabled(ROW_CODEC))
        record->codec = value(ROW_CODEC).trimmed();
    if (!readCount(ROW_MIN_BITRATE, record->minBitrate))
        return fail(SyntaxError(ROW_MIN_BITRATE));
    if (enabled(ROW_MIN_LENGTH))
    {
        const std::optional<uint64_t> length = ParseDuration(value(ROW_MIN_LENGTH));
        if (!length)
            return fail(SyntaxError(ROW_MIN_LENGTH));
        // "30h" is 108000 seconds and is taken as 86400.
        record->minLength = uint32_t(std::min<uint64_t>(*length, MAX_LENGTH_SECONDS));
        if (*length > MAX_LENGTH_SECONDS)
            value(ROW_MIN_LENGTH) = FormatSecondsAsTime(record->minLength);
    }

    record->expression = input.expression;
    record->searchType = input.method;
    record->fileType = input.fileType;
    record->minSizeText = value(ROW_MIN_SIZE);
    record->minSize = *minSize;
    record->maxSizeText = value(ROW_MAX_SIZE);
    record->maxSize = *maxSize;
    if (enabled(ROW_TITLE))
        record->title = value(ROW_TITLE).trimmed();
    if (enabled(ROW_ALBUM))
        record->album = value(ROW_ALBUM).trimmed();
    if (enabled(ROW_ARTIST))
        record->artist = value(ROW_ARTIST).trimmed();
    return record;
}
} // namespace SearchParamsRules
