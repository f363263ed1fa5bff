#pragma once

#include <QString>

struct gzFile_s;

// Reads a gzip-compressed file as one stream.
class GZipFile final
{
public:
    GZipFile() = default;
    ~GZipFile() { Close(); }
    GZipFile(const GZipFile&) = delete;
    GZipFile& operator=(const GZipFile&) = delete;

    // True when the file opened as gzip; a file that is not gzip-compressed is refused.
    bool Open(const QString& path);
    // Decompresses the whole stream into a new file; an existing file fails untouched, a failure leaves no file.
    bool Extract(const QString& destination);
    void Close();
    // The path without its ".gz" (any case), else empty.
    static QString GetUncompressedPath(const QString& path);
    // The file name of GetUncompressedPath of the open file's path.
    QString GetOriginalFileName() const;

private:
    QString path;
    gzFile_s* stream = nullptr;
};
