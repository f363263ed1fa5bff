/*
 * Chooses which of several wanted files a source client is asked for, and moves the client between
 * them. reqFile is the file asked for now, while the others wait in otherRequests, or in
 * otherNoNeeded if they were left in state DS_NONEEDEDPARTS. SwapToBetterFile walks both lists,
 * has ShouldSwapToFile compare files in pairs and hands the winner to ExecuteSwap. The comparison
 * draws on lastAsked for reask waits and on dontSwap for temporary blocks. The client's lists and
 * the files' source lists mirror each other, so a swap has to update both sides.
 */
#include "peers/client/UpDownClient.h"

#include "core/registry/ServiceRegistry.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "files/queue/DownloadQueue.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "platform/Clock.h"

#include <algorithm>

namespace
{
// Waits in milliseconds: 10 minutes for the short reask, 56 for the no-needed-parts one and 28 for
// the normal one. A swap block lasts 15 minutes and a swap counts as recent for 30 seconds.
constexpr uint32_t SHORT_REASK_WAIT_MS = 600000;
constexpr uint32_t NNP_REASK_WAIT_MS = 3360000;
constexpr uint32_t REASK_WAIT_MS = 1680000;
constexpr uint32_t DONT_SWAP_MS = 900000;
constexpr uint32_t SWAPPED_RECENTLY_MS = 30000;
constexpr uint16_t GOOD_QUEUE_RANK = 50;

// A file a source may move to: still in the queue, running and not waiting for anything.
bool IsSwapTarget(CPartFile* file)
{
    // Queue membership is tested before the file is dereferenced, so a pointer the queue no longer
    // holds is rejected without being touched.
    if (!file || !DownloadServices().downloadQueue || !DownloadServices().downloadQueue->ContainsFile(file) ||
        file->IsStopped())
        return false;
    const PartFileStatus status = file->GetStatus();
    return status == StatusReady || status == StatusEmpty;
}

QString FileNameOrNull(const CPartFile* file)
{
    return file ? file->GetFileName() : QStringLiteral("null");
}
} // namespace

// Links client and file in both directions. Returns false and changes nothing if the file already
// waits in either list, which keeps a file from being listed twice.
bool CUpDownClient::AddOtherFileRequest(CPartFile* file)
{
    if (std::find(otherRequests.begin(), otherRequests.end(), file) != otherRequests.end() || IsInNoNeededList(file))
        return false;
    otherRequests.push_back(file);
    file->GetA4AFSourceList().push_back(this);
    return true;
}

bool CUpDownClient::IsInNoNeededList(const CPartFile* file) const
{
    return std::find(otherNoNeeded.begin(), otherNoNeeded.end(), file) != otherNoNeeded.end();
}

// Forgets the file on the client's side, including its ask time and swap block. The file's own
// A4AF source list is left alone. The pointer serves purely as a key here, hence the harmless
// const_cast.
void CUpDownClient::RemoveOtherFile(const CPartFile* file)
{
    otherRequests.remove(const_cast<CPartFile*>(file));
    otherNoNeeded.remove(const_cast<CPartFile*>(file));
    lastAsked.erase(file);
    for (auto it = dontSwap.begin(); it != dontSwap.end();)
        it = it->first == file ? dontSwap.erase(it) : std::next(it);
}

// A null file stands for reqFile. A result of 0 means no ask is recorded, and callers rely on
// that.
uint32_t CUpDownClient::GetLastAskedTick(const CPartFile* file) const
{
    const auto found = lastAsked.find(file ? file : reqFile);
    return found == lastAsked.end() ? 0 : found->second;
}

void CUpDownClient::StampLastAsked()
{
    if (reqFile)
        lastAsked[reqFile] = GetTickCount();
}

// Returns the milliseconds left before the file may be asked again, or 0 if it may be asked now.
// Asked 1000000 ms ago, a file has 680000 ms left under the normal wait, 2360000 under the
// no-needed-parts wait and 0 under the short one.
uint32_t CUpDownClient::GetReaskWaitRemaining(const CPartFile* file, bool allowShort, bool useGivenNNP,
                                              bool givenNNP) const
{
    const uint32_t asked = GetLastAskedTick(file);
    if (asked == 0)
        return 0;
    const bool requested = file == nullptr || file == reqFile;
    uint32_t wait = REASK_WAIT_MS;
    // The short wait is tested first, so it wins even for a file without needed parts.
    if (allowShort || (requested && (downloadState == DS_NONE || partNeededAgain)))
        wait = SHORT_REASK_WAIT_MS;
    else if ((useGivenNNP && givenNNP) || (requested && downloadState == DS_NONEEDEDPARTS) ||
             (!requested && IsInNoNeededList(file)))
        wait = NNP_REASK_WAIT_MS;
    // Unsigned subtraction gives the right age even after the tick counter wraps.
    const uint32_t passed = GetTickCount() - asked;
    return passed < wait ? wait - passed : 0;
}

// Tells whether the reask wait or a dontSwap entry keeps the client from moving to this file. It
// is not const because the search also drops null entries and the file's own expired block.
bool CUpDownClient::IsSwapToFileSuspended(const CPartFile* file, bool allowShort, bool fileIsNNP)
{
    if (file == reqFile)
        return false;
    if (GetReaskWaitRemaining(file, allowShort, true, fileIsNNP) != 0)
        return true;
    const uint32_t now = GetTickCount();
    for (auto it = dontSwap.begin(); it != dontSwap.end();)
    {
        if (it->first == nullptr)
        {
            it = dontSwap.erase(it);
            continue;
        }
        if (it->first == file)
        {
            if (now - it->second < DONT_SWAP_MS)
                return true;
            dontSwap.erase(it);
            return false;
        }
        ++it;
    }
    return false;
}

// Any old entry is removed first, so a file has at most one block and calling this again restarts
// its 15 minutes. The loop must stop after the erase because the iterator is then invalid.
void CUpDownClient::SuspendSwapTo(CPartFile* file)
{
    for (auto it = dontSwap.begin(); it != dontSwap.end(); ++it)
        if (it->first == file)
        {
            dontSwap.erase(it);
            break;
        }
    dontSwap.emplace_front(file, GetTickCount());
}

bool CUpDownClient::SwappedRecently() const
{
    return GetTickCount() - lastSwap < SWAPPED_RECENTLY_MS;
}

// Tells whether candidate should replace current. The out-parameter skipped is only ever set to
// true, so the caller must clear it first. True with skipped means candidate won for the sake of a
// source request; false with skipped means candidate ranked better but was held back for the same
// reason.
bool CUpDownClient::ShouldSwapToFile(CPartFile* current, CPartFile* candidate, bool ignoreSuspensions, bool currentNNP,
                                     bool candidateNNP, bool& skipped, bool aggressive)
{
    if (!current)
        return true;
    const uint64_t candidateSources = candidate->GetSourceCount();
    const uint64_t candidateLimit = candidate->GetSourceLimit();
    // A candidate needs room below its source limit, and one without needed parts must be under 80
    // percent of it. With a limit of 500, 399 sources pass (3990 < 4000) and 400 do not. The
    // 64-bit values keep the products from overflowing.
    if (!candidateNNP ? !(candidateSources < candidateLimit) : !(candidateSources * 10 < candidateLimit * 8))
        return false;
    const uint64_t currentSources = current->GetSourceCount();
    const uint64_t currentLimit = current->GetSourceLimit();
    // A current file over its limit gives the source up at once, before suspensions are looked at.
    if (currentSources > currentLimit)
        return true;
    if (currentSources * 10 >= currentLimit * 8 && current == reqFile &&
        (downloadState == DS_LOWTOLOWIP || downloadState == DS_REMOTEQUEUEFULL))
        return true;
    if (!ignoreSuspensions && IsSwapToFileSuspended(candidate, aggressive, candidateNNP))
        return false;

    const uint32_t now = GetTickCount();
    const bool preferred = CPartFile::IsRightFilePreferred(current, candidate);
    // One 56-minute wait per file without needed parts, counting the requested one if it is in
    // that state. Two listed files plus the requested one give 10080000 ms; with none the wait is
    // 0.
    const uint32_t wait =
        uint32_t(otherNoNeeded.size() + (downloadState == DS_NONEEDEDPARTS ? 1 : 0)) * NNP_REASK_WAIT_MS;
    const uint32_t currentAsked = GetLastAskedTick(current);
    const uint32_t candidateAsked = GetLastAskedTick(candidate);
    // An age means nothing when the ask time is 0, so the tests below check for 0 before using it.
    const uint32_t currentAge = now - currentAsked;
    const uint32_t candidateAge = now - candidateAsked;

    bool normalCheck = false;
    // Ranks the pair without regard to source requests. If current has needed parts, preference
    // decides, but a no-needed-parts candidate asked within the wait loses. If only current lacks
    // needed parts, candidate wins. If both lack them, an unasked candidate beats an asked
    // current; when both were asked, candidate must be the older ask and either be past the wait
    // or be preferred while current is still within it.
    if (!currentNNP)
    {
        if (candidateNNP && candidateAsked != 0 && candidateAge <= wait)
            normalCheck = false;
        else
            normalCheck = preferred;
    }
    else if (!candidateNNP)
        normalCheck = true;
    else if (currentAsked != 0 && candidateAsked == 0)
        normalCheck = true;
    else if (currentAsked != 0 && candidateAsked != 0)
        normalCheck = currentAge < candidateAge && (candidateAge > wait || (preferred && currentAge < wait));
    else
        normalCheck = preferred && candidateAsked == 0;

    // The requested file still counts as ready shortly after lastSwap was stamped, so that stamp
    // does not itself disqualify it.
    auto swapPauseOverOrSelf = [this](CPartFile* file)
    { return file->IsSwapPauseOver() || (file == reqFile && SwappedRecently()); };

    // Candidate ranks better, yet it wins here only if it can use the client for a source request
    // now, if current cannot, or if the client is queued at rank 50 or better. Otherwise current
    // may still need the client, so the win is marked as skipped.
    if (normalCheck)
    {
        if (MaySendSourceRequest(candidate, false) && swapPauseOverOrSelf(candidate))
            return true;
        if (!MaySendSourceRequest(current, false))
            return true;
        if (!current->IsSwapPauseOver() && (current != reqFile || !SwappedRecently()))
            return true;
        if (downloadState == DS_ONQUEUE && remoteQueueRank <= GOOD_QUEUE_RANK)
            return true;
        skipped = true;
    }

    // From here source requests alone decide, under the looser or stricter test chosen by the
    // second argument: candidate must qualify, current must not, and a good queue rank is not
    // given up.
    if (!(MaySendSourceRequest(candidate, true) && swapPauseOverOrSelf(candidate)))
        return false;
    if (MaySendSourceRequest(current, true) && swapPauseOverOrSelf(current))
        return false;
    if (downloadState == DS_ONQUEUE && remoteQueueRank <= GOOD_QUEUE_RANK)
        return false;
    skipped = true;
    return true;
}

// Searches for a better file and swaps to it, returning true only if a swap took place. With
// removeCompletely the early checks are bypassed and the current file is not defended, so the
// client can leave it even in states that otherwise forbid a swap.
bool CUpDownClient::SwapToBetterFile(const QString& reason, bool ignoreSuspensions, bool removeCompletely,
                                     bool checkCurrent, bool allowShort)
{
    bool shortWait = true;
    if (!removeCompletely)
    {
        if (checkCurrent && CPreferenceStore::GetBool(EPref::A4AFSaveCpu))
            return false;
        shortWait = checkCurrent ? allowShort : true;
        // A current file still in its reask wait keeps the client, unless it has no needed parts
        // and other requests are waiting.
        if (!ignoreSuspensions && checkCurrent && GetReaskWaitRemaining(reqFile, shortWait, true, false) != 0 &&
            !(downloadState == DS_NONEEDEDPARTS && !otherRequests.empty()))
            return false;
        if (checkCurrent && otherRequests.empty() && otherNoNeeded.empty())
            return false;
        switch (downloadState)
        {
        case DS_ONQUEUE:
        case DS_CONNECTED:
        case DS_NONEEDEDPARTS:
        case DS_TOOMANYCONNS:
        case DS_REMOTEQUEUEFULL:
            break;
        default:
            return false;
        }
    }

    // If best starts as null, the first valid candidate is accepted without comparison and later
    // ones must beat it.
    CPartFile* best = nullptr;
    bool bestNNP = false;
    if (checkCurrent && !removeCompletely)
    {
        best = reqFile;
        bestNNP = downloadState == DS_NONEEDEDPARTS;
    }
    std::list<CPartFile*>* bestList = nullptr;
    std::list<CPartFile*>::iterator bestPosition;
    CPartFile* skippedBest = nullptr;
    bool skippedBestNNP = false;

    // Keeps the best file so far along with its list and position, so that the entry can be erased
    // after the swap. Files passed over for source requests compete separately for skippedBest.
    auto walk = [&](std::list<CPartFile*>& files, bool nnp)
    {
        for (auto it = files.begin(); it != files.end(); ++it)
        {
            CPartFile* candidate = *it;
            if (!(removeCompletely || ignoreSuspensions || !checkCurrent ||
                  !IsSwapToFileSuspended(candidate, shortWait, nnp)))
                continue;
            if (candidate == reqFile || !IsSwapTarget(candidate))
                continue;
            bool skipped = false;
            if (ShouldSwapToFile(best, candidate, ignoreSuspensions, bestNNP, nnp, skipped, shortWait))
            {
                if (skipped && best)
                {
                    bool ignored = false;
                    if (!skippedBest || ShouldSwapToFile(skippedBest, best, ignoreSuspensions, skippedBestNNP, bestNNP,
                                                         ignored, shortWait))
                    {
                        skippedBest = best;
                        skippedBestNNP = bestNNP;
                    }
                }
                best = candidate;
                bestNNP = nnp;
                bestList = &files;
                bestPosition = it;
            }
            else if (skipped)
            {
                bool ignored = false;
                if (!skippedBest || ShouldSwapToFile(skippedBest, candidate, ignoreSuspensions, skippedBestNNP, nnp,
                                                     ignored, shortWait))
                {
                    skippedBest = candidate;
                    skippedBestNNP = nnp;
                }
            }
        }
    };
    walk(otherRequests, false);
    walk(otherNoNeeded, true);

    if (!best)
        return false;
    QString why = reason;
    if (skippedBest)
    {
        // The choice counts as a source exchange only if skippedBest would still beat the final
        // best, or would be held back again. The stamps are set even when best is reqFile and no
        // swap follows.
        bool skipped = false;
        if (ShouldSwapToFile(best, skippedBest, ignoreSuspensions, bestNNP, skippedBestNNP, skipped, shortWait) ||
            skipped)
        {
            const uint32_t now = GetTickCount();
            best->SetLastSwapTo(now);
            lastSwap = now;
            why = QStringLiteral("******SourceExchange-Swap****** ") + reason;
            if (best == reqFile && CPreferenceStore::VerboseAnd(EPref::LogA4AF))
                WriteDebugLog("ooo Didn't swap source due to source exchange possibility. %s Remove = %s '%s' "
                              "Reason: %s",
                              DbgGetClientInfo(), removeCompletely ? "Yes" : "No", FileNameOrNull(best), why);
        }
    }
    // The entry is erased after the swap. ExecuteSwap may append the old file to this same list,
    // which leaves std::list iterators valid.
    if (best != reqFile && bestList && ExecuteSwap(best, removeCompletely, why))
    {
        bestList->erase(bestPosition);
        return true;
    }
    return false;
}

// Moves the client from reqFile to file and always returns true. Removing file from the client's
// own waiting list is left to the caller. A missing link in either file's source list is logged
// and the swap goes on.
bool CUpDownClient::ExecuteSwap(CPartFile* file, bool removeCompletely, const QString& reason)
{
    CPartFile* old = reqFile;
    if (CPreferenceStore::VerboseAnd(EPref::LogA4AF))
        WriteDebugLog("ooo Swapped source %s Remove = %s '%s'   -->   %s Reason: %s", DbgGetClientInfo(),
                      removeCompletely ? "Yes" : "No", FileNameOrNull(old), FileNameOrNull(file), reason);

    if (old)
    {
        std::list<CUpDownClient*>& sources = old->GetSourceList();
        const auto found = std::find(sources.begin(), sources.end(), this);
        if (found != sources.end())
            sources.erase(found);
        else
            WriteDebugLogWarning("o-o Unsync between parfile->srclist and client otherfiles list. Swapping client "
                                 "where client has file as reqfile, but file doesn't have client in srclist. %s "
                                 "Remove = %s '%s'   -->   '%s'  SwapReason: %s",
                                 DbgGetClientInfo(), removeCompletely ? "Yes" : "No", FileNameOrNull(old),
                                 FileNameOrNull(file), reason);
    }
    std::list<CUpDownClient*>& a4af = file->GetA4AFSourceList();
    const auto inA4AF = std::find(a4af.begin(), a4af.end(), this);
    if (inA4AF != a4af.end())
        a4af.erase(inA4AF);
    else
        WriteDebugLogWarning("o-o Unsync between parfile->srclist and client otherfiles list. Swapping client where "
                             "client has file in another list, but file doesn't have client in a4af srclist. %s "
                             "Remove = %s '%s'   -->   '%s'  SwapReason: %s",
                             DbgGetClientInfo(), removeCompletely ? "Yes" : "No", FileNameOrNull(old),
                             FileNameOrNull(file), reason);

    if (old)
    {
        old->RemoveDownloadingSource(this);
        // On complete removal the old file loses its ask time and gets no waiting entry. Otherwise
        // it joins both its own A4AF list and one of the client's lists.
        if (removeCompletely)
            lastAsked.erase(old);
        else
        {
            old->GetA4AFSourceList().push_back(this);
            // The list is chosen from the download state, so this must run before the state is
            // reset to DS_NONE below.
            if (downloadState == DS_NONEEDEDPARTS)
                otherNoNeeded.push_back(old);
            else
                otherRequests.push_back(old);
        }
    }
    SetDownloadState(DS_NONE, QStringLiteral("Unspecified"));
    SetRequestedFile(file);
    // The old file is refreshed only after the client has left its source list and reqFile points
    // to the new file.
    if (old)
    {
        old->UpdatePartAvailability();
        old->RefreshListRow();
    }
    file->GetSourceList().push_back(this);
    return true;
}
