/*
 * Builds the port-mapping implementations from the settings and moves them one at a time from an
 * untried list to a tried one. PickPreferred and SwitchToNext both end in TakeCurrent, which
 * splices the list node, so the raw current pointer stays valid while ownership changes lists.
 */
#include "services/upnp/UPnPImplList.h"

#include "core/settings/PreferenceStore.h"
#include "services/upnp/UPnPImpl.h"
#include "services/upnp/UPnPImplMiniLib.h"
#include "services/upnp/UPnPImplWinServ.h"

#include <algorithm>

namespace
{
std::list<std::unique_ptr<CUPnPImpl>> ImplementationsFromSettings()
{
    std::list<std::unique_ptr<CUPnPImpl>> implementations;
    if (!thePrefs.GetBool(EPref::UPnPDisableWinServImpl))
        implementations.push_back(std::make_unique<CUPnPImplWinServ>());
    if (!thePrefs.GetBool(EPref::UPnPDisableMiniUPNPLibImpl))
        implementations.push_back(std::make_unique<CUPnPImplMiniLib>());
    // Keeps the list non-empty, so that the constructor's PickPreferred has something to take.
    if (implementations.empty())
        implementations.push_back(std::make_unique<CUPnPImplNone>());
    return implementations;
}
} // namespace

UPnPImplList::UPnPImplList() : UPnPImplList(ImplementationsFromSettings()) {}

UPnPImplList::UPnPImplList(std::list<std::unique_ptr<CUPnPImpl>> implementations)
    : available(std::move(implementations))
{
    PickPreferred();
}

UPnPImplList::~UPnPImplList()
{
    available.clear();
    used.clear();
    current = nullptr;
}

void UPnPImplList::PickPreferred()
{
    if (available.empty())
        return;
    const auto preferred = int32_t(thePrefs.GetInt(EPref::UPnPLastWorkingImplementation));
    const auto match = std::find_if(available.begin(), available.end(), [preferred](const auto& implementation)
                                    { return implementation->GetImplementationID() == preferred; });
    TakeCurrent(match != available.end() ? match : available.begin());
}

bool UPnPImplList::SwitchToNext()
{
    if (available.empty())
        return false;
    TakeCurrent(available.begin());
    return true;
}

void UPnPImplList::ResetToPreferred()
{
    // With A untried and B, C tried in that order, the list becomes A, B, C; if none has the
    // stored ID, A is taken.
    available.splice(available.end(), used);
    PickPreferred();
}

void UPnPImplList::TakeCurrent(std::list<std::unique_ptr<CUPnPImpl>>::iterator position)
{
    current = position->get();
    used.splice(used.end(), available, position);
}
