#include "kademlia/store/Entry.h"
#include "kademlia/store/KeyEntry.h"
#include "kademlia/store/PublisherTracking.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagNames.h"
#include "kademlia/utils/KadTagStr.h"
#include "LogCapture.h"
#include "kademlia/KadTestNode.h"
#include "kademlia/store/IndexFileFormat.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace Kademlia;
using IndexFile::Int;
using IndexFile::STag;
using IndexFile::Str;

// What the entry's tag list holds, read back by the format table.
std::vector<STag> WrittenTagList(const CEntry& entry, uint32_t extra = 0)
{
    std::vector<uint8_t> buffer(8192);
    CByteIO out(buffer.data(), uint32_t(buffer.size()));
    entry.WriteTagListWithPublishInfo(out, extra);
    IndexFile::CReader in(QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(out.GetUsed())));
    const uint8_t count = in.U8();
    std::vector<STag> tags;
    while (!in.AtEnd())
        tags.push_back(in.Tag());
    EXPECT_EQ(count, tags.size() + extra);
    return tags;
}

TEST(Entry, TagCountAndTagListAreNameSizeThenStoredTags)
{
    struct SCase
    {
        const char* what;
        uint64_t size;
        QString name;
        int storedTags;
        uint32_t tagCount;
    };
    const SCase cases[] = {
        {"size 0, no name, two tags", 0, {}, 2, 2},
        {"name and size, two tags", 700, QStringLiteral("clip.avi"), 2, 4},
        {"name only", 0, QStringLiteral("a"), 0, 1},
        {"64-bit size only", 0x100000000ull, {}, 0, 1},
        {"nothing", 0, {}, 0, 0},
    };
    for (const SCase& c : cases)
    {
        CEntry entry;
        entry.size = c.size;
        if (!c.name.isEmpty())
            entry.SetFileName(c.name);
        std::vector<STag> expected;
        if (!c.name.isEmpty())
            expected.push_back(Str("\x01", c.name));
        if (c.size != 0)
            expected.push_back(
                Int(c.size > 0xFFFFFFFFu ? IndexFile::TYPE_UINT64 : IndexFile::TYPE_UINT16, "\x02", c.size));
        for (int i = 0; i < c.storedTags; ++i)
        {
            entry.AddTag(std::make_unique<CKadTagUInt8>("\xF3", uint8_t(i)));
            expected.push_back(Int(IndexFile::TYPE_UINT8, "\xF3", uint64_t(i)));
        }
        EXPECT_EQ(entry.GetTagCount(), c.tagCount) << c.what;
        EXPECT_EQ(WrittenTagList(entry), expected) << c.what;
        EXPECT_EQ(WrittenTagList(entry, 2), expected) << c.what << ", two extra";
    }
}

TEST(Entry, CommonNameIsTheMostPopularAndTheFirstOfEqualOnes)
{
    struct SCase
    {
        std::vector<std::pair<const char*, uint32_t>> names;
        const char* common;
    };
    const SCase cases[] = {
        {{{"a", 3}, {"b", 3}}, "a"},
        {{{"a", 1}, {"b", 2}, {"c", 2}}, "b"},
        {{{"Clip.AVI", 1}}, "Clip.AVI"},
        {{}, ""},
    };
    for (const SCase& c : cases)
    {
        CEntry entry;
        for (const auto& [name, popularity] : c.names)
            entry.fileNames.push_back({QString::fromUtf8(name), popularity});
        EXPECT_EQ(entry.GetCommonFileName(), QString::fromUtf8(c.common));
        EXPECT_EQ(entry.GetCommonFileNameLowerCase(), QString::fromUtf8(c.common).toLower());
    }

    CEntry renamed;
    renamed.fileNames = {{QStringLiteral("x"), 9}, {QStringLiteral("y"), 4}};
    renamed.SetFileName(QStringLiteral("z"));
    ASSERT_EQ(renamed.fileNames.size(), 1u);
    EXPECT_EQ(renamed.fileNames.front().fileName, QStringLiteral("z"));
    EXPECT_EQ(renamed.fileNames.front().popularity, 1u);
}

TEST(Entry, IntegerTagsAndTheVirtualSize)
{
    CEntry entry;
    entry.size = 100;
    entry.AddTag(std::make_unique<CKadTagStr>("\x03", QStringLiteral("Video")));
    entry.AddTag(std::make_unique<CKadTagUInt16>(TAG_FILESIZE, 7));
    entry.AddTag(std::make_unique<CKadTagUInt32>(CEntry::TAG_FILERATING, 4));
    entry.AddTag(std::make_unique<CKadTagUInt32>(CEntry::TAG_FILERATING, 5));
    entry.AddTag(std::make_unique<CKadTagStr>("\x03", QStringLiteral("Audio")));

    struct SCase
    {
        const char* name;
        bool includeVirtual;
        bool found;
        uint64_t value;
    };
    const SCase cases[] = {
        // A stored size tag comes before the size field.
        {TAG_FILESIZE, true, true, 7},
        {TAG_FILESIZE, false, true, 7},
        // The first of two tags of one name.
        {CEntry::TAG_FILERATING, true, true, 4},
        // A string tag is not an integer.
        {"\x03", true, false, 0},
        {"\x04", true, false, 0},
    };
    for (const SCase& c : cases)
    {
        uint64_t value = 12345;
        EXPECT_EQ(entry.GetIntTagValue(c.name, value, c.includeVirtual), c.found) << int(uint8_t(c.name[0]));
        EXPECT_EQ(value, c.found ? c.value : 12345u) << int(uint8_t(c.name[0]));
    }
    EXPECT_EQ(entry.GetStrTagValue("\x03"), QStringLiteral("Video"));
    EXPECT_EQ(entry.GetStrTagValue(TAG_FILESIZE), QString());
    EXPECT_EQ(entry.GetIntTagValueOrZero(CEntry::TAG_FILERATING), 4u);
    EXPECT_EQ(entry.GetIntTagValueOrZero("\x03"), 0u);

    // Without a stored size tag the field answers, even when it is 0.
    CEntry bare;
    uint64_t value = 12345;
    EXPECT_TRUE(bare.GetIntTagValue(TAG_FILESIZE, value, true));
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(bare.GetIntTagValue(TAG_FILESIZE, value, false));
}

TEST(Entry, CopyOfAKeywordEntryIsAPlainEntryWithItsOwnTags)
{
    CKadTestClock clock;
    CPublisherTracking tracking(clock);
    CKeyEntry entry;
    entry.ip = 0x0A000001;
    entry.tcpPort = 4662;
    entry.udpPort = 4672;
    entry.keyID = CKadUInt128(1u);
    entry.sourceID = CKadUInt128(2u);
    entry.size = 5000000000ull;
    entry.lifetime = 1700086400;
    entry.source = true;
    entry.fileNames = {{QStringLiteral("one"), 2}, {QStringLiteral("two"), 5}};
    entry.AddTag(std::make_unique<CKadTagStr>("\x03", QStringLiteral("Audio")));
    entry.MergePublishersAndNames(nullptr, tracking);

    const std::unique_ptr<CEntry> copy = entry.Copy();
    EXPECT_FALSE(copy->IsKeyEntry());
    EXPECT_EQ(copy->ip, entry.ip);
    EXPECT_EQ(copy->tcpPort, entry.tcpPort);
    EXPECT_EQ(copy->udpPort, entry.udpPort);
    EXPECT_EQ(copy->keyID, entry.keyID);
    EXPECT_EQ(copy->sourceID, entry.sourceID);
    EXPECT_EQ(copy->size, entry.size);
    EXPECT_EQ(copy->lifetime, entry.lifetime);
    EXPECT_TRUE(copy->source);
    EXPECT_EQ(copy->GetCommonFileName(), QStringLiteral("two"));
    ASSERT_EQ(copy->GetTags().size(), 1u);
    EXPECT_NE(copy->GetTags()[0].get(), entry.GetTags()[0].get());
    EXPECT_EQ(copy->GetStrTagValue("\x03"), QStringLiteral("Audio"));
    EXPECT_EQ(WrittenTagList(*copy), WrittenTagList(entry));
}

// The answer form is the 16-byte answer id, the count byte, the name tag (type, name length, name, text length,
// text), and for a keyword entry an 8-byte publish-information tag.
TEST(Entry, AnswerFormMustFitTheAnswerBuffer)
{
    constexpr int NAME_FORM = 1 + 2 + 1 + 2;
    constexpr int PLAIN_ROOM = int(CEntry::ANSWER_BUFFER_SIZE) - 16 - 1 - NAME_FORM;
    constexpr int KEYWORD_ROOM = PLAIN_ROOM - 8;
    struct SCase
    {
        bool keyword;
        int nameLength;
        int smallTags;
        bool fits;
    };
    const SCase cases[] = {
        {false, PLAIN_ROOM, 0, true},
        {false, PLAIN_ROOM + 1, 0, false},
        {true, KEYWORD_ROOM, 0, true},
        {true, KEYWORD_ROOM + 1, 0, false},
        // The count byte holds 255 tags in all, the publish information of a keyword entry among them.
        {false, 0, 255, true},
        {false, 0, 256, false},
        {true, 0, 254, true},
        {true, 0, 255, false},
    };
    for (const SCase& c : cases)
    {
        std::unique_ptr<CEntry> entry = c.keyword ? std::make_unique<CKeyEntry>() : std::make_unique<CEntry>();
        if (c.nameLength > 0)
            entry->SetFileName(QString(c.nameLength, u'n'));
        for (int i = 0; i < c.smallTags; ++i)
            entry->AddTag(std::make_unique<CKadTagUInt8>("\xF3", 1));
        EXPECT_EQ(entry->FitsAnswerBuffer(), c.fits)
            << (c.keyword ? "keyword" : "plain") << " name " << c.nameLength << " tags " << c.smallTags;
    }

    // A list that its count byte cannot describe is never written.
    CEntry crowded;
    for (int i = 0; i < 256; ++i)
        crowded.AddTag(std::make_unique<CKadTagUInt8>("\xF3", 1));
    std::vector<uint8_t> buffer(4096);
    CByteIO out(buffer.data(), uint32_t(buffer.size()));
    EXPECT_THROW(crowded.WriteTagListWithPublishInfo(out, 0), CIOException);
}

// Keyword entries published by several nodes, on one clock.
class KeyEntryTracking : public ::testing::Test
{
protected:
    // The entry a publish from ip brings, entering the store in place of predecessor.
    std::unique_ptr<CKeyEntry> Publish(uint32_t ip, const QString& name, CKeyEntry* predecessor)
    {
        auto entry = std::make_unique<CKeyEntry>();
        entry->ip = ip;
        entry->size = 1000;
        entry->SetFileName(name);
        entry->MergePublishersAndNames(predecessor, tracking);
        return entry;
    }

    // Names and publishers as key_index.dat holds them.
    static IndexFile::SKeyEntry Tracked(const CKeyEntry& entry)
    {
        std::vector<uint8_t> buffer(65536);
        CByteIO out(buffer.data(), uint32_t(buffer.size()));
        entry.WritePublishTrackingData(out);
        IndexFile::CReader in(QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(out.GetUsed())));
        IndexFile::SKeyEntry read;
        IndexFile::ReadTracking(in, read);
        EXPECT_TRUE(in.AtEnd());
        return read;
    }

    void AdvanceSeconds(uint32_t seconds) { clock.Advance(seconds * 1000u); }

    CKadTestClock clock;
    CPublisherTracking tracking{clock};
};

TEST_F(KeyEntryTracking, RepublishWithinFourHoursMovesThePublisherButAddsNoPopularity)
{
    const uint32_t a = 0x0A000001;
    const uint32_t b = 0x0B000001;
    const uint32_t start = uint32_t(clock.time);
    auto first = Publish(a, QStringLiteral("song.mp3"), nullptr);
    AdvanceSeconds(10);
    auto second = Publish(b, QStringLiteral("song.mp3"), first.get());
    using Names = std::vector<std::pair<QString, uint32_t>>;
    using Publishers = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(Tracked(*second).names, (Names{{QStringLiteral("song.mp3"), 2}}));
    EXPECT_EQ(Tracked(*second).publishers, (Publishers{{a, start}, {b, start + 10}}));
    // The predecessor handed its publishers over.
    EXPECT_TRUE(Tracked(*first).publishers.empty());

    AdvanceSeconds(7200 - 10);
    auto third = Publish(a, QStringLiteral("SONG.mp3"), second.get());
    EXPECT_EQ(Tracked(*third).names, (Names{{QStringLiteral("song.mp3"), 2}}));
    EXPECT_EQ(Tracked(*third).publishers, (Publishers{{b, start + 10}, {a, start + 7200}}));

    AdvanceSeconds(5 * 3600);
    auto fourth = Publish(a, QStringLiteral("song.mp3"), third.get());
    EXPECT_EQ(Tracked(*fourth).names, (Names{{QStringLiteral("song.mp3"), 3}}));
    EXPECT_EQ(Tracked(*fourth).publishers, (Publishers{{b, start + 10}, {a, start + 7200 + 18000}}));

    // A new name joins after the known ones, with its own popularity.
    auto fifth = Publish(b, QStringLiteral("other.mp3"), fourth.get());
    EXPECT_EQ(Tracked(*fifth).names, (Names{{QStringLiteral("song.mp3"), 3}, {QStringLiteral("other.mp3"), 1}}));
    EXPECT_EQ(fifth->GetCommonFileName(), QStringLiteral("song.mp3"));

    // An entry that already tracks publishers keeps its own.
    fifth->MergePublishersAndNames(first.get(), tracking);
    EXPECT_EQ(Tracked(*fifth).publishers.size(), 2u);
}

TEST_F(KeyEntryTracking, TrustSharesEachSubnetAmongItsRecords)
{
    const uint32_t first = 0x0A010203;  // 10.1.2.3
    const uint32_t second = 0x0A01024D; // 10.1.2.77, the same /24
    const uint32_t elsewhere = 0x0A090909;
    auto e = Publish(first, QStringLiteral("e"), nullptr);
    e = Publish(second, QStringLiteral("e"), e.get());
    auto f = Publish(first, QStringLiteral("f"), nullptr);
    f = Publish(second, QStringLiteral("f"), f.get());
    EXPECT_EQ(tracking.GetSubnetCount(first), 4u);
    EXPECT_EQ(tracking.GetSubnetCount(second), 4u);

    // Trust is recalculated when it is older than ten minutes: four records of one subnet, 10/4 each.
    clock.Advance(CKeyEntry::TRUST_RECALC_MS + 1);
    EXPECT_FLOAT_EQ(e->GetTrustValue(), 5.0f);
    EXPECT_FLOAT_EQ(f->GetTrustValue(), 5.0f);

    e = Publish(elsewhere, QStringLiteral("e"), e.get());
    EXPECT_FLOAT_EQ(e->GetTrustValue(), 15.0f);
    // Within ten minutes the last value stands.
    f.reset();
    EXPECT_EQ(tracking.GetSubnetCount(first), 2u);
    EXPECT_FLOAT_EQ(e->GetTrustValue(), 15.0f);
    clock.Advance(CKeyEntry::TRUST_RECALC_MS + 1);
    EXPECT_FLOAT_EQ(e->GetTrustValue(), 20.0f);

    // The publish information: names in the top byte, publishers in the next, trust × 100 below.
    std::vector<uint8_t> buffer(1024);
    CByteIO out(buffer.data(), uint32_t(buffer.size()));
    e->WriteKeywordResultTags(out);
    IndexFile::CReader in(QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(out.GetUsed())));
    const std::vector<STag> tags = in.Tags();
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back(), Int(IndexFile::TYPE_UINT32, "\x33", (1u << 24) | (3u << 16) | 2000u));

    // Without publishers the answer is the plain tag list.
    CKeyEntry untracked;
    untracked.SetFileName(QStringLiteral("plain"));
    untracked.size = 3;
    CByteIO plain(buffer.data(), uint32_t(buffer.size()));
    untracked.WriteKeywordResultTags(plain);
    EXPECT_EQ(plain.GetUsed(), 1u + (1 + 2 + 1 + 2 + 5) + (1 + 2 + 1 + 1));
}

TEST_F(KeyEntryTracking, TheHundredAndFirstPublisherPushesOutTheOldest)
{
    std::unique_ptr<CKeyEntry> entry;
    for (uint32_t i = 0; i <= CKeyEntry::MAX_PUBLISHERS; ++i)
    {
        AdvanceSeconds(1);
        entry = Publish(0x0A000000u + (i << 8), QStringLiteral("x"), entry.get());
    }
    const auto publishers = Tracked(*entry).publishers;
    ASSERT_EQ(publishers.size(), CKeyEntry::MAX_PUBLISHERS);
    EXPECT_EQ(publishers.front().first, 0x0A000100u);
    EXPECT_EQ(publishers.back().first, 0x0A000000u + (100u << 8));
    EXPECT_EQ(tracking.GetSubnetCount(0x0A000000u), 0u);
    EXPECT_EQ(tracking.GetSubnetCount(0x0A000100u), 1u);
}

TEST_F(KeyEntryTracking, PublishersOlderThanADayAreDroppedAndGoneEntriesGiveBackTheirCounts)
{
    auto entry = Publish(0x0A000001, QStringLiteral("x"), nullptr);
    AdvanceSeconds(3600);
    entry = Publish(0x0B000001, QStringLiteral("x"), entry.get());

    AdvanceSeconds(CKeyEntry::PUBLISHER_EXPIRY_S - 3600);
    entry->CleanUpTrackedPublishers();
    EXPECT_EQ(Tracked(*entry).publishers.size(), 2u);
    AdvanceSeconds(1);
    entry->CleanUpTrackedPublishers();
    ASSERT_EQ(Tracked(*entry).publishers.size(), 1u);
    EXPECT_EQ(tracking.GetSubnetCount(0x0A000001), 0u);
    EXPECT_EQ(tracking.GetSubnetCount(0x0B000001), 1u);

    entry.reset();
    EXPECT_EQ(tracking.GetSubnetCount(0x0B000001), 0u);
}

TEST_F(KeyEntryTracking, TrackingDataReadsBackAndKeepsTheNewestHundred)
{
    IndexFile::SKeyEntry written;
    written.names = {{QStringLiteral("één"), 4}, {QStringLiteral("two"), 1}};
    for (uint32_t i = 0; i < 120; ++i)
        written.publishers.emplace_back(0x0A000000u + (i << 8), 1700000000u + i);
    IndexFile::CWriter bytes;
    IndexFile::WriteTracking(bytes, written);
    CByteIO in(reinterpret_cast<const uint8_t*>(bytes.Data().constData()), uint32_t(bytes.Data().size()));

    CKeyEntry entry;
    entry.ReadPublishTrackingData(in, tracking);
    EXPECT_EQ(in.GetAvailable(), 0u);
    const IndexFile::SKeyEntry read = Tracked(entry);
    EXPECT_EQ(read.names, written.names);
    EXPECT_EQ(read.publishers, std::vector(written.publishers.begin() + 20, written.publishers.end()));
    EXPECT_EQ(tracking.GetSubnetCount(0x0A000000u + (19u << 8)), 0u);
    EXPECT_EQ(tracking.GetSubnetCount(0x0A000000u + (20u << 8)), 1u);
    EXPECT_FLOAT_EQ(entry.GetTrustValue(), 1000.0f);

    // Cut short: the reader's error, and whatever was read is the entry's.
    CByteIO cut(reinterpret_cast<const uint8_t*>(bytes.Data().constData()), 20);
    CKeyEntry partial;
    EXPECT_THROW(partial.ReadPublishTrackingData(cut, tracking), CIOException);
}

TEST_F(KeyEntryTracking, ASubnetWithoutRecordsAddsNoTrustAndIsLogged)
{
    CLogCapture log;
    auto entry = Publish(0x0A000001, QStringLiteral("x"), nullptr);
    tracking.Clear();
    clock.Advance(CKeyEntry::TRUST_RECALC_MS + 1);
    EXPECT_FLOAT_EQ(entry->GetTrustValue(), 0.0f);
    EXPECT_TRUE(log.Contains(QStringLiteral("Kad: EntryTrack: Inconsistency RecalcualteTrustValue()")));
}
} // namespace
