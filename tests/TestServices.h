#pragma once

#include "core/registry/ServiceRegistry.h"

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

    // Puts a service the test built itself into its slot.
    template <typename T> T& Put(std::unique_ptr<T> CServiceRegistry::*slot, std::unique_ptr<T> service)
    {
        T& placed = *service;
        (theApp.*slot) = std::move(service);
        takeDowns.emplace_back([slot] { (theApp.*slot).reset(); });
        return placed;
    }

    // Puts a service the test owns into its slot; taking it down only empties the slot. Lent before, and so taken
    // down after, anything that uses it.
    template <typename T> T& Lend(std::unique_ptr<T> CServiceRegistry::*slot, T& service)
    {
        (theApp.*slot).reset(&service);
        takeDowns.emplace_back([slot] { (void)(theApp.*slot).release(); });
        return service;
    }

    // The main dialog the services report to, forgotten again with the services.
    void SetMainDialog(IMainDialog* dialog)
    {
        theApp.ovrixdlg = dialog;
        takeDowns.emplace_back([] { theApp.ovrixdlg = nullptr; });
    }

    // Gives the service back to the test, which owns it from now on; the slot is empty.
    template <typename T> std::unique_ptr<T> Take(std::unique_ptr<T> CServiceRegistry::*slot)
    {
        return std::move(theApp.*slot);
    }

    // Takes one service down ahead of the rest, as when it goes while the others run on.
    template <typename T> void Remove(std::unique_ptr<T> CServiceRegistry::*slot) { (theApp.*slot).reset(); }

    // Takes down what this helper put into the registry, the last made first.
    void TakeDown()
    {
        while (!takeDowns.empty())
        {
            takeDowns.back()();
            takeDowns.pop_back();
        }
    }

    // Takes down every service left in the registry, in the application's closing order, and forgets the main
    // dialog; the Kademlia node, which the application object has from its start, stays.
    static void TakeDownAll();

private:
    std::vector<std::function<void()>> takeDowns;
};
