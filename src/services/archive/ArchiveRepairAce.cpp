/*
 * Finds the file blocks of an ACE archive that has gaps and, given an output, copies the archive
 * header and the complete members into it. RecoverAce checks the archive header at offset 0, then
 * runs FindNextAceFileBlock over the filled ranges; that search looks for the type byte and lets
 * ReadFileHeader confirm it by size and checksum. The input's position is shared state: a search
 * starts from it and leaves it at the found member's data. Headers are written back as raw bytes,
 * so the parsed fields serve checks and reporting.
 */
#include "services/archive/ArchiveRepair.h"

#include "core/io/LittleEndian.h"
#include "services/archive/ArchiveInput.h"
#include "services/archive/ArchiveOutput.h"

#include <zlib.h>

#include <cstring>
#include <exception>

namespace
{
constexpr size_t ARCHIVE_FIXED = 31;
// Counted from the checksum field, while HEAD_SIZE counts from offset 4: 4 + 31 bytes, with the
// name starting at offset 35.
constexpr size_t FILE_FIXED = 35;
constexpr uint8_t FILE_BLOCK = 0x01;
constexpr uint16_t MAX_HEAD_SIZE = 10240;
constexpr size_t SEARCH_BLOCK = 51200;
const QByteArray ACE_SIGN = QByteArrayLiteral("**ACE**");

// The reflected CRC-32 started at all ones and not inverted at the end: zlib's, inverted back.
uint16_t AceCrc(const char* bytes, size_t size)
{
    return uint16_t(~::crc32(0, reinterpret_cast<const Bytef*>(bytes), uInt(size)));
}

// The comment is taken only where the header has room for it.
void TakeComment(const QByteArray& header, size_t at, uint16_t& size, QByteArray& comment)
{
    // Either both outputs are set or neither is. With 40 header bytes and at = 36, a length of 2
    // still fits and 3 is refused.
    if (at + 2 > size_t(header.size()))
        return;
    const uint16_t length = LoadLittleEndian<uint16_t>(reinterpret_cast<const unsigned char*>(header.constData()) + at);
    if (at + 2 + length > size_t(header.size()))
        return;
    size = length;
    comment = header.mid(qsizetype(at + 2), length);
}

std::optional<ACE_BlockFile> ReadFileHeader(CArchiveInput& input, uint64_t start, uint64_t end)
{
    // A found block leaves the input at data_offset, directly after the header; a refused
    // candidate leaves it wherever reading stopped.
    input.Seek(start);
    unsigned char sizes[4];
    if (input.Read(sizes, sizeof sizes) != sizeof sizes)
        return std::nullopt;
    const uint16_t headSize = LoadLittleEndian<uint16_t>(sizes + 2);
    // HEAD_SIZE must be at least 31 for the fixed reads up to offset 34 to stay inside the buffer.
    // The upper bound keeps a chance type byte from causing a large read.
    if (headSize > MAX_HEAD_SIZE || headSize < FILE_FIXED - 4 || start + 4 + headSize > end)
        return std::nullopt;
    QByteArray header(qsizetype(4 + headSize), Qt::Uninitialized);
    std::memcpy(header.data(), sizes, sizeof sizes);
    if (input.Read(header.data() + 4, headSize) != headSize)
        return std::nullopt;
    // The checksum covers what HEAD_SIZE counts, so its own field and the size are left out. It
    // separates a real header from a byte that happens to equal FILE_BLOCK.
    if (AceCrc(header.constData() + 4, headSize) != LoadLittleEndian<uint16_t>(sizes))
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.constData());
    ACE_BlockFile block;
    block.HEAD_CRC = LoadLittleEndian<uint16_t>(bytes);
    block.HEAD_SIZE = headSize;
    block.HEAD_TYPE = bytes[4];
    block.HEAD_FLAGS = LoadLittleEndian<uint16_t>(bytes + 5);
    block.PACK_SIZE = LoadLittleEndian<uint32_t>(bytes + 7);
    block.ORIG_SIZE = LoadLittleEndian<uint32_t>(bytes + 11);
    block.FTIME = LoadLittleEndian<uint32_t>(bytes + 15);
    block.FILE_ATTRIBS = LoadLittleEndian<uint32_t>(bytes + 19);
    block.CRC32 = LoadLittleEndian<uint32_t>(bytes + 23);
    block.TECHINFO_TYPE = bytes[27];
    block.TECHINFO_QUAL = bytes[28];
    block.TECHINFO_PARM = LoadLittleEndian<uint16_t>(bytes + 29);
    block.RESERVED = LoadLittleEndian<uint16_t>(bytes + 31);
    block.FNAME_SIZE = LoadLittleEndian<uint16_t>(bytes + 33);
    // A matching checksum does not bound FNAME_SIZE. With HEAD_SIZE 50 the header has 54 bytes and
    // leaves room for a name of 19.
    if (block.HEAD_TYPE != FILE_BLOCK || FILE_FIXED + block.FNAME_SIZE > size_t(header.size()))
        return std::nullopt;
    block.FNAME = header.mid(FILE_FIXED, block.FNAME_SIZE);
    TakeComment(header, FILE_FIXED + block.FNAME_SIZE, block.COMM_SIZE, block.COMM);
    block.rawHeader = header;
    block.data_offset = start + 4 + headSize;
    return block;
}
} // namespace

// Searches at most limit bytes from the current position. An empty result means no block or a
// stop; the caller has to look at context->running to tell them apart.
std::optional<ACE_BlockFile> CArchiveRepair::FindNextAceFileBlock(CArchiveInput& input, ArchiveScanContext* context,
                                                                  uint64_t limit)
{
    const uint64_t begin = input.GetPosition();
    const uint64_t end = begin + limit;
    std::vector<unsigned char> block(SEARCH_BLOCK);
    for (uint64_t at = begin; at < end;)
    {
        // ReadFileHeader moves the input while trying candidates, so the next block is sought by
        // its own offset.
        input.Seek(at);
        const size_t got = input.Read(block.data(), size_t(std::min<uint64_t>(block.size(), end - at)));
        if (got == 0)
            return std::nullopt;
        // The header starts four bytes before its type.
        for (size_t i = 4; i < got; ++i)
        {
            if (block[i] != FILE_BLOCK)
                continue;
            if (context && !context->running)
                return std::nullopt;
            ReportProgress(context, at + i);
            if (std::optional<ACE_BlockFile> found = ReadFileHeader(input, at + i - 4, end))
                return found;
        }
        // A header cut by the block's end is found again from the next block's start.
        at += got > 4 ? got - 4 : got;
    }
    return std::nullopt;
}

void CArchiveRepair::WriteAceArchiveHeader(const ACE_ArchiveHeader& header, CArchiveOutput& output)
{
    output.Write(header.rawHeader.constData(), size_t(header.rawHeader.size()));
}

void CArchiveRepair::WriteAceFileBlock(CArchiveInput& input, CArchiveOutput& output, const ACE_BlockFile& block)
{
    WriteMember(output, block.rawHeader, input, block.data_offset, block.PACK_SIZE);
}

// Returns false on a stop, on an exception, or when an output is wanted but no valid archive
// header was found. Finding no file block still gives true.
bool CArchiveRepair::RecoverAce(CArchiveInput& input, CArchiveOutput* output, ArchiveScanContext* context,
                                const std::vector<Gap_Struct>& filled)
{
    try
    {
        std::optional<ACE_ArchiveHeader> archiveHeader;
        if (IsFilled(filled, 0, ARCHIVE_FIXED))
        {
            input.Seek(0);
            unsigned char fixed[ARCHIVE_FIXED];
            // A short read gives size 0, which the minimum below refuses.
            const uint16_t headSize = input.Read(fixed, sizeof fixed) == sizeof fixed
                                          ? LoadLittleEndian<uint16_t>(fixed + 2)
                                          : 0;
            // The header may be longer than its fixed part, so its full extent is checked too:
            // with HEAD_SIZE 60, bytes 0 to 63 must be filled.
            if (headSize >= ARCHIVE_FIXED - 4 && fixed[4] == 0 &&
                QByteArray(reinterpret_cast<const char*>(fixed) + 7, 7) == ACE_SIGN &&
                IsFilled(filled, 0, 4u + headSize - 1))
            {
                QByteArray raw(qsizetype(4 + headSize), Qt::Uninitialized);
                input.Seek(0);
                if (input.Read(raw.data(), size_t(raw.size())) == size_t(raw.size()) &&
                    AceCrc(raw.constData() + 4, headSize) == LoadLittleEndian<uint16_t>(fixed))
                {
                    ACE_ArchiveHeader header;
                    header.HEAD_CRC = LoadLittleEndian<uint16_t>(fixed);
                    header.HEAD_SIZE = headSize;
                    header.HEAD_TYPE = fixed[4];
                    header.HEAD_FLAGS = LoadLittleEndian<uint16_t>(fixed + 5);
                    header.ACESIGN = ACE_SIGN;
                    header.VER_EXTRACT = fixed[14];
                    header.VER_CREATED = fixed[15];
                    header.HOST_CREATED = fixed[16];
                    header.VOLUME_NUM = fixed[17];
                    header.TIME_CREATED = LoadLittleEndian<uint32_t>(fixed + 18);
                    header.RESERVED = raw.mid(22, 8);
                    header.AV_SIZE = fixed[30];
                    // If AV_SIZE runs past the header, the whole header is given up despite its
                    // matching checksum.
                    if (ARCHIVE_FIXED + header.AV_SIZE <= size_t(raw.size()))
                    {
                        header.AV = raw.mid(ARCHIVE_FIXED, header.AV_SIZE);
                        TakeComment(raw, ARCHIVE_FIXED + header.AV_SIZE, header.COMMENT_SIZE, header.COMMENT);
                        // With AV_SIZE 10 and a comment of 5 bytes, used is 31 + 10 + 7 = 48, and
                        // DUMP takes the bytes from there on.
                        const size_t used = ARCHIVE_FIXED + header.AV_SIZE +
                                            (header.COMMENT.isEmpty() && header.COMMENT_SIZE == 0 ? 0 : 2u + header.COMMENT_SIZE);
                        header.DUMP = raw.mid(qsizetype(std::min(used, size_t(raw.size()))));
                        header.rawHeader = raw;
                        archiveHeader = header;
                    }
                }
            }
        }
        uint64_t searchFrom = 0;
        if (archiveHeader)
        {
            searchFrom = archiveHeader->HEAD_SIZE + 4u;
            if (context)
                context->info.aceArchiveHeader = archiveHeader;
            if (output)
                WriteAceArchiveHeader(*archiveHeader, *output);
        }
        else if (output)
            return false;

        for (const Gap_Struct& range : filled)
        {
            if (range.end < searchFrom)
                continue;
            // A range holding the archive header's end is entered behind it, so the header's own
            // bytes are not tried as a file block.
            input.Seek(std::max(range.start, searchFrom));
            while (input.GetPosition() <= range.end)
            {
                // Range ends are inclusive, hence the + 1: from 100 to 199 there are 100 bytes.
                std::optional<ACE_BlockFile> block =
                    FindNextAceFileBlock(input, context, range.end - input.GetPosition() + 1);
                if (!block)
                {
                    if (context && !context->running)
                        return false;
                    break;
                }
                // A member with missing data is not written but still reaches the context. The
                // zero test comes first because an empty member has no last byte to check.
                if (output && (block->PACK_SIZE == 0 ||
                               IsFilled(filled, block->data_offset, block->data_offset + block->PACK_SIZE - 1)))
                    WriteAceFileBlock(input, *output, *block);
                // Stepping over the packed data keeps headers inside it from being taken for
                // members. Landing beyond range.end finishes this range.
                input.Seek(block->data_offset + block->PACK_SIZE);
                if (context)
                    context->info.aceFileBlocks.push_back(std::move(*block));
            }
        }
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}
