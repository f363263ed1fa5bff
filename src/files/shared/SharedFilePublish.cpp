/*
 * Starts the Kademlia lookups that announce shared files: files under a keyword, the sources of a
 * file, and the notes on a file. One call of Publish starts at most one lookup of each kind and
 * returns, so it has to be called repeatedly to get round the whole list. The cursors and
 * next-step times kept in the index and its keyword list carry the progress from one call to the
 * next.
 */
#include "core/registry/ServiceRegistry.h"
#include "files/known/KnownFile.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"
#include "peers/list/ClientList.h"
#include "platform/Clock.h"

namespace
{
constexpr uint32_t PUBLISH_STEP_S = 2;
constexpr uint32_t KEYWORD_REPUBLISH_S = 86400;
// A keyword lookup carries one more file than a contact takes, which is where the next publishing starts.
constexpr size_t MAX_KEYWORD_FILES = 151;
constexpr uint8_t MAX_KEYWORD_LOOKUPS = 2;
constexpr uint8_t MAX_SOURCE_LOOKUPS = 3;
constexpr uint8_t MAX_NOTES_LOOKUPS = 1;

Kademlia::CKadUInt128 KadID(const CKnownFile& file)
{
    return Kademlia::CKadUInt128(file.GetFileHash().data());
}
} // namespace

void CSharedFileIndex::Publish()
{
    if (!theApp.kademlia || files.empty())
        return;
    Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
    Kademlia::CKadPrefs* prefs = kad.GetPrefs();
    if (!kad.IsConnected() || !prefs || !prefs->GetPublish())
        return;
    if (theApp.IsFirewalled())
    {
        // Behind a firewall others reach us through a buddy, or directly over an open datagram port.
        const bool buddy = theApp.clientlist && theApp.clientlist->GetBuddyStatus() == CClientList::BUDDY_CONNECTED;
        Kademlia::CKadUDPFirewallTester& tester = theApp.kademlia->GetUDPFirewallTester();
        // An open port counts only once the tester has verified it, so without a buddy an
        // unfinished test stops publishing here.
        if (!buddy && !(!tester.IsUDPFirewalled(true) && tester.IsVerified()))
            return;
    }
    const uint32_t now = uint32_t(CClock::GetTime());
    Kademlia::CSearchManager& searches = kad.GetSearchManager();

    if (prefs->GetTotalStoreKey() < MAX_KEYWORD_LOOKUPS && now >= keywords.GetNextKeywordStep())
    {
        CPublishKeyword* keyword = keywords.GetNextKeyword();
        if (keyword && keyword->GetNextPublishTime() <= now)
            if (Kademlia::CSearch* search =
                    searches.PrepareLookup(Kademlia::CSearch::STOREKEYWORD, true, keyword->GetKadID()))
            {
                search->SetGUIName(keyword->GetKeyword());
                size_t added = 0;
                const std::vector<CKnownFile*>& references = keyword->GetReferences();
                for (size_t i = 0; i < references.size(); ++i)
                {
                    CKnownFile* file = references[i];
                    // The pointer is looked up in the index before IsPartFile reads through it, so
                    // keep the two tests in this order.
                    if (!IsFilePtrInList(file) || file->IsPartFile())
                        continue;
                    search->AddFileID(KadID(*file));
                    if (++added == MAX_KEYWORD_FILES)
                    {
                        // i is the position of the last file added: with 200 usable files,
                        // positions 0 to 150 go out now and the next round begins with the one at
                        // 150. The loop has to end here, as the list it walks has just been
                        // rotated.
                        keyword->RotateReferences(i);
                        break;
                    }
                }
                // Only a lookup that carries files moves the keyword on by a day. An empty one is
                // stopped and the time left alone, so the keyword is still due when its turn comes
                // again.
                if (added > 0)
                {
                    keyword->IncPublishedCount();
                    keyword->SetNextPublishTime(now + KEYWORD_REPUBLISH_S);
                }
                else
                    searches.StopSearch(search->GetSearchID(), false);
            }
        // Set even when no keyword was due, so the list is asked at most once in two seconds.
        keywords.SetNextKeywordStep(now + PUBLISH_STEP_S);
    }

    if (prefs->GetTotalStoreSrc() < MAX_SOURCE_LOOKUPS && now >= nextSourceStep)
    {
        // The list may have shrunk since the last call. Index 0 exists, because an empty list has
        // already returned above.
        if (sourceCursor >= files.size())
            sourceCursor = 0;
        // If no lookup can be created, the publish time goes back to 0 so that the failed attempt
        // does not stand as a publishing.
        if (CKnownFile* file = GetFileByIndex(sourceCursor); file && file->PublishSources())
            if (!searches.PrepareLookup(Kademlia::CSearch::STOREFILE, true, KadID(*file)))
                file->SetLastPublishTimeKadSrc(0, 0);
        // Moves on whether or not the file was due, one file a step, so a round of 1000 files
        // takes at least 2000 seconds.
        ++sourceCursor;
        nextSourceStep = now + PUBLISH_STEP_S;
    }

    if (prefs->GetTotalStoreNotes() < MAX_NOTES_LOOKUPS && now >= nextNotesStep)
    {
        if (notesCursor >= files.size())
            notesCursor = 0;
        if (CKnownFile* file = GetFileByIndex(notesCursor); file && file->PublishNotes())
            if (!searches.PrepareLookup(Kademlia::CSearch::STORENOTES, true, KadID(*file)))
                file->SetLastPublishTimeKadNotes(0);
        ++notesCursor;
        nextNotesStep = now + PUBLISH_STEP_S;
    }
}
