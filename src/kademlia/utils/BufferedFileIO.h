#pragma once

#include "core/io/SafeBufferedFile.h"
#include "kademlia/utils/DataIO.h"

namespace Kademlia
{
// Kademlia I/O over a disk file that the caller opens. A short read throws CIOException; other file failures
// throw CFileException.
class CBufferedFileIO final : public CDataIO
{
public:
    CBufferedFileIO() = default;
    CBufferedFileIO(const CBufferedFileIO&) = delete;
    CBufferedFileIO& operator=(const CBufferedFileIO&) = delete;

    // mode as for fopen ("rb", "wb").
    bool Open(const QString& path, const char* mode) { return file.Open(path, mode); }
    void Close() { file.Close(); }

    void ReadArray(void* buffer, uint32_t length) override;
    void WriteArray(const void* buffer, uint32_t length) override;
    uint32_t GetAvailable() const override;

private:
    CSafeBufferedFile file;
};
} // namespace Kademlia
