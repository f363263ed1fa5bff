/*
 * Runs the sleep inhibitor and the sleep watcher against a message bus of the test's own, found
 * through DBUS_SYSTEM_BUS_ADDRESS. A Python helper plays the session manager and prints a line for
 * what it was asked to do, so a test can compare what the objects signal with what the other side
 * saw. StartBus has to run before the inhibitor or watcher is made, because it sets the address
 * they connect to. Signals arrive through the event loop, so the tests wait with WaitUntil instead
 * of reading results at once. TearDown stops both processes and clears the address again.
 */
#include "TestPaths.h"
#include "platform/SleepInhibitor.h"
#include "platform/SleepWatcher.h"
#include "LogCapture.h"
#include "TestWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The limit for one wait, not for a whole test; a wait ends as soon as its condition holds, so a
// high value costs time only on failure.
constexpr int WAIT_MS = 20000;

// Reads the next line a helper process prints, waiting a bounded time.
QString NextLine(QProcess& process)
{
    const QDeadlineTimer deadline(WAIT_MS);
    // Output can arrive in pieces, so one successful read is not enough: the loop goes on until a
    // whole line is buffered or the time is up.
    while (!process.canReadLine() && !deadline.hasExpired())
        process.waitForReadyRead(100);
    // After a timeout this gives whatever is buffered, possibly nothing, and the caller's
    // comparison fails on it.
    return QString::fromUtf8(process.readLine()).trimmed();
}

// A private message bus standing in for the system bus, optionally with a session manager on it.
class SleepInhibitorTest : public ::testing::Test
{
protected:
    void StartBus(bool withSessionManager)
    {
        // With --nofork the daemon stays the direct child, so the kill in TearDown reaches it;
        // --print-address=1 puts the address on standard output for NextLine.
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForStarted()) << "dbus-daemon is not installed";
        const QString address = NextLine(bus);
        ASSERT_FALSE(address.isEmpty());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        if (!withSessionManager)
            return;
        sessionManager.start(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral(OVRIX_SOURCE_DIR "/tests/platform/fake_logind.py"), address});
        ASSERT_TRUE(sessionManager.waitForStarted());
        // Waiting for the helper's own word keeps a test from asking before there is anyone to
        // answer.
        ASSERT_EQ(NextLine(sessionManager), QStringLiteral("READY"))
            << sessionManager.readAllStandardError().toStdString();
    }

    // The answers an inhibitor reported, in order.
    struct SAnswers
    {
        // The connection holds a pointer to this object, so a copy would receive nothing; keep it
        // in place while the inhibitor can still signal.
        explicit SAnswers(CSleepInhibitor& inhibitor)
        {
            QObject::connect(&inhibitor, &CSleepInhibitor::Answered, [this](bool held) { values.push_back(held); });
        }
        bool isEmpty() const { return values.empty(); }
        // Needs a waiting answer, since front() of an empty vector is undefined; callers go
        // through WaitForAnswer first.
        bool takeFirst()
        {
            const bool first = values.front();
            values.erase(values.begin());
            return first;
        }
        std::vector<bool> values;
    };

    static bool WaitForAnswer(SAnswers& answers)
    {
        return WaitUntil([&] { return !answers.isEmpty(); }, WAIT_MS);
    }

    void TearDown() override
    {
        // The helper goes first, while its bus is still there. In tests that never started it,
        // both calls return without effect.
        for (QProcess* process : {&sessionManager, &bus})
        {
            process->kill();
            process->waitForFinished(WAIT_MS);
        }
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    QProcess bus;
    QProcess sessionManager;
};

TEST_F(SleepInhibitorTest, LockIsTakenOnceAndGivenBack)
{
    StartBus(true);
    CSleepInhibitor inhibitor;
    SAnswers answers(inhibitor);
    inhibitor.Take();
    // No event loop has run since the first call, so this one meets a request that is still
    // unanswered.
    inhibitor.Take();
    ASSERT_TRUE(WaitForAnswer(answers));
    EXPECT_TRUE(answers.takeFirst());
    EXPECT_TRUE(inhibitor.IsHeld());
    EXPECT_EQ(NextLine(sessionManager), QStringLiteral("INHIBIT idle Ovrix Transfers_are_running block"));

    // Asking while the lock is held must not take another: a second INHIBIT line would turn up
    // below where RELEASED is expected.
    inhibitor.Take();
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.IsHeld());
    EXPECT_EQ(NextLine(sessionManager), QStringLiteral("RELEASED")) << "one lock only, and it was closed";
}

TEST_F(SleepInhibitorTest, ReleaseBeforeTheAnswerDropsTheLockOnArrival)
{
    StartBus(true);
    CSleepInhibitor inhibitor;
    SAnswers answers(inhibitor);
    inhibitor.Take();
    inhibitor.Release();
    ASSERT_TRUE(WaitForAnswer(answers));
    // The helper did grant the lock, as its lines below show, yet the answer is false because
    // nobody wants it any more.
    EXPECT_FALSE(answers.takeFirst());
    EXPECT_FALSE(inhibitor.IsHeld());
    EXPECT_TRUE(NextLine(sessionManager).startsWith(QStringLiteral("INHIBIT ")));
    EXPECT_EQ(NextLine(sessionManager), QStringLiteral("RELEASED"));
}

TEST_F(SleepInhibitorTest, WithoutASessionManagerNothingHappensAndNothingIsLogged)
{
    // Made before the bus, so that messages from both halves of the test are caught.
    CLogCapture log;
    StartBus(false);
    {
        CSleepInhibitor inhibitor;
        SAnswers answers(inhibitor);
        inhibitor.Take();
        ASSERT_TRUE(WaitForAnswer(answers));
        EXPECT_FALSE(answers.takeFirst());
        EXPECT_FALSE(inhibitor.IsHeld());
    }

    // No bus at all: not even a question.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    // A new inhibitor, made after the address changed, so that it meets the dead address from the
    // start.
    CSleepInhibitor inhibitor;
    SAnswers answers(inhibitor);
    inhibitor.Take();
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_FALSE(inhibitor.IsHeld());
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();
}

TEST_F(SleepInhibitorTest, WatcherHearsTheMachineGoToSleepAndWake)
{
    StartBus(true);
    CSleepWatcher watcher;
    // A bus signal reaches only those already subscribed, so this must hold before the helper is
    // told to send one.
    ASSERT_TRUE(watcher.IsListening());
    QStringList heard;
    QObject::connect(&watcher, &CSleepWatcher::Suspending, [&] { heard << QStringLiteral("suspend"); });
    QObject::connect(&watcher, &CSleepWatcher::Resumed, [&] { heard << QStringLiteral("resume"); });
    sessionManager.write("sleep\n");
    // The helper's echo tells a helper that sent nothing from a watcher that heard nothing.
    ASSERT_EQ(NextLine(sessionManager), QStringLiteral("SLEEP"));
    ASSERT_TRUE(WaitUntil([&] { return heard.size() == 1; }, WAIT_MS));
    sessionManager.write("wake\n");
    ASSERT_TRUE(WaitUntil([&] { return heard.size() == 2; }, WAIT_MS));
    EXPECT_EQ(heard, QStringList({"suspend", "resume"}));
}
} // namespace
