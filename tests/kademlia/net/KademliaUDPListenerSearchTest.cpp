/*
 * Feeds hand-built Kad publish and search datagrams to a running test engine and compares its
 * answers with expected tags, counts and errors. The free functions build requests. Receive passes
 * them to the engine and turns a thrown refusal into text, while replies collect in the context's
 * sent list until TakeSent empties it. Ask decodes whatever is waiting there as search answers, so
 * a publish answer has to be taken before the next search. What a test publishes stays in the
 * index for its later searches. The last test runs the other way and checks a datagram the
 * listener itself sends.
 */
#include "TestWait.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KadSearchWire.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/routing/RoutingTestNode.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadTagInt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Kademlia;
using namespace kadwire;

// Receive gives this as the sender's UDP port, so it is also the port expected in a stored source
// whose publish named no usable one.
constexpr uint16_t PEER_PORT = 4672;
const CKadUInt128 KEYWORD(0x4B455900u);
// Serves as a file, as a source ID in the tag rule cases, and as a keyword nobody stores, so it
// must differ from KEYWORD.
const CKadUInt128 FILE_ID(0x46494C45u);

// IDs rise with n from a fixed base, so they can be compared as numbers: FileNumber(200) is
// 0x100000C8, and `id < FileNumber(200)` picks out the files numbered 0 to 199.
CKadUInt128 FileNumber(uint32_t n)
{
    CKadUInt128 id(0x10000000u);
    id.Add(n);
    return id;
}

// Two header bytes, protocol then opcode, come before the payload. That is why the tests read the
// first ID of a datagram at offset 2.
QByteArray Datagram(uint8_t opcode, const QByteArray& payload)
{
    return QByteArray(1, char(0xE4)) + char(opcode) + payload;
}

// One file of a keyword publish: its ID and tag list.
QByteArray PublishedFile(const CKadUInt128& id, const std::vector<QByteArray>& tags)
{
    CFixtureBytes out;
    PutID(out, id);
    out.Raw(Tags(tags));
    return out.data;
}

// Payload: the 16-byte keyword, a 16-bit file count, then the files back to back. The count is
// taken from the vector, so it matches the files unless a test cuts the bytes afterwards; more
// than 65535 files would not fit it.
QByteArray PublishKey(const CKadUInt128& keyword, const std::vector<QByteArray>& files)
{
    CFixtureBytes out;
    PutID(out, keyword);
    out.U16(uint16_t(files.size()));
    for (const QByteArray& file : files)
        out.Raw(file);
    return Datagram(KADEMLIA2_PUBLISH_KEY_REQ, out.data);
}

// Source and note publishes share this layout, so the opcode alone decides how the engine takes
// the datagram. The second ID is the one a later search returns as the result's ID.
QByteArray PublishWithSource(uint8_t opcode, const CKadUInt128& file, const CKadUInt128& source,
                             const std::vector<QByteArray>& tags)
{
    CFixtureBytes out;
    PutID(out, file);
    PutID(out, source);
    out.Raw(Tags(tags));
    return Datagram(opcode, out.data);
}

// The low 15 bits of start are the number of results to skip, and 0x8000 announces an expression.
// A caller that passes an expression sets that bit itself: 0x8005 means skip 5 of the files that
// match.
QByteArray SearchKey(const CKadUInt128& keyword, uint16_t start, const QByteArray& expression = QByteArray())
{
    CFixtureBytes out;
    PutID(out, keyword);
    out.U16(start).Raw(expression);
    return Datagram(KADEMLIA2_SEARCH_KEY_REQ, out.data);
}

// The 64-bit size travels as two 32-bit halves, low half first. Size 0 matches sources of whatever
// size.
QByteArray SearchSource(const CKadUInt128& file, uint16_t start, uint64_t size)
{
    CFixtureBytes out;
    PutID(out, file);
    out.U16(start).U32(uint32_t(size)).U32(uint32_t(size >> 32));
    return Datagram(KADEMLIA2_SEARCH_SOURCE_REQ, out.data);
}

// Unlike a source search this has no start position: the size follows the file ID directly, again
// low half first.
QByteArray SearchNotes(const CKadUInt128& file, uint64_t size)
{
    CFixtureBytes out;
    PutID(out, file);
    out.U32(uint32_t(size)).U32(uint32_t(size >> 32));
    return Datagram(KADEMLIA2_SEARCH_NOTES_REQ, out.data);
}

// One legacy opcode covers two kinds of search. Without an expression, restrictive 0 asks for
// keyword results and 1 asks for sources; with an expression, the tests use 2 to be treated as a
// client that can take large files.
QByteArray LegacySearch(const CKadUInt128& target, uint8_t restrictive, const QByteArray& expression = QByteArray())
{
    CFixtureBytes out;
    PutID(out, target);
    out.U8(restrictive).Raw(expression);
    return Datagram(KADEMLIA_SEARCH_REQ, out.data);
}

// A source publish's usual tags: type, TCP port, UDP port, size.
std::vector<QByteArray> SourceTags(uint64_t size = 1000)
{
    // The size goes into a 32-bit tag, so it has to stay below 4 GiB.
    return {U8Tag(0xFF, 1), U16Tag(0xFD, 4662), U16Tag(0xFC, 4672), U32Tag(0x02, uint32_t(size))};
}

// gtest builds a new fixture for each test, so the node, its index, the clock and the sender
// counter start afresh and tests don't see one another's publishes. Cases looped over within one
// test do share them.
class KademliaSearchPublishTest : public ::testing::Test, public RoutingTestNode
{
protected:
    KademliaSearchPublishTest()
    {
        context->publicIP = 0x0A0B0C0D;
        // With this filter on, the node also refuses publishes for targets far from its own ID.
        // The fixed IDs used here have no relation to that ID, so the filter has to be off for
        // them to be stored.
        context->filterBadIPs = false;
        // A firewall test starts with the first datagram, at a tick other than 0.
        context->clock.Advance(1000);
        engine.StartNew();
        // Requests sent before the index has loaded could not be relied on to store or find
        // anything, so the fixture waits here. EXPECT is used because the fatal ASSERT macros
        // cannot be used in a constructor.
        EXPECT_TRUE(WaitUntil([this] { return engine.GetIndexed()->IsLoaded(); }));
    }

    // Each request from an address of its own /24, so that the flood limits never count two of them.
    uint32_t NextIP() { return 0x02000001u + (nextSender++ << 8); }

    // An empty string means that nothing was thrown, not that the request was carried out: a
    // publish may be dropped silently, which shows only in the missing answer. A thrown QString is
    // returned as its text, and running out of bytes becomes "end of data".
    std::string Receive(const QByteArray& datagram, uint32_t ip, uint32_t senderKey = 0)
    {
        try
        {
            engine.ProcessPacket(reinterpret_cast<const uint8_t*>(datagram.constData()), uint32_t(datagram.size()), ip,
                                 PEER_PORT, false, senderKey, context->publicIP);
        }
        catch (const QString& text)
        {
            return text.toStdString();
        }
        catch (const CIOException&)
        {
            return "end of data";
        }
        return {};
    }
    // Takes a new address per call. Tests that later compare the stored source address, or that
    // need several files from one publisher, pass the address themselves.
    std::string Receive(const QByteArray& datagram) { return Receive(datagram, NextIP()); }

    // Swapping leaves the context's list empty, so a call returns just what was sent since the
    // previous one. Calling it and ignoring the result discards answers that would otherwise be
    // mixed into the next check.
    std::vector<CKadTestContext::SSent> TakeSent()
    {
        std::vector<CKadTestContext::SSent> sent;
        sent.swap(context->sent);
        return sent;
    }

    // The answers of a search, each checked against the datagram size.
    std::vector<SAnswer> Ask(const QByteArray& request)
    {
        // Expects the request to be accepted. Anything still in the sent list would be decoded
        // along with the answers, so callers take or discard publish answers first.
        EXPECT_EQ(Receive(request), "");
        std::vector<SAnswer> answers;
        for (const CKadTestContext::SSent& sent : TakeSent())
        {
            answers.push_back(ReadAnswer(sent.datagram));
            EXPECT_LE(answers.back().size, CIndexed::ANSWER_DATAGRAM_SIZE);
        }
        return answers;
    }

    // Keeps the order of the datagrams and of the results inside them, which the test of trusted
    // files relies on when it checks positions.
    static std::vector<SResult> AllResults(const std::vector<SAnswer>& answers)
    {
        std::vector<SResult> results;
        for (const SAnswer& answer : answers)
            results.insert(results.end(), answer.results.begin(), answer.results.end());
        return results;
    }

    // The publish answer: target and load; none when nothing was sent.
    std::optional<std::pair<CKadUInt128, uint8_t>> TakePublishAnswer(uint8_t opcode)
    {
        const std::vector<CKadTestContext::SSent> sent = TakeSent();
        if (sent.empty())
            return std::nullopt;
        EXPECT_EQ(sent.size(), 1u);
        EXPECT_EQ(uint8_t(sent[0].datagram.at(1)), opcode);
        EXPECT_EQ(sent[0].datagram.size(), 2 + 17);
        // The datagram is 19 bytes: 2 of header, 16 of target ID and 1 of load, which puts the
        // load at offset 18.
        return std::make_pair(ReadID(sent[0].datagram, 2), uint8_t(sent[0].datagram.at(18)));
    }

    // Member initializers run after the base classes are built and before the constructor body.
    // The node therefore exists when this reference is bound, and the body can already use it.
    CKadEngine& engine = node->GetEngine();
    // Steps the third octet of the sender address: 0x02000001, 0x02000101, and so on. The fixed
    // addresses in the tests begin at 0x03000001, which NextIP would reach only after 65536 calls.
    uint32_t nextSender = 0;
};

TEST_F(KademliaSearchPublishTest, PublishedKeywordsAreAnsweredWithTheirTags)
{
    // The smallest size that a first-generation client is not sent, so the legacy search below
    // must leave this file out.
    const uint64_t large = CIndexed::OLD_MAX_FILE_SIZE + 1;
    ASSERT_EQ(Receive(PublishKey(
                  KEYWORD, {PublishedFile(FileNumber(1), {StrTag(0x01, QStringLiteral("Small Clip.avi")),
                                                          U32Tag(0x02, 1000), StrTag(0x03, QStringLiteral("Video"))}),
                            PublishedFile(FileNumber(2), {StrTag(0x01, QStringLiteral("Large Clip.iso")),
                                                          BsobSizeTag(large), U32Tag(0x02, 5)})})),
              "");
    const auto published = TakePublishAnswer(KADEMLIA2_PUBLISH_RES);
    ASSERT_TRUE(published);
    EXPECT_EQ(published->first, KEYWORD);
    EXPECT_EQ(published->second, 0) << "the second file joins a keyword of one file: load 0 of 50000";
    // Past the time a trust value is kept, so that both entries count their publisher's subnet as it is now.
    context->clock.Advance(CKeyEntry::TRUST_RECALC_MS + 1000);

    const std::vector<SAnswer> answers = Ask(SearchKey(KEYWORD, 0));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].opcode, KADEMLIA2_SEARCH_RES);
    EXPECT_EQ(answers[0].senderID, engine.GetPrefs()->GetKadID());
    EXPECT_EQ(answers[0].target, KEYWORD);
    ASSERT_EQ(answers[0].results.size(), 2u);
    // The order of the two files is not part of the check, so each result is recognised by its ID.
    // The tags within a result do have a fixed order: name, size, and the publish information
    // last.
    for (const SResult& result : answers[0].results)
    {
        const bool small = result.id == FileNumber(1);
        EXPECT_TRUE(small || result.id == FileNumber(2));
        ASSERT_GE(result.tags.size(), 3u);
        EXPECT_EQ(result.tags[0].name, "\x01");
        EXPECT_EQ(result.tags[0].text, small ? "Small Clip.avi" : "Large Clip.iso");
        EXPECT_EQ(result.tags[1].name, "\x02");
        EXPECT_EQ(result.tags[1].number, small ? 1000u : large) << "a second size tag is not taken";
        EXPECT_EQ(result.CountOf(0x02), 1);
        // One name, one publisher, whose subnet published two files: trust 10 / 2.
        const STag* info = result.Find(0x33);
        ASSERT_NE(info, nullptr);
        // Reads as 0x01, 0x01 and 0x01F4: one name, one publisher, and the trust in hundredths.
        // Trust 10 / 2 = 5 gives 500, which is 0x01F4.
        EXPECT_EQ(info->number, 0x010101F4u);
        EXPECT_EQ(result.tags.back().name, "\x33");
    }

    // A first-generation client reads neither large sizes nor the publish information.
    const std::vector<SAnswer> legacy = Ask(LegacySearch(KEYWORD, 0));
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy[0].opcode, KADEMLIA_SEARCH_RES);
    EXPECT_FALSE(legacy[0].senderID);
    ASSERT_EQ(legacy[0].results.size(), 1u);
    EXPECT_EQ(legacy[0].results[0].id, FileNumber(1));
    EXPECT_EQ(legacy[0].results[0].Find(0x33), nullptr);
    // Restrictive 2 with an expression: not an old client, so the large file is answered too.
    EXPECT_EQ(AllResults(Ask(LegacySearch(KEYWORD, 2, ExprString(QStringLiteral("clip"))))).size(), 2u);
}

TEST_F(KademliaSearchPublishTest, ExpressionsAndStartPositionsChooseTheResults)
{
    std::vector<QByteArray> files;
    // Ten files, "song 0.mp3" to "song 9.mp3", with sizes 1000 to 1009. The expected counts below
    // follow from these names and sizes.
    for (uint32_t n = 0; n < 10; ++n)
        files.push_back(
            PublishedFile(FileNumber(n), {StrTag(0x01, QStringLiteral("song %1.mp3").arg(n)), U32Tag(0x02, 1000 + n)}));
    ASSERT_EQ(Receive(PublishKey(KEYWORD, files)), "");
    TakeSent();

    struct SCase
    {
        const char* name;
        QByteArray request;
        size_t results;
    };
    // Skipping applies to the files that match. Sizes 1004 to 1009 are six files, and skipping 2
    // leaves 4. Operator 2 keeps what matches its left side but not its right, so of the ten mp3
    // files just "song 7.mp3" drops out, leaving 9. Skipping 10 of 10 leaves none.
    const SCase cases[] = {
        {"all", SearchKey(KEYWORD, 0), 10},
        {"skip 5 without expression", SearchKey(KEYWORD, 5), 5},
        {"skip 5 of those matching", SearchKey(KEYWORD, 0x8005, ExprString(QStringLiteral("song"))), 5},
        {"size at least 1004, skip 2", SearchKey(KEYWORD, 0x8002, ExprNumber(1004, 3, "\x02")), 4},
        {"mp3 without 7",
         SearchKey(KEYWORD, 0x8000,
                   ExprBool(2, ExprMeta(QStringLiteral("MP3"), "\x04"), ExprString(QStringLiteral("7")))),
         9},
        {"skip beyond the matching", SearchKey(KEYWORD, 0x8000 | 10, ExprString(QStringLiteral("song"))), 0},
        {"nothing matches", SearchKey(KEYWORD, 0x8000, ExprString(QStringLiteral("video"))), 0},
        {"a keyword nobody stores", SearchKey(FILE_ID, 0), 0},
    };
    for (const SCase& c : cases)
    {
        const std::vector<SAnswer> answers = Ask(c.request);
        EXPECT_EQ(AllResults(answers).size(), c.results) << c.name;
        if (c.results == 0)
        {
            EXPECT_TRUE(answers.empty()) << c.name << ": no datagram without results";
        }
    }
}

TEST_F(KademliaSearchPublishTest, TrustedFilesComeFirstWithin300ResultsInWholeDatagrams)
{
    // 200 files each published from a subnet of its own, and 200 that one address published.
    for (uint32_t n = 0; n < 200; ++n)
        ASSERT_EQ(Receive(PublishKey(KEYWORD,
                                     {PublishedFile(FileNumber(n), {StrTag(0x01, QStringLiteral("trusted %1").arg(n)),
                                                                    U32Tag(0x02, 1000)})}),
                          0x03000001u + (n << 8)),
                  "");
    std::vector<QByteArray> flood;
    for (uint32_t n = 200; n < 400; ++n)
        flood.push_back(
            PublishedFile(FileNumber(n), {StrTag(0x01, QStringLiteral("flood %1").arg(n)), U32Tag(0x02, 1000)}));
    // All 200 come in one datagram from one address, so they share a single publisher's trust,
    // whereas each file above has a subnet to itself.
    ASSERT_EQ(Receive(PublishKey(KEYWORD, flood), 0x09090909u), "");
    TakeSent();

    const std::vector<SAnswer> answers = Ask(SearchKey(KEYWORD, 0));
    EXPECT_GT(answers.size(), 1u);
    const std::vector<SResult> results = AllResults(answers);
    // 400 files are stored but the answer stops at the limit. All 200 trusted files fit and come
    // first, which leaves the remaining places to flood files and the rest of those unanswered.
    ASSERT_EQ(results.size(), CIndexed::MAX_SEARCH_RESULTS);
    for (size_t i = 0; i < results.size(); ++i)
    {
        // Judged by ID, since the trusted files were numbered 0 to 199. Order among the trusted
        // files, or among the flood files, is not checked.
        const bool trusted = results[i].id < FileNumber(200);
        EXPECT_EQ(trusted, i < 200) << "result " << i;
    }
    for (const SAnswer& answer : answers)
        EXPECT_FALSE(answer.results.empty());
}

TEST_F(KademliaSearchPublishTest, SourceSearchesPassOverOtherSizes)
{
    // The third source names no size, so it is expected whichever size is asked for.
    const struct
    {
        uint32_t ip;
        std::vector<QByteArray> tags;
    } sources[] = {
        {0x04000001, SourceTags(1000)},
        {0x04000101, SourceTags(2000)},
        {0x04000201, {U8Tag(0xFF, 1), U16Tag(0xFD, 4662)}},
    };
    for (uint32_t n = 0; n < 3; ++n)
    {
        ASSERT_EQ(Receive(PublishWithSource(KADEMLIA2_PUBLISH_SOURCE_REQ, FILE_ID, FileNumber(n), sources[n].tags),
                          sources[n].ip),
                  "");
        ASSERT_TRUE(TakePublishAnswer(KADEMLIA2_PUBLISH_RES)) << n;
    }
    struct SCase
    {
        uint64_t size;
        uint16_t start;
        size_t results;
    };
    // Size 1000 finds the first and third source, size 2000 the second and third, size 0 all
    // three. Start 2 of three leaves 1, and start 1 of the two for size 1000 leaves 1. In 0x8001
    // the top bit does not count as part of the position: one is skipped and 2 remain.
    for (const SCase& c :
         {SCase{1000, 0, 2}, SCase{2000, 0, 2}, SCase{0, 0, 3}, SCase{0, 2, 1}, SCase{1000, 1, 1}, SCase{0, 0x8001, 2}})
        EXPECT_EQ(AllResults(Ask(SearchSource(FILE_ID, c.start, c.size))).size(), c.results)
            << c.size << " from " << c.start;

    // The legacy form without an expression asks for sources.
    const std::vector<SAnswer> legacy = Ask(LegacySearch(FILE_ID, 1));
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy[0].opcode, KADEMLIA_SEARCH_RES);
    // This request carries no size, so nothing is filtered out and all three sources come back.
    EXPECT_EQ(legacy[0].results.size(), 3u);
}

TEST_F(KademliaSearchPublishTest, SourcePublishesFollowTheirTagRules)
{
    struct SCase
    {
        const char* name;
        std::vector<QByteArray> tags;
        bool stored;
        uint16_t udpPort;
        int udpPortTags;
    };
    // A source needs a type and a nonzero TCP port, or it is not stored. The UDP port is more
    // lenient: a zero or wrongly typed tag is passed over, a later valid one is taken, and with
    // none the sender's port is filled in. A stored source ends up with exactly one UDP port tag
    // in each of these cases.
    const SCase cases[] = {
        {"no source type", {U16Tag(0xFD, 4662), U16Tag(0xFC, 4672)}, false, 0, 0},
        {"UDP port 0 then 4672",
         {U8Tag(0xFF, 1), U16Tag(0xFD, 4662), U16Tag(0xFC, 0), U16Tag(0xFC, 4672)},
         true,
         4672,
         1},
        {"no UDP port: the sender's", {U8Tag(0xFF, 1), U16Tag(0xFD, 4662)}, true, PEER_PORT, 1},
        {"a UDP port as text is dropped", {U8Tag(0xFF, 1), U16Tag(0xFD, 4662), StrTag(0xFC, "1")}, true, PEER_PORT, 1},
        {"TCP port 0", {U8Tag(0xFF, 1), U16Tag(0xFD, 0)}, false, 0, 0},
        {"no tags", {}, false, 0, 0},
    };
    uint32_t n = 0;
    for (const SCase& c : cases)
    {
        // A new file ID per case keeps the source stored by one case out of the search of the
        // next.
        const CKadUInt128 file = FileNumber(1000 + n++);
        const uint32_t ip = NextIP();
        ASSERT_EQ(Receive(PublishWithSource(KADEMLIA2_PUBLISH_SOURCE_REQ, file, FILE_ID, c.tags), ip), "") << c.name;
        // A refused publish throws nothing, so Receive returns an empty string either way. The
        // missing answer, and the empty search after it, are what tell it from a stored one.
        EXPECT_EQ(TakePublishAnswer(KADEMLIA2_PUBLISH_RES).has_value(), c.stored) << c.name;
        const std::vector<SResult> results = AllResults(Ask(SearchSource(file, 0, 0)));
        ASSERT_EQ(results.size(), c.stored ? 1u : 0u) << c.name;
        if (!c.stored)
            continue;
        EXPECT_EQ(results[0].id, FILE_ID);
        EXPECT_EQ(results[0].CountOf(0xFC), c.udpPortTags) << c.name;
        EXPECT_EQ(results[0].Find(0xFC)->number, c.udpPort) << c.name;
        ASSERT_NE(results[0].Find(0xFE), nullptr);
        EXPECT_EQ(results[0].Find(0xFE)->number, ip) << c.name;
    }
}

TEST_F(KademliaSearchPublishTest, AClaimedSourceAddressIsReplacedByTheSenders)
{
    const uint32_t ip = NextIP();
    // Two rules meet here. The address tag is ignored in favour of the datagram's sender, while
    // for a repeated source type or TCP port the first value wins: type 1 over 4, port 4662 over
    // 1.
    ASSERT_EQ(Receive(PublishWithSource(KADEMLIA2_PUBLISH_SOURCE_REQ, FILE_ID, FileNumber(1),
                                        {U32Tag(0xFE, 0x08080808), U8Tag(0xFF, 1), U8Tag(0xFF, 4), U16Tag(0xFD, 4662),
                                         U16Tag(0xFD, 1)}),
                      ip),
              "");
    TakeSent();
    const std::vector<SResult> results = AllResults(Ask(SearchSource(FILE_ID, 0, 0)));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].CountOf(0xFE), 1);
    EXPECT_EQ(results[0].Find(0xFE)->number, ip);
    EXPECT_EQ(results[0].CountOf(0xFF), 1);
    EXPECT_EQ(results[0].Find(0xFF)->number, 1u);
    EXPECT_EQ(results[0].CountOf(0xFD), 1);
    EXPECT_EQ(results[0].Find(0xFD)->number, 4662u);
}

TEST_F(KademliaSearchPublishTest, LegacyPublishesStoreKeywordsAndSources)
{
    CFixtureBytes out;
    PutID(out, FILE_ID);
    // One legacy publish can mix both kinds of entry under the same ID. The entry with a source
    // type tag (0xFF) is stored as a source and the other as a keyword file, so the keyword and
    // source searches below find one result each.
    out.U16(2);
    out.Raw(PublishedFile(FileNumber(1), {StrTag(0x01, QStringLiteral("old.avi")), U32Tag(0x02, 700)}));
    out.Raw(PublishedFile(FileNumber(2), {U8Tag(0xFF, 1), U16Tag(0xFD, 4662), U8Tag(0xFF, 3)}));
    const uint32_t ip = NextIP();
    ASSERT_EQ(Receive(Datagram(KADEMLIA_PUBLISH_REQ, out.data), ip), "");
    const auto answer = TakePublishAnswer(KADEMLIA_PUBLISH_RES);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, FILE_ID);

    const std::vector<SResult> keyword = AllResults(Ask(SearchKey(FILE_ID, 0)));
    ASSERT_EQ(keyword.size(), 1u);
    EXPECT_EQ(keyword[0].id, FileNumber(1));
    const std::vector<SResult> source = AllResults(Ask(SearchSource(FILE_ID, 0, 0)));
    ASSERT_EQ(source.size(), 1u);
    EXPECT_EQ(source[0].id, FileNumber(2));
    EXPECT_EQ(source[0].Find(0xFE)->number, ip);
    EXPECT_EQ(source[0].Find(0xFC)->number, PEER_PORT);
    EXPECT_EQ(source[0].CountOf(0xFF), 1);
}

TEST_F(KademliaSearchPublishTest, NotesArePublishedAndAnswered)
{
    const std::vector<QByteArray> note = {StrTag(0x01, QStringLiteral("clip.avi")), U32Tag(0x02, 1000), U8Tag(0xF7, 4),
                                          StrTag(0x0B, QStringLiteral("fine"))};
    ASSERT_EQ(Receive(PublishWithSource(KADEMLIA2_PUBLISH_NOTES_REQ, FILE_ID, FileNumber(1), note)), "");
    ASSERT_TRUE(TakePublishAnswer(KADEMLIA2_PUBLISH_RES));

    const std::vector<SAnswer> answers = Ask(SearchNotes(FILE_ID, 1000));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].opcode, KADEMLIA2_SEARCH_RES);
    ASSERT_EQ(answers[0].results.size(), 1u);
    EXPECT_EQ(answers[0].results[0].id, FileNumber(1));
    EXPECT_EQ(answers[0].results[0].Find(0x0B)->text, "fine");
    EXPECT_EQ(answers[0].results[0].Find(0xF7)->number, 4u);
    EXPECT_TRUE(Ask(SearchNotes(FILE_ID, 999)).empty()) << "a note of another size";

    // The legacy notes request holds two IDs and no size, so the stored note is found without a
    // size to compare.
    CFixtureBytes legacy;
    PutID(legacy, FILE_ID);
    PutID(legacy, FileNumber(9));
    const std::vector<SAnswer> old = Ask(Datagram(KADEMLIA_SEARCH_NOTES_REQ, legacy.data));
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].opcode, KADEMLIA_SEARCH_NOTES_RES);
    EXPECT_FALSE(old[0].senderID);

    // A legacy note takes one to five tags, its name and size counted.
    const CKadUInt128 other(0x0707u);
    // The name plus five others makes six tags, one over the limit. Removing the last one below
    // gives five, the largest count accepted.
    std::vector<QByteArray> six = {StrTag(0x01, QStringLiteral("n")),
                                   U8Tag(0xF7, 1),
                                   U8Tag(0x10, 1),
                                   U8Tag(0x11, 1),
                                   U8Tag(0x12, 1),
                                   U8Tag(0x13, 1)};
    EXPECT_EQ(Receive(PublishWithSource(KADEMLIA_PUBLISH_NOTES_REQ, other, FileNumber(1), six)),
              "CKademliaUDPListener::Process_KADEMLIA_PUBLISH_NOTES_REQ: pEntry->GetTagCount() == 0 || "
              "pEntry->GetTagCount() > 5");
    EXPECT_TRUE(TakeSent().empty());
    six.pop_back();
    ASSERT_EQ(Receive(PublishWithSource(KADEMLIA_PUBLISH_NOTES_REQ, other, FileNumber(1), six)), "");
    ASSERT_TRUE(TakePublishAnswer(KADEMLIA_PUBLISH_NOTES_RES));
    EXPECT_EQ(AllResults(Ask(SearchNotes(other, 0))).size(), 1u);
}

TEST_F(KademliaSearchPublishTest, PublishesAreRefusedWhileUnreachableOrFarFromTheTarget)
{
    const CKadUInt128 own = engine.GetPrefs()->GetKadID();
    CKadUInt128 near(own);
    // XOR with our own ID makes the distance exactly the chosen value, here with 0x01000000 as its
    // top 32 bits. That is the farthest target still accepted; the next value, 0x01000001, is
    // refused. The pair pins down both sides of the limit.
    near.Xor(CKadUInt128(0x01000000u).ShiftLeft(96));
    CKadUInt128 far(own);
    far.Xor(CKadUInt128(0x01000001u).ShiftLeft(96));
    // Returns whether the publish was answered. A refusal is silent, so the text from Receive is
    // expected to be empty in both cases.
    const auto publish = [this](const CKadUInt128& keyword)
    {
        EXPECT_EQ(Receive(PublishKey(keyword, {PublishedFile(FileNumber(1), {StrTag(0x01, QStringLiteral("a.avi")),
                                                                             U32Tag(0x02, 10)})})),
                  "");
        return TakePublishAnswer(KADEMLIA2_PUBLISH_RES).has_value();
    };
    context->filterBadIPs = true;
    EXPECT_TRUE(publish(near));
    EXPECT_FALSE(publish(far));
    EXPECT_TRUE(AllResults(Ask(SearchKey(far, 0))).empty());
    // Shows that the distance alone caused the refusal: the same target is accepted once the
    // filter is off.
    context->filterBadIPs = false;
    EXPECT_TRUE(publish(far));

    // Unreachable over UDP: six minutes of testing without a result while TCP-firewalled.
    ASSERT_TRUE(engine.IsFirewalled());
    // The test clock is moved instead of waiting. The state is then confirmed before publishing,
    // since without it the missing answers below would prove nothing about reachability.
    context->clock.Advance(CKadUDPFirewallTester::TEST_TIMEOUT_MS + 1000);
    ASSERT_TRUE(engine.GetUDPFirewallTester().IsUDPFirewalled(true));
    const CKadUInt128 other(0x5555u);
    EXPECT_FALSE(publish(other));
    EXPECT_EQ(Receive(PublishWithSource(KADEMLIA2_PUBLISH_SOURCE_REQ, other, FileNumber(1), SourceTags())), "");
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(AllResults(Ask(SearchKey(other, 0))).empty());
}

TEST_F(KademliaSearchPublishTest, BadRequestsEndWithTheirErrors)
{
    // The second file's tags end early: the first stays stored, and nothing is answered.
    QByteArray cut =
        PublishKey(KEYWORD, {PublishedFile(FileNumber(1), {StrTag(0x01, QStringLiteral("a.avi")), U32Tag(0x02, 10)}),
                             PublishedFile(FileNumber(2), {StrTag(0x01, QStringLiteral("b.avi")), U32Tag(0x02, 10)})});
    // Takes two bytes off the second file's 4-byte size value, while the count still announces two
    // files. Reading fails only after the first file has been handled.
    cut.chop(2);
    EXPECT_EQ(Receive(cut), "end of data");
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(AllResults(Ask(SearchKey(KEYWORD, 0))).size(), 1u);

    struct SCase
    {
        const char* name;
        QByteArray datagram;
        std::string error;
    };
    // The source request is a key search with its opcode byte replaced: its payload ends after the
    // start position, where a source search still expects 8 bytes of size. In the unknown tag,
    // 0x07 is the type, followed by a 16-bit name length of 1, the name 0x01 and one byte of
    // value.
    const SCase cases[] = {
        {"expression too deep", SearchKey(KEYWORD, 0x8000, ExprNested(24)), "Invalid search expression"},
        {"legacy expression invalid", LegacySearch(KEYWORD, 1, Bytes({0x07})), "Invalid search expression"},
        {"expression cut short", SearchKey(KEYWORD, 0x8000, ExprString(QStringLiteral("abc")).left(3)), "end of data"},
        {"source request without its size", SearchKey(KEYWORD, 0).replace(1, 1, "\x34"), "end of data"},
        {"unknown tag type", PublishKey(KEYWORD, {PublishedFile(FileNumber(3), {Bytes({0x07, 1, 0, 0x01, 0})})}),
         "Unsupported Kad tag type 0x07"},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(Receive(c.datagram), c.error) << c.name;
        EXPECT_TRUE(TakeSent().empty()) << c.name;
    }
}

TEST_F(KademliaSearchPublishTest, SourcePublishesTakeTheFormOfTheContactsVersion)
{
    TagList tags;
    tags.push_back(std::make_unique<CKadTagUInt>("\xFF", 1));
    struct SCase
    {
        uint8_t version;
        uint8_t opcode;
        bool obfuscated;
    };
    for (const SCase& c : {SCase{3, KADEMLIA_PUBLISH_REQ, false}, SCase{4, KADEMLIA2_PUBLISH_SOURCE_REQ, false},
                           SCase{6, KADEMLIA2_PUBLISH_SOURCE_REQ, true}})
    {
        const auto contact = MakeContact(CKadUInt128(0x77u), 0x05060708, c.version);
        engine.GetUDPListener()->SendSourcePublish(*contact, FILE_ID, FileNumber(1), tags);
        const std::vector<CKadTestContext::SSent> sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].ip, 0x05060708u);
        EXPECT_EQ(uint8_t(sent[0].datagram.at(1)), c.opcode);
        EXPECT_EQ(sent[0].hasTarget, c.obfuscated);
        const QByteArray& d = sent[0].datagram;
        EXPECT_EQ(ReadID(d, 2), FILE_ID);
        // Both forms start with the 2-byte header and the 16-byte file ID, so the source ID would
        // be at 18. The legacy form puts a 2-byte count of entries there, which moves the source
        // ID to 20.
        const int sourceAt = c.opcode == KADEMLIA_PUBLISH_REQ ? 20 : 18;
        if (c.opcode == KADEMLIA_PUBLISH_REQ)
        {
            EXPECT_EQ(d.mid(18, 2), Bytes({1, 0})) << "a count of one";
        }
        EXPECT_EQ(ReadID(d, sourceAt), FileNumber(1));
        // The tag list is the same in both forms: one tag, type 0x09 for a one-byte integer, a
        // 16-bit name length of 1 with the low byte first, the name 0xFF, and the value 1.
        EXPECT_EQ(d.mid(sourceAt + 16), Bytes({1, 0x09, 1, 0, 0xFF, 1}));
    }
}
} // namespace
