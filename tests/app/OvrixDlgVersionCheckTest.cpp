/*
 * Checks how the dialog turns a host look-up into a verdict on the version, and when it starts
 * such a look-up at all. The parameterised test hands a ready QHostInfo to OnVersionLookupDone,
 * while the other goes through StartVersionCheck and the event loop and resolves localhost. Both
 * read the outcome from the captured lines and the preferences, with the clock frozen at NOW so
 * that the time of the last check is predictable.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
const QString NEW_VERSION =
    QStringLiteral("A new version of Ovrix is available! Check the project-homepage for more information.");
const QString NO_NEW_VERSION = QStringLiteral("No new Ovrix version detected.");
const QString CHECK_FAILED = QStringLiteral("Unable to check for new version.");
constexpr time_t NOW = 1700000000;

class VersionCheckTest : public testing::Test
{
protected:
    // The home folder is set before the settings are loaded, so they come from the temporary
    // folder. The members, the dialog included, are already built when this body runs; clearing
    // the sink last drops whatever was logged up to then, as the tests compare the complete list
    // of lines.
    VersionCheckTest()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        CClock::Freeze(1000, NOW);
        sink.Clear();
    }
    ~VersionCheckTest() override { CClock::Release(); }

    QTemporaryDir home;
    CLogCapture sink;
    CovrixDlg dlg;
};

struct SAnswerCase
{
    const char* what;
    const char* addresses; // space-separated; empty: the look-up failed
    QString line;
    int alertLevel;
    // When false, the time of the last check must stay 0, so a failed check does not count as
    // done.
    bool timeStored;
};

class VersionAnswerTest : public VersionCheckTest, public testing::WithParamInterface<SAnswerCase>
{
};

TEST_P(VersionAnswerTest, ReadsTheVersionAndAlertLevelFromTheFirstIPv4Address)
{
    QHostInfo answer;
    QList<QHostAddress> addresses;
    // Skipping empty parts turns the empty string into an empty list instead of one invalid
    // address, which is what marks the look-up as failed below.
    for (const QString& text : QString::fromLatin1(GetParam().addresses).split(u' ', Qt::SkipEmptyParts))
        addresses << QHostAddress(text);
    answer.setAddresses(addresses);
    if (addresses.isEmpty())
        answer.setError(QHostInfo::HostNotFound);
    dlg.OnVersionLookupDone(answer);

    EXPECT_EQ(sink.lines, QStringList{GetParam().line});
    EXPECT_EQ(thePrefs.GetInt(EPref::WebMirrorAlertLevel), GetParam().alertLevel);
    EXPECT_EQ(thePrefs.GetInt(EPref::VersionCheckLastAutomatic), GetParam().timeStored ? NOW : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionAnswerTest,
                         testing::Values(SAnswerCase{"newer version", "39.2.49.7", NEW_VERSION, 7, true},
                                         SAnswerCase{"same version", "38.2.49.0", NO_NEW_VERSION, 0, true},
                                         SAnswerCase{"older version", "37.2.49.9", NO_NEW_VERSION, 9, true},
                                         SAnswerCase{"higher byte wins over lower", "0.0.50.0", NEW_VERSION, 0, true},
                                         SAnswerCase{"IPv6 is passed over", "::1 38.2.49.0", NO_NEW_VERSION, 0, true},
                                         SAnswerCase{"no IPv4 answer", "::1", CHECK_FAILED, 0, false},
                                         SAnswerCase{"failed look-up", "", CHECK_FAILED, 0, false}),
                         ByCaseDescription());

TEST_F(VersionCheckTest, LooksTheHostUpOnlyWhenOneIsSetAndTheDelayIsOver)
{
    // Nothing is looked up without a host.
    dlg.StartVersionCheck(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.lines.isEmpty());

    // localhost answers 127.0.0.1: an old version with alert level 1.
    thePrefs.SetValue(EPref::VersionCheckHost, QStringLiteral("localhost"));
    thePrefs.SetValue(EPref::Check4NewVersionDelay, 5);
    // The last check lies four days back and the delay is five, so the check without the forcing
    // argument must stay quiet.
    thePrefs.SetValue(EPref::VersionCheckLastAutomatic, qlonglong(NOW - 4 * 86400));
    dlg.StartVersionCheck(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.lines.isEmpty()) << "checked before the delay was over";

    // Advance takes milliseconds, so this adds one day and brings the distance to exactly five
    // days, which is enough.
    CClock::Advance(86400 * 1000ull);
    dlg.StartVersionCheck(false);
    // This deadline runs on real time, not on the frozen clock, so the loop ends after 30 seconds
    // even if no answer comes.
    const QDeadlineTimer deadline(30000);
    while (sink.lines.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(sink.lines, QStringList{NO_NEW_VERSION});
    EXPECT_EQ(thePrefs.GetInt(EPref::WebMirrorAlertLevel), 1);
}
} // namespace
