/*
 * Drives the scheduler preferences page against a real schedule table and compares what the page
 * shows with what the table and the preference store hold. The fixture makes the table, and a test
 * then shows the page, uses its controls or calls its handlers, and reads the results back.
 * Entries added by hand go into the table before the page is shown, so the page finds them when it
 * fills its lists. Value prompts are answered by the fixture, so no dialog waits for a user.
 */
#include "PageTestKit.h"
#include "gui/prefs/pages/PPgScheduler.h"
#include "platform/Clock.h"
#include "services/ScheduleTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QTreeWidget>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{
class PPgSchedulerTest : public PageTest
{
protected:
    // The page is a member and is built before this body runs, so the table comes into being after
    // the page but before a test shows it.
    PPgSchedulerTest()
    {
        table = &services.Make(&CServiceRegistry::scheduler, CPreferenceStore::GetConfigFile(), nullptr);
        // Stands in for the input dialog: it logs title and prompt joined by " / ", hands back the
        // current answer and returns true, the accepting result. Because it reads the member at
        // call time, a test can change the answer halfway through.
        page.SetValuePrompt([this](const QString& title, const QString& prompt, QString& value) {
            prompts.append(title + u" / "_s + prompt);
            value = answer;
            return true;
        });
    }

    CScheduleTable* table = nullptr;
    CPPgScheduler page;
    QStringList prompts;
    QString answer = u"42"_s;
};

TEST_F(PPgSchedulerTest, TheEnableBoxIsStoredAtOnce)
{
    thePrefs.SetValue(EPref::EnableScheduler, 0);
    Show(page);
    // click() is used because setChecked() would not emit clicked(). The preference is read
    // straight after, with no apply step between.
    page.GetEnableCheck()->click();
    EXPECT_TRUE(thePrefs.GetBool(EPref::EnableScheduler));
    page.GetEnableCheck()->click();
    EXPECT_FALSE(thePrefs.GetBool(EPref::EnableScheduler));
}

TEST_F(PPgSchedulerTest, SwitchingOffRestoresTheLimitsARunningScheduleChanged)
{
    const QDateTime noon(QDate(2026, 1, 5), QTime(12, 0));
    CClock::Freeze(1000, noon.toSecsSinceEpoch());
    // Releases the frozen clock on scope exit, also when a failed ASSERT returns early. Otherwise
    // later tests would run with time standing still.
    const struct SRelease
    {
        ~SRelease() { CClock::Release(); }
    } release;
    thePrefs.SetValue(EPref::EnableScheduler, 1);
    CPreferenceStore::SetMaxUpload(50);
    // The order matters: the limit of 50 is saved as the original before Check() lets the schedule
    // change it. Saved afterwards, the original would be 10 and switching off would have nothing
    // to restore.
    table->SaveOriginals();
    auto schedule = std::make_unique<Schedule_Struct>();
    schedule->enabled = true;
    // The schedule runs from 11:00 to 13:00 and the clock stands at 12:00, so Check() finds it
    // active and sets the upload limit to 10.
    schedule->startTime = uint32_t(noon.addSecs(-3600).toSecsSinceEpoch());
    schedule->endTime = uint32_t(noon.addSecs(3600).toSecsSinceEpoch());
    schedule->actions[0] = CScheduleTable::ACTION_SET_UPLOAD;
    schedule->values[0] = u"10"_s;
    table->AddSchedule(std::move(schedule));
    table->Check(true);
    ASSERT_EQ(thePrefs.GetInt(EPref::MaxUpload), 10);

    Show(page);
    ASSERT_TRUE(page.GetEnableCheck()->isChecked());
    page.GetEnableCheck()->click();
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxUpload), 50);
    EXPECT_FALSE(thePrefs.GetBool(EPref::EnableScheduler));
}

TEST_F(PPgSchedulerTest, NewApplyAndRemoveActOnTheSchedulerAtOnce)
{
    Show(page);
    page.OnNewSchedule();
    ASSERT_EQ(table->GetCount(), 1u);
    EXPECT_EQ(table->GetSchedule(0)->title, u"?"_s);
    ASSERT_EQ(page.GetScheduleList()->topLevelItemCount(), 1);
    EXPECT_EQ(page.GetScheduleList()->topLevelItem(0)->text(0), u"?"_s);
    EXPECT_EQ(page.GetScheduleList()->topLevelItem(0)->text(1), u"Daily"_s);
    EXPECT_EQ(page.GetDayList()->currentText(), u"Daily"_s);

    page.GetTitleEdit()->setText(u"Nights"_s);
    // The index in the day list is the stored day number: entry 0 is Daily, and entry 8 is
    // expected back as day 8 below.
    page.GetDayList()->setCurrentIndex(8);
    page.GetScheduleEnabledCheck()->setChecked(true);
    page.GetStartPicker()->setTime(QTime(23, 5));
    // The menu command is the base id plus the action number, here the upload limit. It asks for a
    // value, and the fixture answers 42.
    page.OnCommand(CPPgScheduler::MP_SCHACTIONS + 1);
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts[0], u"Configure Action / Enter the datarate limit: (KB/s)"_s);
    page.OnApplySchedule();
    // A reference to the table's own entry, so it is read before OnRemoveSchedule() takes that
    // entry away.
    const Schedule_Struct& stored = *table->GetSchedule(0);
    EXPECT_EQ(stored.title, u"Nights"_s);
    EXPECT_EQ(stored.day, 8u);
    EXPECT_TRUE(stored.enabled);
    // Just the time of day is compared, since the picker was given 23:05 and no date.
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(stored.startTime).time().toString(u"HH:mm"_s), u"23:05"_s);
    EXPECT_EQ(stored.actions[0], uint32_t(CScheduleTable::ACTION_SET_UPLOAD));
    EXPECT_EQ(stored.values[0], u"42"_s);
    EXPECT_EQ(stored.actions[1], 0u);
    EXPECT_EQ(page.GetScheduleList()->topLevelItem(0)->text(0), u"Nights"_s);
    EXPECT_EQ(page.GetScheduleList()->topLevelItem(0)->text(2), u"23:05"_s);

    page.OnRemoveSchedule();
    EXPECT_EQ(table->GetCount(), 0u);
    EXPECT_EQ(page.GetScheduleList()->topLevelItemCount(), 0);
}

TEST_F(PPgSchedulerTest, NoEndTimeStoresZeroAndGreysThePicker)
{
    Show(page);
    page.OnNewSchedule();
    EXPECT_TRUE(page.GetEndPicker()->isEnabled());
    page.GetNoEndCheck()->click();
    EXPECT_FALSE(page.GetEndPicker()->isEnabled());
    page.OnApplySchedule();
    EXPECT_EQ(table->GetSchedule(0)->endTime, 0u);
    // Reloading fills the controls from the table again, so the ticked box and the grey picker
    // must now follow from the stored zero and not from the earlier click.
    page.LoadSchedule(0);
    EXPECT_TRUE(page.GetNoEndCheck()->isChecked());
    EXPECT_FALSE(page.GetEndPicker()->isEnabled());
}

TEST_F(PPgSchedulerTest, ActionsStopAtSixteenAndCategoryActionsAskNothing)
{
    Show(page);
    page.OnNewSchedule();
    // The category action asks for no text. Its value comes from the category command that
    // follows: MP_CAT_SET0 + 1 writes -1 and MP_CAT_SET0 itself writes -2, both into the one
    // existing row.
    page.OnCommand(CPPgScheduler::MP_SCHACTIONS + 6);
    EXPECT_TRUE(prompts.isEmpty());
    page.OnCommand(CPPgScheduler::MP_CAT_SET0 + 1);
    ASSERT_EQ(page.GetActionList()->topLevelItemCount(), 1);
    EXPECT_EQ(page.GetActionList()->topLevelItem(0)->text(0), u"Cat:Stop Downloads"_s);
    EXPECT_EQ(page.GetActionList()->topLevelItem(0)->text(1), u"-1"_s);
    page.OnCommand(CPPgScheduler::MP_CAT_SET0);
    EXPECT_EQ(page.GetActionList()->topLevelItem(0)->text(1), u"-2"_s);

    answer = u"not a number"_s; // stored as typed
    // One action is already there, so the first 15 of these 16 rounds fill the list to 16. The
    // last round adds no row and raises no prompt, which is why 15 prompts are counted: the limit
    // is checked before the user is asked.
    for (int i = 1; i < 17; ++i)
        page.OnCommand(CPPgScheduler::MP_SCHACTIONS + 3);
    EXPECT_EQ(page.GetActionList()->topLevelItemCount(), 16);
    EXPECT_EQ(prompts.size(), 15);
    page.OnApplySchedule();
    const Schedule_Struct& stored = *table->GetSchedule(0);
    EXPECT_EQ(stored.actions[0], uint32_t(CScheduleTable::ACTION_CATEGORY_STOP));
    EXPECT_EQ(stored.values[0], u"-2"_s);
    EXPECT_EQ(stored.actions[15], uint32_t(CScheduleTable::ACTION_SOURCES_PER_FILE));
    EXPECT_EQ(stored.values[15], u"not a number"_s);
    EXPECT_EQ(prompts.last(), u"Configure Action / Please enter the new value:"_s);

    page.GetActionList()->setCurrentItem(page.GetActionList()->topLevelItem(3));
    page.OnCommand(CPPgScheduler::MP_CAT_REMOVE);
    EXPECT_EQ(page.GetActionList()->topLevelItemCount(), 15);
}

TEST_F(PPgSchedulerTest, ALanguageChangeKeepsTheSelectedSchedulesDayRule)
{
    // Row 0 gets day 0 and row 1 gets day 10, so a day list that falls back to its first entry is
    // told apart from one that keeps the selection.
    for (uint32_t day : {0u, 10u})
    {
        auto schedule = std::make_unique<Schedule_Struct>();
        schedule->title = u"Rule %1"_s.arg(day);
        schedule->day = day;
        table->AddSchedule(std::move(schedule));
    }
    Show(page);
    EXPECT_EQ(page.GetDayList()->currentIndex(), 0);
    QTreeWidgetItem* second = page.GetScheduleList()->topLevelItem(1);
    page.GetScheduleList()->setCurrentItem(second);
    // setCurrentItem() does not emit itemClicked(), so the signal a real click would send is
    // emitted by hand.
    Q_EMIT page.GetScheduleList()->itemClicked(second, 0);
    EXPECT_EQ(page.GetDayList()->currentText(), u"Sat-Sun"_s);
    page.Localize();
    // The count shows that the list was refilled and not appended to, which would have left more
    // entries than there are rules.
    EXPECT_EQ(page.GetDayList()->count(), CPPgScheduler::DAY_RULE_COUNT);
    EXPECT_EQ(page.GetDayList()->currentIndex(), 10);
}

TEST_F(PPgSchedulerTest, Screenshot)
{
    auto schedule = std::make_unique<Schedule_Struct>();
    schedule->title = u"Working hours"_s;
    schedule->day = 8;
    schedule->startTime = uint32_t(QDateTime(QDate(2026, 1, 5), QTime(9, 0)).toSecsSinceEpoch());
    schedule->endTime = uint32_t(QDateTime(QDate(2026, 1, 5), QTime(17, 30)).toSecsSinceEpoch());
    schedule->actions[0] = CScheduleTable::ACTION_SET_UPLOAD;
    schedule->values[0] = u"20"_s;
    table->AddSchedule(std::move(schedule));
    Show(page);
    KeepControlScreenshot(page, u"prefs-scheduler"_s);
}
} // namespace
