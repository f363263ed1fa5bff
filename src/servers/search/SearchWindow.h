#pragma once

#include "servers/search/SearchParameters.h"

#include <cstdint>
#include <map>
#include <memory>

class CSearchFile;

// The result list of the search window, as the result store fills it.
class ISearchListView
{
public:
    virtual ~ISearchListView() = default;
    virtual void AddResult(const CSearchFile& result) = 0;
    // The results added between the two calls (one answer's) may be shown together once the batch ends.
    virtual void BeginResults() = 0;
    virtual void EndResults() = 0;
    // The result's source counts or its children changed.
    virtual void UpdateSources(const CSearchFile& result) = 0;
};

// The search window's side of the result store: its tabs, one per open search, each holding the search's
// parameters, and the numbering of new searches.
class ISearchWindow
{
public:
    virtual ~ISearchWindow() = default;
    // False when a tab for the search exists; otherwise the window takes the parameters.
    virtual bool CreateNewTab(std::unique_ptr<SearchParameters>& parameters, bool activate) = 0;
    virtual const SearchParameters* GetSearchParams(uint32_t searchID) const = 0;
    virtual void RemoveResult(const CSearchFile& result) = 0;
    // The result's row shows its rating again.
    virtual void UpdateResultRow(const CSearchFile& /*result*/) {}
    // The store dropped the search's results.
    virtual void SearchRemoved(uint32_t /*searchID*/) {}
    // The next ids after those restored from the stored searches.
    virtual void SetNextServerSearchID(uint32_t searchID) = 0;
    virtual void SetNextKadSearchID(uint32_t searchID) = 0;
};

// Without a window the open searches are still kept, so that the stored searches of one run reach the next.
class CHeadlessSearchWindow final : public ISearchWindow
{
public:
    bool CreateNewTab(std::unique_ptr<SearchParameters>& parameters, bool /*activate*/) override
    {
        const uint32_t id = parameters->searchID;
        if (tabs.count(id) != 0)
            return false;
        tabs[id] = std::move(parameters);
        return true;
    }
    const SearchParameters* GetSearchParams(uint32_t searchID) const override
    {
        const auto found = tabs.find(searchID);
        return found != tabs.end() ? found->second.get() : nullptr;
    }
    void RemoveResult(const CSearchFile& /*result*/) override {}
    // A search without results has no tab to keep.
    void SearchRemoved(uint32_t searchID) override { tabs.erase(searchID); }
    void SetNextServerSearchID(uint32_t searchID) override { nextServerSearchID = searchID; }
    void SetNextKadSearchID(uint32_t searchID) override { nextKadSearchID = searchID; }

    uint32_t GetNextServerSearchID() const { return nextServerSearchID; }
    uint32_t GetNextKadSearchID() const { return nextKadSearchID; }

private:
    std::map<uint32_t, std::unique_ptr<SearchParameters>> tabs;
    uint32_t nextServerSearchID = SERVER_SEARCH_ID_BASE;
    uint32_t nextKadSearchID = 1;
};
