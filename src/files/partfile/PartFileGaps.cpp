/*
 * Adds what the file itself knows to a block request, then leaves the choice to the range
 * bookkeeping.
 */
#include "files/partfile/PartFile.h"

#include "core/settings/PreferenceStore.h"

bool CPartFile::PickBlocksToRequest(IDownloadPeer& peer, SBlockPickContext pick,
                                    std::vector<std::unique_ptr<Requested_Block_Struct>>& blocks, uint16_t count)
{
    pick.partFrequency = &partFrequency;
    // The global setting is enough alone; previewFirst counts only while extended controls are
    // shown.
    pick.previewWanted = pick.previewWanted && (CPreferenceStore::GetBool(EPref::PreviewPrio) ||
                                                (CPreferenceStore::GetBool(EPref::ShowExtControls) && previewFirst));
    return ranges.PickBlocksToRequest(peer, pick, blocks, count);
}
