#include "files/partfile/PartFile.h"

#include "core/settings/PreferenceStore.h"

bool CPartFile::PickBlocksToRequest(IDownloadPeer& peer, SBlockPickContext context,
                                    std::vector<std::unique_ptr<Requested_Block_Struct>>& blocks, uint16_t count)
{
    context.partFrequency = &partFrequency;
    context.previewWanted =
        context.previewWanted && (CPreferenceStore::GetBool(EPref::PreviewPrio) ||
                                  (CPreferenceStore::GetBool(EPref::ShowExtControls) && previewFirst));
    return ranges.PickBlocksToRequest(peer, context, blocks, count);
}
