#pragma once

#include "core/io/FileDataIO.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// A memory file: the builder and parser of every packet payload. The typed reads and writes touch the buffer
// directly instead of going through the virtual Read and Write.
class CSafeMemFile final : public CFileDataIO
{
public:
    // An empty growable file; the buffer grows in steps of at least growBytes.
    explicit CSafeMemFile(size_t growBytes = 512);
    // A read-only file over a caller's buffer, which the caller keeps; writing to it throws CMemoryException.
    CSafeMemFile(const unsigned char* buffer, size_t size);
    ~CSafeMemFile() override = default;

    CSafeMemFile(const CSafeMemFile&) = delete;
    CSafeMemFile& operator=(const CSafeMemFile&) = delete;

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    uint64_t Seek(int64_t offset, SeekOrigin origin) override;
    uint64_t GetPosition() const override { return position; }
    uint64_t GetLength() const override { return length; }

    uint8_t ReadUInt8() override;
    uint16_t ReadUInt16() override;
    uint32_t ReadUInt32() override;
    uint64_t ReadUInt64() override;
    void ReadUInt128(Kademlia::CKadUInt128& value) override;
    void ReadHash16(unsigned char* hash) override;

    void WriteUInt8(uint8_t value) override;
    void WriteUInt16(uint16_t value) override;
    void WriteUInt32(uint32_t value) override;
    void WriteUInt64(uint64_t value) override;
    void WriteUInt128(const Kademlia::CKadUInt128& value) override;
    void WriteHash16(const unsigned char* hash) override;

    const unsigned char* GetBuffer() const { return data; }
    // Hands the contents over as an owned block of GetLength() bytes and leaves the file empty.
    std::unique_ptr<unsigned char[]> Detach();

private:
    const unsigned char* Take(size_t count);
    unsigned char* Place(size_t count);

    std::unique_ptr<unsigned char[]> owned;
    const unsigned char* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    size_t position = 0;
    size_t growBytes = 0;
};
