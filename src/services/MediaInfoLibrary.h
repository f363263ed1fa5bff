#pragma once

#include <QString>

#include <cstddef>

// The media-information library, loaded at run time: a program without it still runs and simply recognises no
// media file. One object per opened file.
class CMediaInfoFile final
{
public:
    enum EStream : int
    {
        General = 0,
        Video = 1,
        Audio = 2,
    };

    explicit CMediaInfoFile(const QString& path);
    ~CMediaInfoFile();
    CMediaInfoFile(const CMediaInfoFile&) = delete;
    CMediaInfoFile& operator=(const CMediaInfoFile&) = delete;

    // False when the library is missing or the file could not be read.
    bool IsOpen() const { return open; }
    size_t StreamCount(EStream kind) const;
    // The named field of the first stream of that kind; empty when unknown.
    QString Get(EStream kind, const QString& parameter) const;
    double GetNumber(EStream kind, const QString& parameter) const;

private:
    void* handle = nullptr;
    bool open = false;
};
