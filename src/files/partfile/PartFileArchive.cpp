/*
 * Derives the ranges of a download that are already on disk from its gaps, and looks after a
 * recovered archive: opens it in the desktop's viewer, remembers its path and deletes it on
 * request.
 */
#include "files/partfile/PartFile.h"

#include "core/log/Log.h"
#include "core/text/ErrorText.h"
#include "platform/shell/ShellOpen.h"
#include "platform/ShellExecute.h"

#include <QFile>

#include <algorithm>

// Expects the gaps in ascending order and appends without clearing `filled`. For size 100 with
// gaps 0-9 and 50-59 it adds 10-49 in the loop and 60-99 after it.
void CPartFile::GetFilledRanges(std::vector<Gap_Struct>& filled) const
{
    const uint64_t size = GetFileSize();
    uint64_t next = 0;
    for (const Gap_Struct& gap : ranges.GetGapsOnDisk())
    {
        if (gap.start > next)
            filled.push_back(Gap_Struct{next, gap.start - 1});
        next = std::max(next, gap.end + 1);
    }
    if (size > 0 && next < size)
        filled.push_back(Gap_Struct{next, size - 1});
}

QString CPartFile::GetFileNumberName() const
{
    return partMetName.section(QLatin1Char('.'), 0, 0);
}

void CPartFile::OnArchiveRecoveryFinished(const QString& archiveToOpen)
{
    archiveRecoveryRunning = false;
    if (archiveToOpen.isEmpty())
        return;
    // The desktop's viewer starts and returns at once: the archive has to outlive this call.
    archivePreviewPath = archiveToOpen;
    const int result = OpenWithShell(archiveToOpen, QStringLiteral("open"));
    if (result < SHELL_EXECUTE_SUCCESS)
        WriteLogError("%s: %s", archiveToOpen, GetShellExecuteErrorText(result));
}

void CPartFile::RemoveArchivePreview()
{
    if (!archivePreviewPath.isEmpty())
        QFile::remove(archivePreviewPath);
    archivePreviewPath.clear();
}
