/*
 * Moves a finished download into its incoming folder and then deletes its metadata files.
 * MoveCompletedFile settles the name and folder, then tries free paths until the move succeeds or
 * fails for good. The metadata goes only after a successful move, so a failed one leaves it in
 * place. A failed delete is logged but does not change the result.
 */
#include "files/partfile/CompletionMove.h"

#include "core/text/ErrorText.h"
#include "core/log/Log.h"
#include "core/text/Localisation.h"
#include "core/log/LogQueue.h"
#include "files/partfile/CompletedFileName.h"
#include "platform/Volume.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace
{
void DeleteMetadataFile(const QString& path, uint32_t failureText, bool onlyWhenPresent, CLogQueue& log)
{
    const QString failure = DeleteFileForFailureText(path, failureText, onlyWhenPresent);
    if (!failure.isEmpty())
        log.QueueLogLineEx(LogFlagError, failure);
}
} // namespace

QString DeleteFileForFailureText(const QString& path, uint32_t failureText, bool onlyWhenPresent)
{
    if (onlyWhenPresent && !QFileInfo::exists(path))
        return {};
    QFile file(path);
    // QFile::remove fails for a missing file, so without onlyWhenPresent a missing file is
    // reported as a failure.
    if (file.remove())
        return {};
    // The loaded string has to take the path with a placeholder of its own, as the part added here
    // takes only the reason.
    return FormatPrintf(LoadResourceString(failureText) + QStringLiteral(" - %s"), path, file.errorString());
}

SCompletionMoveResult MoveCompletedFile(const SCompletionMoveJob& job, CLogQueue& log)
{
    SCompletionMoveResult result;
    const QString name = MakeStorableFileName(job.fileName);
    result.folder = SelectIncomingFolder(job.categoryIncomingFolder, job.defaultIncomingFolder);

    // A name another program takes between the check and the move only makes us look for the next one; a name
    // that looks free but cannot be created twice running is an error.
    for (;;)
    {
        const SCompletionTarget target = FindCompletionTarget(result.folder, name);
        // Has to be compared before destination is overwritten; on the first pass that is still
        // empty. If "a.avi" is taken during the move, the next pass finds "a(1).avi" and tries it.
        // If the search offers "a.avi" once more, a second EEXIST ends the loop.
        const bool sameAgain = target.path == result.destination;
        result.destination = target.path;
        result.renamed = target.renamed;
        result.error = MoveFileNoReplace(job.dataFilePath, target.path, job.progress);
        if (result.error != EEXIST || sameAgain)
            break;
    }
    if (result.error != 0)
    {
        const QString failure = LoadResourceString(172);
        log.QueueLogLineEx(LogFlagError, FormatPrintf(failure + QStringLiteral(" - \"%s\": %s"), job.fileName,
                                                      result.destination, GetSystemErrorMessage(int(result.error))));
        if (result.error == ENAMETOOLONG)
        {
            log.QueueLogLineEx(LogFlagError, FormatPrintf(failure + QStringLiteral(" - \"%s\": Path too long"),
                                                          job.fileName, result.destination));
        }
        return result;
    }
    result.moved = true;

    const QDateTime modified = QFileInfo(result.destination).lastModified();
    // 0 means that no valid date could be read.
    result.fileDate = modified.isValid() ? uint32_t(modified.toSecsSinceEpoch()) : 0;
    AdjustNtfsDaylightFileTime(result.fileDate, result.destination, job.adjustNtfsDaylightTime);

    DeleteMetadataFile(job.partMetPath, 173, false, log);
    // The two backups may be absent without a log line, unlike the metadata file itself.
    DeleteMetadataFile(job.partMetPath + QStringLiteral(".bak"), 175, true, log);
    DeleteMetadataFile(job.partMetPath + QStringLiteral(".backup"), 175, true, log);
    return result;
}
