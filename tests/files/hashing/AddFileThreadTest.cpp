/*
 * Checks when CAddFileThread hashes a file and how it hands the result back. A thread is started
 * on a small file, TakeResult fetches the outcome, and processing the events of the test thread
 * then runs the queued callback. Hashing depends on the application state, which the tests share
 * through theApp.
 */
#include "TestFiles.h"
#include "core/log/LogService.h"
#include "core/registry/ServiceRegistry.h"
#include "files/hashing/AddFileThread.h"
#include "files/known/Known2File.h"
#include "files/hashing/HashingControl.h"
#include "files/known/KnownFile.h"
#include "LogCapture.h"
#include "TestNames.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
struct AppStateCase
{
    const char* name;
    uint32_t state;
    // Expected for the result, the callback and the log line alike.
    bool hashed;
};

class AddFileThreadTest : public ::testing::TestWithParam<AppStateCase>
{
protected:
    // The state belongs to the whole process; left at shutting down, it would keep later tests
    // from hashing.
    void TearDown() override { theApp.SetAppState(APP_STATE_RUNNING); }
};

TEST_P(AddFileThreadTest, HashesOnlyWhileTheApplicationRuns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CKnown2File::SetFolder(dir.path());
    const QString path = dir.filePath(QStringLiteral("a.bin"));
    WriteFile(path, QByteArray(300000, 'a'));
    theApp.SetAppState(GetParam().state);
    EXPECT_EQ(CHashingControl::IsStopRequested(), !GetParam().hashed) << "asked on a thread without a stop flag";

    CLogCapture log;
    QObject context;
    bool delivered = false;
    CAddFileThread thread({QStringLiteral("a.bin"), dir.path() + QLatin1Char('/'), {}}, &context,
                          [&](CAddFileThread&) { delivered = true; });
    thread.Start();
    // TakeResult waits for the thread, so the callback is already queued when the events are
    // processed, and the thread's log lines are in the queue before it is emptied into the
    // capture.
    const std::unique_ptr<CKnownFile> result = thread.TakeResult();
    QCoreApplication::processEvents();
    CLogService::Instance().Queue().HandleLogQueues();

    EXPECT_EQ(result != nullptr, GetParam().hashed);
    EXPECT_EQ(delivered, GetParam().hashed);
    EXPECT_EQ(log.Contains(QStringLiteral("Hashing file: \"%1\"").arg(path)), GetParam().hashed);
}

// The context outlives the thread object here, the order a member list may well give: the queued hand-back that
// is still pending when the thread object goes does nothing.
TEST(AddFileThread, HandBackAfterTheThreadObjectWentIsDropped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CKnown2File::SetFolder(dir.path());
    const QString path = dir.filePath(QStringLiteral("a.bin"));
    WriteFile(path, QByteArray(300000, 'a'));

    QObject context;
    bool delivered = false;
    {
        CAddFileThread thread({QStringLiteral("a.bin"), dir.path() + QLatin1Char('/'), {}}, &context,
                              [&](CAddFileThread&) { delivered = true; });
        thread.Start();
        // From here on the hashing is over, but the callback cannot have run yet, as this thread
        // has not processed events since the start.
        ASSERT_NE(thread.TakeResult(), nullptr);
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddFileThreadTest,
                         ::testing::Values(AppStateCase{"Running", APP_STATE_RUNNING, true},
                                           AppStateCase{"ShuttingDown", APP_STATE_SHUTTINGDOWN, false},
                                           AppStateCase{"Done", APP_STATE_DONE, false}),
                         ByCaseName());
} // namespace
