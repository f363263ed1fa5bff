#pragma once

#include "core/registry/ServiceRegistry.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The services a test needs, put into the registry where the code under test looks for them, and taken down again,
// the last made first, when the test is done with them: the registry is as empty afterwards as before. Whatever a
// test still leaves there, the test runner takes down with the application's own closing order (TakeDownAll), so
// that the next test of the same process starts from an empty registry.
class CTestServices final
{
public:
    CTestServices() = default;
    ~CTestServices() { TakeDown(); }
    CTestServices(const CTestServices&) = delete;
    CTestServices& operator=(const CTestServices&) = delete;

    // Builds the service into its slot (e.g. &CServiceRegistry::clientlist) and returns it.
    template <typename T, typename... Args> T& Make(std::unique_ptr<T> CServiceRegistry::*slot, Args&&... args)
    {
        return Put(slot, std::make_unique<T>(std::forward<Args>(args)...));
    }

    // Puts a service the test built itself into its slot, in place of one put there before.
    template <typename T> T& Put(std::unique_ptr<T> CServiceRegistry::*slot, std::unique_ptr<T> service)
    {
        T& placed = *service;
        (theApp.*slot) = std::move(service);
        Register(&(theApp.*slot), [slot] { (theApp.*slot).reset(); });
        return placed;
    }

    // Puts a service the test owns into its slot; taking it down only empties the slot. Lent before, and so taken
    // down after, anything that uses it.
    template <typename T> T& Lend(std::unique_ptr<T> CServiceRegistry::*slot, T& service)
    {
        if ((theApp.*slot).get() == &service)
            return service;
        (theApp.*slot).reset(&service);
        Register(&(theApp.*slot), [slot] { (void)(theApp.*slot).release(); });
        return service;
    }

    // Trades the registry's service for the test's own; the two are traded back at take-down.
    template <typename T> void Swap(std::unique_ptr<T> CServiceRegistry::*slot, std::unique_ptr<T>& own)
    {
        std::swap(theApp.*slot, own);
        Register(&(theApp.*slot), [slot, &own] { std::swap(theApp.*slot, own); });
    }

    // The main dialog the services report to, forgotten again with the services.
    void SetMainDialog(IMainDialog* dialog)
    {
        theApp.ovrixdlg = dialog;
        Register(&theApp.ovrixdlg, [] { theApp.ovrixdlg = nullptr; });
    }

    // Gives a service this helper put back to the test, which owns it from now on; the slot is empty.
    template <typename T> std::unique_ptr<T> Take(std::unique_ptr<T> CServiceRegistry::*slot)
    {
        Forget(&(theApp.*slot));
        return std::move(theApp.*slot);
    }

    // Takes one service down ahead of the rest, as when it goes while the others run on; a lent one is only
    // handed back.
    template <typename T> void Remove(std::unique_ptr<T> CServiceRegistry::*slot)
    {
        if (std::function<void()> takeDown = Forget(&(theApp.*slot)))
            takeDown();
        else
            (theApp.*slot).reset();
    }

    // Takes down what this helper put into the registry, the last made first.
    void TakeDown()
    {
        while (!takeDowns.empty())
        {
            const std::function<void()> takeDown = std::move(takeDowns.back().run);
            takeDowns.pop_back();
            takeDown();
        }
    }

    // Takes down every service left in the registry, in the application's closing order, and forgets the main
    // dialog; the Kademlia node, which the application object has from its start, stays.
    static void TakeDownAll();

private:
    struct STakeDown
    {
        const void* slot = nullptr;
        std::function<void()> run;
    };

    void Register(const void* slot, std::function<void()> run)
    {
        Forget(slot);
        takeDowns.push_back({slot, std::move(run)});
    }
    // Drops the slot's take-down and gives it; empty when this helper holds nothing there.
    std::function<void()> Forget(const void* slot)
    {
        const auto found = std::find_if(takeDowns.begin(), takeDowns.end(),
                                        [slot](const STakeDown& entry) { return entry.slot == slot; });
        if (found == takeDowns.end())
            return {};
        std::function<void()> run = std::move(found->run);
        takeDowns.erase(found);
        return run;
    }

    std::vector<STakeDown> takeDowns;
};
