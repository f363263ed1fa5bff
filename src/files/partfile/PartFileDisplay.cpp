/*
 * Turns the state of a download or shared file into what lists, bars and the remote control show:
 * texts, sort ranks, filter decisions, time estimates, colours and packed part bytes. For the
 * progress bar, gaps and requested ranges are first collected as spans, then ProgressString or
 * PaintProgressBar walks them in the order they were added. A later span covers an earlier one, so
 * requested ranges have to be added after the gaps they lie in. The functions keep no state
 * between calls. Stored ranges include their last byte, while the canvas takes an end one past it.
 */
#include "files/partfile/PartFileDisplay.h"

#include "core/fs/FileTypes.h"
#include "core/io/FileDataIO.h"
#include "core/text/Localisation.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/SpanBarCanvas.h"

#include <algorithm>

namespace
{
// Below this many completed bytes the average rate is not used for an estimate.
constexpr uint64_t MIN_COMPLETED_FOR_AVERAGE = 512000;
constexpr int64_t MAX_AVERAGE_ESTIMATE = 1296000; // 15 days
// The thirds of a part the remote control shows, as offsets within the part.
constexpr uint64_t PART_THIRD = 3242666;
constexpr uint32_t UPLOAD_BAR_BACKGROUND = 0xE0E0E0;
constexpr uint32_t UPLOAD_BAR_PRESENT_FLAT = 0x686868;
constexpr uint32_t UPLOAD_BAR_PRESENT_3D = 0x000000;

uint16_t FrequencyOf(const std::vector<uint16_t>& frequency, uint64_t part)
{
    // A part beyond the list counts as having no sources, so an empty or short list needs no
    // special care by the callers.
    return part < frequency.size() ? frequency[size_t(part)] : 0;
}

// Gives the digit of a stretch that is not on hand. The digits 0 for a complete file and 1 for
// present data come from ProgressString itself.
char ProgressDigit(const CProgressSpans::SSpan& span)
{
    if (span.kind == CProgressSpans::EKind::Requested)
        return '2';
    if (span.frequency == 0)
        return '3';
    if (span.frequency > 9)
        return '9';
    // Halving puts neighbouring counts on one digit: 1 source gives 4, 2 and 3 give 5, and 8 and 9
    // give 8. Ten or more have already returned 9.
    return "456789"[span.frequency / 2];
}
} // namespace

bool IsActiveStatus(PartFileStatus status)
{
    return status == StatusReady || status == StatusEmpty;
}

QString StatusText(const SStatusFigures& figures)
{
    switch (figures.status)
    {
    case StatusWaitingForHash:
    case StatusHashing:
        return LoadResourceString(180);
    case StatusError:
        // A failed completion shares its text with insufficient space, though its status is an
        // error.
        return LoadResourceString(figures.completionFailed ? 1123 : 184);
    case StatusInsufficientSpace:
        return LoadResourceString(1123);
    case StatusPaused:
        return LoadResourceString(figures.stopped ? 314 : 183);
    case StatusCompleting:
    {
        QString text = LoadResourceString(181);
        // Any other operation leaves the plain completing text.
        if (figures.operation == PFOP_HASHING)
            text += QStringLiteral(" (") + LoadResourceString(180) + QStringLiteral(")");
        else if (figures.operation == PFOP_COPYING)
            text += QStringLiteral(" (Copying)");
        else if (figures.operation == PFOP_UNCOMPRESSING)
            text += QStringLiteral(" (Uncompressing)");
        return text;
    }
    case StatusComplete:
        return LoadResourceString(182);
    default:
        return LoadResourceString(figures.transferringSources > 0 ? 178 : 179);
    }
}

// Smaller ranks sort first. Downloads that are transferring (2) or waiting for sources (3) stand
// between completing ones and those that are held up.
int StatusSortRank(const SStatusFigures& figures)
{
    switch (figures.status)
    {
    case StatusComplete:
        return 0;
    case StatusCompleting:
        return 1;
    case StatusInsufficientSpace:
        return 4;
    case StatusPaused:
        return figures.stopped ? 6 : 5;
    case StatusWaitingForHash:
    case StatusHashing:
        return 7;
    case StatusError:
        return 8;
    default:
        return figures.transferringSources > 0 ? 2 : 3;
    }
}

bool PassesCategoryFilter(int32_t filter, bool negated, const SCategoryFilterFigures& figures)
{
    // Without a filter everything passes, even when negated is set; the negation applies only from
    // filter 1 on.
    if (filter < 1)
        return true;
    const bool downloading = figures.downloading;
    const bool active = IsActiveStatus(figures.status.status);
    const uint32_t transferring = figures.status.transferringSources;
    bool visible = true;
    switch (filter)
    {
    case 1:
        visible = figures.inDefaultCategory;
        break;
    case 2:
        visible = downloading;
        break;
    case 3:
        visible = !downloading;
        break;
    case 4:
        visible = downloading && active && transferring == 0;
        break;
    case 5:
        visible = downloading && active && transferring > 0;
        break;
    case 6:
        visible = downloading && figures.status.status == StatusError;
        break;
    case 7:
        visible = downloading && figures.pausedOrStopped;
        break;
    case 8:
        visible = downloading && figures.seenComplete;
        break;
    case 10:
        visible = figures.fileType == ED2KFT_VIDEO;
        break;
    case 11:
        visible = figures.fileType == ED2KFT_AUDIO;
        break;
    case 12:
        visible = figures.fileType == ED2KFT_ARCHIVE;
        break;
    case 13:
        visible = figures.fileType == ED2KFT_CDIMAGE;
        break;
    case 14:
        visible = figures.fileType == ED2KFT_DOCUMENT;
        break;
    case 15:
        visible = figures.fileType == ED2KFT_IMAGE;
        break;
    case 16:
        visible = figures.fileType == ED2KFT_PROGRAM;
        break;
    case 18:
        // The expression is evaluated for this filter alone, and a missing one counts as no match.
        visible = figures.matchesExpression && figures.matchesExpression();
        break;
    case 20:
        visible = figures.fileType == ED2KFT_OVRIXCOLLECTION;
        break;
    default:
        // A number without a case, such as 9 or 17, lets everything through, and therefore hides
        // everything when negated.
        break;
    }
    return negated ? !visible : visible;
}

void PaintUploadAvailabilityBar(ISpanBarCanvas& canvas, uint64_t fileSize, const std::vector<SUploadBarPart>& parts,
                                bool frequencyKnown, bool flat)
{
    canvas.SetFileSize(fileSize);
    canvas.Fill(0, fileSize, UPLOAD_BAR_BACKGROUND);
    for (const SUploadBarPart& part : parts)
    {
        // While the frequency is unknown all parts get one colour, chosen by the bar's style.
        const uint32_t colour = !frequencyKnown ? (flat ? UPLOAD_BAR_PRESENT_FLAT : UPLOAD_BAR_PRESENT_3D)
                                                : GetUploadAvailabilityColour(part.frequency);
        canvas.Fill(part.start, part.end + 1, colour);
    }
    canvas.Draw(flat);
}

int64_t SecondsLeftAtRate(uint64_t size, uint64_t completed, uint32_t rate)
{
    if (rate == 0)
        return -1;
    // Completed may exceed size; the unsigned difference would then wrap to a huge value, so 0 is
    // used.
    return int64_t((size > completed ? size - completed : 0) / rate);
}

// Takes the shorter of two estimates, by the current rate and by the average over the active time;
// -1 means unknown. With 9,000,000 bytes left, a rate of 1,000 gives 9,000 seconds; 1,000,000
// bytes completed in 100 seconds give 900, which wins.
int64_t EstimateSecondsLeft(uint64_t size, uint64_t completed, uint32_t rate, uint32_t activeSeconds)
{
    const int64_t current = SecondsLeftAtRate(size, completed, rate);
    int64_t average = -1;
    if (activeSeconds != 0 && completed >= MIN_COMPLETED_FOR_AVERAGE)
    {
        const double averageRate = double(completed) / activeSeconds;
        average = int64_t(double(size > completed ? size - completed : 0) / averageRate);
    }
    if (current < 0 && average < 0)
        return -1;
    if (average < 0)
        return current;
    const bool averageChosen = current < 0 || average < current;
    if (!averageChosen)
        return current;
    // The limit applies only to a chosen average. An estimate from the current rate is returned
    // however long it is.
    return average > MAX_AVERAGE_ESTIMATE ? -1 : average;
}

void CProgressSpans::AddGap(uint64_t start, uint64_t end)
{
    if (fileSize == 0 || start > end || start >= fileSize)
        return;
    // The file size is not 0 here, so the subtraction cannot wrap.
    end = std::min(end, fileSize - 1);
    // Cuts the gap at part borders, because each span carries the frequency of a single part. A
    // gap from 9,000,000 to 10,000,000 becomes 9,000,000 to 9,727,999 in part 0 and 9,728,000 to
    // 10,000,000 in part 1.
    for (uint64_t from = start; from <= end;)
    {
        const uint64_t part = from / ED2K_PART_SIZE;
        const uint64_t to = std::min(end, (part + 1) * ED2K_PART_SIZE - 1);
        spans.push_back({from, to, EKind::Gap, FrequencyOf(partFrequency, part)});
        from = to + 1;
    }
}

void CProgressSpans::AddRequested(uint64_t start, uint64_t end, uint64_t transferred)
{
    // Bytes already received are left out. Once the whole block has arrived, from lies one past
    // end and no span is added.
    const uint64_t from = start + transferred;
    if (fileSize == 0 || from > end || from >= fileSize)
        return;
    spans.push_back({from, std::min(end, fileSize - 1), EKind::Requested, 0});
}

QString ProgressString(const CProgressSpans& spans, int width, bool complete)
{
    width = std::max(width, 0);
    // The two characters past the width stay 1 in every case, also for a complete file.
    QString text(width + 2, QLatin1Char('1'));
    const uint64_t size = spans.GetFileSize();
    if (size == 0)
        return text;
    if (complete)
    {
        text.replace(0, width, QString(width, QLatin1Char('0')));
        return text;
    }
    for (const CProgressSpans::SSpan& span : spans.GetSpans())
    {
        // Every stretch covers at least the character its first byte falls on.
        const uint64_t first = span.start * uint64_t(width) / size;
        // The end is rounded up and the start down: with size 1000 and width 10, bytes 150 to 249
        // cover characters 1 and 2. A character shared by two spans shows the later one.
        const uint64_t last = std::max(first + 1, ((span.end + 1) * uint64_t(width) + size - 1) / size);
        for (uint64_t i = first; i < last && i < uint64_t(width); ++i)
            text[qsizetype(i)] = QLatin1Char(ProgressDigit(span));
    }
    return text;
}

SProgressColours GetProgressColours(bool highContrast, bool active, bool flat)
{
    if (highContrast)
    {
        // High contrast does not distinguish flat from raised bars.
        return {0x00FF00, 0xC0C0C0, active ? 0u : 0x808080u, active ? 0x0000FFu : 0x000080u,
                active ? 0x00FFFFu : 0x008080u};
    }
    const uint32_t base = active ? (flat ? 0x686868u : 0u) : (flat ? 0x747474u : 0x404040u);
    return {flat ? 0x00E000u : 0x009600u, 0xE0E0E0, base, active ? 0x0000FFu : 0x4040BFu,
            active ? 0x00D0FFu : 0x40A8BFu};
}

uint32_t GetGapColour(bool highContrast, bool active, uint16_t frequency)
{
    if (highContrast)
        return active ? (frequency < 6 ? 0xFFFF00u : 0xFF0000u) : 0x808000u;
    // The middle byte falls by 22 per source: 210 for one, 12 for ten. From eleven on it would be
    // negative and borrow from the high byte, hence the floor of 0.
    if (active)
        return 0xFF0000u + uint32_t(std::max(232 - 22 * int(frequency), 0)) * 0x100u;
    // The inactive scale falls by 11 per source, from 169 for one to 70 for ten, and stays at 64
    // above that.
    return 0xBF0040u + uint32_t(frequency <= 10 ? 180 - 11 * frequency : 64) * 0x100u;
}

uint32_t GetUploadAvailabilityColour(uint32_t frequency)
{
    if (frequency == 0)
        return 0x0000FF;
    // For one source or more this matches the active gap colour without high contrast. Testing the
    // frequency first keeps large counts out of the int arithmetic.
    return 0xFF0000u + (frequency < 11 ? uint32_t(232 - 22 * int(frequency)) % 256u : 0u) * 0x100u;
}

// Returns the completed percentage for the caller to show; the progress of a file operation is
// drawn but never changes that number.
double PaintProgressBar(ISpanBarCanvas& canvas, const CProgressSpans& spans, const SProgressBarState& state)
{
    const uint64_t size = spans.GetFileSize();
    const SProgressColours colours = GetProgressColours(state.highContrast, state.active, state.flat);
    const std::optional<uint32_t> stripBackground =
        state.flat ? std::optional<uint32_t>(colours.background) : std::nullopt;
    canvas.SetFileSize(size);
    double percent = 0;
    switch (state.kind)
    {
    case SProgressBarState::EKind::Complete:
        canvas.Fill(0, size, colours.done);
        canvas.Draw(state.flat);
        percent = 100;
        break;
    case SProgressBarState::EKind::Unusable:
        canvas.FillRectangle(PROGRESS_UNUSABLE_COLOUR);
        percent = size != 0 ? double(state.completed) * 100.0 / double(size) : 0;
        break;
    case SProgressBarState::EKind::Downloading:
        // The whole bar starts as present data, and the spans then paint over what is missing or
        // requested.
        canvas.Fill(0, size, colours.base);
        for (const CProgressSpans::SSpan& span : spans.GetSpans())
        {
            uint32_t colour = colours.requested;
            if (span.kind == CProgressSpans::EKind::Gap)
            {
                // No sources must be handled here: GetGapColour has no special case for 0 and
                // would return an ordinary gap colour.
                colour = span.frequency == 0 ? colours.gapWithoutSources
                                             : GetGapColour(state.highContrast, state.active, span.frequency);
            }
            canvas.Fill(span.start, span.end + 1, colour);
        }
        canvas.Draw(state.flat);
        {
            const double share = size != 0 ? double(state.completed) / double(size) : 0;
            canvas.DrawTopStrip(share, colours.done, stripBackground);
            percent = share * 100.0;
        }
        break;
    }
    // A negative percentage means no operation is running. This strip comes last, so it is drawn
    // after the completed share.
    if (state.fileOperationPercent >= 0)
        canvas.DrawTopStrip(state.fileOperationPercent / 100.0, PROGRESS_OPERATION_COLOUR, stripBackground);
    return percent;
}

QByteArray PartDisplayStatus(uint64_t fileSize, uint16_t partCount, const std::vector<uint16_t>& partFrequency,
                             const std::function<bool(uint64_t start, uint64_t end)>& isComplete)
{
    // One byte for each part and a closing zero. An unfinished part can be 0 as well, so the zero
    // does not mark the end reliably.
    QByteArray status(partCount + 1, '\0');
    for (uint16_t part = 0; part < partCount; ++part)
    {
        const uint64_t partStart = uint64_t(part) * ED2K_PART_SIZE;
        // The last part ends with the file. The part count must not exceed what the file size
        // holds, or the end would fall before the start.
        const uint64_t partEnd = std::min(partStart + ED2K_PART_SIZE, fileSize) - 1;
        if (isComplete(partStart, partEnd))
        {
            status[part] = 1;
            continue;
        }
        uint32_t value = 0;
        for (int third = 0; third < 3; ++third)
        {
            const uint64_t start = partStart + third * PART_THIRD;
            const uint64_t end = std::min(start + PART_THIRD - 1, partEnd);
            // Complete thirds set the bits 2, 4 and 8. A third that begins past the end of a short
            // last part counts as complete. Bit 1 stays clear, so an unfinished part is never
            // mistaken for the value 1.
            if (start > partEnd || isComplete(start, end))
                value += 2u << third;
        }
        // The cap keeps the source level within the upper four bits: 44 sources give 15, whereas
        // 46 would give 16 and overflow the byte. Five sources give level 2, so with only the
        // first third complete the byte is 32 + 2 = 34.
        const uint32_t sources = std::min<uint32_t>(FrequencyOf(partFrequency, part), 44);
        value += 16 * ((sources + 2) / 3);
        status[part] = char(uint8_t(value));
    }
    return status;
}

void WritePartMapBits(CFileDataIO& writer, uint16_t ed2kPartCount, uint16_t partCount,
                      const std::function<bool(uint16_t part)>& isPartComplete)
{
    writer.WriteUInt16(ed2kPartCount);
    // The counter is wider than the part count, since a 16-bit one would wrap to 0 near 65,535
    // parts and never finish.
    for (uint32_t byteStart = 0; byteStart < ed2kPartCount; byteStart += 8)
    {
        uint8_t bits = 0;
        for (uint32_t bit = 0; bit < 8; ++bit)
        {
            const uint32_t part = byteStart + bit;
            // The lowest bit is the first part: of ten parts with 0 and 9 complete, the bytes are
            // 1 and 2. The announced count may exceed the real one; the surplus bits stay 0 and
            // the callback is not asked about them.
            if (part < ed2kPartCount && part < partCount && isPartComplete(uint16_t(part)))
                bits |= uint8_t(1u << bit);
        }
        writer.WriteUInt8(bits);
    }
}
