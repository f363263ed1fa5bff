/*
 * Checks the parser for typed addresses, and the dialog that adds a friend or shows one, against a
 * registry in a temporary folder. Add runs one dialog from opening to the click on its button and
 * tells whether it closed; a refusal leaves it open and its message lands in the feedback
 * recorder. What was saved is read back from ovfriends.met by a Python script, independently of
 * the program's own reader.
 */
#include "gui/dialogs/AddFriend.h"

#include "TestPaths.h"
#include "TestTools.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/dialogs/AddressEntry.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendRegistry.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// Covers both sides of each limit: port 65535 is taken and 65536 is not, and a part of 256, a
// missing part, spaces, trailing text, a bare colon and a host name are all refused.
TEST(AddressEntryTest, TakesOnlyStrictDottedAddressesAndPorts)
{
    struct SCase
    {
        const char* text;
        bool valid;
        // Port and hasPort count only for valid entries. An address without a port gives port 0
        // and hasPort false, which keeps "none typed" apart from a number.
        uint16_t port;
        bool hasPort;
    } cases[] = {
        {"198.18.0.5", true, 0, false},   {"198.18.0.5:4662", true, 4662, true}, {"198.18.0.5:65535", true, 65535, true},
        {"198.18.0.5:65536", false, 0, false}, {"1.2.3.4:4662x", false, 0, false}, {"1.2.3", false, 0, false},
        {"1.2.3.256", false, 0, false},   {"1.2.3.4:", false, 0, false},         {"host.example:4662", false, 0, false},
        {" 1.2.3.4", false, 0, false},    {"1.2.3.4: 80", false, 0, false},      {"", false, 0, false},
    };
    for (const SCase& entry : cases)
    {
        const std::optional<SAddressEntry> parsed = ParseAddressEntry(QString::fromLatin1(entry.text));
        ASSERT_EQ(parsed.has_value(), entry.valid) << entry.text;
        // A refused text has no value to look into.
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->port, entry.port) << entry.text;
        EXPECT_EQ(parsed->hasPort, entry.hasPort) << entry.text;
        // Network order: the first part is the lowest byte.
        EXPECT_EQ(parsed->ip & 0xFF, 198u) << entry.text;
    }
    // A sign is refused even when the number behind it would fit, as in "+80".
    EXPECT_FALSE(ParsePortEntry(u"-1"_s));
    EXPECT_FALSE(ParsePortEntry(u"+80"_s));
    EXPECT_EQ(ParsePortEntry(u"4662"_s), uint16_t(4662));
}

class AddFriendTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        ASSERT_TRUE(config.isValid());
        // The registry keeps its file in this folder, where SavedFriends looks for it.
        registry = std::make_unique<CFriendRegistry>(config.path());
    }
    // The friends as Python reads them from ovfriends.met.
    QStringList SavedFriends() const
    {
        const QByteArray out = RunTool(u"python3"_s, {QStringLiteral(OVRIX_SOURCE_DIR "/tests/gui/dialogs/read_friends.py"),
                                                     config.filePath(u"ovfriends.met"_s)});
        // One friend a line, as "address:port name"; the empty piece after the last line end is
        // dropped.
        return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    }
    // Types into a new dialog and presses Add; whether the dialog closed.
    bool Add(const QString& address, const QString& port = {}, const QString& name = {})
    {
        CAddFriend dialog(*registry);
        dialog.GetAddressEdit()->setText(address);
        dialog.GetPortEdit()->setText(port);
        dialog.GetNameEdit()->setText(name);
        // Shown before the click, because a dialog that was never visible would count as closed.
        dialog.show();
        dialog.GetAddButton()->click();
        return !dialog.isVisible();
    }

    // Declared before the registry and so destroyed after it: the folder exists as long as the
    // registry does.
    QTemporaryDir config;
    CControlFeedbackRecorder feedback;
    std::unique_ptr<CFriendRegistry> registry;
};

TEST_F(AddFriendTest, AnAddressWithAPortIsAppendedToTheFile)
{
    // The port in the address wins over the port box.
    ASSERT_TRUE(Add(u"198.18.0.5:4662"_s, u"1234"_s, u"  Lab friend  "_s));
    EXPECT_TRUE(feedback.messages.isEmpty());
    ASSERT_EQ(registry->GetFriends().size(), 1u);
    // 4662 from the address, not 1234 from the port box.
    EXPECT_EQ(registry->GetFriends()[0]->GetLastUsedPort(), 4662);
    // Here the address has no port, so the box supplies it. The name of 61 letters is cut to 50,
    // and the spaces around the first name are gone in the file.
    ASSERT_TRUE(Add(u"198.18.0.6"_s, u"4663"_s, QString(61, u'n')));
    EXPECT_EQ(SavedFriends(), (QStringList{u"198.18.0.5:4662 Lab friend"_s, u"198.18.0.6:4663 "_s + QString(50, u'n')}));
}

TEST_F(AddFriendTest, BadInputKeepsTheDialogOpenWithItsMessage)
{
    const QString invalid = LoadResourceString(707);
    const QString duplicate = LoadResourceString(1208);
    // Gives the registry one friend, so that the same address and port below count as a duplicate.
    ASSERT_TRUE(Add(u"198.18.0.5:4662"_s));
    struct SCase
    {
        QString address;
        QString port;
        QString message;
    } cases[] = {
        {u"1.2.3.256"_s, u"4662"_s, invalid},       {u"1.2.3"_s, u"4662"_s, invalid},
        {u"1.2.3.4:4662x"_s, QString(), invalid},   {u"1.2.3.4"_s, QString(), invalid},
        {u"1.2.3.4"_s, u"70000"_s, invalid},        {u"198.18.0.5"_s, u"4662"_s, duplicate},
        {u"1.2.3.0:4662"_s, QString(), LoadResourceString(67801)},
    };
    for (const SCase& refused : cases)
    {
        // Emptied for each case, so the list compared below holds just this case's message.
        feedback.messages.clear();
        EXPECT_FALSE(Add(refused.address, refused.port)) << refused.address.toStdString();
        EXPECT_EQ(feedback.messages, QStringList{refused.message}) << refused.address.toStdString();
    }
    // Still only the friend from the start: no refused entry was added.
    EXPECT_EQ(registry->GetFriends().size(), 1u);
    // Makes sure the two texts differ; otherwise the cases above could not tell one refusal from
    // the other.
    EXPECT_NE(LoadResourceString(67801), duplicate);
}

TEST_F(AddFriendTest, ViewModeShowsTheUserIDAndNoAdd)
{
    const uint8_t hash[16] = {0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_TRUE(registry->AddFriend(hash, 0x050012C6, 4662, u"Viewed"_s, true));
    CAddFriend dialog(*registry, registry->GetFriends()[0].get());
    dialog.show();
    // View mode shows the ID as an unsigned decimal number, 83890886, and not as a dotted address.
    EXPECT_EQ(dialog.GetAddressEdit()->text(), QString::number(0x050012C6u));
    EXPECT_TRUE(dialog.GetAddressEdit()->isReadOnly());
    EXPECT_EQ(dialog.GetPortEdit()->text(), u"4662"_s);
    EXPECT_EQ(dialog.GetNameEdit()->text(), u"Viewed"_s);
    EXPECT_EQ(dialog.GetHashLabel()->text(), u"AB0102030405060708090A0B0C0D0E0F"_s);
    EXPECT_EQ(dialog.GetKadIDLabel()->text(), LoadResourceString(250));
    EXPECT_TRUE(dialog.GetLastSeenEdit()->text().isEmpty());
    // A child of a hidden dialog is never visible, so this says something only because the dialog
    // was shown above.
    EXPECT_FALSE(dialog.GetAddButton()->isVisible());
    EXPECT_EQ(dialog.windowTitle(), LoadResourceString(891));
    KeepControlScreenshot(dialog, u"AddFriendView"_s);
    // A second dialog without a friend, in adding mode, opened just for its screenshot.
    CAddFriend adding(*registry);
    adding.show();
    KeepControlScreenshot(adding, u"AddFriend"_s);
}
} // namespace
