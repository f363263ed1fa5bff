/*
 * Checks how scheduled limits are applied and taken back, by running CScheduleTable on a frozen
 * clock and reading the preferences it leaves behind. The fixture fixes the zone to UTC and starts
 * from limits of 100, 200 and 500. A test then adds schedules, sets the time and calls Check, in
 * that order, since Check acts on the clock as it stands. The thread through the tests is which
 * value wins inside a window and which one is back after it.
 */
#include "files/partfile/DownloadFixture.h"

#include "core/settings/Ini.h"
#include "services/ScheduleTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{
constexpr uint32_t UPLOAD = CScheduleTable::ACTION_SET_UPLOAD;
constexpr uint32_t DOWNLOAD = CScheduleTable::ACTION_SET_DOWNLOAD;
constexpr uint32_t CONNECTIONS = CScheduleTable::ACTION_CONNECTIONS;

// Schedules on the one clock, in UTC, with a real download queue for the category actions. 2025-06-02 is a
// Monday.
class ScheduleTableTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because the queue passed to the table below comes from it;
        // the table comes last, when zone, switch and limits are in place.
        DownloadTest::SetUp();
        const char* zone = std::getenv("TZ");
        // The text is copied because the pointer from getenv may no longer be valid once setenv
        // changes the variable.
        savedZone = zone ? QByteArray(zone) : QByteArray();
        // An unset TZ and an empty one both leave savedZone empty; this flag tells them apart when
        // the zone is put back.
        hadZone = zone != nullptr;
        setenv("TZ", "UTC", 1);
        // The C library takes up the changed TZ with this call.
        tzset();
        CPreferenceStore::SetValue(EPref::EnableScheduler, qlonglong(1));
        CPreferenceStore::SetMaxUpload(100);
        CPreferenceStore::SetMaxDownload(200);
        CPreferenceStore::SetValue(EPref::MaxConnections, qlonglong(500));
        table = std::make_unique<CScheduleTable>(settings, queue.get());
    }
    void TearDown() override
    {
        // The table was given a bare pointer to the queue, so it goes before the base fixture
        // takes its things down.
        table.reset();
        if (hadZone)
            setenv("TZ", savedZone.constData(), 1);
        else
            unsetenv("TZ");
        tzset();
        DownloadTest::TearDown();
    }

    // Seconds since 1970 of a time on 2025-06-02 + dayOffset (UTC).
    static uint32_t At(int dayOffset, int hour, int minute)
    {
        // Years count from 1900 and months from 0, so 125 and 5 are June 2025. Days outside the
        // month are carried over by timegm: an offset of -3 gives day -1, which is 30 May.
        std::tm local{};
        local.tm_year = 125;
        local.tm_mon = 5;
        local.tm_mday = 2 + dayOffset;
        local.tm_hour = hour;
        local.tm_min = minute;
        return uint32_t(timegm(&local));
    }
    static void SetNow(uint32_t time) { CClock::Freeze(1000, time_t(time)); }

    // Slots are filled from 0 in the order given. The table takes ownership, and the reference
    // returned is to the schedule inside it, so a test can still change it afterwards. Titles come
    // from the count before adding: s0, then s1.
    Schedule_Struct& AddSchedule(uint32_t start, uint32_t end,
                                 std::initializer_list<std::pair<uint32_t, const char*>> actions, uint32_t day = 0)
    {
        auto schedule = std::make_unique<Schedule_Struct>();
        schedule->title = QStringLiteral("s%1").arg(table->GetCount());
        schedule->enabled = true;
        schedule->day = day;
        schedule->startTime = start;
        schedule->endTime = end;
        size_t slot = 0;
        for (const auto& [action, value] : actions)
        {
            schedule->actions[slot] = action;
            schedule->values[slot++] = QString::fromLatin1(value);
        }
        return *table->GetSchedule(table->AddSchedule(std::move(schedule)));
    }
    static int64_t Upload() { return thePrefs.GetInt(EPref::MaxUpload); }

    QString settings = ConfigPath("preferences.ini");
    std::unique_ptr<CScheduleTable> table;
    QByteArray savedZone;
    bool hadZone = false;
};

// The position in the list is the day value itself: 0 and 11 hold daily, 1 to 7 are Monday to
// Sunday, 8 is Monday to Friday, 9 Monday to Saturday and 10 the weekend. Under rule 8, weekday 5
// is a Saturday, its character is 0, and the limit must be 100.
TEST_F(ScheduleTableTest, DayRulesMatchTheirWeekdays)
{
    // Per rule, the days it holds from Monday to Sunday.
    const char* const rules[] = {"1111111", "1000000", "0100000", "0010000", "0001000", "0000100",
                                 "0000010", "0000001", "1111100", "1111110", "0000011", "1111111"};
    for (uint32_t day = 0; day < std::size(rules); ++day)
    {
        // Rule 0 ends its week at 10, yet rule 1 must find 100 again on Tuesday: removing a
        // schedule in force must not turn its value into the base.
        table->RemoveAll();
        AddSchedule(At(0, 10, 0), At(0, 14, 0), {{UPLOAD, "10"}}, day);
        for (int weekday = 0; weekday < 7; ++weekday)
        {
            SetNow(At(weekday, 12, 0));
            table->Check(true);
            EXPECT_EQ(Upload(), rules[day][weekday] == '1' ? 10 : 100) << "rule " << day << ", day " << weekday;
        }
    }
}

// The start minute belongs to the window and the end minute does not: 22:00 to 6:00 holds at 5:59
// but not at 6:00. A start later than the end runs over midnight, and equal times give a window
// that does not hold even at that minute.
TEST_F(ScheduleTableTest, WindowsHoldFromStartToBeforeEnd)
{
    struct SCase
    {
        int startHour, startMinute, endHour, endMinute, hour, minute;
        bool active;
    };
    const SCase cases[] = {
        {22, 0, 6, 0, 23, 30, true},  {22, 0, 6, 0, 5, 59, true},   {22, 0, 6, 0, 6, 0, false},
        {22, 0, 6, 0, 21, 59, false}, {22, 0, 6, 0, 22, 0, true},   {10, 0, 12, 0, 11, 59, true},
        {10, 0, 12, 0, 12, 0, false}, {10, 0, 10, 0, 10, 0, false}, {10, 0, 10, 0, 9, 59, false},
        {10, 0, 10, 0, 23, 0, false},
    };
    for (const SCase& c : cases)
    {
        table->RemoveAll();
        // Only the hour and the minute count, not the day the times were taken on.
        AddSchedule(At(-3, c.startHour, c.startMinute), At(-5, c.endHour, c.endMinute),
                    {{UPLOAD, "10"}, {CONNECTIONS, "50"}});
        SetNow(At(0, c.hour, c.minute));
        table->Check(true);
        EXPECT_EQ(Upload(), c.active ? 10 : 100)
            << c.startHour << "-" << c.endHour << " at " << c.hour << ":" << c.minute;
        EXPECT_EQ(thePrefs.GetInt(EPref::MaxConnections), c.active ? 50 : 500);
    }
}

// At noon the first two windows overlap, and the later one turns 10 into 30. The zero in the
// second slot ends the first list, so the download limit of 20 behind it is not reached. An empty
// value leaves the connections at 500.
TEST_F(ScheduleTableTest, LaterScheduleWinsAndActionsEndAtTheFirstZero)
{
    AddSchedule(At(0, 8, 0), At(0, 18, 0), {{UPLOAD, "10"}, {0, "5"}, {DOWNLOAD, "20"}});
    AddSchedule(At(0, 9, 0), At(0, 17, 0), {{UPLOAD, "30"}, {CONNECTIONS, ""}});
    // Being last, this one would win with 70 if it were enabled.
    Schedule_Struct& disabled = AddSchedule(At(0, 9, 0), At(0, 17, 0), {{UPLOAD, "70"}});
    disabled.enabled = false;
    SetNow(At(0, 12, 0));
    table->Check(false);
    EXPECT_EQ(Upload(), 30);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxDownload), 200);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxConnections), 500);
}

// Two steps of 30 seconds lead from 12:00:00 over 12:00:30 to 12:01:00. The first stays in the
// minute already checked, so the 40 set by hand survives until the forced call; the second reaches
// a new minute and brings back 10 without force.
TEST_F(ScheduleTableTest, OnlyANewMinuteChecksUnlessForced)
{
    AddSchedule(At(0, 8, 0), At(0, 18, 0), {{UPLOAD, "10"}});
    SetNow(At(0, 12, 0));
    table->Check(false);
    CPreferenceStore::SetMaxUpload(40);
    CClock::Advance(30000);
    table->Check(false);
    EXPECT_EQ(Upload(), 40);
    table->Check(true);
    EXPECT_EQ(Upload(), 10);
    CPreferenceStore::SetMaxUpload(40);
    CClock::Advance(30000);
    table->Check(false);
    EXPECT_EQ(Upload(), 10);
}

TEST_F(ScheduleTableTest, ScheduleWithoutEndKeepsItsValuesAfterwards)
{
    // In UTC the time value 0 is midnight: the window runs from 20:00 to the end of the day.
    AddSchedule(At(0, 20, 0), 0, {{UPLOAD, "10"}, {DOWNLOAD, "15"}});
    SetNow(At(0, 21, 0));
    table->Check(true);
    // Noon of the next day is outside the window, but with an end of 0 the limits stay at 10 and
    // 15 instead of going back to 100 and 200.
    SetNow(At(1, 12, 0));
    table->Check(true);
    EXPECT_EQ(Upload(), 10);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxDownload), 15);
}

TEST_F(ScheduleTableTest, SchedulerOffRestoresNothingAndAUserLimitBecomesTheBase)
{
    AddSchedule(At(0, 8, 0), At(0, 18, 0), {{UPLOAD, "10"}});
    SetNow(At(0, 12, 0));
    table->Check(true);
    CPreferenceStore::SetValue(EPref::EnableScheduler, qlonglong(0));
    // The window ended at 18:00, but a switched-off scheduler does not act on that, even when
    // forced.
    SetNow(At(0, 19, 0));
    table->Check(true);
    EXPECT_EQ(Upload(), 10);

    // Switched on again, the user's own limit set while the schedule ran is what the end of the window restores.
    CPreferenceStore::SetValue(EPref::EnableScheduler, qlonglong(1));
    SetNow(At(0, 12, 0));
    table->Check(true);
    // The new limit is set first and reported with SaveOriginal after it, so 19:00 brings back 60
    // and neither the 100 from the start nor the schedule's 10.
    CPreferenceStore::SetMaxUpload(60);
    table->SaveOriginal(EPref::MaxUpload);
    table->SaveOriginal(EPref::Port); // not one of the scheduler's
    SetNow(At(0, 19, 0));
    table->Check(true);
    EXPECT_EQ(Upload(), 60);
}

TEST_F(ScheduleTableTest, CategoryActionsStopAndResumeItsDownloads)
{
    CPreferenceStore::AddCategory(Category_Struct{});
    const uint32_t films = uint32_t(CPreferenceStore::AddCategory(Category_Struct{}));
    CPartFile& inside = Add(u"film.avi"_s, 1000);
    inside.SetCategory(films);
    CPartFile& outside = Add(u"other.avi"_s, 1000);
    // A category action carries the category's index as decimal text. The array is a named
    // variable because AddSchedule is handed a pointer into it.
    const QByteArray text = QByteArray::number(films);
    AddSchedule(At(0, 8, 0), At(0, 10, 0), {{CScheduleTable::ACTION_CATEGORY_STOP, text.constData()}});
    AddSchedule(At(0, 10, 0), At(0, 12, 0), {{CScheduleTable::ACTION_CATEGORY_RESUME, text.constData()}});
    SetNow(At(0, 9, 0));
    table->Check(true);
    EXPECT_TRUE(inside.IsStopped());
    EXPECT_FALSE(outside.IsStopped());
    SetNow(At(0, 11, 0));
    table->Check(true);
    EXPECT_FALSE(inside.IsStopped());
}

TEST_F(ScheduleTableTest, SchedulesSurviveTheSettingsFileAndLoadingStopsAtAnUntitledOne)
{
    Schedule_Struct& first = AddSchedule(At(0, 22, 0), At(0, 6, 0), {{UPLOAD, "10"}, {CONNECTIONS, "50"}}, 8);
    first.enabled = false;
    AddSchedule(At(0, 1, 0), 0, {{DOWNLOAD, "7"}});
    // No save is called by hand: once the table is gone, the settings file must hold both
    // schedules for the next table to read.
    table.reset();
    CScheduleTable loaded(settings, nullptr);
    ASSERT_EQ(loaded.GetCount(), 2u);
    const Schedule_Struct& back = *loaded.GetSchedule(0);
    EXPECT_EQ(back.title, u"s0"_s);
    EXPECT_FALSE(back.enabled);
    EXPECT_EQ(back.day, 8u);
    EXPECT_EQ(back.startTime, At(0, 22, 0));
    EXPECT_EQ(back.endTime, At(0, 6, 0));
    EXPECT_EQ(back.actions[1], CONNECTIONS);
    // The slot after the last action reads back as 0, the mark that ends the list.
    EXPECT_EQ(back.actions[2], 0u);
    EXPECT_EQ(back.values[1], u"50"_s);
    EXPECT_EQ(loaded.GetSchedule(1)->endTime, 0u);
    EXPECT_EQ(loaded.GetSchedule(2), nullptr);

    // The count claims three, but the second section has an empty title. Loading ends there, so
    // the titled third is not reached and one schedule remains.
    CIni ini(settings, u"Scheduler"_s);
    ini.WriteInt(u"Count"_s, 3);
    ini.WriteString(u"Title"_s, QString(), u"Schedule#1"_s);
    ini.WriteString(u"Title"_s, u"third"_s, u"Schedule#2"_s);
    CScheduleTable partly(settings, nullptr);
    EXPECT_EQ(partly.GetCount(), 1u);
}
} // namespace
