/*
 * Checks what the result of a second hashing does to a download that is already whole. SetUp
 * builds the download from a link carrying the hash of the source bytes and feeds it blocks until
 * no gap is left. Each test then hands OnRehashFinished a result made by hand, so no hashing
 * thread or waiting is involved.
 */
#include "TestBytes.h"
#include "files/hashing/AICHHashTree.h"
#include "files/partfile/PartFile.h"

#include "LogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// A one-part download of 5,000,000 bytes received whole, then hashed again.
class PartFileRehashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = PseudoRandomBytes<std::vector<uint8_t>>(5000000, 5);
        CKnownFile::CreateMD4FromBuffer(source.data(), source.size(), hash.data());
        PartFileContext context;
        context.tempFolder = dir.path();
        QString hex;
        // Padding to two digits matters: a byte such as 0x0A would otherwise add one character and
        // shorten the hash in the link.
        for (uint8_t byte : hash)
            hex += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
        file = CPartFile::CreateFromLinkText(QStringLiteral("ed2k://|file|clip.mpg|5000000|%1|/").arg(hex), 0, context);
        ASSERT_NE(file, nullptr);
        for (uint64_t start = 0; start < source.size(); start += 100000)
            file->StoreReceivedBlock(100000, source.data() + start, start, start + 99999, nullptr, nullptr);
        ASSERT_FALSE(file->GetRanges().HasGaps());
    }

    // Only size and hash are set, as a hashing result would carry them.
    std::unique_ptr<CKnownFile> Hashed(const FileHash& fileHash)
    {
        auto known = std::make_unique<CKnownFile>();
        known->SetFileSize(source.size());
        known->SetFileHash(fileHash.data());
        return known;
    }

    QTemporaryDir dir;
    std::vector<uint8_t> source;
    FileHash hash{};
    std::unique_ptr<CPartFile> file;
};

TEST_F(PartFileRehashTest, SameHashKeepsTheFile)
{
    CLogCapture log;
    file->OnRehashFinished(Hashed(hash));
    EXPECT_TRUE(log.Contains("Finished rehashing clip.mpg, file seems to be ok"));
    EXPECT_EQ(file->GetStatus(), StatusReady);
    EXPECT_FALSE(file->GetRanges().HasGaps());
}

TEST_F(PartFileRehashTest, OtherHashMakesTheWholeFileMissing)
{
    CLogCapture log;
    FileHash other = hash;
    // One flipped bit suffices; with a single part, bytes 0 to 4,999,999 all become missing.
    other[0] ^= 1;
    file->OnRehashFinished(Hashed(other));
    EXPECT_TRUE(log.Contains("Found corrupted part (1) in clip.mpg"));
    EXPECT_EQ(file->GetStatus(), StatusReady);
    EXPECT_TRUE(file->GetRanges().IsPureGap(0, source.size() - 1));
}

} // namespace
