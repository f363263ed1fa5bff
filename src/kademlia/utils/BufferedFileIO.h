#pragma once

#include "core/io/SafeBufferedFile.h"
#include "kademlia/utils/DataIO.h"

#include <cstddef>
#include <cstdint>

namespace Kademlia
{
// Kademlia I/O over a disk file that the caller opens, through a stream buffer of BUFFER_SIZE bytes: the store
// files hold hundreds of thousands of records. A short read throws CIOException; other file failures throw
// CFileException.
class CBufferedFileIO final : public CDataIO
{
public:
    static constexpr size_t BUFFER_SIZE = 32768;

    CBufferedFileIO() = default;
    CBufferedFileIO(const CBufferedFileIO&) = delete;
    CBufferedFileIO& operator=(const CBufferedFileIO&) = delete;

    // mode as for fopen ("rb", "wb").
    bool Open(const QString& path, const char* mode);
    void Close() { file.Close(); }

    void ReadArray(void* buffer, uint32_t length) override;
    void WriteArray(const void* buffer, uint32_t length) override;
    uint32_t GetAvailable() const override;

private:
    CSafeBufferedFile file;
    // A file opened for reading only counts its position against the length it had when opened: asking the stream
    // would cost system calls before every string.
    bool readOnly = false;
    uint64_t readLength = 0;
    uint64_t readPosition = 0;
};
} // namespace Kademlia
