#pragma once

#include "files/partfile/PartFileRanges.h"
#include "services/archive/ArchiveScanInfo.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class CArchiveInput;
class CArchiveOutput;
class CPartFile;

// Rebuilds a partly downloaded archive from the members whose header and data have arrived, and lists the
// members of one for the archive preview. Rebuilding runs on a thread of its own: it copies the filled ranges
// beside the download, scans the copy and writes "<number>-rec.<type>" into the download's folder.
class CArchiveRepair final
{
public:
    CArchiveRepair() = delete;

    // The text the rebuilt ZIP and each of its members carry as comment.
    static const QByteArray RECOVERY_COMMENT;

    // Starts a recovery unless one runs for the download; true when its thread started. With openAfterwards the
    // rebuilt archive is opened through the desktop and kept until the download ends or the next recovery.
    static bool Recover(CPartFile& file, bool openAfterwards);

    // What the recovery thread works from, taken on the main thread.
    struct SRecoveryParameter
    {
        QString fileName;
        QString dataPath;
        // The download's folder and number: the outputs are outputBase + "-rec.tmp" and "-rec.<ext>".
        QString outputBase;
        uint64_t fileSize = 0;
        int archiveType = 0;
        std::vector<Gap_Struct> filledRanges;
        bool openAfterwards = false;
    };
    // True when an archive was rebuilt; outputPath is what was written.
    static bool PerformRecovery(const SRecoveryParameter& parameter, QString& outputPath);
    static bool CopyFilledRanges(const QString& tempPath, const QString& dataPath,
                                 const std::vector<Gap_Struct>& filled);

    static bool IsFilled(const std::vector<Gap_Struct>& filled, uint64_t start, uint64_t end);
    static bool ScanForMarker(CArchiveInput& input, ArchiveScanContext* context, uint32_t marker, uint64_t limit);
    static void ReportProgress(ArchiveScanContext* context, uint64_t position);

    // ZIP (ArchiveRepairZip.cpp).
    static bool ReadZipCentralDirectory(CArchiveInput& input, std::vector<ZIP_CentralDirectory>& list,
                                        const std::vector<Gap_Struct>& filled);
    // central, when given, is the member's record of the archive's own directory; its CRC and sizes stand in
    // for those a local header leaves to a data descriptor.
    static bool ProcessZipEntry(CArchiveOutput* output, CArchiveInput& input, uint64_t available,
                                std::vector<ZIP_CentralDirectory>* list, const ZIP_CentralDirectory* central = nullptr);
    static bool RecoverZip(CArchiveInput& input, CArchiveOutput* output, ArchiveScanContext* context,
                           const std::vector<Gap_Struct>& filled, bool useCentralDirectory);

    // RAR (ArchiveRepairRar.cpp).
    static bool RecoverRar(CArchiveInput& input, CArchiveOutput* output, ArchiveScanContext* context,
                           const std::vector<Gap_Struct>& filled);
    static std::optional<RAR_BlockFile> FindNextRarFileBlock(CArchiveInput& input, ArchiveScanContext* context,
                                                             uint64_t limit);
    static bool IsValidRarFileBlock(const RAR_BlockFile& block);
    static void WriteRarFileBlock(CArchiveOutput& output, const RAR_BlockFile& block, CArchiveInput& input);

    // ACE (ArchiveRepairAce.cpp).
    static bool RecoverAce(CArchiveInput& input, CArchiveOutput* output, ArchiveScanContext* context,
                           const std::vector<Gap_Struct>& filled);
    static std::optional<ACE_BlockFile> FindNextAceFileBlock(CArchiveInput& input, ArchiveScanContext* context,
                                                             uint64_t limit);
    static void WriteAceArchiveHeader(const ACE_ArchiveHeader& header, CArchiveOutput& output);
    static void WriteAceFileBlock(CArchiveInput& input, CArchiveOutput& output, const ACE_BlockFile& block);

    // ISO 9660 images, listed for the preview (ArchiveRepairIso.cpp).
    static bool ReadIsoVolumeDescriptors(const std::vector<Gap_Struct>& filled, ArchiveScanContext& context,
                                         CArchiveInput& input);
    static void ReadIsoDirectory(ArchiveScanContext& context, uint32_t extentBlock, CArchiveInput& input,
                                 const QString& prefix, bool joliet, std::set<uint32_t>& visited, size_t depth);

private:
    // Copies size bytes from the input's position; a short read throws CFileException.
    static void CopyData(CArchiveInput& input, CArchiveOutput& output, uint64_t size);
    static void QueueRecoveredCount(uint32_t count);
    // Writes a member's header as it was read and its data after it; a member that fails is cut back whole.
    static void WriteMember(CArchiveOutput& output, const QByteArray& header, CArchiveInput& input,
                            uint64_t dataOffset, uint64_t dataSize);
    static void RunRecovery(std::unique_ptr<SRecoveryParameter> parameter, std::weak_ptr<CPartFile*> token);
    static void WriteZipCentralDirectory(CArchiveOutput& output, std::vector<ZIP_CentralDirectory>& list);
};
