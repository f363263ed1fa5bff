/*
 * Feeds three ended lookups to KadSearchEnded and checks, through a view that records what it is
 * told, that just the ID of the KEYWORD one gets to the view set on theApp.ed2kSearch.
 */
#include "TestServices.h"
#include "core/registry/ServiceRegistry.h"
#include "kademlia/node/KadProgramContext.h"
#include "kademlia/search/Search.h"
#include "servers/search/Ed2kSearch.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class CFinishedView final : public IEd2kSearchView
{
public:
    void ShowSearchFinished(uint32_t searchID) override { finished.push_back(searchID); }
    std::vector<uint32_t> finished;
};

// However a keyword lookup ends, the search window hears of it; the program's other lookups are not searches.
TEST(KadProgramContextTest, TheEndOfAKeywordLookupReachesTheSearchWindow)
{
    CTestServices services;
    services.Make(&CServiceRegistry::ed2kSearch);
    CFinishedView view;
    theApp.ed2kSearch->SetView(&view);
    const Kademlia::CKadProgramContext context;
    context.KadSearchEnded(Kademlia::CSearch::KEYWORD, Kademlia::CKadUInt128(), 7);
    context.KadSearchEnded(Kademlia::CSearch::NODE, Kademlia::CKadUInt128(), 8);
    context.KadSearchEnded(Kademlia::CSearch::STOREKEYWORD, Kademlia::CKadUInt128(), 9);
    EXPECT_EQ(view.finished, std::vector<uint32_t>{7});
    // The view is declared after the services and so destroyed before them; its pointer is taken
    // back while it is still valid.
    theApp.ed2kSearch->SetView(nullptr);
}
} // namespace
