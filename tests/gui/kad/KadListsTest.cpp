/*
 * Tests the Kad contact and search lists by themselves, reading back the texts, icons and order
 * their models give to a view. The fixture owns the contacts and searches and the lists refer to
 * them by address, so a test decides when an object dies relative to its row. Adding an object
 * queues its row, which is why processEvents() runs before rows are counted or looked up. Removed
 * contacts are likewise detached at once and dropped from the row count with the next pass. The
 * random generators have fixed seeds, so each run works on the same IDs.
 */
#include "TestFiles.h"
#include "core/settings/PreferenceStore.h"
#include "gui/kad/KadContactListCtrl.h"
#include "gui/kad/KadContactListModel.h"
#include "gui/kad/KadSearchListCtrl.h"
#include "gui/kad/KadSearchListModel.h"
#include "kademlia/routing/RoutingTestNode.h"
#include "kademlia/search/Search.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
using Kademlia::CContact;
using Kademlia::CKadUInt128;
using Kademlia::CSearch;

// Draws one bit per call of bounded(2), which gives 0 or 1. The generator is taken by reference,
// so a second call goes on in the sequence and gives another ID.
CKadUInt128 RandomID(QRandomGenerator& random)
{
    CKadUInt128 id(0u);
    for (unsigned bit = 0; bit < 128; ++bit)
        id.SetBitNumber(bit, random.bounded(2));
    return id;
}

class KadLists : public testing::Test
{
protected:
    KadLists()
    {
        // The home folder is switched before Init() runs on either list. Both lists are already
        // constructed here, as members are built before the constructor's body.
        UseHomeFolder(home.path());
        contactList.Init();
        searchList.Init();
    }

    // Walks the model from the first row to the last, so the result follows the current sort order
    // and can be compared directly with a sorted copy of itself.
    QStringList Column(const CVrixListCtrl& list, int column) const
    {
        QStringList texts;
        for (int row = 0; row < list.GetListModel()->GetRowCount(); ++row)
            texts.append(list.GetListModel()->index(row, column).data().toString());
        return texts;
    }

    // Builds the search directly on the node's engine instead of asking its search manager for
    // one. The caller owns the result and has to keep it alive as long as a list has a row for it.
    std::unique_ptr<CSearch> Search(uint32_t type, const CKadUInt128& target, uint32_t number,
                                    const QString& name = QString())
    {
        auto search = std::make_unique<CSearch>(node.node->GetEngine());
        search->SetSearchType(type);
        search->SetTarget(target);
        search->SetSearchID(number);
        search->SetGUIName(name);
        return search;
    }

    // Members are destroyed in reverse order: the lists, then the searches and contacts, then the
    // node whose engine and clock these were built with, and the folder last. Moving a list above
    // its objects would leave rows pointing at deleted ones.
    QTemporaryDir home;
    RoutingTestNode node;
    // The rows' objects outlive the lists.
    std::vector<std::unique_ptr<CContact>> contacts;
    std::vector<std::unique_ptr<CSearch>> searches;
    CKadContactListCtrl contactList;
    CKadSearchListCtrl searchList;
};

TEST_F(KadLists, ContactRowsShowIDTypeDistanceAndTheIconOfTypeAndVerification)
{
    struct SCase
    {
        const char* what;
        int checks;    // CheckingType calls 10 s apart, from type 3
        // A negative age skips UpdateType(), so the contact keeps the type it was made with. 0
        // does call it, with the clock unmoved.
        int hoursOld;  // UpdateType after this age, before the checks
        bool verified;
        // Expected cell text: the type, then in brackets the 8 handed to MakeContact().
        const char* type;
        // For a verified contact the expected icon equals the type number. An unverified one of
        // type 3 still gets icon 3, while types 2 and 1 give way to ICON_UNVERIFIED.
        int icon;
    };
    const SCase cases[] = {
        {"new and verified", 0, -1, true, "3(8)", 3},
        {"new and unverified keeps its own icon", 0, -1, false, "3(8)", 3},
        {"dropping", 1, -1, true, "4(8)", 4},
        {"heard within the hour, unverified", 0, 0, false, "2(8)", CKadContactListModel::ICON_UNVERIFIED},
        {"an hour old, unverified", 0, 1, false, "1(8)", CKadContactListModel::ICON_UNVERIFIED},
        {"an hour old, verified", 0, 1, true, "1(8)", 1},
        {"best", 0, 2, true, "0(8)", 0},
    };
    QRandomGenerator random(5);
    for (const SCase& c : cases)
    {
        contacts.push_back(node.MakeContact(RandomID(random), 0x01020304, 8, c.verified));
        CContact& contact = *contacts.back();
        if (c.hoursOld >= 0)
        {
            // The contact is made before the clock moves, so its age is exactly this step: 2 hours
            // add 7200 seconds and lead to type 0. The clock is shared and runs on, but the next
            // case makes its contact at the later time and starts from age zero again.
            node.context->clock.time += c.hoursOld * 3600;
            contact.UpdateType();
        }
        for (int i = 0; i < c.checks; ++i)
        {
            node.context->clock.time += 10;
            contact.CheckingType();
        }
        EXPECT_EQ(CKadContactListModel::GetIconIndex(contact), c.icon) << c.what;
        ASSERT_TRUE(contactList.AddContact(contact));
        QCoreApplication::processEvents();
        // The row is looked up by object, as the list keeps itself sorted and a new contact can
        // land anywhere among the earlier ones.
        const int row = contactList.FindObjectRow(&contact);
        const CVrixListModel& rows = *contactList.GetListModel();
        EXPECT_EQ(rows.index(row, 1).data().toString(), QString::fromLatin1(c.type)) << c.what;
        EXPECT_EQ(rows.index(row, 0).data().toString(), contact.GetClientID().ToHexString());
        // The distance is written in binary, one digit for each of the 128 bits with leading zeros
        // kept. Sorting by text depends on that fixed width.
        EXPECT_EQ(rows.index(row, 2).data().toString().size(), 128);
        EXPECT_FALSE(rows.index(row, 0).data(Qt::DecorationRole).isNull()) << c.what;
    }
    EXPECT_FALSE(contactList.AddContact(*contacts.front())) << "one row a contact";
    EXPECT_EQ(contactList.GetRowCount(), int(std::size(cases)));
}

TEST_F(KadLists, IDAndDistanceSortAsUnsignedNumbersInBothDirections)
{
    QRandomGenerator random(11);
    const CKadUInt128 own = RandomID(random);
    for (int i = 0; i < 40; ++i)
    {
        // The contacts share a random own ID, from which their distances are measured. The order
        // by distance therefore differs from the order by ID, and a sort on the wrong column would
        // show.
        contacts.push_back(std::make_unique<CContact>(node.context->clock, RandomID(random), own, 0x01020304, 4672,
                                                      4662, 8, Kademlia::KadUDPKeyPair{}, true));
        contactList.AddContact(*contacts.back());
    }
    QCoreApplication::processEvents();
    // Fixed-width upper-case hex and binary texts order as the numbers do. The list starts sorted by ID ascending,
    // where a click would turn to descending: another column first.
    contactList.SortByColumn(CKadContactListModel::COLUMN_TYPE);
    for (int column : {CKadContactListModel::COLUMN_ID, CKadContactListModel::COLUMN_DISTANCE})
    {
        // The expected order is made from the texts the list shows now, so the check covers the
        // order of the rows and also that sorting neither loses nor doubles one.
        QStringList expected = Column(contactList, column);
        std::sort(expected.begin(), expected.end());
        // The first call on a newly chosen column sorts ascending, and a second call on the same
        // column turns it to descending. Going on to the distance column starts with ascending
        // again.
        contactList.SortByColumn(column);
        EXPECT_EQ(Column(contactList, column), expected) << column;
        EXPECT_TRUE(contactList.IsSortAscending());
        std::reverse(expected.begin(), expected.end());
        contactList.SortByColumn(column);
        EXPECT_EQ(Column(contactList, column), expected) << column << " again: descending";
        EXPECT_FALSE(contactList.IsSortAscending());
    }
}

TEST_F(KadLists, RowsAreFoundAndRemovedAfterTheyMovedAndAbsentOnesChangeNothing)
{
    QRandomGenerator random(3);
    for (int i = 0; i < 30; ++i)
    {
        contacts.push_back(node.MakeContact(RandomID(random), 0x01020304));
        contactList.AddContact(*contacts.back());
    }
    int counted = 0;
    // The callback is set after the adds but before the event loop runs, so it sees the insertion
    // of the whole batch.
    contactList.SetCountChanged([&counted] { ++counted; });
    EXPECT_EQ(contactList.GetRowCount(), 0) << "rows go in with the next pass of the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(contactList.GetRowCount(), 30);
    EXPECT_EQ(counted, 1) << "once for all of them";
    counted = 0;
    contactList.SortByColumn(CKadContactListModel::COLUMN_ID);
    // This contact was never added. Removing or updating it has to be a quiet no-op, without a
    // call of the count callback.
    const std::unique_ptr<CContact> stranger = node.MakeContact(RandomID(random), 0x01020304);
    contactList.RemoveContact(*stranger);
    contactList.UpdateContactItem(*stranger);
    EXPECT_EQ(counted, 0);
    // Takes out indices 0, 2, up to 28, which is 15 of the 30. Each lookup is made afresh because
    // the sort above has moved the rows.
    for (size_t i = 0; i < contacts.size(); i += 2)
    {
        const int row = contactList.FindObjectRow(contacts[i].get());
        ASSERT_GE(row, 0);
        EXPECT_EQ(contactList.GetItemParam(row), contacts[i].get());
        contactList.RemoveContact(*contacts[i]);
        EXPECT_EQ(contactList.FindObjectRow(contacts[i].get()), -1);
    }
    // The rows of removed contacts show nothing while they wait to leave.
    EXPECT_EQ(contactList.GetListModel()->GetDetachedCount(), 15);
    // The contacts are deleted while their detached rows are still in the model, so the pass that
    // drops these rows must get by without the objects.
    for (size_t i = 0; i < contacts.size(); i += 2)
        contacts[i].reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(counted, 1) << "one caption for the batch";
    EXPECT_EQ(contactList.GetRowCount(), 15);
    for (size_t i = 1; i < contacts.size(); i += 2)
        EXPECT_EQ(contactList.GetItemParam(contactList.FindObjectRow(contacts[i].get())), contacts[i].get());
    // Sorting again after the batch left keeps every row found.
    contactList.SortByColumn(CKadContactListModel::COLUMN_DISTANCE);
    for (size_t i = 1; i < contacts.size(); i += 2)
        EXPECT_EQ(contactList.GetItemParam(contactList.FindObjectRow(contacts[i].get())), contacts[i].get());
}

TEST_F(KadLists, AContactGoneBeforeItsRowCameLeavesNoRow)
{
    QRandomGenerator random(7);
    int counted = 0;
    contactList.SetCountChanged([&counted] { ++counted; });
    contacts.push_back(node.MakeContact(RandomID(random), 0x01020304));
    std::unique_ptr<CContact> gone = node.MakeContact(RandomID(random), 0x01020305);
    // Both contacts are only queued at this point. The removal below therefore has to work on the
    // queue, as there is no row to find yet.
    EXPECT_TRUE(contactList.AddContact(*gone));
    EXPECT_TRUE(contactList.AddContact(*contacts.back()));
    EXPECT_FALSE(contactList.AddContact(*contacts.back())) << "waiting already";
    contactList.RemoveContact(*gone);
    EXPECT_EQ(counted, 0) << "nobody saw it";
    // The object is deleted as the engine deletes a contact it took out: the insertion must not touch it.
    gone.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(contactList.GetRowCount(), 1);
    EXPECT_EQ(contactList.GetItemParam(0), contacts.back().get());
    EXPECT_EQ(counted, 1);
}

TEST_F(KadLists, SearchRowsShowTypeKeyLoadAndCounters)
{
    struct SCase
    {
        uint32_t type;
        const char* text;
        // Whether the number column carries an icon; where it is false the decoration must be
        // null.
        bool ownIcon;
    };
    // Several types share one text, so the text alone doesn't identify a type. FINDSOURCE and the
    // bare number 42 both expect the fallback "Unknown".
    const SCase cases[] = {
        {CSearch::NODE, "Node Lookup", true},        {CSearch::NODECOMPLETE, "Node Lookup", true},
        {CSearch::FILE, "Search Sources", true},     {CSearch::KEYWORD, "Search Keywords", true},
        {CSearch::NOTES, "Notes", false},            {CSearch::STOREFILE, "Store File", true},
        {CSearch::STOREKEYWORD, "Store Keyword", true}, {CSearch::STORENOTES, "Store Notes", false},
        {CSearch::FINDBUDDY, "Find Buddy", false},   {CSearch::FINDSOURCE, "Unknown", false},
        {CSearch::NODESPECIAL, "Node Lookup", true}, {CSearch::NODEFWCHECKUDP, "Node Lookup", true},
        {42, "Unknown", false},
    };
    for (const SCase& c : cases)
    {
        // The target is the type plus one, which keeps it from being zero. The arguments are
        // evaluated before push_back() grows the vector, so search numbers start at 1. The name
        // contains tags to show that the cell returns it unchanged.
        searches.push_back(Search(c.type, CKadUInt128(c.type + 1), uint32_t(searches.size() + 1), QStringLiteral("a <b>x</b>")));
        searchList.AddSearchItem(*searches.back());
        QCoreApplication::processEvents();
        const int row = searchList.FindObjectRow(searches.back().get());
        const CVrixListModel& rows = *searchList.GetListModel();
        EXPECT_EQ(rows.index(row, CKadSearchListModel::COLUMN_TYPE).data().toString(), QString::fromLatin1(c.text));
        EXPECT_EQ(!rows.index(row, CKadSearchListModel::COLUMN_NUMBER).data(Qt::DecorationRole).isNull(), c.ownIcon)
            << c.type;
        EXPECT_EQ(rows.index(row, CKadSearchListModel::COLUMN_LOAD).data().toString(), QStringLiteral("0 (0|0)"));
        EXPECT_EQ(rows.index(row, CKadSearchListModel::COLUMN_PACKETS_SENT).data().toString(), QStringLiteral("0|0"));
        EXPECT_EQ(rows.index(row, CKadSearchListModel::COLUMN_STATUS).data().toString(), QStringLiteral("Active"));
        EXPECT_EQ(rows.index(row, CKadSearchListModel::COLUMN_NAME).data().toString(), QStringLiteral("a <b>x</b>"));
    }
    // Index 6 is the STOREKEYWORD search. Loads of 30 and 10 give a total of 40 over 2 reports and
    // so an average of 20, shown as "20 (2|40)". No event pass comes before the cells are read, so
    // they have to reflect the search as it is now.
    CSearch& publish = *searches[6];
    publish.AddLoad(30);
    publish.AddLoad(10);
    publish.PrepareToStop();
    const int row = searchList.FindObjectRow(&publish);
    EXPECT_EQ(searchList.GetListModel()->index(row, CKadSearchListModel::COLUMN_LOAD).data().toString(),
              QStringLiteral("20 (2|40)"));
    EXPECT_EQ(searchList.GetListModel()->index(row, CKadSearchListModel::COLUMN_STATUS).data().toString(),
              QStringLiteral("Stopping"));
    EXPECT_EQ(searchList.GetRowCount(), int(std::size(cases)));
}

TEST_F(KadLists, ZeroTargetHasNoKeyAndSortsAfterEveryTarget)
{
    // Zero appears twice, so the test also covers two rows that compare as equal.
    for (uint32_t target : {7u, 0u, 3u, 0u, 9u})
    {
        searches.push_back(Search(CSearch::NODE, CKadUInt128(target), uint32_t(searches.size() + 1)));
        searchList.AddSearchItem(*searches.back());
    }
    QCoreApplication::processEvents();
    searchList.SortByColumn(CKadSearchListModel::COLUMN_KEY);
    // Ascending order is 3, 7, 9 and then the two zero targets with empty texts. A plain
    // comparison of numbers or texts would put those two first.
    const QStringList keys = Column(searchList, CKadSearchListModel::COLUMN_KEY);
    EXPECT_EQ(keys.mid(0, 3), (QStringList{CKadUInt128(3u).ToHexString(), CKadUInt128(7u).ToHexString(),
                                           CKadUInt128(9u).ToHexString()}));
    EXPECT_EQ(keys.mid(3), (QStringList{QString(), QString()}));
    // Descending is the full reverse, so the empty keys now lead; they aren't pinned to the
    // bottom.
    searchList.SortByColumn(CKadSearchListModel::COLUMN_KEY);
    EXPECT_EQ(Column(searchList, CKadSearchListModel::COLUMN_KEY).mid(0, 2), (QStringList{QString(), QString()}));
}
} // namespace
