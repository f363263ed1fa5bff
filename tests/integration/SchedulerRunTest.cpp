#include "TestWait.h"
#include "integration/WebRunHelpers.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <utility>

namespace
{
const QByteArray ZONE = "Europe/Berlin";
const QString DAY = QStringLiteral("2026-06-01 ");

// Seconds since 1970 of a local time of the zone: what the schedules store.
QString TimeValue(const QString& hourMinute)
{
    const QDateTime local = QDateTime::fromString(DAY + hourMinute, QStringLiteral("yyyy-MM-dd HH:mm"));
    return QString::number(QDateTime(local.date(), local.time(), QTimeZone(ZONE)).toSecsSinceEpoch());
}

QString Field(const QString& page, const QString& field)
{
    return QRegularExpression(QStringLiteral("name=\"%1\" value=\"([^\"]*)\"").arg(field)).match(page).captured(1);
}

// The program in the zone on a faked wall clock (its timers keep real time), with the schedules
//   #0 "Night" 22:00-06:00 every day: upload 10, connections 50;
//   #1 "Day long" 00:00-23:59 every day: sources per file 77, so that a page with 77 shows a check has run;
// over the user's own upload limit 100 and 250 connections.
class SchedulerRun : public ::testing::Test
{
protected:
    void Start(const QString& fakeTime)
    {
        EnableWebInterface(program);
        SetWebLogins(program, QStringLiteral("admin pw"), QStringLiteral("guest pw"));
        const auto set = [&](const char* section, const char* key, const QString& value)
        { program.SetPreference(QString::fromLatin1(section), QString::fromLatin1(key), value); };
        set("Ovrix", "EnableScheduler", QStringLiteral("1"));
        set("Ovrix", "MaxUpload", QStringLiteral("100"));
        set("Ovrix", "MaxConnections", QStringLiteral("250"));
        set("Ovrix", "MaxSourcesPerFile", QStringLiteral("400"));
        set("Scheduler", "Count", QStringLiteral("2"));
        const auto schedule = [&](int index, const QString& title, const QString& from, const QString& to,
                                  const QString& actions, const QString& values)
        {
            const QString section = QStringLiteral("Schedule#%1").arg(index);
            const std::pair<const char*, QString> keys[] = {
                {"Title", title},
                {"Day", QStringLiteral("0")},
                {"StartTime", TimeValue(from)},
                {"EndTime", TimeValue(to)},
                {"Enabled", QStringLiteral("1")},
                {"Actions", actions + QStringLiteral(",0,0,0,0,0,0,0,0,0,0,0,0,0,0")},
                {"Values", values + QStringLiteral(",,,,,,,,,,,,,,")},
            };
            for (const auto& [key, value] : keys)
                program.SetPreference(section, QString::fromLatin1(key), value);
        };
        schedule(0, QStringLiteral("Night"), QStringLiteral("22:00"), QStringLiteral("06:00"), QStringLiteral("1,5"),
                 QStringLiteral("10,50"));
        schedule(1, QStringLiteral("Day long"), QStringLiteral("00:00"), QStringLiteral("23:59"), QStringLiteral("3,0"),
                 QStringLiteral("77,"));
        program.SetEnvironment(QStringLiteral("TZ"), QString::fromLatin1(ZONE));
        program.SetEnvironment(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        // The sanitizer's runtime is then no longer the first library; it works as well behind the clock's.
        program.SetEnvironment(QStringLiteral("ASAN_OPTIONS"),
                               qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
        program.SetLauncher({QStringLiteral("faketime"), QStringLiteral("-f"), fakeTime});
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        ASSERT_TRUE(curl.Connect(program));
        session = curl.Login(QStringLiteral("admin pw"));
        ASSERT_FALSE(session.isEmpty());
    }
    void TearDown() override
    {
        if (program.IsRunning())
        {
            EXPECT_TRUE(program.Stop(SIGTERM));
        }
    }
    // The options page once the day-long schedule shows, that is once the first check ran (every 5 s).
    QString PageAfterCheck(int boundMs = 60000)
    {
        QString page;
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                page = curl.Page(session, QStringLiteral("options"));
                return Field(page, QStringLiteral("maxsources")) == u"77";
            },
            boundMs));
        return page;
    }

    COvrixProcess program;
    CWebSession curl;
    QString session;
};

TEST_F(SchedulerRun, LimitsFollowTheNightScheduleOnTheWallClock)
{
    struct SCase
    {
        const char* start;
        const char* upload;
        const char* connections;
    };
    const SCase cases[] = {{"05:59:00", "10", "50"}, {"06:00:00", "100", "250"}, {"21:59:00", "100", "250"}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.start);
        Start(QStringLiteral("@") + DAY + QString::fromLatin1(c.start));
        const QString page = PageAfterCheck();
        EXPECT_EQ(Field(page, QStringLiteral("maxup")), QString::fromLatin1(c.upload));
        EXPECT_EQ(Field(page, QStringLiteral("maxconnections")), QString::fromLatin1(c.connections));
        ASSERT_TRUE(program.Stop(SIGTERM));
        EXPECT_EQ(program.ExitCode(), 0);
    }
}

TEST_F(SchedulerRun, ClosingDuringAScheduleKeepsTheUsersLimits)
{
    Start(QStringLiteral("@") + DAY + QStringLiteral("23:30:00"));
    const QString page = PageAfterCheck();
    EXPECT_EQ(Field(page, QStringLiteral("maxup")), u"10");
    EXPECT_EQ(Field(page, QStringLiteral("maxconnections")), u"50");
    ASSERT_TRUE(program.Stop(SIGTERM));
    const QString settings = QString::fromUtf8(program.ReadConfigFile(QStringLiteral("preferences.ini")));
    EXPECT_TRUE(settings.contains(QStringLiteral("\nMaxUpload=100")));
    EXPECT_TRUE(settings.contains(QStringLiteral("\nMaxConnections=250")));
    EXPECT_TRUE(settings.contains(QStringLiteral("\nMaxSourcesPerFile=400")));
    EXPECT_TRUE(settings.contains(QStringLiteral("[Schedule#1]"))) << "the schedules are written back";
}

TEST_F(SchedulerRun, ScheduleEndsAtItsEndTimeAndTheUsersChangeOutlivesIt)
{
    // Four faked seconds a real one: 06:00 comes about 30 s after the start.
    Start(QStringLiteral("@") + DAY + QStringLiteral("05:58:00 x4"));
    EXPECT_EQ(Field(PageAfterCheck(), QStringLiteral("maxup")), u"10");
    // The user's download limit set during the schedule stays after its end; the schedule's upload limit does not.
    curl.Post({QStringLiteral("ses=") + session, QStringLiteral("w=options"), QStringLiteral("saveprefs=true"),
               QStringLiteral("maxdown=33")});
    QString page;
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            page = curl.Page(session, QStringLiteral("options"));
            return Field(page, QStringLiteral("maxup")) == u"100";
        },
        120000));
    EXPECT_EQ(Field(page, QStringLiteral("maxconnections")), u"250");
    EXPECT_EQ(Field(page, QStringLiteral("maxdown")), u"33");
}
} // namespace
