#pragma once

#include "platform/FileMove.h"

#include <QString>

#include <cstdint>

class CLogQueue;

// The file-system side of finishing a download: the data file goes into the incoming folder under a free name and
// the metadata files are deleted. Runs on the completion thread, so its log lines go to the queue.
struct SCompletionMoveJob
{
    QString dataFilePath; // "<temp>/001.part"
    QString partMetPath;  // "<temp>/001.part.met"
    QString fileName;
    QString categoryIncomingFolder; // empty without a category folder
    QString defaultIncomingFolder;
    bool adjustNtfsDaylightTime = false;
    FileMoveProgress progress;
};

struct SCompletionMoveResult
{
    bool moved = false;
    bool renamed = false;
    QString folder;
    QString destination;
    uint32_t error = 0;    // errno of a failed move
    uint32_t fileDate = 0; // modification time of the moved file
};

SCompletionMoveResult MoveCompletedFile(const SCompletionMoveJob& job, CLogQueue& log);
// Deletes a file (a missing one too, with `onlyWhenPresent`); on failure the text of the string `failureText` with
// the path, " - " and the reason, else empty.
QString DeleteFileForFailureText(const QString& path, uint32_t failureText, bool onlyWhenPresent);
