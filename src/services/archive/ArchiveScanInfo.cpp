#include "services/archive/ArchiveScanInfo.h"


namespace
{
constexpr int ISO_YEAR_BASE = 1900;
constexpr int SECONDS_PER_OFFSET_STEP = 15 * 60;
} // namespace

QDateTime ISO_FileFolderEntry::GetRecordingTime() const
{
    const QDate date(ISO_YEAR_BASE + recordingDate[0], recordingDate[1], recordingDate[2]);
    const QTime time(recordingDate[3], recordingDate[4], recordingDate[5]);
    if (!date.isValid() || !time.isValid())
        return {};
    // The offset is a signed count of quarter hours east of GMT.
    const int offset = int(int8_t(recordingDate[6])) * SECONDS_PER_OFFSET_STEP;
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}
