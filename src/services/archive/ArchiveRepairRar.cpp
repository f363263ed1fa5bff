/*
 * Salvages file blocks from a RAR archive with gaps and can write them into a new archive.
 * RecoverRar takes the main header's flags, writes a fresh marker and main header if there is an
 * output, then walks the filled ranges with FindNextRarFileBlock. That search tries type bytes and
 * lets ReadFileHeader check flags, sizes, checksum and, through IsValidRarFileBlock, the field
 * values. The input's position carries the search from one member to the next. File headers are
 * copied as raw bytes, so their checksums stay valid.
 */
#include "services/archive/ArchiveRepair.h"

#include "core/io/LittleEndian.h"
#include "services/archive/ArchiveInput.h"
#include "services/archive/ArchiveOutput.h"

#include <zlib.h>

#include <exception>

namespace
{
// Seven bytes: QByteArrayLiteral takes the size from the array, so the final zero byte belongs to
// the marker.
const QByteArray RAR_MARKER = QByteArrayLiteral("Rar!\x1A\x07\x00");
const QByteArray OLD_RAR_MARKER = QByteArrayLiteral("RE~^");
constexpr uint8_t MAIN_HEAD = 0x73;
constexpr uint8_t FILE_HEAD = 0x74;
constexpr uint16_t MAIN_SOLID = 0x0008;
constexpr uint16_t MAIN_HEADER_SIZE = 13;
constexpr uint16_t FILE_LONG_BLOCK = 0x8000;
constexpr uint16_t FILE_LARGE = 0x0100;
constexpr uint16_t FILE_UNICODE = 0x0200;
constexpr uint16_t FILE_SALT = 0x0400;
constexpr uint16_t FILE_COMMENT = 0x0008;
// The three bits mean a folder when all are set; 0x00C0 alone does not.
constexpr uint16_t FILE_DIRECTORY = 0x00E0;
constexpr size_t FIXED_FILE_HEADER = 32;
constexpr size_t SEARCH_BLOCK = 51200;

uint16_t HeaderCrc(const unsigned char* bytes, size_t size)
{
    // The header checksum is the low half of the CRC-32. Callers start two bytes in, behind the
    // checksum field itself.
    return uint16_t(::crc32(0, bytes, uInt(size)));
}

// The file header starting at start, checked; the input is left right after it.
std::optional<RAR_BlockFile> ReadFileHeader(CArchiveInput& input, uint64_t start, uint64_t end)
{
    input.Seek(start);
    unsigned char fixed[FIXED_FILE_HEADER];
    // The range test comes first, so a candidate too close to end is refused without reading its
    // bytes.
    if (start + FIXED_FILE_HEADER > end || input.Read(fixed, sizeof fixed) != sizeof fixed)
        return std::nullopt;
    RAR_BlockFile block;
    block.HEAD_CRC = LoadLittleEndian<uint16_t>(fixed);
    block.HEAD_TYPE = fixed[2];
    block.HEAD_FLAGS = LoadLittleEndian<uint16_t>(fixed + 3);
    block.HEAD_SIZE = LoadLittleEndian<uint16_t>(fixed + 5);
    block.PACK_SIZE = LoadLittleEndian<uint32_t>(fixed + 7);
    block.UNP_SIZE = LoadLittleEndian<uint32_t>(fixed + 11);
    block.HOST_OS = fixed[15];
    block.FILE_CRC = LoadLittleEndian<uint32_t>(fixed + 16);
    block.FTIME = LoadLittleEndian<uint32_t>(fixed + 20);
    block.UNP_VER = fixed[24];
    block.METHOD = fixed[25];
    block.NAME_SIZE = LoadLittleEndian<uint16_t>(fixed + 26);
    block.ATTR = LoadLittleEndian<uint32_t>(fixed + 28);
    if ((block.HEAD_FLAGS & FILE_LONG_BLOCK) == 0)
        return std::nullopt;
    const size_t highSizes = (block.HEAD_FLAGS & FILE_LARGE) != 0 ? 8 : 0;
    const size_t salt = (block.HEAD_FLAGS & FILE_SALT) != 0 ? 8 : 0;
    // HEAD_SIZE must hold the parts named by the flags, which keeps the subtraction and the slices
    // below in range. With high sizes, a salt and a name of 12 bytes that is 32 + 8 + 12 + 8 = 60;
    // what exceeds it goes to EXT_DATE.
    if (block.HEAD_SIZE < FIXED_FILE_HEADER + highSizes + block.NAME_SIZE + salt || start + block.HEAD_SIZE > end)
        return std::nullopt;
    block.rawHeader = QByteArray(reinterpret_cast<const char*>(fixed), sizeof fixed);
    // resize keeps the 32 bytes already read. The input still stands behind them, so the next read
    // supplies the rest.
    block.rawHeader.resize(block.HEAD_SIZE);
    const size_t rest = block.HEAD_SIZE - FIXED_FILE_HEADER;
    if (input.Read(block.rawHeader.data() + FIXED_FILE_HEADER, rest) != rest)
        return std::nullopt;
    const auto* header = reinterpret_cast<const unsigned char*>(block.rawHeader.constData());
    if (HeaderCrc(header + 2, block.HEAD_SIZE - 2u) != block.HEAD_CRC)
        return std::nullopt;
    size_t at = FIXED_FILE_HEADER;
    // When present, the high size halves push the name from offset 32 to 40; the salt follows the
    // name.
    if (highSizes != 0)
    {
        block.HIGH_PACK_SIZE = LoadLittleEndian<uint32_t>(header + at);
        block.HIGH_UNP_SIZE = LoadLittleEndian<uint32_t>(header + at + 4);
        at += highSizes;
    }
    block.FILE_NAME = block.rawHeader.mid(qsizetype(at), block.NAME_SIZE);
    at += block.NAME_SIZE;
    block.SALT = block.rawHeader.mid(qsizetype(at), qsizetype(salt));
    block.EXT_DATE = block.rawHeader.mid(qsizetype(at + salt));
    if (!CArchiveRepair::IsValidRarFileBlock(block))
        return std::nullopt;
    block.offsetData = start + block.HEAD_SIZE;
    // A high half of 1 and a low half of 16 make 4294967312 bytes.
    block.dataLength = (uint64_t(block.HIGH_PACK_SIZE) << 32) | block.PACK_SIZE;
    if ((block.HEAD_FLAGS & FILE_COMMENT) != 0)
    {
        // An old-style comment block follows the header; its size is 5 bytes into it.
        input.Seek(block.offsetData + 5);
        // Counting the comment in the length makes copying and skipping the member take it in too.
        block.dataLength += input.ReadUInt16();
    }
    input.Seek(block.offsetData);
    return block;
}

} // namespace

bool CArchiveRepair::IsValidRarFileBlock(const RAR_BlockFile& block)
{
    // Methods run from 0x30, stored, to 0x35, the strongest. Such limits weed out blocks whose
    // values make no sense for a file.
    if (block.HEAD_TYPE != FILE_HEAD || block.HOST_OS > 5 || block.METHOD < 0x30 || block.METHOD > 0x35)
        return false;
    if (block.NAME_SIZE > ((block.HEAD_FLAGS & FILE_UNICODE) != 0 ? 780 : 260))
        return false;
    // A folder carries no data.
    return (block.HEAD_FLAGS & FILE_DIRECTORY) != FILE_DIRECTORY ||
           uint32_t(block.PACK_SIZE + block.UNP_SIZE + block.FILE_CRC) == 0;
}

// Searches at most limit bytes from the current position and leaves the input at the found
// member's data. An empty result means none was found or a stop; context->running tells which.
std::optional<RAR_BlockFile> CArchiveRepair::FindNextRarFileBlock(CArchiveInput& input, ArchiveScanContext* context,
                                                                  uint64_t limit)
{
    const uint64_t begin = input.GetPosition();
    const uint64_t end = begin + limit;
    std::vector<unsigned char> block(SEARCH_BLOCK);
    for (uint64_t at = begin; at < end;)
    {
        input.Seek(at);
        const size_t got = input.Read(block.data(), size_t(std::min<uint64_t>(block.size(), end - at)));
        if (got == 0)
            return std::nullopt;
        for (size_t i = 0; i < got; ++i)
        {
            // The header starts two bytes before its type.
            if (block[i] != FILE_HEAD || at + i < begin + 2)
                continue;
            if (context && !context->running)
                return std::nullopt;
            ReportProgress(context, at + i);
            if (std::optional<RAR_BlockFile> found = ReadFileHeader(input, at + i - 2, end))
                return found;
        }
        at += got;
    }
    return std::nullopt;
}

void CArchiveRepair::WriteRarFileBlock(CArchiveOutput& output, const RAR_BlockFile& block, CArchiveInput& input)
{
    WriteMember(output, block.rawHeader, input, block.offsetData, block.dataLength);
}

// A stop returns false without queueing a count. After an exception the count of the files written
// so far is still queued if there is an output.
bool CArchiveRepair::RecoverRar(CArchiveInput& input, CArchiveOutput* output, ArchiveScanContext* context,
                                const std::vector<Gap_Struct>& filled)
{
    uint32_t files = 0;
    try
    {
        input.Seek(0);
        QByteArray marker(RAR_MARKER.size(), '\0');
        // Cutting to the bytes actually read makes a file shorter than the marker compare unequal.
        marker.resize(qsizetype(input.Read(marker.data(), size_t(marker.size()))));
        uint16_t mainFlags = 0;
        if (marker == RAR_MARKER)
        {
            unsigned char main[MAIN_HEADER_SIZE];
            // The main header follows the marker at offset 7. If it is damaged, mainFlags stays 0
            // and the search goes on, as file blocks are found without it.
            if (input.Read(main, sizeof main) == sizeof main && main[2] == MAIN_HEAD &&
                HeaderCrc(main + 2, sizeof main - 2) == LoadLittleEndian<uint16_t>(main))
                mainFlags = LoadLittleEndian<uint16_t>(main + 3);
        }
        input.Seek(0);
        if (context)
            context->info.rarMainHeaderFlags = mainFlags;
        if (output)
        {
            // The rebuilt archive starts anew; a solid archive stays solid, or its members would not unpack.
            unsigned char main[MAIN_HEADER_SIZE] = {};
            main[2] = MAIN_HEAD;
            StoreLittleEndian<uint16_t>(mainFlags & MAIN_SOLID, main + 3);
            StoreLittleEndian<uint16_t>(MAIN_HEADER_SIZE, main + 5);
            // Stored last, since the checksum covers bytes 2 to 12 and with them the type, flags
            // and size set above.
            StoreLittleEndian<uint16_t>(HeaderCrc(main + 2, sizeof main - 2), main);
            output->Write(RAR_MARKER.constData(), size_t(RAR_MARKER.size()));
            output->Write(main, sizeof main);
        }
        for (const Gap_Struct& range : filled)
        {
            input.Seek(range.start);
            while (input.GetPosition() <= range.end)
            {
                std::optional<RAR_BlockFile> block =
                    FindNextRarFileBlock(input, context, range.end - input.GetPosition() + 1);
                if (!block)
                {
                    if (context && !context->running)
                        return false;
                    break;
                }
                // An empty member has no last byte to check, so it passes without a range test.
                // Members with a gap in their data are not written but still reach the context.
                if (output && (block->dataLength == 0 ||
                               IsFilled(filled, block->offsetData, block->offsetData + block->dataLength - 1)))
                {
                    WriteRarFileBlock(*output, *block, input);
                    // Folders are written but not counted: flags 0x80E0 leave 0xE0, which is not
                    // below the limit, while 0x8090 leaves 0x90 and counts.
                    if ((block->HEAD_FLAGS & 0xFF) < FILE_DIRECTORY)
                        ++files;
                }
                // Going past the data keeps the headers of an archive stored inside this member
                // from being taken for members of this one.
                input.Seek(block->offsetData + block->dataLength);
                if (context)
                    context->info.rarFileBlocks.push_back(std::move(*block));
            }
        }
    }
    catch (const std::exception&)
    {
        if (output)
            QueueRecoveredCount(files);
        return false;
    }
    if (output)
        QueueRecoveredCount(files);
    return true;
}
