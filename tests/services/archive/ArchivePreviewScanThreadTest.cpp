// The archive preview's scan worker against the main thread. Also run under ThreadSanitizer (make tsan-test): the
// archives are built here byte by byte, since no child process may run in that suite (the sanitizer loses track of
// locks first taken after one was started).
#include "services/archive/ArchivePreviewContent.h"

#include "files/partfile/DownloadFixture.h"
#include "TestFiles.h"
#include "TestWait.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <zlib.h>

namespace
{
void Append16(QByteArray& out, uint16_t value)
{
    out.append(char(value & 0xFF)).append(char(value >> 8));
}

void Append32(QByteArray& out, uint32_t value)
{
    Append16(out, uint16_t(value & 0xFFFF));
    Append16(out, uint16_t(value >> 16));
}

// Stored members "m<i>.txt" of local headers only, as a ZIP whose end has not arrived looks.
QByteArray StoredMembers(int count, int size)
{
    QByteArray zip;
    for (int i = 0; i < count; ++i)
    {
        const QByteArray name = "m" + QByteArray::number(i) + ".txt";
        const QByteArray data(size, char('a' + i % 26));
        Append32(zip, 0x04034B50);
        Append16(zip, 10);
        Append16(zip, 0);
        Append16(zip, 0); // stored
        Append16(zip, 0x6000);
        Append16(zip, 0x5A21);
        Append32(zip, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()))));
        Append32(zip, uint32_t(size));
        Append32(zip, uint32_t(size));
        Append16(zip, uint16_t(name.size()));
        Append16(zip, 0);
        zip += name + data;
    }
    return zip;
}

class ArchivePreviewScanThreadTest : public DownloadTest
{
protected:
    CPartFile& Download(const QString& name, const QByteArray& bytes)
    {
        CPartFile& file = Add(name, uint64_t(bytes.size()) + 100);
        file.SetStatus(StatusReady);
        WriteFile(file.GetFilePath(), bytes);
        file.FillGap(0, uint64_t(bytes.size()) - 1);
        return file;
    }
};

TEST_F(ArchivePreviewScanThreadTest, AScanReportsItsProgressAndOnlyTheLastScanIsShown)
{
    CPartFile& many = Download(u"many.zip"_s, StoredMembers(3000, 300));
    CPartFile& few = Download(u"few.zip"_s, StoredMembers(3, 10));
    CArchivePreviewContent content;
    std::vector<int> progress;
    QObject::connect(&content, &CArchivePreviewContent::ProgressChanged,
                     [&progress](int perMille) { progress.push_back(perMille); });
    content.SetFiles({&many});
    content.StartScan(true);
    ASSERT_TRUE(WaitUntil([&] { return !content.IsScanning(); }));
    ASSERT_EQ(content.Texts().rows.size(), 3000u);
    // Rising positions while scanning, back to 0 at the end.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](int value) { return value > 500; }));
    EXPECT_TRUE(std::is_sorted(progress.begin() + 1, progress.end() - 1));
    EXPECT_EQ(progress.back(), 0);

    content.StartScan(true);
    content.SetFiles({&few});
    content.StartScan(true);
    ASSERT_TRUE(WaitUntil([&] { return !content.IsScanning(); }));
    RunEventsFor(100);
    EXPECT_EQ(content.Texts().rows.size(), 3u);
}

TEST_F(ArchivePreviewScanThreadTest, ThePageMayGoWhileItsScansRun)
{
    CPartFile& file = Download(u"closing.zip"_s, StoredMembers(3000, 300));
    for (int i = 0; i < 10; ++i)
    {
        auto content = std::make_unique<CArchivePreviewContent>();
        content->SetFiles({&file});
        content->StartScan(true);
        content->StartScan(true);
        RunEventsFor(i);
    }
}
} // namespace
