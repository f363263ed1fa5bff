#include "files/partfile/PartFile.h"

#include "core/log/Log.h"
#include "core/text/ErrorText.h"
#include "platform/shell/ShellOpen.h"
#include "platform/ShellExecute.h"

#include <QFile>

void CPartFile::GetFilledRanges(std::vector<Gap_Struct>& filled) const
{
    ranges.GetFilledRanges(filled, true);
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
