#include "PageTestKit.h"
#include "gui/prefs/pages/PPgMessages.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{
using PPgMessagesTest = PageTest;

TEST_F(PPgMessagesTest, TheCommentFilterIsStoredTidied)
{
    struct SCase
    {
        const char* typed;
        const char* stored;
    };
    const SCase cases[] = {
        {"Spam | Buy Now |", "spam|buy now"},
        {"||a||b||", "a|b"},
        {"a| |b", "a||b"}, // a piece of blanks stays, as an empty one
        {"", ""},
        {"ONE", "one"},
    };
    CPPgMessages page;
    Show(page);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(CPPgMessages::NormaliseCommentFilter(QString::fromUtf8(c.typed)), QString::fromUtf8(c.stored));
        page.GetCommentFilterEdit()->setText(QString::fromUtf8(c.typed));
        ASSERT_TRUE(page.OnApply());
        EXPECT_EQ(thePrefs.GetText(EPref::CommentFilter), QString::fromUtf8(c.stored));
        EXPECT_EQ(page.GetCommentFilterEdit()->text(), QString::fromUtf8(c.stored));
    }
}

TEST_F(PPgMessagesTest, TheMessageFilterIsStoredAsTyped)
{
    CPPgMessages page;
    Show(page);
    page.GetMessageFilterEdit()->setText(u" Free Stuff |CLICK "_s);
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(thePrefs.GetText(EPref::MessageFilter), u" Free Stuff |CLICK "_s);
}

TEST_F(PPgMessagesTest, SwitchingTheSpamFilterOffUnchecksAndGreysTheCaptchas)
{
    thePrefs.SetValue(EPref::AdvancedSpamFilter, 1);
    thePrefs.SetValue(EPref::MessageUseCaptchas, 1);
    CPPgMessages page;
    Show(page);
    EXPECT_TRUE(page.GetCaptchaCheck()->isEnabled());
    EXPECT_TRUE(page.GetCaptchaCheck()->isChecked());

    page.GetSpamFilterCheck()->click();
    EXPECT_FALSE(page.GetCaptchaCheck()->isEnabled());
    EXPECT_FALSE(page.GetCaptchaCheck()->isChecked());
    EXPECT_TRUE(page.IsModified());
    ASSERT_TRUE(page.OnApply());
    EXPECT_FALSE(thePrefs.GetBool(EPref::AdvancedSpamFilter));
    EXPECT_FALSE(thePrefs.GetBool(EPref::MessageUseCaptchas));

    // Captchas stored on without the spam filter do not show as on.
    thePrefs.SetValue(EPref::MessageUseCaptchas, 1);
    page.LoadSettings();
    EXPECT_FALSE(page.GetCaptchaCheck()->isChecked());
}

TEST_F(PPgMessagesTest, TheSendersChoicesReachTheirSettings)
{
    thePrefs.SetValue(EPref::MessagesFromFriendsOnly, 0);
    thePrefs.SetValue(EPref::MessageFromValidSourcesOnly, 0);
    thePrefs.SetValue(EPref::MessageEnableSmileys, 0);
    thePrefs.SetValue(EPref::IndicateRatings, 0);
    CPPgMessages page;
    Show(page);
    for (QCheckBox* box : {page.GetFriendsOnlyCheck(), page.GetValidSourcesCheck(), page.GetSmileysCheck(),
                           page.GetRatingsCheck()})
        box->click();
    ASSERT_TRUE(page.OnApply());
    EXPECT_TRUE(thePrefs.GetBool(EPref::MessagesFromFriendsOnly));
    EXPECT_TRUE(thePrefs.GetBool(EPref::MessageFromValidSourcesOnly));
    EXPECT_TRUE(thePrefs.GetBool(EPref::MessageEnableSmileys));
    EXPECT_TRUE(thePrefs.GetBool(EPref::IndicateRatings));
}

TEST_F(PPgMessagesTest, Screenshot)
{
    CPPgMessages page;
    Show(page);
    KeepControlScreenshot(page, u"prefs-messages"_s);
}
} // namespace
