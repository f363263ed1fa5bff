#pragma once

#include <QString>

#include <cstdint>

// Where an import job stands; also the result of converting it.
enum EConvertState : int
{
    CONV_OK = 0,
    CONV_QUEUE = 1,
    CONV_INPROGRESS = 2,
    CONV_OUTOFDISKSPACE = 3,
    CONV_PARTMETNOTFOUND = 4,
    CONV_IOERROR = 5,
    CONV_FAILED = 6,
    CONV_BADFORMAT = 7,
    CONV_ALREADYEXISTS = 8
};

// One unfinished download of another client, or of an older version, to be turned into a part file.
struct ConvertJob
{
    // The full path of the foreign metadata file.
    QString folder;
    // Known once its metadata was read: the download's name and its hash as 32 upper-case hex digits.
    QString fileName;
    QString fileHash;
    int state = CONV_QUEUE;
    uint64_t size = 0;
    uint64_t spaceNeeded = 0;
    // The layout the part.met loader found (PartMetFormat).
    uint8_t format = 0;
    // The foreign files go once the import succeeded.
    bool removeSource = false;

    // The name once read, the path before.
    QString GetDisplayName() const { return fileName.isEmpty() ? folder : fileName; }
};

QString GetConvertStateText(int state);
