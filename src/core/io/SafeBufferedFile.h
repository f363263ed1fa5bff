#pragma once

#include "core/io/FileDataIO.h"
#include "core/io/FileException.h"
#include "core/text/Printf.h"

#include <QString>

#include <cstdio>

// A disk file read and written through a C stream, for the large metadata files. A short read throws end of file;
// what it consumed is left as it is.
class CSafeBufferedFile final : public CFileDataIO
{
public:
    CSafeBufferedFile() = default;
    ~CSafeBufferedFile() override;
    CSafeBufferedFile(const CSafeBufferedFile&) = delete;
    CSafeBufferedFile& operator=(const CSafeBufferedFile&) = delete;

    // mode as for fopen ("rb", "wb", "r+b", ...).
    bool Open(const QString& path, const char* mode);
    void Close();
    void Flush();
    bool IsOpen() const { return stream != nullptr; }
    FILE* GetStream() const { return stream; }

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    uint64_t Seek(int64_t offset, SeekOrigin origin) override;
    uint64_t GetPosition() const override;
    uint64_t GetLength() const override;
    QString GetFilePath() const override { return path; }

    [[noreturn]] void ThrowError(CFileException::Cause cause) const;

private:
    FILE* stream = nullptr;
    QString path;
};

// Formats a text and writes it to the file's stream as UTF-8; a failed write throws CFileException (generic).
template <typename... Args> void PrintfToBufferedFile(CSafeBufferedFile& file, const char* format, const Args&... args)
{
    const QByteArray text = FormatPrintf(format, args...).toUtf8();
    if (std::fputs(text.constData(), file.GetStream()) < 0)
        file.ThrowError(CFileException::genericException);
}
