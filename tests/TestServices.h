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
