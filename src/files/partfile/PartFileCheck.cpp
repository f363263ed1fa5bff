/*
 * Judges a download by a fresh hash of its data file. Complete parts are compared hash by hash, or
 * the whole file by its file hash when no part hashes are known; whatever differs becomes a gap
 * again. A failure returns the download to `StatusReady` and saves part.met. Success either moves
 * a completing file on to `BeginCompletion`, or makes the download ready, saves part.met and adds
 * it to the shared files.
 */
#include "files/partfile/PartFile.h"

#include "core/text/Localisation.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/DownloadServices.h"
#include "files/shared/SharedFileIndex.h"

#include <algorithm>
#include <cstring>

void CPartFile::OnRehashFinished(std::unique_ptr<CKnownFile> hashed)
{
    progressChanged = true;
    bool failed = false;
    const uint64_t size = GetFileSize();
    if (!GetPartHashes().empty())
    {
        const size_t checked = std::min<size_t>(GetPartHashes().size(), GetPartCount());
        for (size_t part = 0; part < checked; ++part)
        {
            const uint64_t start = part * ED2K_PART_SIZE;
            // The last part can be shorter than a full one, so its end is held to the last byte,
            // `size - 1`.
            const uint64_t end = std::min(start + ED2K_PART_SIZE - 1, size - 1);
            if (!ranges.IsRangeComplete(start, end))
                continue;
            const uint8_t* theirs = hashed->GetPartHashAt(part);
            // A missing fresh hash counts as a mismatch, so the part becomes a gap.
            if (theirs && std::memcmp(theirs, GetPartHashes()[part].data(), 16) == 0)
                continue;
            WriteLogWarning(FormatPrintf(LoadResourceString(165), unsigned(part + 1), GetFileName()));
            AddGap(start, end);
            OnPartNeededAgain(uint16_t(part));
            failed = true;
        }
    }
    else if (!ranges.HasGaps())
    {
        // Without part hashes an error cannot be traced to one part, so a mismatch gives up the
        // whole file. On a match, the fresh part hashes fill in for missing ones.
        if (GetFileHash() != hashed->GetFileHash())
        {
            WriteLogWarning(FormatPrintf(LoadResourceString(165), 1u, GetFileName()));
            AddGap(0, size - 1);
            for (uint16_t part = 0; part < GetPartCount(); ++part)
                OnPartNeededAgain(part);
            failed = true;
        }
        else if (GetPartHashes().size() != GetPartHashCount() && SetPartHashes(hashed->GetPartHashes()))
            partHashesNeeded = false;
    }
    if (!failed && status == StatusCompleting)
    {
        // The tree of the whole data file is the one the completed file keeps.
        if (hashed->GetAICHHashset().GetStatus() == AICHStatusComplete)
            GetAICHHashset().TakeOver(hashed->GetAICHHashset());
        else
            WriteDebugLogError("Failed to store new AICH Hashset for completed file %s", GetFileName());
    }
    hashed.reset();

    const bool verbose = CPreferenceStore::GetVerbose();
    if (failed)
    {
        status = StatusReady;
        if (verbose)
            WriteDebugLog("File-hashing failed for \"%s\"", GetFileName());
        SavePartMet(false);
        return;
    }
    if (status == StatusCompleting)
    {
        if (verbose)
            WriteDebugLog("Completed file-hashing for \"%s\"", GetFileName());
        CSharedFileIndex* shared = DownloadServices().sharedFiles;
        // The lookup avoids adding a download that the index already holds under this hash.
        if (shared != nullptr && shared->FindFileByHash(GetFileHash().data()) == nullptr)
            shared->AddFile(this);
        BeginCompletion(true);
        return;
    }
    WriteLog(FormatPrintf(LoadResourceString(166), GetFileName()));
    if (verbose)
        WriteDebugLog("Completed file-hashing for \"%s\"", GetFileName());
    status = StatusReady;
    SavePartMet(false);
    if (CSharedFileIndex* shared = DownloadServices().sharedFiles)
        shared->AddFile(this);
}
