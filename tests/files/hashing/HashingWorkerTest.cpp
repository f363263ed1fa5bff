/*
 * Runs CHashingWorker on a queue held by the fixture. The worker fetches files through Next until
 * it gets nothing and is woken again by Wake; results reach the test in the second callback while
 * the test thread processes events. The tests check the order of the results, a file that cannot
 * be read, and a worker destroyed in the middle of its work.
 */
#include "TestFiles.h"
#include "core/registry/ServiceRegistry.h"
#include "files/hashing/HashingWorker.h"
#include "files/known/Known2File.h"
#include "files/known/KnownFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <vector>

namespace
{
class HashingWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        CKnown2File::SetFolder(dir.path());
    }

    UnknownFile_Struct Write(const QString& name, const QByteArray& bytes)
    {
        WriteFile(dir.filePath(name), bytes);
        return {name, dir.path() + QLatin1Char('/'), {}};
    }
    std::optional<UnknownFile_Struct> Next()
    {
        std::lock_guard lock(queueLock);
        // An empty optional tells the worker that there is nothing to do for now.
        if (queue.empty())
            return std::nullopt;
        UnknownFile_Struct file = queue.front();
        queue.pop_front();
        return file;
    }
    void Queue(UnknownFile_Struct file)
    {
        std::lock_guard lock(queueLock);
        queue.push_back(std::move(file));
    }

    struct Result
    {
        QString name;
        bool hashed;
        FileHash hash;
    };
    QTemporaryDir dir;
    // Guards the queue only, which the worker empties while the test may be filling it. The
    // results need no lock, since they are added during processEvents on the test thread.
    std::mutex queueLock;
    std::deque<UnknownFile_Struct> queue;
    std::vector<Result> results;
};

// Files queued before and after the worker went idle are all hashed, in queue order; a file that cannot be read
// comes back without a result and does not stop the ones behind it.
TEST_F(HashingWorkerTest, WorksOffTheQueueInOrder)
{
    std::vector<UnknownFile_Struct> files;
    // Size and content differ from file to file, from 1000 bytes of 'a' to 4783 bytes of 'n', so a
    // hash delivered for the wrong file would show.
    for (int i = 0; i < 40; ++i)
        files.push_back(Write(QStringLiteral("f%1.bin").arg(i), QByteArray(1000 + i * 97, char('a' + i % 26))));
    // Index 7 puts the missing file inside the first batch of 20, with readable files before and
    // behind it.
    files.insert(files.begin() + 7, UnknownFile_Struct{QStringLiteral("missing.bin"), dir.path() + "/", {}});
    for (size_t i = 0; i < 20; ++i)
        Queue(files[i]);

    CHashingWorker worker(
        [this] { return Next(); },
        [this](const UnknownFile_Struct& file, std::unique_ptr<CKnownFile> known) {
            results.push_back({file.name, known != nullptr, known ? known->GetFileHash() : FileHash{}});
        });
    worker.Wake();
    const auto pump = [&](size_t count)
    {
        // The time limit turns a stuck worker into a failed count below instead of a test that
        // never ends.
        const QDeadlineTimer guard(30000);
        while (results.size() < count && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    pump(20);
    // All results of the first batch are in, so the worker has run out of files. The other 21 need
    // a second Wake.
    for (size_t i = 20; i < files.size(); ++i)
        Queue(files[i]);
    worker.Wake();
    pump(files.size());

    ASSERT_EQ(results.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i)
    {
        EXPECT_EQ(results[i].name, files[i].name) << i;
        EXPECT_EQ(results[i].hashed, files[i].name != "missing.bin") << i;
        if (results[i].hashed)
        {
            // The expected hash is computed here without the worker, from the same file on disk.
            CKnownFile reference;
            ASSERT_TRUE(reference.HashFromDisk(files[i].folder, files[i].name, false));
            EXPECT_EQ(results[i].hash, reference.GetFileHash()) << i;
        }
    }
}

// A worker that goes while files wait stops between two files and takes no more off the queue; what it had
// not handed over goes with it, and nothing arrives afterwards.
TEST_F(HashingWorkerTest, StopsWithFilesStillQueued)
{
    for (int i = 0; i < 400; ++i)
        Queue(Write(QStringLiteral("f%1.bin").arg(i), QByteArray(20000, char(i))));
    {
        CHashingWorker worker([this] { return Next(); },
                              [this](const UnknownFile_Struct& file, std::unique_ptr<CKnownFile>) {
                                  results.push_back({file.name, true, {}});
                              });
        worker.Wake();
        const QDeadlineTimer guard(30000);
        // One result is enough to know that the worker is busy; leaving the block then destroys it
        // with files still queued.
        while (results.empty() && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(results.empty());
    }
    const size_t delivered = results.size();
    size_t left = 0;
    {
        std::lock_guard lock(queueLock);
        left = queue.size();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(results.size(), delivered) << "nothing is handed over once the worker is gone";
    // Not an equality: a file taken off the queue whose result was never handed over is in neither
    // number. With 3 delivered and 396 left, one was lost with the worker.
    EXPECT_LE(delivered + left, 400u);
    for (size_t i = 0; i < delivered; ++i)
        EXPECT_EQ(results[i].name, QStringLiteral("f%1.bin").arg(i));
}
} // namespace
