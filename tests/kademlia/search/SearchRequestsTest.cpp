/*
 * Drives the lookups of a test node from request to result, with the network and the file-sharing
 * side replaced by recordings. A test picks a target, fills the services' maps, places contacts
 * with Near, prepares a lookup and gives it to Run, which plays the contacts' routing answers,
 * moves the clock on and returns the datagrams the lookup then sends. Tests of the other direction
 * build answer datagrams, pass them to Receive and read what reached CRecordingServices. The steps
 * of a test share target, services, clock and routing table, so the target must be set before
 * contacts are placed, and loops over cases take a new target each time.
 */
#include "kademlia/KadStartedNode.h"
#include "kademlia/net/KadSearchWire.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadClientServices.h"
#include "kademlia/search/Search.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/store/Entry.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/KadTagStr.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace
{
using namespace Kademlia;

// The file-sharing side as a test sets it up, recording what the lookups hand back.
class CRecordingServices final : public IKadClientServices
{
public:
    // An unknown ID gives false and leaves size as the caller had it. Downloads are kept apart
    // from the shared files, so a test can make one ID a download, a shared file, both or neither.
    bool GetDownloadSize(const CKadUInt128& fileID, uint64_t& size) const override
    {
        const auto found = downloads.find(fileID);
        if (found == downloads.end())
            return false;
        size = found->second;
        return true;
    }
    bool GetSharedFile(const CKadUInt128& fileID, SSharedFile& file) const override
    {
        const auto found = shared.find(fileID);
        if (found == shared.end())
            return false;
        file.name = found->second.name;
        file.size = found->second.size;
        file.completeSources = found->second.completeSources;
        file.fileType = found->second.fileType;
        file.rating = found->second.rating;
        file.comment = found->second.comment;
        // The caller gets a copy of each tag while the stored ones stay, so a later call for the
        // same file still finds them.
        for (const auto& tag : found->second.metaTags)
            file.metaTags.push_back(tag->Copy());
        return true;
    }
    SSourceState GetSourceState() const override { return state; }
    void BeginResults() override { calls.push_back("begin"); }
    void EndResults() override { calls.push_back("end"); }
    void KeywordResult(uint32_t, const CKadUInt128& fileID, const QString& name, uint64_t size, const QString& type,
                       uint32_t publishInfo, const std::vector<CTag>& tags) override
    {
        // The call goes into calls as well, because keywords alone could not show whether a result
        // came between begin and end.
        calls.push_back("keyword");
        keywords.push_back({fileID, name, size, type, publishInfo, tags});
    }
    void SourceResult(uint32_t, const CKadUInt128& userHash, uint8_t type, uint32_t ip, uint16_t tcpPort,
                      uint16_t udpPort, uint32_t, uint16_t, const uint8_t* buddyID, uint8_t) override
    {
        // Copies the 16 bytes of the buddy ID at once, so the record does not depend on how long
        // the caller's buffer lives. A pointer that is not null must have 16 readable bytes behind
        // it.
        sources.push_back(
            {userHash, type, ip, tcpPort, udpPort, QByteArray(reinterpret_cast<const char*>(buddyID), 16)});
    }
    QStringList GetCommentFilterWords() const override { return {QStringLiteral("http://")}; }
    // Keeps only the description text. The note is not moved out of the pointer, so the caller
    // still owns it after the call.
    bool NoteResult(const CKadUInt128&, std::unique_ptr<CEntry>& note, bool& resultsTook) override
    {
        resultsTook = true;
        notes.push_back(note->GetStrTagValue(CEntry::TAG_DESCRIPTION));
        return false;
    }

    struct SKeyword
    {
        CKadUInt128 fileID;
        QString name;
        uint64_t size;
        QString type;
        uint32_t publishInfo;
        std::vector<CTag> tags;
    };
    struct SSource
    {
        CKadUInt128 userHash;
        uint8_t type;
        uint32_t ip;
        uint16_t tcpPort;
        uint16_t udpPort;
        QByteArray buddyID;
    };
    struct SFile
    {
        QString name;
        uint64_t size = 0;
        uint16_t completeSources = 0;
        QString fileType;
        uint32_t rating = 0;
        QString comment;
        // Shared pointers keep an SFile copyable, which a vector of unique owners would not.
        std::vector<std::shared_ptr<CKadTag>> metaTags;
    };

    std::map<CKadUInt128, uint64_t> downloads;
    std::map<CKadUInt128, SFile> shared;
    SSourceState state;
    // "begin", "keyword" and "end", as they came.
    std::vector<std::string> calls;
    std::vector<SKeyword> keywords;
    std::vector<SSource> sources;
    std::vector<QString> notes;
};

// A node whose table holds only the contacts a test puts there, near the lookup's target.
class KadLookupRequests : public ::testing::Test, public KadStartedNode
{
protected:
    KadLookupRequests()
    {
        // The services go in before Connected() below starts the first lookup.
        context->services = &services;
        context->filterBadIPs = false;
        // The UDP firewall test starts its lookup with the first datagram: here, on the empty table, so that it asks
        // none of the contacts a test adds.
        node->GetUDPFirewallTester().Connected();
        target.SetValueRandom();
    }

    // A contact at this distance from the target, of its own /24.
    CContact* Near(const CKadUInt128& distance, uint32_t k, uint8_t version = 8)
    {
        // The distance is applied to the target as it is now: after a change of target, contacts
        // placed earlier lie somewhere else relative to it. Each contact of a test needs its own
        // k, since k chooses the address and answering knows contacts by address alone.
        CContact* contact = AddContact(AtDistance(target, distance), k, version);
        if (contact)
            answering.insert(contact->GetIPAddress());
        return contact;
    }

    // Lets the contacts of the test that the lookup asked answer and takes one step: the datagrams of the kind's
    // request (routing requests to the table's other contacts left out).
    std::vector<CKadTestContext::SSent> Run(CSearch* search)
    {
        // A missing search fails the test here but does not end it; the empty result then makes
        // the caller's own count check fail too.
        EXPECT_NE(search, nullptr);
        if (!search)
            return {};
        // Each answer names no further contacts, so the lookup learns of nobody new and has to go
        // on with those it has. Contacts that are not in answering stay silent.
        for (const auto& [distance, contact] : search->GetTried())
            if (answering.contains(contact->GetIPAddress()))
                search->ProcessResponse(contact->GetIPAddress(), contact->GetUDPPort(), {});
        // Throws away what was sent up to here, so that the list read below holds only what the
        // step after the wait sends.
        TakeSent();
        // The step comes only after the full answer wait has passed on the test clock; without
        // moving the clock, JumpStart would run at the same second as the answers.
        context->clock.time += CSearch::ANSWER_WAIT_S;
        search->JumpStart();
        std::vector<CKadTestContext::SSent> requests;
        // Byte 0 of a datagram is the protocol and byte 1 the opcode. The opcode is read here
        // before any unpacking, so it has to be readable in a packed datagram too.
        for (CKadTestContext::SSent& sent : TakeSent())
            if (uint8_t(sent.datagram.at(1)) != KADEMLIA2_REQ && uint8_t(sent.datagram.at(1)) != KADEMLIA_REQ)
                requests.push_back(sent);
        // The table keeps its contacts, but those of this run no longer answer in the next one.
        // Tests that loop over cases rely on this to get requests for the new contact only.
        answering.clear();
        return requests;
    }

    CSearch* Lookup(uint32_t type) { return engine.GetSearchManager().PrepareLookup(type, true, target); }

    CRecordingServices services;
    CKadUInt128 target;
    // The contacts that answer the next lookup's routing request.
    std::set<uint32_t> answering;
};

TEST_F(KadLookupRequests, EachKindSendsItsRequestInTheFormOfTheContactsVersion)
{
    // payloadSize leaves out the two header bytes: 26 for "file" is the 16-byte target, a 16-bit
    // field and an 8-byte size. A value of -1 skips the size check; the own notes use it, as their
    // tags are compared byte by byte instead.
    struct SCase
    {
        const char* name;
        uint32_t type;
        uint8_t version;
        uint8_t opcode;
        bool obfuscated;
        int payloadSize;
    };
    const SCase cases[] = {
        {"file, legacy", CSearch::FILE, 2, KADEMLIA_SEARCH_REQ, false, 17},
        {"file", CSearch::FILE, 8, KADEMLIA2_SEARCH_SOURCE_REQ, true, 26},
        {"keyword without terms, legacy", CSearch::KEYWORD, 2, KADEMLIA_SEARCH_REQ, false, 18},
        {"keyword without terms", CSearch::KEYWORD, 8, KADEMLIA2_SEARCH_KEY_REQ, true, 18},
        {"notes, legacy", CSearch::NOTES, 2, KADEMLIA_SEARCH_NOTES_REQ, false, 32},
        {"notes", CSearch::NOTES, 8, KADEMLIA2_SEARCH_NOTES_REQ, true, 24},
        {"own note, legacy", CSearch::STORENOTES, 1, KADEMLIA_PUBLISH_NOTES_REQ, false, -1},
        {"own note", CSearch::STORENOTES, 8, KADEMLIA2_PUBLISH_NOTES_REQ, true, -1},
        {"buddy", CSearch::FINDBUDDY, 8, KADEMLIA_FINDBUDDY_REQ, true, 34},
    };
    // Counts on across the cases because the table is not emptied between them, so each contact
    // still needs an address of its own.
    uint32_t k = 1;
    for (const SCase& c : cases)
    {
        target.SetValueRandom();
        // The file is entered both as a download and as a shared file, so each kind in the table
        // finds the details it asks the services for.
        services.downloads[target] = 5000;
        services.shared[target] = {QStringLiteral("clip.avi"), 5000, 0, {}, 4, QStringLiteral("good"), {}};
        const CContact* contact = Near(Bit(100), k++, c.version);
        ASSERT_NE(contact, nullptr) << c.name;
        const std::vector<CKadTestContext::SSent> sent = Run(Lookup(c.type));
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].ip, contact->GetIPAddress()) << c.name;
        const QByteArray datagram = kadwire::Unpacked(sent[0].datagram);
        EXPECT_EQ(uint8_t(datagram.at(1)), c.opcode) << c.name;
        EXPECT_EQ(sent[0].hasTarget, c.obfuscated) << c.name;
        EXPECT_EQ(kadwire::ReadID(datagram, 2), target) << c.name;
        if (c.payloadSize >= 0)
        {
            EXPECT_EQ(datagram.size() - 2, c.payloadSize) << c.name;
        }
        if (c.opcode == KADEMLIA2_SEARCH_SOURCE_REQ)
        {
            // Offset 18 is the header of 2 plus the target of 16. What follows is a 16-bit zero
            // and the 64-bit size with its low half first: 5000, then 0.
            EXPECT_EQ(datagram.mid(18), CFixtureBytes().U16(0).U32(5000).U32(0).data);
        }
        if (c.type == CSearch::STORENOTES)
        {
            // Skips the header and 32 bytes, of which the first 16 are the target checked above;
            // the rest of the datagram is the tag list.
            const QByteArray tags = datagram.mid(2 + 32);
            const std::vector<QByteArray> expected = {kadwire::StrTag(0x01, QStringLiteral("clip.avi")),
                                                      kadwire::U8Tag(0xF7, 4),
                                                      kadwire::StrTag(0x0B, QStringLiteral("good"))};
            QByteArray wanted = kadwire::Tags(expected);
            // The version-1 contact gets name, rating and comment only; the version-8 one also
            // gets the size, last in the list. As 5000 fits 16 bits, its tag takes the 16-bit
            // form, just as the rating 4 takes the 8-bit one.
            if (c.version >= 2)
            {
                wanted = kadwire::Tags({expected[0], expected[1], expected[2], kadwire::U16Tag(0x02, 5000)});
            }
            EXPECT_EQ(tags, wanted) << c.name;
        }
        // Ends this case's lookup, so that it cannot add datagrams to what the next Run collects.
        engine.GetSearchManager().StopAllSearches();
    }
}

// Neither map of the services holds the target, so both file queries return false. The contact has
// answered and could be asked, yet the lookup sends nothing and goes into its stopping state.
TEST_F(KadLookupRequests, SearchesForFilesWeDoNotHaveStop)
{
    Near(Bit(100), 1);
    for (uint32_t type : {uint32_t(CSearch::FILE), uint32_t(CSearch::NOTES), uint32_t(CSearch::STOREFILE),
                          uint32_t(CSearch::STORENOTES)})
    {
        target.SetValueRandom();
        // The type serves as part of k, which gives the contact of each round a different address.
        Near(Bit(100), type + 10);
        CSearch* search = Lookup(type);
        EXPECT_TRUE(Run(search).empty()) << type;
        EXPECT_TRUE(search->Stopping()) << type;
    }
}

TEST_F(KadLookupRequests, KeywordSearchesCarryTheirTerms)
{
    const QByteArray terms =
        kadwire::ExprAnd(kadwire::ExprString(QStringLiteral("holiday")), kadwire::ExprNumber(1000, 2, "\x02"));
    // The lookup works out its target from the keyword itself, so the test must compute the same
    // hash to place its contacts close to it.
    target = CKadEngine::GetKeywordHash(QStringLiteral("holiday"));
    const CContact* old = Near(Bit(100), 1, 2);
    const CContact* current = Near(Bit(101), 2, 8);
    CSearch* search = engine.GetSearchManager().PrepareFindKeywords(
        QStringLiteral("holiday"), uint32_t(terms.size()), reinterpret_cast<const uint8_t*>(terms.constData()));
    ASSERT_NE(search, nullptr);
    const std::vector<CKadTestContext::SSent> sent = Run(search);
    ASSERT_EQ(sent.size(), 2u);
    // The two requests are told apart by address, so the test does not depend on which contact is
    // asked first. In both forms the terms begin after the header, the target and a prefix: one
    // byte for version 2, two bytes for version 8.
    for (const CKadTestContext::SSent& request : sent)
    {
        const QByteArray datagram = kadwire::Unpacked(request.datagram);
        if (request.ip == old->GetIPAddress())
        {
            EXPECT_EQ(datagram.mid(18), QByteArray(1, '\x02') + terms) << "restrictive 2, then the terms";
        }
        else
        {
            EXPECT_EQ(request.ip, current->GetIPAddress());
            EXPECT_EQ(datagram.mid(18), CFixtureBytes().U16(0x8000).data + terms);
        }
    }
}

// 120 shared files under one keyword go to a contact in packets of 50, 50 and 20; of 200 it gets 150.
TEST_F(KadLookupRequests, KeywordPublishesPackFiftyFilesAPacketAndAtMost150)
{
    for (const uint32_t files : {120u, 200u})
    {
        target.SetValueRandom();
        Near(Bit(100), files);
        CSearch* search = Lookup(CSearch::STOREKEYWORD);
        ASSERT_NE(search, nullptr);
        for (uint32_t n = 0; n < files; ++n)
        {
            // The IDs run on from 0x1000, so no two files share one and the set of published IDs
            // below counts files exactly.
            CKadUInt128 id(0x1000u + n);
            services.shared[id] = {
                QStringLiteral("holiday %1.avi").arg(n), 1000 + n, 3, QStringLiteral("Video"), 0, {}, {}};
            search->AddFileID(id);
        }
        std::vector<int> counts;
        std::set<CKadUInt128> published;
        for (const CKadTestContext::SSent& sent : Run(search))
        {
            const QByteArray datagram = kadwire::Unpacked(sent.datagram);
            EXPECT_EQ(uint8_t(datagram.at(1)), KADEMLIA2_PUBLISH_KEY_REQ);
            kadwire::CReader in(datagram);
            in.Take(2);
            EXPECT_EQ(in.ID(), target);
            // A packet holds the target, a 16-bit count and then, for each file, its ID, a tag
            // count of one byte and the tags. The reader moves forward with every call, so the
            // order of these reads must follow the packet.
            const int count = int(in.Int(2));
            counts.push_back(count);
            for (int i = 0; i < count; ++i)
            {
                published.insert(in.ID());
                std::vector<kadwire::STag> tags;
                for (uint64_t t = in.Int(1); t > 0; --t)
                    tags.push_back(kadwire::ReadTag(in));
                ASSERT_EQ(tags.size(), 4u) << "name, size, sources, type";
                EXPECT_EQ(tags[2].name, "\x15");
                EXPECT_EQ(tags[2].number, 3u);
            }
            // With the announced files read, no byte may be left over; this ties the count field
            // to what the packet really holds.
            EXPECT_TRUE(in.AtEnd());
        }
        EXPECT_EQ(counts, files == 120 ? (std::vector<int>{50, 50, 20}) : (std::vector<int>{50, 50, 50}));
        // A set drops duplicates, so 150 here means that the three packets of 50 hold different
        // files. Of the 200 files, 50 stay unpublished to this contact.
        EXPECT_EQ(published.size(), files == 120 ? 120u : 150u);
        // Three packets to one contact count as a single request.
        EXPECT_EQ(search->GetRequestsSent(), 1u);
        engine.GetSearchManager().StopAllSearches();
    }
}

// At the large-file boundary the size's form and the source type change.
TEST_F(KadLookupRequests, SourcePublishesTellTheLargeFileBoundary)
{
    struct SCase
    {
        uint64_t size;
        QByteArray keywordSize;
        QByteArray sourceType;
        QByteArray sourceSize;
    };
    const uint64_t limit = CIndexed::OLD_MAX_FILE_SIZE;
    const SCase cases[] = {
        {limit, kadwire::U32Tag(0x02, uint32_t(limit)), kadwire::U8Tag(0xFF, 1),
         kadwire::U32Tag(0x02, uint32_t(limit))},
        // Still below 4 GiB: the source's size tag keeps its smallest integer form.
        {limit + 1, kadwire::BsobSizeTag(limit + 1), kadwire::U8Tag(0xFF, 4),
         kadwire::U32Tag(0x02, uint32_t(limit + 1))},
    };
    // These settings feed the tags compared below: the TCP port goes into 0xFD and the connect
    // options into 0xF3. With the external port switched off, 0xFC must hold the context's own UDP
    // port.
    services.state.tcpPort = 4662;
    engine.GetPrefs()->SetUseExternKadPort(false);
    services.state.connectOptions = 0x01;
    uint32_t k = 1;
    for (const SCase& c : cases)
    {
        target.SetValueRandom();
        services.shared[target] = {QStringLiteral("image.iso"), c.size, 0, {}, 0, {}, {}};
        Near(Bit(100), k++);
        const std::vector<CKadTestContext::SSent> sources = Run(Lookup(CSearch::STOREFILE));
        ASSERT_EQ(sources.size(), 1u);
        const QByteArray source = kadwire::Unpacked(sources[0].datagram);
        EXPECT_EQ(uint8_t(source.at(1)), KADEMLIA2_PUBLISH_SOURCE_REQ);
        // A source publish starts with the file's ID at offset 2 and the source's at 18, so its
        // tags begin at 34.
        EXPECT_EQ(kadwire::ReadID(source, 18), context->clientHash) << "our user hash as the source";
        EXPECT_EQ(source.mid(34),
                  kadwire::Tags({c.sourceType, kadwire::U16Tag(0xFD, 4662), kadwire::U16Tag(0xFC, context->udpPort),
                                 c.sourceSize, kadwire::U8Tag(0xF3, 0x01)}));

        // The file's ID is saved because target is about to become the keyword; the services still
        // know the file under the old value.
        const CKadUInt128 file = target;
        target = CKadUInt128(k);
        // Adding 100 keeps these addresses apart from those of the source contacts: 1 and 2 there,
        // 102 and 103 here. The keyword targets are 2 and 3, which differ in the last bit only, so
        // the first round's contact is close to the second target too. It gets no publish then, as
        // Run has cleared it from answering.
        Near(Bit(100), k + 100);
        CSearch* keyword = Lookup(CSearch::STOREKEYWORD);
        ASSERT_NE(keyword, nullptr);
        keyword->AddFileID(file);
        const std::vector<CKadTestContext::SSent> keywords = Run(keyword);
        ASSERT_EQ(keywords.size(), 1u);
        const QByteArray publish = kadwire::Unpacked(keywords[0].datagram);
        // Searches the whole datagram for the size tag's bytes, so neither its place nor the other
        // tags are checked here.
        EXPECT_TRUE(publish.contains(c.keywordSize)) << c.size;
        engine.GetSearchManager().StopAllSearches();
    }
}

TEST_F(KadLookupRequests, NoRequestGoesToANodeFarFromTheTarget)
{
    // The constructor turned this filter off; it is on here before the contacts are added and
    // stays on during the lookup.
    context->filterBadIPs = true;
    // Shifted by 96, the values fill the top 32 of the 128 bits. A distance of 0x01000000 there is
    // still near enough for a request, while 0x01000001 is one step too far. Both contacts answer
    // the routing request, so distance alone decides.
    const CContact* near = Near(CKadUInt128(0x01000000u).ShiftLeft(96), 1);
    const CContact* far = Near(CKadUInt128(0x01000001u).ShiftLeft(96), 2);
    services.downloads[target] = 10;
    const std::vector<CKadTestContext::SSent> sent = Run(Lookup(CSearch::FILE));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, near->GetIPAddress());
    EXPECT_NE(sent[0].ip, far->GetIPAddress());
}

// What search answers give: keyword results whose name holds every word and that match the terms, sources of the
// types a client can reach, and notes without filtered words.
TEST_F(KadLookupRequests, AnswersBecomeResultsSourcesAndNotes)
{
    const QByteArray terms = kadwire::ExprNumber(1000000, 2, "\x02");
    CSearch* keyword = engine.GetSearchManager().PrepareFindKeywords(
        QStringLiteral("holiday beach"), uint32_t(terms.size()), reinterpret_cast<const uint8_t*>(terms.constData()));
    ASSERT_NE(keyword, nullptr);
    const CKadUInt128 keywordTarget = keyword->GetTarget();
    const auto result = [](uint32_t id, const std::vector<QByteArray>& tags)
    {
        CFixtureBytes out;
        kadwire::PutID(out, CKadUInt128(id));
        out.Raw(kadwire::Tags(tags));
        return out.data;
    };
    // Builds a whole search answer: an ID for the answering node, the target the results belong
    // to, their number in 16 bits, then the results. The answer reaches its lookup through that
    // target, so it must be the one of a lookup that still runs.
    const auto answer = [&](const CKadUInt128& to, const std::vector<QByteArray>& results)
    {
        CFixtureBytes out;
        kadwire::PutID(out, CKadUInt128(0x99u));
        kadwire::PutID(out, to);
        out.U16(uint16_t(results.size()));
        for (const QByteArray& r : results)
            out.Raw(r);
        return Datagram(KADEMLIA2_SEARCH_RES, out.data);
    };
    EXPECT_EQ(Receive(answer(keywordTarget,
                             {result(1, {kadwire::StrTag(0x01, QStringLiteral("Holiday Beach.avi")),
                                         kadwire::U32Tag(0x02, 5000), kadwire::StrTag(0x03, QStringLiteral("Video")),
                                         kadwire::U16Tag(0x15, 65501), kadwire::StrTag(0xD0, QStringLiteral("Me")),
                                         kadwire::U32Tag(0x33, 0x01010064)}),
                              result(2, {kadwire::StrTag(0x01, QStringLiteral("Holiday Mountain.avi")),
                                         kadwire::U32Tag(0x02, 5000)}),
                              result(3, {kadwire::StrTag(0x01, QStringLiteral("Holiday Beach big.avi")),
                                         kadwire::U32Tag(0x02, 5000000)}),
                              result(4, {kadwire::StrTag(0x01, QStringLiteral("Holiday Beach.avi"))})}),
                      0x05000001, 4672),
              "");
    // Result 1 passes although its name has capitals and the search words have none, and its 5000
    // bytes are within the 1000000 asked for. Each other result breaks just one condition.
    ASSERT_EQ(services.keywords.size(), 1u) << "a word missing, above the size asked for, without a size";
    EXPECT_EQ(services.keywords[0].fileID, CKadUInt128(1u));
    EXPECT_EQ(services.keywords[0].size, 5000u);
    EXPECT_EQ(services.keywords[0].type, "Video");
    EXPECT_EQ(services.keywords[0].publishInfo, 0x01010064u);
    // Six tags came in, but name, size, type and publish info travel as arguments of their own,
    // which leaves two. They also come out in a fixed place here: 0xD0 before 0x15, though 0x15
    // was sent first.
    ASSERT_EQ(services.keywords[0].tags.size(), 2u);
    EXPECT_EQ(services.keywords[0].tags[0].GetNameID(), 0xD0);
    EXPECT_EQ(services.keywords[0].tags[1].GetNameID(), 0x15);
    EXPECT_EQ(services.keywords[0].tags[1].GetInt(), 0u) << "an availability from 65501 on counts as 0";
    EXPECT_EQ(keyword->GetAnswers(), 2u) << "the result beyond the terms counts, the results store never sees it";

    target.SetValueRandom();
    // No download is entered for this target, and still the lookup accepts sources: it has not yet
    // reached the step that asks the services for the file.
    ASSERT_NE(Lookup(CSearch::FILE), nullptr);
    EXPECT_EQ(Receive(answer(target,
                             {result(5, {kadwire::U8Tag(0xFF, 1), kadwire::U32Tag(0xFE, 0x05060708),
                                         kadwire::U16Tag(0xFD, 4662), kadwire::U16Tag(0xFC, 4672)}),
                              result(6, {kadwire::U8Tag(0xFF, 2)}),
                              result(7, {kadwire::U8Tag(0xFF, 3),
                                         kadwire::StrTag(0xF8, QStringLiteral("000102030405060708090a0b0c0d0e0f"))})}),
                      0x05000002, 4672),
              "");
    ASSERT_EQ(services.sources.size(), 2u) << "type 2 is no source a client can use";
    EXPECT_EQ(services.sources[0].userHash, CKadUInt128(5u));
    EXPECT_EQ(services.sources[0].ip, 0x05060708u);
    EXPECT_EQ(services.sources[0].tcpPort, 4662);
    // Result 7 carries no address or port, only the buddy's ID as 32 hex digits, and is handed on
    // with those digits turned into 16 bytes.
    EXPECT_EQ(services.sources[1].type, 3);
    EXPECT_EQ(services.sources[1].buddyID, QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"));

    target.SetValueRandom();
    services.shared[target] = {QStringLiteral("x.avi"), 10, 0, {}, 0, {}, {}};
    CSearch* notes = Lookup(CSearch::NOTES);
    ASSERT_NE(notes, nullptr);
    const QString longComment(200, u'c');
    EXPECT_EQ(Receive(answer(target, {result(8, {kadwire::StrTag(0x01, QStringLiteral("x.avi")),
                                                 kadwire::StrTag(0x0B, longComment), kadwire::U8Tag(0xF7, 5)}),
                                      result(9, {kadwire::StrTag(0x0B, QStringLiteral("see HTTP://spam"))})}),
                      0x05000003, 4672),
              "");
    ASSERT_EQ(services.notes.size(), 1u) << "the filtered note is dropped";
    // Of the 200 characters sent, the first 128 are kept.
    EXPECT_EQ(services.notes[0], longComment.left(128));
    // The filtered note does not count as an answer, unlike the keyword result above that failed
    // the terms.
    EXPECT_EQ(notes->GetAnswers(), 1u);
}

// The client takes an answer's results in together: they come between one begin and one end, also when the
// answer ends short of the results it announced.
TEST_F(KadLookupRequests, AnAnswersResultsComeBetweenOneBeginAndOneEnd)
{
    CSearch* keyword = engine.GetSearchManager().PrepareFindKeywords(QStringLiteral("holiday"), 0, nullptr);
    ASSERT_NE(keyword, nullptr);
    const auto answer = [&](uint16_t announced, int held)
    {
        CFixtureBytes out;
        kadwire::PutID(out, CKadUInt128(0x99u));
        kadwire::PutID(out, keyword->GetTarget());
        out.U16(announced);
        for (int i = 0; i < held; ++i)
        {
            // The number announced is part of the ID: 300 to 302 in the first answer, 400 and 401
            // in the second. No result repeats an earlier one, so none can go missing as a
            // duplicate.
            kadwire::PutID(out, CKadUInt128(uint32_t(announced * 100 + i)));
            out.Raw(kadwire::Tags({kadwire::StrTag(0x01, QStringLiteral("Holiday %1.avi").arg(i)),
                                   kadwire::U32Tag(0x02, 5000)}));
        }
        return Datagram(KADEMLIA2_SEARCH_RES, out.data);
    };
    EXPECT_EQ(Receive(answer(3, 3), 0x05000001, 4672), "");
    EXPECT_EQ(services.calls, (std::vector<std::string>{"begin", "keyword", "keyword", "keyword", "end"}));

    services.calls.clear();
    // The datagram is reported as faulty, but the two results read before the data ran out have
    // already been handed over, and end must follow them all the same.
    EXPECT_NE(Receive(answer(4, 2), 0x05000002, 4672), "") << "two of the four results it announced";
    EXPECT_EQ(services.calls, (std::vector<std::string>{"begin", "keyword", "keyword", "end"}));
}

TEST_F(KadLookupRequests, PublishAnswersCountAndAreAcknowledgedWhenAsked)
{
    Near(Bit(100), 1);
    CSearch* search = Lookup(CSearch::STORENOTES);
    ASSERT_NE(search, nullptr);
    const auto answer = [&](uint8_t options, uint32_t senderKey)
    {
        // Sends a request to the address first, so that the answer coming from there has one to
        // match. TakeSent then removes that request, and what the lambda returns is only what the
        // answer caused.
        engine.GetUDPListener()->SendEmptyPacket(KADEMLIA2_PUBLISH_NOTES_REQ, 0x05000009, 4672, KadUDPKeyPair{},
                                                 nullptr);
        TakeSent();
        CFixtureBytes out;
        PutID(out, target);
        out.U8(40).U8(options);
        EXPECT_EQ(Receive(Datagram(KADEMLIA2_PUBLISH_RES, out.data), 0x05000009, 4672, senderKey), "");
        return TakeSent();
    };
    // Option 1 asks for an acknowledgement, and the sender's key is known: one is sent. The two
    // calls after it take away one condition each, first the key, then the option.
    const std::vector<CKadTestContext::SSent> acked = answer(1, 0x1234);
    ASSERT_EQ(acked.size(), 1u);
    EXPECT_EQ(acked[0].datagram, Datagram(KADEMLIA2_PUBLISH_RES_ACK));
    EXPECT_TRUE(answer(1, 0).empty()) << "no acknowledgement without the sender's key";
    EXPECT_TRUE(answer(0, 0x1234).empty());
    // The three answers count alike, whether or not they were acknowledged.
    EXPECT_EQ(search->GetAnswers(), 3u);
}
} // namespace
