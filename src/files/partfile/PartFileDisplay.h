#pragma once

#include "files/partfile/PartFileCompletion.h"
#include "files/partfile/PartFileStatus.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class CFileDataIO;
class ISpanBarCanvas;

// What a download shows of itself, computed from plain figures so that the part file, the web interface and the
// windows share one rule.

// A download that is neither held nor done: it asks sources for data.
bool IsActiveStatus(PartFileStatus status);

// What the status column and the sort by status go by.
struct SStatusFigures
{
    PartFileStatus status = StatusEmpty; // as reported, pause and lack of space included
    bool stopped = false;
    bool completionFailed = false;
    EPartFileOp operation = PFOP_NONE;
    uint32_t transferringSources = 0;
};
QString StatusText(const SStatusFigures& figures);
// Complete first, then completing, downloading, waiting, out of space, paused, stopped, hashing, in error.
int StatusSortRank(const SStatusFigures& figures);

// What a category's filter of the download list looks at.
struct SCategoryFilterFigures
{
    bool downloading = false;
    bool inDefaultCategory = false;
    SStatusFigures status;
    bool pausedOrStopped = false;
    bool seenComplete = false;
    int fileType = 0; // the ED2KFT_ kind of the name
    // Whether the name matches the category's regular expression; asked only by that filter.
    std::function<bool()> matchesExpression;
};
// Whether a download passes filter `filter` (0 shows all) of a category, `negated` turning the answer round.
bool PassesCategoryFilter(int32_t filter, bool negated, const SCategoryFilterFigures& figures);

// A part offered to others in the upload availability bar, end inclusive, with the sources that have it.
struct SUploadBarPart
{
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t frequency = 0;
};
// Paints the parts this download can offer others; with `frequencyKnown` false they show as merely present.
void PaintUploadAvailabilityBar(ISpanBarCanvas& canvas, uint64_t fileSize, const std::vector<SUploadBarPart>& parts,
                                bool frequencyKnown, bool flat);

// Seconds until done at the current rate; -1 when nothing arrives.
int64_t SecondsLeftAtRate(uint64_t size, uint64_t completed, uint32_t rate);
// The smaller of the current-rate estimate and the average over the active time; the average needs 512,000
// bytes done, and an average of more than 15 days counts as unknown (-1).
int64_t EstimateSecondsLeft(uint64_t size, uint64_t completed, uint32_t rate, uint32_t activeSeconds);

// The stretches a progress display paints over its base, in painting order: each missing range cut at part
// borders (it takes the availability of its part), then the requested blocks from what they have received on.
class CProgressSpans final
{
public:
    enum class EKind
    {
        Gap,
        Requested
    };
    struct SSpan
    {
        uint64_t start = 0;
        uint64_t end = 0; // inclusive
        EKind kind = EKind::Gap;
        uint16_t frequency = 0; // sources offering the part of a gap
    };

    CProgressSpans(uint64_t size, const std::vector<uint16_t>& frequency) : fileSize(size), partFrequency(frequency) {}
    // A missing range, end inclusive.
    void AddGap(uint64_t start, uint64_t end);
    // A block asked of a peer, end inclusive; the bytes already received are not shown as requested.
    void AddRequested(uint64_t start, uint64_t end, uint64_t transferred);

    uint64_t GetFileSize() const { return fileSize; }
    const std::vector<SSpan>& GetSpans() const { return spans; }

private:
    uint64_t fileSize;
    std::vector<uint16_t> partFrequency;
    std::vector<SSpan> spans;
};

// The web interface's bar as digits: width + 2 characters, '1' done, '0' for a complete file, '3' missing and
// offered by no source, '4' to '9' missing with rising availability, '2' requested.
QString ProgressString(const CProgressSpans& spans, int width, bool complete);

struct SProgressColours
{
    uint32_t done = 0;
    uint32_t background = 0; // behind the top strip of a flat bar
    uint32_t base = 0;       // neither received nor missing, the start colour of the bar
    uint32_t gapWithoutSources = 0;
    uint32_t requested = 0;
};
// Colours of a download's bar; a file is active while it is ready or empty.
SProgressColours GetProgressColours(bool highContrast, bool active, bool flat);
// A missing stretch of a part that `frequency` (at least 1) sources offer.
uint32_t GetGapColour(bool highContrast, bool active, uint16_t frequency);
// A part offered to others, in the upload availability bar, by how many sources have it.
uint32_t GetUploadAvailabilityColour(uint32_t frequency);

inline constexpr uint32_t PROGRESS_UNUSABLE_COLOUR = 0x00FFFF;  // error or out of disk space
inline constexpr uint32_t PROGRESS_OPERATION_COLOUR = 0x00D0FF; // the strip of a running file operation

struct SProgressBarState
{
    enum class EKind
    {
        Downloading,
        Complete, // complete or completing
        Unusable  // error or out of space
    };
    EKind kind = EKind::Downloading;
    bool active = false;
    bool highContrast = false;
    bool flat = true;
    uint64_t completed = 0;        // bytes in no gap
    int fileOperationPercent = -1; // -1 when no file operation runs
};
// Paints a download's progress bar; returns the completed percent it shows.
double PaintProgressBar(ISpanBarCanvas& canvas, const CProgressSpans& spans, const SProgressBarState& state);

// One byte per part and a final 0, for the mobile remote control: 1 a complete part; else 2, 4 and 8 for its
// complete thirds plus 16 for every three sources (up to 44) that offer it. `isComplete` tells whether the bytes
// start to end (inclusive) have no gap.
QByteArray PartDisplayStatus(uint64_t fileSize, uint16_t partCount, const std::vector<uint16_t>& partFrequency,
                             const std::function<bool(uint64_t start, uint64_t end)>& isComplete);

// The part map peers are sent: the eD2k part count, then one bit per part (least significant first) set for a
// complete part; parts at or beyond `partCount` are never set.
void WritePartMapBits(CFileDataIO& writer, uint16_t ed2kPartCount, uint16_t partCount,
                      const std::function<bool(uint16_t part)>& isPartComplete);
