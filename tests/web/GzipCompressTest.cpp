/*
 * Checks GzipCompress from two sides: Python's gzip module has to restore the source from its
 * output, and a buffer that is too small has to give an error without a write past its end. The
 * length argument goes in as the room available and comes back as the size of the member.
 */
#include "web/server/GzipCompress.h"

#include "TestBytes.h"
#include "TestTools.h"

#include <zlib.h>

#include <vector>

namespace
{
const char* const PYTHON_GUNZIP = "import gzip, sys; sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))";

TEST(GzipCompress, MemberDecompressesWithPythonAndHasTheFixedHeader)
{
    const QByteArray samples[] = {QByteArray(), QByteArray("<html>") + QByteArray(20000, 'x') + "</html>",
                                  QByteArray::fromStdString(std::string(3000, '\0'))};
    for (const QByteArray& source : samples)
    {
        // The extra room holds header and trailer, which even an empty source needs.
        std::vector<uint8_t> out(size_t(source.size()) + 1024);
        size_t length = out.size();
        ASSERT_EQ(GzipCompress(out.data(), &length, reinterpret_cast<const uint8_t*>(source.constData()),
                               size_t(source.size())),
                  0);
        const QByteArray member(reinterpret_cast<const char*>(out.data()), qsizetype(length));
        // Gzip signature, deflate method, no flags, no time, unknown system.
        EXPECT_EQ(member.left(10), QByteArray::fromHex("1f8b08000000000000ff"));
        EXPECT_EQ(RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), PYTHON_GUNZIP}, member), source);
    }
}

TEST(GzipCompress, TooLittleRoomFailsWithoutWritingPastIt)
{
    // Random bytes do not shrink: they never fit into their own length.
    const QByteArray noise = PseudoRandomBytes(4096, 5);
    // Header and trailer alone take 10 + 8 = 18 bytes, so 17 and 18 lie on either side of that
    // limit.
    for (const size_t room : {size_t(0), size_t(17), size_t(18), size_t(100), size_t(4096)})
    {
        // Sixteen guard bytes follow the stated room.
        std::vector<uint8_t> out(room + 16, 0xAB);
        size_t length = room;
        EXPECT_NE(GzipCompress(out.data(), &length, reinterpret_cast<const uint8_t*>(noise.constData()),
                               size_t(noise.size())),
                  0)
            << room;
        for (size_t i = room; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xAB) << room;
    }
}
} // namespace
