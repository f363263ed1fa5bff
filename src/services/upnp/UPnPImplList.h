#pragma once

#include <cstdint>
#include <list>
#include <memory>

class CUPnPImpl;

// The port-mapping implementations in fall-back order; names the current one. Every implementation is either not
// tried since the last reset (available) or tried (used, the current one included).
class UPnPImplList final
{
public:
    // From the settings: the service-like control point unless "DisableWinServImpl", the library one unless
    // "DisableMiniUPNPLibImpl", the inert one only when both are off.
    UPnPImplList();
    // For tests: these implementations, in this order.
    explicit UPnPImplList(std::list<std::unique_ptr<CUPnPImpl>> implementations);
    ~UPnPImplList();
    UPnPImplList(const UPnPImplList&) = delete;
    UPnPImplList& operator=(const UPnPImplList&) = delete;

    // Makes the untried one of "LastWorkingImplementation" current, else the head of the untried ones.
    void PickPreferred();
    // Makes the next untried one current; false (current unchanged) when none is left.
    bool SwitchToNext();
    // Every implementation untried again, those not tried yet first; then PickPreferred.
    void ResetToPreferred();
    CUPnPImpl* Current() const { return current; }

    // The program's list: made by the application object at start-up, deleted with its services; null before and
    // after.
    static UPnPImplList* Instance() { return instance.get(); }
    static void CreateInstance() { instance = std::make_unique<UPnPImplList>(); }
    static void DeleteInstance() { instance.reset(); }
    // For tests: this list as the program's.
    static void SetInstance(std::unique_ptr<UPnPImplList> list) { instance = std::move(list); }

private:
    void TakeCurrent(std::list<std::unique_ptr<CUPnPImpl>>::iterator position);

    CUPnPImpl* current = nullptr;
    std::list<std::unique_ptr<CUPnPImpl>> available;
    std::list<std::unique_ptr<CUPnPImpl>> used;

    static inline std::unique_ptr<UPnPImplList> instance;
};
