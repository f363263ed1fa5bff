/*
 * Rebuilds a ZIP archive from its filled ranges, or lists its members when there is no output.
 * RecoverZip has two ways: if ReadZipCentralDirectory can read the directory, its entries lead to
 * the local headers; otherwise the ranges are scanned for local signatures. When writing, both
 * ways hand the member to ProcessZipEntry, which checks the header and copies the member; the scan
 * also has it add a directory entry. WriteZipCentralDirectory then closes the output. memberStart
 * marks the last good end of the output, so that a half-written member can be cut off.
 */
#include "services/archive/ArchiveRepair.h"

#include "core/io/FileException.h"
#include "services/archive/ArchiveInput.h"
#include "services/archive/ArchiveOutput.h"

#include <exception>

namespace
{
constexpr uint32_t LOCAL_SIGNATURE = 0x04034B50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t END_SIGNATURE = 0x06054B50;
constexpr uint64_t LOCAL_HEADER_SIZE = 30;
constexpr uint64_t END_RECORD_SIZE = 22;
// The end record's 22 bytes and 1024 more for an archive comment.
constexpr uint64_t END_SEARCH_BYTES = 1046;
constexpr uint16_t MAX_NAME_LENGTH = 260;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr uint16_t INTERNAL_ATTRIBUTES = 1;
constexpr uint32_t EXTERNAL_ATTRIBUTES = 0x81B60020;

// The fields a local header and a directory header share, in their order.
void ReadSharedFields(CArchiveInput& input, ZIP_CentralDirectory& entry)
{
    // These 26 bytes and the signature make up the 30 of a local header. The reads follow the
    // file's order, so moving one would shift those after it.
    entry.versionToExtract = input.ReadUInt16();
    entry.generalPurposeFlag = input.ReadUInt16();
    entry.compressionMethod = input.ReadUInt16();
    entry.lastModFileTime = input.ReadUInt16();
    entry.lastModFileDate = input.ReadUInt16();
    entry.crc32 = input.ReadUInt32();
    entry.lenCompressed = input.ReadUInt32();
    entry.lenUncompressed = input.ReadUInt32();
    entry.lenFilename = input.ReadUInt16();
    entry.lenExtraField = input.ReadUInt16();
}

QByteArray ReadBytes(CArchiveInput& input, uint16_t size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A short read becomes an exception, which RecoverZip catches, so no entry is built from
    // partial bytes.
    if (input.Read(bytes.data(), size) != size)
        throw CFileException(CFileException::endOfFile, 0, QString());
    return bytes;
}

} // namespace

// Expects the input at a local header with available bytes filled from there. central, if given,
// is the directory's entry for the same member. After a false return the input may stand inside
// the member or, following a skip, behind it.
bool CArchiveRepair::ProcessZipEntry(CArchiveOutput* output, CArchiveInput& input, uint64_t available,
                                     std::vector<ZIP_CentralDirectory>* list, const ZIP_CentralDirectory* central)
{
    // The whole fixed header has to be there, not just the part before its two lengths.
    if (available < LOCAL_HEADER_SIZE)
        return false;
    // Taken before the signature is read, since it becomes the member's offset: in the new archive
    // with an output, in the source without one.
    const uint64_t newOffset = output ? output->GetPosition() : input.GetPosition();
    if (input.ReadUInt32() != LOCAL_SIGNATURE)
        return false;
    ZIP_CentralDirectory entry;
    ReadSharedFields(input, entry);
    if (central && (entry.generalPurposeFlag & FLAG_DATA_DESCRIPTOR) != 0)
    {
        // The directory knows what the descriptor after the data says; the rebuilt member carries it in its header.
        entry.crc32 = central->crc32;
        entry.lenCompressed = central->lenCompressed;
        entry.lenUncompressed = central->lenUncompressed;
        entry.generalPurposeFlag &= uint16_t(~FLAG_DATA_DESCRIPTOR);
    }
    // CRC 0 must go with two zero sizes, as for a folder or an empty file; otherwise both sizes
    // must be nonzero. A descriptor member whose header holds zeros passes as well and is handled
    // further down.
    const bool sizesAgree = entry.crc32 != 0 ? entry.lenCompressed != 0 && entry.lenUncompressed != 0
                                             : entry.lenCompressed == 0 && entry.lenUncompressed == 0;
    if (!sizesAgree || entry.lenFilename == 0)
        return false;
    const uint64_t variable = uint64_t(entry.lenFilename) + entry.lenExtraField;
    // Writing needs the data too, listing just the name and extra field. With 100 bytes available,
    // a name of 12 and data of 60, 70 is less than 72 and writing is refused. available is at
    // least 30 here, so the subtraction cannot wrap.
    if (available - LOCAL_HEADER_SIZE < variable + (output ? entry.lenCompressed : 0))
    {
        // The skip can carry the input across a gap into a later range, where RecoverZip then goes
        // on.
        input.Skip(variable + entry.lenCompressed);
        return false;
    }
    if (entry.lenFilename > MAX_NAME_LENGTH)
        return false;
    entry.filename = ReadBytes(input, entry.lenFilename);
    entry.extraField = ReadBytes(input, entry.lenExtraField);
    // With central the flag has already been cleared, so this concerns members found by scanning.
    if (output && entry.lenCompressed == 0 && (entry.generalPurposeFlag & FLAG_DATA_DESCRIPTOR) != 0)
    {
        // Its sizes are in a descriptor after data we do not know the end of: the member comes without data,
        // stored, so that the rebuilt archive stays well-formed.
        entry.generalPurposeFlag &= uint16_t(~FLAG_DATA_DESCRIPTOR);
        entry.compressionMethod = 0;
    }

    if (output)
    {
        output->WriteUInt32(LOCAL_SIGNATURE);
        output->WriteUInt16(entry.versionToExtract);
        output->WriteUInt16(entry.generalPurposeFlag);
        output->WriteUInt16(entry.compressionMethod);
        output->WriteUInt16(entry.lastModFileTime);
        output->WriteUInt16(entry.lastModFileDate);
        output->WriteUInt32(entry.crc32);
        output->WriteUInt32(entry.lenCompressed);
        output->WriteUInt32(entry.lenUncompressed);
        output->WriteUInt16(entry.lenFilename);
        output->WriteUInt16(entry.lenExtraField);
        output->Write(entry.filename.constData(), size_t(entry.filename.size()));
        output->Write(entry.extraField.constData(), size_t(entry.extraField.size()));
        // The length copied is the one just written into the header, so the next member starts
        // where a reader expects it.
        CopyData(input, *output, entry.lenCompressed);
        output->Flush();
    }
    if (list)
    {
        // A local header lacks these directory fields. The version is borrowed from the one needed
        // to extract, and the others get fixed values.
        entry.versionMadeBy = entry.versionToExtract;
        entry.diskNumberStart = 0;
        entry.internalFileAttributes = INTERNAL_ATTRIBUTES;
        entry.externalFileAttributes = EXTERNAL_ATTRIBUTES;
        entry.relativeOffsetOfLocalHeader = uint32_t(newOffset);
        entry.localHeaderLength = 30 + uint32_t(entry.lenFilename) + entry.lenExtraField;
        if (output)
        {
            entry.comment = RECOVERY_COMMENT;
            entry.lenComment = uint16_t(RECOVERY_COMMENT.size());
        }
        list->push_back(entry);
    }
    if (!output)
    {
        // The member is already in the list at this point, so one whose data runs past the range
        // is listed even though false is returned.
        if (available - LOCAL_HEADER_SIZE - variable < entry.lenCompressed)
            return false;
        input.Skip(entry.lenCompressed);
    }
    return true;
}

// Appends entries to list until a different signature comes up. True does not promise that there
// were any, so the caller also tests for an empty list.
bool CArchiveRepair::ReadZipCentralDirectory(CArchiveInput& input, std::vector<ZIP_CentralDirectory>& list,
                                             const std::vector<Gap_Struct>& filled)
{
    const uint64_t length = input.GetLength();
    if (length < END_RECORD_SIZE)
        return false;
    // Without an archive comment the end record is exactly the last 22 bytes of the file.
    input.Seek(length - END_RECORD_SIZE);
    if (input.ReadUInt32() != END_SIGNATURE)
    {
        // An archive comment pushes the end record further forward.
        const uint64_t searched = std::min(length, END_SEARCH_BYTES);
        input.Seek(length - searched);
        if (!ScanForMarker(input, nullptr, END_SIGNATURE, searched))
            return false;
        // ScanForMarker stops at the signature, while the direct read above is already behind it;
        // this brings both to the same place.
        input.Skip(4);
    }
    // The signature and these 12 bytes make 16, where the end record holds the directory's offset.
    input.Skip(12);
    const uint32_t directoryOffset = input.ReadUInt32();
    // The directory is used if everything from its start to the file's end is filled; one with a
    // gap is refused as a whole.
    if (!IsFilled(filled, directoryOffset, length - 1))
        return false;
    input.Seek(directoryOffset);
    while (input.ReadUInt32() == CENTRAL_SIGNATURE)
    {
        ZIP_CentralDirectory entry;
        entry.versionMadeBy = input.ReadUInt16();
        ReadSharedFields(input, entry);
        entry.lenComment = input.ReadUInt16();
        entry.diskNumberStart = input.ReadUInt16();
        entry.internalFileAttributes = input.ReadUInt16();
        entry.externalFileAttributes = input.ReadUInt32();
        entry.relativeOffsetOfLocalHeader = input.ReadUInt32();
        entry.filename = ReadBytes(input, entry.lenFilename);
        entry.extraField = ReadBytes(input, entry.lenExtraField);
        entry.comment = ReadBytes(input, entry.lenComment);
        list.push_back(std::move(entry));
    }
    return true;
}

bool CArchiveRepair::RecoverZip(CArchiveInput& input, CArchiveOutput* output, ArchiveScanContext* context,
                                const std::vector<Gap_Struct>& filled, bool useCentralDirectory)
{
    std::vector<ZIP_CentralDirectory> ownList;
    // With a context, list is the context's own vector, so the entries stay visible to the caller
    // afterwards.
    std::vector<ZIP_CentralDirectory>& list = context ? context->info.centralDirectoryEntries : ownList;
    bool result = true;
    // Members taken from the archive's own directory, and where the member being written started.
    std::vector<ZIP_CentralDirectory> taken;
    bool fromDirectory = false;
    uint64_t memberStart = 0;
    try
    {
        if (useCentralDirectory && ReadZipCentralDirectory(input, list, filled) && !list.empty())
        {
            if (!output)
            {
                // For a listing the directory's entries are enough; the local headers are not
                // looked at.
                if (context)
                    context->info.centralDirectoryRead = true;
                return true;
            }
            fromDirectory = true;
            for (ZIP_CentralDirectory& entry : list)
            {
                const uint64_t offset = entry.relativeOffsetOfLocalHeader;
                // The fixed header must be filled before its two lengths are read, and the whole
                // member before it is copied.
                if (!IsFilled(filled, offset, offset + LOCAL_HEADER_SIZE - 1))
                    continue;
                // What lies in the archive is the local header with its own name and extra field, then the data.
                input.Seek(offset + 26);
                // The local extra field may differ in length from the directory's, so the local
                // lengths count. A name of 12, an extra field of 28 and 500 bytes of data make 30
                // + 40 + 500 = 570.
                const uint64_t localVariable = uint64_t(input.ReadUInt16()) + input.ReadUInt16();
                const uint64_t available = LOCAL_HEADER_SIZE + localVariable + entry.lenCompressed;
                if (!IsFilled(filled, offset, offset + available - 1))
                    continue;
                input.Seek(offset);
                memberStart = output->GetPosition();
                // No list is passed: the directory's own entry is kept with its comment and
                // attributes, and gets the new offset.
                if (ProcessZipEntry(output, input, available, nullptr, &entry))
                {
                    // The rebuilt header carries the descriptor's values itself, as the record must say too.
                    entry.generalPurposeFlag &= uint16_t(~FLAG_DATA_DESCRIPTOR);
                    entry.relativeOffsetOfLocalHeader = uint32_t(memberStart);
                    taken.push_back(std::move(entry));
                }
                else
                    output->CutBack(memberStart);
                // Moving the mark behind the finished member keeps an error before the next one
                // starts from cutting it off.
                memberStart = output->GetPosition();
            }
        }
        else
        {
            // The scan builds the list anew, so entries left from before must not remain beside
            // the ones it finds.
            list.clear();
            for (const Gap_Struct& range : filled)
            {
                // Skipping a member that was cut by a gap may have ended inside this range. The
                // scan then goes on from there, as the range's start can still be that member's
                // data.
                if (input.GetPosition() < range.start || input.GetPosition() > range.end)
                    input.Seek(range.start);
                for (;;)
                {
                    // A stop returns at once, without a central directory being written.
                    if (context && !context->running)
                        return false;
                    if (input.GetPosition() > range.end ||
                        !ScanForMarker(input, context, LOCAL_SIGNATURE, range.end - input.GetPosition() + 1))
                        break;
                    const uint64_t start = input.GetPosition();
                    memberStart = output ? output->GetPosition() : 0;
                    if (!ProcessZipEntry(output, input, range.end - start + 1, &list))
                    {
                        if (output)
                            output->CutBack(memberStart);
                        break;
                    }
                    memberStart = output ? output->GetPosition() : 0;
                }
            }
            // A listing succeeds if it found at least one member.
            if (!output)
                return !list.empty();
        }
    }
    catch (const std::exception&)
    {
        result = false;
    }
    if (!output)
        return result && !list.empty();
    // Members that could not be copied must not appear in the new directory, and the entries moved
    // into taken are no longer usable in list.
    if (fromDirectory)
        list = std::move(taken);
    try
    {
        // A member cut off by an error is dropped whole.
        if (!result)
            output->CutBack(memberStart);
        // This runs after an error too, so that members finished before it stay reachable, though
        // the result remains false. It must follow the cut, as the directory starts at the
        // output's position.
        WriteZipCentralDirectory(*output, list);
    }
    catch (const std::exception&)
    {
        result = false;
    }
    QueueRecoveredCount(uint32_t(list.size()));
    return result;
}

// The entries' offsets must already refer to this output, since they are written as they are.
void CArchiveRepair::WriteZipCentralDirectory(CArchiveOutput& output, std::vector<ZIP_CentralDirectory>& list)
{
    const uint64_t directoryStart = output.GetPosition();
    for (const ZIP_CentralDirectory& entry : list)
    {
        output.WriteUInt32(CENTRAL_SIGNATURE);
        output.WriteUInt16(entry.versionMadeBy);
        output.WriteUInt16(entry.versionToExtract);
        output.WriteUInt16(entry.generalPurposeFlag);
        output.WriteUInt16(entry.compressionMethod);
        output.WriteUInt16(entry.lastModFileTime);
        output.WriteUInt16(entry.lastModFileDate);
        output.WriteUInt32(entry.crc32);
        output.WriteUInt32(entry.lenCompressed);
        output.WriteUInt32(entry.lenUncompressed);
        // The lengths come from the byte arrays, so they match what is written below whatever the
        // len fields say.
        output.WriteUInt16(uint16_t(entry.filename.size()));
        output.WriteUInt16(uint16_t(entry.extraField.size()));
        output.WriteUInt16(uint16_t(entry.comment.size()));
        output.WriteUInt16(0);
        output.WriteUInt16(entry.internalFileAttributes);
        output.WriteUInt32(entry.externalFileAttributes);
        output.WriteUInt32(entry.relativeOffsetOfLocalHeader);
        output.Write(entry.filename.constData(), size_t(entry.filename.size()));
        output.Write(entry.extraField.constData(), size_t(entry.extraField.size()));
        output.Write(entry.comment.constData(), size_t(entry.comment.size()));
    }
    // Measured before the end record, which is not part of the directory. One entry with a name of
    // 8, no extra field and no comment gives 46 + 8 = 54.
    const uint64_t directorySize = output.GetPosition() - directoryStart;
    output.WriteUInt32(END_SIGNATURE);
    output.WriteUInt16(0);
    output.WriteUInt16(0);
    // The entry count on this disk and the count overall, equal because the archive is written as
    // a single disk.
    output.WriteUInt16(uint16_t(list.size()));
    output.WriteUInt16(uint16_t(list.size()));
    output.WriteUInt32(uint32_t(directorySize));
    output.WriteUInt32(uint32_t(directoryStart));
    output.WriteUInt16(uint16_t(RECOVERY_COMMENT.size()));
    output.Write(RECOVERY_COMMENT.constData(), size_t(RECOVERY_COMMENT.size()));
    output.Flush();
}
