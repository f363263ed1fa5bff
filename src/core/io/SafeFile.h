#pragma once

#include "core/io/FileDataIO.h"
#include "core/io/FileException.h"

#include <QFile>
#include <QString>

// A plain disk file with the typed operations. A read past the end throws before anything is read.
class CSafeFile final : public CFileDataIO
{
public:
    CSafeFile() = default;
    CSafeFile(const CSafeFile&) = delete;
    CSafeFile& operator=(const CSafeFile&) = delete;

    bool Open(const QString& path, QIODevice::OpenMode mode);
    void Close();
    void Flush();
    void SetLength(uint64_t newLength);
    bool IsOpen() const { return file.isOpen(); }

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    uint64_t Seek(int64_t offset, SeekOrigin origin) override;
    uint64_t GetPosition() const override;
    uint64_t GetLength() const override;
    QString GetFilePath() const override { return file.fileName(); }

private:
    [[noreturn]] void ThrowError(CFileException::Cause cause) const;

    QFile file;
};
