/*
 * Checks both directions of the HTTP exchange with a peer cache, using header lines held in memory
 * and no socket. Requests go through a helper that supplies the lookup of one shared file, and
 * come back as a status with a byte range and push id. Responses are checked against a requested
 * block: an accepted one gives the offset where its data starts, a refused one throws its reason
 * as a QString. Both tests are tables whose rows are independent of each other.
 */
#include "peers/peercache/PeerCacheRequest.h"
#include "peers/peercache/PeerCacheResponse.h"

#include <gtest/gtest.h>

namespace
{
constexpr uint64_t FILE_SIZE = 204800;
// Upper case matters here: the lookup in ParseRequest compares against upper-case hex digits, so a
// lower-case value would never match.
const QByteArray SHARED = "00112233445566778899AABBCCDDEEFF";

QList<QByteArray> Lines(std::initializer_list<const char*> lines)
{
    QList<QByteArray> list;
    for (const char* line : lines)
        list.append(QByteArray(line));
    return list;
}

// The lookup returns the file's size for the one shared hash and no value for any other. That size
// bounds the range, and the missing value is what leads to status 404.
SPeerCacheRequest ParseRequest(const QList<QByteArray>& lines)
{
    return SPeerCacheRequest::Parse(
        lines,
        [](const SPeerCacheRequest::Hash& hash) -> std::optional<uint64_t>
        {
            // The 16 raw bytes are turned back into 32 hex digits, so this also proves that the
            // parser decoded the hash in the right byte order.
            return QByteArray(reinterpret_cast<const char*>(hash.data()), 16).toHex().toUpper() == SHARED
                       ? std::optional<uint64_t>(FILE_SIZE)
                       : std::nullopt;
        });
}
} // namespace

TEST(PeerCacheRequestTest, TheCachesRequestGivesARangeOfTheSharedFileOrTheStatusToRefuseItWith)
{
    struct SCase
    {
        const char* what;
        QList<QByteArray> lines;
        uint32_t status;
        uint64_t start;
        // The header's last byte is inclusive, so "0-99" gives 100 here, and "204000-999999" is
        // cut to 204800, the file's size.
        uint64_t end; // exclusive
    };
    const QByteArray get = "GET /.ed2khash=" + SHARED + " HTTP/1.0";
    // In the refused rows the two zeros only fill the fields; they are not compared.
    const SCase cases[] = {
        {"a closed range", {get, "Range: bytes=0-99", "X-ED2K-PushId: 7"}, 200, 0, 100},
        {"spaces and case", {get, "range: bytes = 10 - 19", "x-ed2k-pushid: 7"}, 200, 10, 20},
        {"an open end runs to the last byte", {get, "Range: bytes = 100 -", "X-ED2K-PushId: 7"}, 200, 100, FILE_SIZE},
        {"an end past the file is cut",
         {get, "Range: bytes=204000-999999", "X-ED2K-PushId: 7"},
         200,
         204000,
         FILE_SIZE},
        {"HTTP/1.1", {"GET /.ed2khash=" + SHARED + " HTTP/1.1", "Range: bytes=0-0", "X-ED2K-PushId: 7"}, 200, 0, 1},
        {"no lines", {}, 400, 0, 0},
        {"no Range", {get, "X-ED2K-PushId: 7"}, 411, 0, 0},
        {"an unshared hash",
         {"GET /.ed2khash=FFEEDDCCBBAA99887766554433221100 HTTP/1.0", "Range: bytes=0-9"},
         404,
         0,
         0},
        {"an end before the start", {get, "Range: bytes=500-100", "X-ED2K-PushId: 7"}, 416, 0, 0},
        {"a start at the file's size", {get, "Range: bytes=204800-204900", "X-ED2K-PushId: 7"}, 416, 0, 0},
        {"a push id that is no number", {get, "Range: bytes=0-9", "X-ED2K-PushId: twelve"}, 400, 0, 0},
        {"an unreadable range", {get, "Range: pages=1-2", "X-ED2K-PushId: 7"}, 400, 0, 0},
        {"HTTP/2.0", {"GET /.ed2khash=" + SHARED + " HTTP/2.0", "Range: bytes=0-9"}, 400, 0, 0},
        {"a short hash", {"GET /.ed2khash=0011 HTTP/1.0", "Range: bytes=0-9"}, 400, 0, 0},
        {"a hash that is no hex",
         {"GET /.ed2khash=ZZ112233445566778899AABBCCDDEEFF HTTP/1.0", "Range: bytes=0-9"},
         400,
         0,
         0},
        {"another path", {"GET /index.html HTTP/1.0", "Range: bytes=0-9"}, 400, 0, 0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const SPeerCacheRequest request = ParseRequest(c.lines);
        EXPECT_EQ(request.status, c.status);
        // The range and push id are compared for accepted requests only. Each accepted row sends
        // push id 7, so it needs no column of its own.
        if (c.status == 200)
        {
            EXPECT_EQ(request.start, c.start);
            EXPECT_EQ(request.end, c.end);
            EXPECT_EQ(request.pushId, 7u);
        }
    }
}

TEST(PeerCacheResponseTest, TheCachesAnswerIsTakenOnlyForTheBlockAskedFor)
{
    // The block 1000-1999 of a file of 10000 bytes.
    constexpr uint64_t size = 10000;
    // Unlike the request's exclusive end, the last argument is the block's last byte: 1000 to 1999
    // is 1000 bytes.
    const auto check = [](const QList<QByteArray>& lines)
    { return SPeerCacheResponse::Check(lines, size, 1000, 1999); };

    const SPeerCacheResponse miss = check(Lines({"HTTP/1.0 206 Partial", "Content-Range: bytes 1000-1999/10000",
                                                 "Content-Length: 1000", "X-Cache: MISS", "Server: cache/1"}));
    EXPECT_EQ(miss.dataStart, 1000u);
    EXPECT_FALSE(miss.hit);
    EXPECT_EQ(miss.server, QStringLiteral("cache/1"));
    // The answer may start later than asked as long as it ends within the block: 1500-1999 is
    // taken and dataStart tells where it begins. Content-Length may be absent.
    const SPeerCacheResponse hit =
        check(Lines({"HTTP/1.1 206", "content-range: bytes 1500 - 1999 / 10000", "X-Cache: HIT"}));
    EXPECT_EQ(hit.dataStart, 1500u);
    EXPECT_TRUE(hit.hit);
    // A whole file may come without a range when it is the block.
    EXPECT_EQ(SPeerCacheResponse::Check(Lines({"HTTP/1.0 200", "Content-Length: 500"}), 500, 0, 499).dataStart, 0u);

    struct SCase
    {
        QList<QByteArray> lines;
        const char* text;
    };
    // The range rows each miss by a little: a total of 10001 instead of 10000, a length of 1001
    // for 1000 bytes, a start before 1000, an end one past 1999.
    const SCase refused[] = {
        {{}, "Unexpected HTTP response - No headers available"},
        {Lines({"ICY 200 OK"}), "Unexpected HTTP response: \"ICY 200 OK\""},
        {Lines({"HTTP/2.0 206"}), "Unexpected HTTP version: \"HTTP/2.0 206\""},
        {Lines({"HTTP/1.0 500 Error", "Content-Length: 0"}), "Unexpected HTTP status code \"500\""},
        {Lines({"HTTP/1.0 200 OK", "Content-Length: 1000"}),
         "Unexpected HTTP response - No valid HTTP content range found"},
        {Lines({"HTTP/1.0 206", "Content-Range: bytes 1000-1999/10001"}),
         "Unexpected HTTP header field \"Content-Range: bytes 1000-1999/10001\""},
        {Lines({"HTTP/1.0 206", "Content-Range: bytes 1000-1999/10000", "Content-Length: 1001"}),
         "Unexpected HTTP header field \"Content-Length: 1001\""},
        {Lines({"HTTP/1.0 206", "Content-Range: bytes 1999-1000/10000"}),
         "Unexpected HTTP header field \"Content-Range: bytes 1999-1000/10000\""},
        {Lines({"HTTP/1.0 206", "Content-Range: bytes 900-1999/10000"}),
         "Unexpected HTTP header field \"Content-Range: bytes 900-1999/10000\""},
        {Lines({"HTTP/1.0 206", "Content-Range: bytes 1000-2000/10000"}),
         "Unexpected HTTP header field \"Content-Range: bytes 1000-2000/10000\""},
    };
    for (const SCase& c : refused)
    {
        SCOPED_TRACE(c.text);
        try
        {
            check(c.lines);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "taken";
        }
        catch (const QString& text)
        {
            EXPECT_EQ(text, QString::fromLatin1(c.text));
        }
    }
}
