/*
 * Lists the files and folders of an ISO 9660 image of which some ranges are filled.
 * ReadIsoVolumeDescriptors reads the descriptors from block 16 on, notes the volume kinds in
 * context.info, picks a root folder and starts ReadIsoDirectory, which calls itself for subfolders
 * and appends to context.info.isoEntries. Blocks outside the filled ranges are not read, so the
 * list can be partial. One visited set is shared by the whole walk, while each call has its own
 * block buffer.
 */
#include "services/archive/ArchiveRepair.h"

#include "core/io/LittleEndian.h"
#include "platform/CodePage.h"
#include "services/archive/ArchiveInput.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>

namespace
{
constexpr uint32_t ISO_BLOCK = 2048;
constexpr uint32_t FIRST_DESCRIPTOR = 16;
// Images carry a handful of descriptors; the bound keeps a crafted run of them short.
constexpr uint32_t MAX_DESCRIPTORS = 256;
constexpr uint8_t TYPE_BOOT = 0;
constexpr uint8_t TYPE_PRIMARY = 1;
constexpr uint8_t TYPE_SUPPLEMENTARY = 2;
constexpr uint8_t TYPE_TERMINATOR = 255;
constexpr size_t ROOT_RECORD = 156;
constexpr size_t RECORD_FIXED = 33;
constexpr uint8_t FLAG_DIRECTORY = 0x02;
constexpr size_t MAX_DEPTH = 64;
// At 2048 bytes a block, this limits one folder to 128 MiB.
constexpr uint32_t MAX_DIRECTORY_BLOCKS = 65536;

bool IsFilledBlock(const std::vector<Gap_Struct>& filled, uint64_t block)
{
    // IsFilled takes an inclusive end: block 16 is bytes 32768 to 34815.
    return CArchiveRepair::IsFilled(filled, block * ISO_BLOCK, (block + 1) * ISO_BLOCK - 1);
}

bool HasId(const unsigned char* descriptor, const char* id)
{
    return std::memcmp(descriptor + 1, id, 5) == 0;
}

QString RecordName(const unsigned char* name, size_t length, bool joliet)
{
    // Joliet stores 16-bit characters with the high byte first, so the pairs are put together by
    // hand: 00 41 gives A. An odd last byte is dropped.
    if (!joliet)
        return CCodePage::ToWide(reinterpret_cast<const char*>(name), length);
    QString text;
    for (size_t i = 0; i + 1 < length; i += 2)
        text.append(QChar(char16_t((name[i] << 8) | name[i + 1])));
    return text;
}
} // namespace

// Returns true once the folder walk has run without an exception, even if it broke off early or
// was stopped. Flags set before a false return stay in context.info.
bool CArchiveRepair::ReadIsoVolumeDescriptors(const std::vector<Gap_Struct>& filled, ArchiveScanContext& context,
                                              CArchiveInput& input)
{
    ArchiveScanInfo& info = context.info;
    info.isoBlockSize = ISO_BLOCK;
    info.isoVolumeFlags = 0;
    if (!IsFilledBlock(filled, FIRST_DESCRIPTOR))
        return false;
    std::vector<unsigned char> primary;
    std::vector<unsigned char> supplementary;
    int udfState = 0;
    std::vector<unsigned char> descriptor(ISO_BLOCK);
    try
    {
        for (uint32_t block = FIRST_DESCRIPTOR;
             block < FIRST_DESCRIPTOR + MAX_DESCRIPTORS && IsFilledBlock(filled, block); ++block)
        {
            input.Seek(uint64_t(block) * ISO_BLOCK);
            if (input.Read(descriptor.data(), ISO_BLOCK) != ISO_BLOCK)
                break;
            const uint8_t type = descriptor[0];
            const uint8_t version = descriptor[6];
            // The terminator closes the list. Type 0 with version 0 ends it as well, which covers
            // a block of zeros.
            if (type == TYPE_TERMINATOR || (type == TYPE_BOOT && version == 0))
                break;
            // The first primary descriptor is kept, while a later supplementary one replaces an
            // earlier. Both are copies, since the buffer is read into again.
            if (type == TYPE_PRIMARY && primary.empty())
            {
                primary = descriptor;
                info.isoVolumeFlags |= ISO_VOLUME_PRIMARY;
            }
            else if (type == TYPE_SUPPLEMENTARY)
            {
                supplementary = descriptor;
                const uint8_t level = descriptor[90];
                // These escape sequences mark Joliet: %/@ is level 1, %/C level 2 and %/E level 3.
                if (descriptor[88] == 0x25 && descriptor[89] == 0x2F &&
                    (level == 0x40 || level == 0x43 || level == 0x45))
                {
                    info.isoVolumeFlags |= ISO_VOLUME_JOLIET;
                    info.jolietLevel = level == 0x40 ? 1 : level == 0x43 ? 2 : 3;
                }
            }
            else if (type == TYPE_BOOT)
            {
                // A boot record's system identifier names the bootable-CD format; its first word decides.
                if (std::memcmp(descriptor.data() + 7, "EL TORITO ", 10) == 0)
                    info.isoBootable = true;
                // The identifiers count in this order: BEA01 gives state 1, NSR02 or NSR03 gives 2
                // or 3, and TEA01 raises that to 4 or 5. One out of order changes nothing, so
                // NSR02 without a BEA01 before it is ignored.
                if (HasId(descriptor.data(), "BEA01") && udfState == 0)
                    udfState = 1;
                else if (HasId(descriptor.data(), "NSR02") && udfState == 1)
                    udfState = 2;
                else if (HasId(descriptor.data(), "NSR03") && udfState == 1)
                    udfState = 3;
                else if (HasId(descriptor.data(), "TEA01") && (udfState == 2 || udfState == 3))
                    udfState += 2;
            }
        }
        if (udfState == 4)
            info.isoVolumeFlags |= ISO_VOLUME_UDF_NSR02;
        else if (udfState == 5)
            info.isoVolumeFlags |= ISO_VOLUME_UDF_NSR03;
        // A complete UDF sequence ends the work with its flag set, as the walk below reads ISO
        // 9660 records and not UDF structures.
        if (udfState >= 4 || info.isoVolumeFlags == 0)
            return false;
        const bool joliet = !supplementary.empty() && (info.isoVolumeFlags & ISO_VOLUME_JOLIET) != 0;
        const std::vector<unsigned char>& volume = !supplementary.empty() ? supplementary : primary;
        if (volume.empty())
            return false;
        std::set<uint32_t> visited;
        // ISO 9660 stores such numbers in both byte orders, little-endian first, so offset 2 of
        // the root record is the little-endian extent block.
        ReadIsoDirectory(context, LoadLittleEndian<uint32_t>(volume.data() + ROOT_RECORD + 2), input, QString(), joliet,
                         visited, 0);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

// prefix is empty for the root and otherwise ends with a backslash. A missing block or a short
// read ends the folder silently, and the entries gathered so far stay in the list.
void CArchiveRepair::ReadIsoDirectory(ArchiveScanContext& context, uint32_t extentBlock, CArchiveInput& input,
                                      const QString& prefix, bool joliet, std::set<uint32_t>& visited, size_t depth)
{
    // Each folder is read once: a record pointing back to one being read would walk it again and again, and
    // records sharing a folder would multiply the walk.
    if (!context.running || depth >= MAX_DEPTH || !visited.insert(extentBlock).second)
        return;
    // Each call needs its own buffer, because the recursion happens while this block's records are
    // still being read.
    std::vector<unsigned char> data(ISO_BLOCK);
    uint32_t blocks = 1;
    for (uint32_t index = 0; index < blocks && context.running; ++index)
    {
        const uint64_t block = uint64_t(extentBlock) + index;
        // The ranges come from the context here, not from the filled list given to
        // ReadIsoVolumeDescriptors, so context.filledRanges has to be set beforehand.
        if (!IsFilledBlock(context.filledRanges, block))
            break;
        input.Seek(block * ISO_BLOCK);
        if (input.Read(data.data(), ISO_BLOCK) != ISO_BLOCK)
            break;
        bool endOfWalk = false;
        for (size_t at = 0; at + RECORD_FIXED <= ISO_BLOCK;)
        {
            const unsigned char* record = data.data() + at;
            const uint8_t length = record[0];
            // Records do not cross blocks. A zero length means that the rest of this block is
            // padding, and the walk goes on with the next block.
            if (length == 0)
                break;
            const uint8_t nameLength = record[32];
            // A record shorter than its own name, or running past its block, ends this folder's walk.
            if (length < RECORD_FIXED + nameLength || at + length > ISO_BLOCK)
            {
                endOfWalk = true;
                break;
            }
            ReportProgress(&context, block * ISO_BLOCK + at);
            ISO_FileFolderEntry entry;
            entry.lenRecord = length;
            entry.extendedAttributeLength = record[1];
            entry.extentLocation = LoadLittleEndian<uint32_t>(record + 2);
            entry.dataLength = LoadLittleEndian<uint32_t>(record + 10);
            std::memcpy(entry.recordingDate, record + 18, sizeof entry.recordingDate);
            entry.fileFlags = record[25];
            entry.fileUnitSize = record[26];
            entry.interleaveGapSize = record[27];
            entry.volumeSequenceNumber = LoadLittleEndian<uint16_t>(record + 28);
            entry.lenFileId = nameLength;
            // Records start at even offsets, so a length of 41 moves on by 42. The step is taken
            // before the continue below, or the loop would stay on the same record.
            at += length + (length & 1u);
            const unsigned char* name = record + RECORD_FIXED;
            if (nameLength == 1 && (name[0] == 0 || name[0] == 1))
            {
                // The folder's own entry says how many blocks it spans.
                if (name[0] == 0 && index == 0)
                    blocks = std::clamp<uint32_t>(entry.dataLength / ISO_BLOCK, 1, MAX_DIRECTORY_BLOCKS);
                // The entries for the folder itself and for its parent are neither listed nor
                // followed.
                continue;
            }
            const QString fullName = prefix + RecordName(name, nameLength, joliet);
            if ((entry.fileFlags & FLAG_DIRECTORY) != 0)
            {
                entry.name = fullName + QLatin1Char('\\');
                const QString folder = entry.name;
                const uint32_t extent = entry.extentLocation;
                context.info.isoEntries.push_back(std::move(entry));
                ReadIsoDirectory(context, extent, input, folder, joliet, visited, depth + 1);
            }
            else
            {
                entry.name = fullName;
                context.info.isoEntries.push_back(std::move(entry));
            }
        }
        // A broken record ends all remaining blocks of the folder, unlike a zero length, which
        // ends one block.
        if (endOfWalk)
            break;
    }
}
