/*
 * Reads a ZIP file's directory once on opening and extracts single members later on request. Open
 * finds the end record near the end of the file, loads the central directory it points to and
 * turns each header into an entry. Extraction goes back through the archive's open descriptor to
 * the member's local header, then copies or inflates the data while keeping a running CRC. The
 * entries therefore depend on their archive staying open and in place.
 */
#include "services/archive/ZipArchive.h"

#include "core/io/LittleEndian.h"
#include "services/archive/ArchiveDestination.h"

#include <zlib.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace
{
constexpr uint32_t END_SIGNATURE = 0x06054B50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034B50;
// How much of the file's tail is searched for the end record. With 22 bytes for the record and the
// first byte skipped, an archive comment of up to 4073 bytes can follow it (4096 - 1 - 22).
constexpr size_t END_WINDOW = 4096;
constexpr size_t END_RECORD_SIZE = 22;
constexpr size_t CENTRAL_HEADER_SIZE = 46;
constexpr size_t LOCAL_HEADER_SIZE = 30;
constexpr size_t INPUT_CHUNK = 65536;
constexpr size_t OUTPUT_CHUNK = 131072;
constexpr uint32_t METHOD_STORED = 0;
constexpr uint32_t METHOD_DEFLATE = 8;

// Fills the whole buffer or fails: short reads are continued, interrupted ones retried, and
// reaching the end of the file early counts as failure. pread leaves the descriptor's position
// alone, so callers can read at unrelated offsets in any order.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

// Inflates compressedSize bytes at offset into the destination, at most uncompressedSize bytes of output.
bool InflateMember(int fd, uint64_t offset, uint64_t compressedSize, uint64_t uncompressedSize,
                   CArchiveDestination& destination, uint32_t& crc)
{
    z_stream stream{};
    // Negative window bits select raw deflate: ZIP members carry no zlib header or checksum, which
    // is why the CRC is computed separately here.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    // Created only once initialisation has succeeded; from then on every return path frees zlib's
    // state.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    std::vector<unsigned char> input(INPUT_CHUNK);
    std::vector<unsigned char> output(OUTPUT_CHUNK);
    uint64_t consumed = 0;
    for (;;)
    {
        // Refill only when zlib has used up the previous chunk, since the new one overwrites the
        // same buffer. Input left over because the output buffer filled up is kept for the next
        // round.
        if (stream.avail_in == 0 && consumed < compressedSize)
        {
            const size_t chunk = size_t(std::min<uint64_t>(INPUT_CHUNK, compressedSize - consumed));
            if (!ReadAt(fd, offset + consumed, input.data(), chunk))
                return false;
            consumed += chunk;
            stream.next_in = input.data();
            stream.avail_in = uInt(chunk);
        }
        stream.next_out = output.data();
        stream.avail_out = uInt(output.size());
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        const size_t produced = output.size() - stream.avail_out;
        // The limit is tested before writing, so a member that expands beyond its announced size
        // is stopped without the excess reaching the disk. At most one output chunk is inflated in
        // vain.
        if (destination.GetWritten() + produced > uncompressedSize || !destination.Write(output.data(), produced))
            return false;
        // Updated before the end-of-stream test because the final inflate call can also return
        // data.
        crc = uint32_t(::crc32(crc, output.data(), uInt(produced)));
        if (result == Z_STREAM_END)
            return true;
        // Damaged data, or data that ends before its stream does: no further progress can be made.
        if (result != Z_OK || (produced == 0 && stream.avail_in == 0 && consumed == compressedSize))
            return false;
    }
}

// Copies in chunks, so memory use doesn't grow with the member. A size of 0 succeeds at once and
// leaves the CRC at its starting value.
bool CopyStoredMember(int fd, uint64_t offset, uint64_t size, CArchiveDestination& destination, uint32_t& crc)
{
    std::vector<unsigned char> buffer(OUTPUT_CHUNK);
    for (uint64_t done = 0; done < size;)
    {
        const size_t chunk = size_t(std::min<uint64_t>(buffer.size(), size - done));
        if (!ReadAt(fd, offset + done, buffer.data(), chunk) || !destination.Write(buffer.data(), chunk))
            return false;
        crc = uint32_t(::crc32(crc, buffer.data(), uInt(chunk)));
        done += chunk;
    }
    return true;
}
} // namespace

bool ZipArchive::Open(const QString& path)
{
    Close();
    file = CUniqueFd(path, O_RDONLY);
    struct stat info
    {
    };
    if (!file.IsValid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        Close();
        return false;
    }
    fileSize = uint64_t(info.st_size);
    if (!ReadCentralDirectory())
    {
        Close();
        return false;
    }
    return true;
}

bool ZipArchive::ReadCentralDirectory()
{
    const size_t windowSize = size_t(std::min<uint64_t>(END_WINDOW, fileSize));
    const uint64_t windowStart = fileSize - windowSize;
    std::vector<unsigned char> window(windowSize);
    // The size test comes first and also keeps the start of the backward search, windowSize - 4,
    // from wrapping below zero.
    if (windowSize < END_RECORD_SIZE || !ReadAt(file.Get(), windowStart, window.data(), windowSize))
        return false;
    // From 4 bytes before the end back to the second byte of the window: the first byte is never examined.
    size_t end = 0;
    for (size_t at = windowSize - 4; at > 0; --at)
        if (LoadLittleEndian<uint32_t>(&window[at]) == END_SIGNATURE)
        {
            end = at;
            break;
        }
    // Zero means no signature was found. The second test makes sure the fixed fields read below
    // lie inside the window.
    if (end == 0 || windowSize - end < END_RECORD_SIZE)
        return false;
    const uint16_t total = LoadLittleEndian<uint16_t>(&window[end + 10]);
    const uint32_t directorySize = LoadLittleEndian<uint32_t>(&window[end + 12]);
    const uint32_t directoryOffset = LoadLittleEndian<uint32_t>(&window[end + 16]);
    // The sum is formed in 64 bits, as two 32-bit values could wrap and pass. This check also
    // bounds the allocation that follows by the file's size.
    if (directorySize > fileSize || uint64_t(directoryOffset) + directorySize > fileSize)
        return false;
    std::vector<unsigned char> directory(directorySize);
    if (directorySize > 0 && !ReadAt(file.Get(), directoryOffset, directory.data(), directorySize))
        return false;

    entries.reserve(total);
    size_t at = 0;
    for (uint16_t i = 0; i < total; ++i)
    {
        const unsigned char* header = directory.data() + at;
        // Tested on every round, so a record count larger than the directory really holds fails
        // here instead of reading past the buffer. One bad header rejects the whole archive,
        // including entries already parsed.
        if (directory.size() - at < CENTRAL_HEADER_SIZE || LoadLittleEndian<uint32_t>(header) != CENTRAL_SIGNATURE)
        {
            entries.clear();
            return false;
        }
        const size_t nameLength = LoadLittleEndian<uint16_t>(header + 28);
        // Name, extra field and comment follow the fixed header in this order. Only the name is
        // kept, but all three lengths are needed to reach the next header: lengths 12, 24 and 0
        // advance by 46 + 36 = 82 bytes.
        const size_t variable = nameLength + LoadLittleEndian<uint16_t>(header + 30) +
                                LoadLittleEndian<uint16_t>(header + 32);
        if (directory.size() - at - CENTRAL_HEADER_SIZE < variable)
        {
            entries.clear();
            return false;
        }
        ZipArchiveEntry entry;
        // This back pointer is why the archive can't be copied: an entry reads through the
        // descriptor of the object that parsed it.
        entry.archive = this;
        entry.method = LoadLittleEndian<uint16_t>(header + 10);
        entry.crc = LoadLittleEndian<uint32_t>(header + 16);
        entry.compressedSize = LoadLittleEndian<uint32_t>(header + 20);
        entry.uncompressedSize = LoadLittleEndian<uint32_t>(header + 24);
        entry.localHeaderOffset = LoadLittleEndian<uint32_t>(header + 42);
        // Each byte is the character of that code; folders may be separated with backslashes.
        entry.name = QString::fromLatin1(reinterpret_cast<const char*>(header + CENTRAL_HEADER_SIZE), qsizetype(nameLength))
                         .replace(QLatin1Char('\\'), QLatin1Char('/'));
        entries.push_back(std::move(entry));
        at += CENTRAL_HEADER_SIZE + variable;
    }
    return !entries.empty();
}

// Pointers handed out by GetEntry and FindEntry dangle after this, and so also after another Open,
// which begins by closing.
void ZipArchive::Close()
{
    file.Close();
    fileSize = 0;
    entries.clear();
}

const ZipArchiveEntry* ZipArchive::GetEntry(int32_t index) const
{
    return index >= 0 && index < GetEntryCount() ? &entries[size_t(index)] : nullptr;
}

// The wanted name gets the same slash conversion as the stored ones, so "a\b.txt" finds "a/b.txt".
// With duplicate names, the one listed first in the directory wins.
const ZipArchiveEntry* ZipArchive::FindEntry(const QString& name) const
{
    const QString wanted = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const ZipArchiveEntry& entry : entries)
        if (entry.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return &entry;
    return nullptr;
}

bool ZipArchiveEntry::Extract(const QString& destination) const
{
    if (!archive || !archive->file.IsValid())
        return false;
    CArchiveDestination output(destination);
    if (!output.IsOpen())
        return false;
    const int fd = archive->file.Get();
    unsigned char header[LOCAL_HEADER_SIZE];
    if (!ReadAt(fd, localHeaderOffset, header, sizeof header) || LoadLittleEndian<uint32_t>(header) != LOCAL_SIGNATURE)
        return false;
    const uint32_t localMethod = LoadLittleEndian<uint16_t>(header + 8);
    // The local header's own name and extra lengths are used because they can differ from the
    // central ones. A header at 100 with an 8-byte name and a 28-byte extra field puts the data at
    // 100 + 30 + 8 + 28 = 166.
    const uint64_t dataOffset = localHeaderOffset + LOCAL_HEADER_SIZE + LoadLittleEndian<uint16_t>(header + 26) +
                                LoadLittleEndian<uint16_t>(header + 28);
    uint32_t dataCrc = 0;
    bool copied = false;
    if (localMethod == METHOD_DEFLATE)
        copied = InflateMember(fd, dataOffset, compressedSize, uncompressedSize, output, dataCrc);
    else if (localMethod == METHOD_STORED && compressedSize == uncompressedSize)
        copied = CopyStoredMember(fd, dataOffset, compressedSize, output, dataCrc);
    // The CRC catches damaged data that still inflates to the announced size.
    if (!copied || output.GetWritten() != uncompressedSize || dataCrc != crc)
        return false;
    // Reached only when method, length and CRC have all checked out; every earlier return leaves
    // the output uncommitted.
    return output.Commit();
}
