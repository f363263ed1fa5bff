/*
 * Runs a real web server on a local port and drives it with raw HTTP requests, to check logging
 * in, session lifetime, the lock after wrong passwords and which commands reach the main window.
 * Each fixture test adjusts web.settings first and then calls Start(). From there session ids
 * travel as text: a login reply carries "ses=<number>", SessionOf picks it out, and later queries
 * send it back. What the server passes on is recorded by the host, while other checks ask the
 * server object directly for its sessions and settings. Tests that freeze the clock release it at
 * their end, because it is shared by the whole process.
 */
#include "WebTestServer.h"
#include "core/registry/ServiceRegistry.h"
#include "core/crypto/MD5.h"
#include "core/settings/PasswordDigest.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"
#include "web/net/WebConnection.h"
#include "web/server/WebHost.h"

#include <QRegularExpression>

#include <zlib.h>

#include <mutex>
#include <set>

namespace
{
// The host of the main window, recording what reaches it.
class CRecordingHost final : public IWebHost
{
public:
    // Records the code as a plain int with its argument, so expected values can be written as
    // number pairs such as {1, 0}.
    void OnWebAction(const SWebAction& action) override
    {
        std::lock_guard lock(mutex);
        actions.push_back({int(action.code), action.argument});
    }
    bool OnWebEd2kLink(const QString& link, uint32_t category) override
    {
        std::lock_guard lock(mutex);
        links.push_back({link, category});
        return true;
    }
    // A counter that needs no lock: it is atomic, and a test can poll it while a call may still be
    // on its way.
    void OnWebClose() override { closes++; }

    // Guards both vectors below, not the close counter.
    std::mutex mutex;
    std::vector<std::pair<int, int64_t>> actions;
    std::vector<std::pair<QString, uint32_t>> links;
    std::atomic<int> closes{0};
};

// Gives the unsalted MD5 text of a password. The fixture stores the admin password in this form so
// that the first login has something to replace.
QString LegacyDigest(const QString& password)
{
    CMD5 md5;
    md5.ConstructFromString(password);
    return md5.GetHashString();
}

// Cuts at the first blank line, so later blank lines inside the page stay in the body. Without a
// blank line indexOf gives -1 and the result starts at byte 3, so a malformed reply does not come
// back as an empty body.
QByteArray BodyOf(const QByteArray& reply)
{
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

// Takes the first "ses=" number in the text, which may be negative. No match gives 0, and so does
// a number too large for an int; the server never accepts 0 as a session, so callers can read it
// as "not logged in".
int32_t SessionOf(const QByteArray& page)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("ses=(-?\\d+)")).match(QString::fromUtf8(page));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

class WebLogin : public ::testing::Test
{
protected:
    // The admin digest goes into both the settings and the preference store, because the login
    // test watches the store for the salted replacement. The guest digest is salted from the
    // start. Compression is off so that bodies can be compared as plain text.
    void SetUp() override
    {
        web.settings.adminPassword = LegacyDigest(QStringLiteral("admin pass"));
        CPreferenceStore::SetValue(EPref::WebPassword, web.settings.adminPassword);
        web.settings.guestPassword = CPasswordDigest::Make(QStringLiteral("guest"));
        web.settings.useGzip = false;
        web.server.SetHost(&host);
    }
    // The query is sent as given, so callers must escape it themselves. Each line in fields has to
    // bring its own "\r\n", since only the closing blank line is added here.
    QByteArray Request(const QByteArray& query, const QByteArray& fields = {})
    {
        return ExchangeWhileRunningEvents(web.port, "GET /?" + query + " HTTP/1.1\r\n" + fields + "\r\n");
    }
    // The form travels in the body and its length is taken from the bytes, so it must already be
    // form-encoded: "admin+pass" stands for "admin pass".
    QByteArray Post(const QByteArray& form)
    {
        return ExchangeWhileRunningEvents(
            web.port, "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(form.size()) + "\r\n\r\n" + form);
    }

    // Declared before the server so that it is destroyed after it: the server is given a pointer
    // to this object in SetUp.
    CRecordingHost host;
    CWebTestServer web;
};

TEST_F(WebLogin, AdminLoginReplacesTheOldDigestAndLogoutEndsTheSession)
{
    web.Start();
    const QByteArray reply = Post("w=password&p=admin+pass");
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\nServer: Ovrix\r\nConnection: close\r\nContent-Type: text/html\r\n"
                                 "Referrer-Policy: no-referrer\r\n"));
    const int32_t id = SessionOf(reply);
    ASSERT_NE(id, 0) << reply.toStdString();
    ASSERT_EQ(web.server.GetSessions().size(), 1u);
    EXPECT_TRUE(web.server.GetSessions()[0].admin);
    // A successful login tells the host exactly once, as code 1 with argument 0.
    EXPECT_EQ(host.actions, (std::vector<std::pair<int, int64_t>>{{1, 0}}));
    // The unsalted form was replaced by a salted digest of the same password.
    ASSERT_TRUE(
        WaitUntil([] { return !CPasswordDigest::IsLegacyForm(CPreferenceStore::GetText(EPref::WebPassword)); }));
    // The stored digest and the one in the running server must both accept the password; if only
    // one had been replaced, a later login or restart could compare against a stale value.
    EXPECT_TRUE(CPreferenceStore::VerifyWebAdminPassword(QStringLiteral("admin pass")));
    EXPECT_TRUE(CPasswordDigest::Verify(QStringLiteral("admin pass"), web.server.GetSettings().adminPassword));

    // The session's pages; the login form again once it has ended.
    EXPECT_EQ(SessionOf(Request("ses=" + QByteArray::number(id) + "&w=log")), id);
    // The page after logout must not mention any session, not even the one just ended.
    EXPECT_FALSE(BodyOf(Request("ses=" + QByteArray::number(id) + "&w=logout")).contains("ses="));
    EXPECT_TRUE(web.server.GetSessions().empty());
    // A field named "p" is the mark of the login form; an ended id leads back to it instead of to
    // an error.
    EXPECT_TRUE(BodyOf(Request("ses=" + QByteArray::number(id) + "&w=log")).contains("name=\"p\""));
}

TEST_F(WebLogin, FiveWrongPasswordsLockTheAddressForFifteenMinutes)
{
    // The first value counts milliseconds and the second is the wall clock in Unix seconds. With
    // time frozen, the limits below can be tested to the millisecond.
    CClock::Freeze(1000000, 1700000000);
    web.Start();
    // Failures fall at 0, 60000, 120000 and 180000 ms after the start. The clock then stands at
    // 240000 for the fifth one, which brings the lock.
    for (int i = 0; i < 4; ++i)
    {
        const QByteArray page = BodyOf(Post("w=password&p=wrong"));
        EXPECT_TRUE(page.contains("name=\"p\"")) << i;
        EXPECT_TRUE(page.contains("Failed login attempt")) << i;
        CClock::Advance(60000);
    }
    EXPECT_EQ(BodyOf(Post("w=password&p=wrong")), "Access denied!");
    // While locked, even the right password is refused, and so is a request that carries no
    // password.
    EXPECT_EQ(BodyOf(Post("w=password&p=admin+pass")), "Access denied!");
    EXPECT_EQ(BodyOf(Request("w=log")), "Access denied!");
    EXPECT_TRUE(web.server.GetSessions().empty());
    // The oldest failure ages out after 15 minutes: four are left, the address may try again.
    CClock::Advance(15 * 60000 - 4 * 60000);
    // The clock is now 660000 ms further, exactly 900000 after the first failure, and that failure
    // still counts. One more millisecond drops it.
    EXPECT_EQ(BodyOf(Request("w=log")), "Access denied!");
    CClock::Advance(1);
    EXPECT_NE(SessionOf(Post("w=password&p=admin+pass")), 0);
    // The right password cleared the address's failures.
    EXPECT_NE(SessionOf(Post("w=password&p=admin+pass")), 0);
    // Had the earlier failures been kept, the lock would come sooner than on the fifth attempt.
    // Time stands still here, so none of these five can age out.
    for (int i = 0; i < 4; ++i)
        Post("w=password&p=wrong");
    EXPECT_TRUE(BodyOf(Post("w=password&p=wrong")) == "Access denied!");
    CClock::Release();
}

TEST_F(WebLogin, LinkRequestsNeedTheAdminPassword)
{
    web.settings.useLowRightsUser = true;
    web.Start();
    // The "%20" in the name is decoded once on the way in, so the reply and the host both see "a
    // b.avi".
    const QByteArray link = "ed2k://|file|a%20b.avi|100|0123456789ABCDEF0123456789ABCDEF|/";
    // Password and link come in one request. It answers with a status text instead of a page and
    // leaves no session behind.
    EXPECT_EQ(BodyOf(Request("w=password&p=admin%20pass&cat=2&c=" + link)),
              "<status result=\"OK\"><description>Link added: </description><filename>ed2k://|file|a b.avi|100|"
              "0123456789ABCDEF0123456789ABCDEF|/</filename></status>");
    EXPECT_TRUE(web.server.GetSessions().empty());
    EXPECT_EQ(BodyOf(Request("w=password&p=bad&c=" + link)),
              "<status result=\"FAILED\" reason=\"WRONG_PASSWORD\"><description>Link not added. Wrong password."
              "</description></status>");
    // The guest password logs in as a guest and adds nothing.
    const int32_t guest = SessionOf(Request("w=password&p=guest&c=" + link));
    EXPECT_NE(guest, 0);
    ASSERT_EQ(web.server.GetSessions().size(), 1u);
    EXPECT_FALSE(web.server.GetSessions()[0].admin);
    // Held to the end of the test while the recorded links are read. One entry after three
    // requests shows that neither the wrong password nor the guest got a link through, and cat=2
    // arrives as category 2.
    std::lock_guard lock(host.mutex);
    ASSERT_EQ(host.links.size(), 1u);
    EXPECT_EQ(host.links[0].first, QStringLiteral("ed2k://|file|a b.avi|100|0123456789ABCDEF0123456789ABCDEF|/"));
    EXPECT_EQ(host.links[0].second, 2u);
}

TEST_F(WebLogin, HighLevelCommandsAsTheSettingGatesThem)
{
    web.Start();
    // Each call opens a new admin session and returns its id as text, ready to be put into a
    // query. A failed login would give "0".
    const auto login = [this] { return QByteArray::number(SessionOf(Post("w=password&p=admin+pass"))); };
    // Close with the high-level functions off: a plain page, the session lives on.
    const QByteArray id = login();
    // The same id in the reply shows that the request was answered as an ordinary page and the
    // session survived.
    EXPECT_EQ(SessionOf(Request("ses=" + id + "&w=close")), id.toInt());
    EXPECT_EQ(host.closes, 0);
    // Shutdown always ends the session; the main window decides.
    EXPECT_TRUE(BodyOf(Request("ses=" + id + "&w=shutdown")).contains("name=\"p\""));
    EXPECT_TRUE(web.server.GetSessions().empty());
    const QByteArray second = login();
    Request("ses=" + second + "&w=reboot");
    {
        // Shutdown is recorded as {2, 1} and reboot as {2, 2}. The logins have added {1, 0}
        // entries in between, so the pairs are counted instead of comparing the whole list.
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(std::count(host.actions.begin(), host.actions.end(), std::pair<int, int64_t>{2, 1}), 1);
        EXPECT_EQ(std::count(host.actions.begin(), host.actions.end(), std::pair<int, int64_t>{2, 2}), 1);
    }
    // A guest's shutdown is a page request.
    web.Stop();
    web.settings.useLowRightsUser = true;
    web.settings.allowAdminHiLevelFunc = true;
    web.Start();
    const QByteArray guest = QByteArray::number(SessionOf(Post("w=password&p=guest")));
    // The guest keeps the same session through both requests, even though the high-level functions
    // are now on: the setting alone does not open them to a guest.
    EXPECT_EQ(SessionOf(Request("ses=" + guest + "&w=shutdown")), guest.toInt());
    EXPECT_EQ(SessionOf(Request("ses=" + guest + "&w=close")), guest.toInt());
    EXPECT_EQ(host.closes, 0);
    const QByteArray admin = login();
    EXPECT_TRUE(BodyOf(Request("ses=" + admin + "&w=close")).contains("name=\"p\""));
    // The close may reach the host after the reply has been sent, so it is waited for.
    EXPECT_TRUE(WaitUntil([this] { return host.closes == 1; }));
    // Puts the application state back to running, since theApp is global and outlives this test.
    theApp.SetAppState(APP_STATE_RUNNING);
}

TEST_F(WebLogin, SessionsExpireAfterTheTimeOut)
{
    CClock::Freeze(1000, 1700000000);
    web.settings.webTimeoutMins = 1;
    web.Start();
    const int32_t id = SessionOf(Post("w=password&p=admin+pass"));
    // Built by hand with just the server set, so that sessions can be asked about without sending
    // a request over the network.
    WebRequest request;
    request.server = &web.server;
    CClock::Advance(60000);
    // Exactly one minute after the login the session is still valid; the limit itself belongs to
    // the allowed time.
    EXPECT_TRUE(web.server.IsSessionValid(request, id));
    CClock::Advance(60000);
    EXPECT_TRUE(web.server.IsSessionAdmin(request, QString::number(id))) << "expired but not yet swept";
    CClock::Advance(1000);
    // IsSessionValid comes first here and refuses the id; after that IsSessionAdmin refuses it as
    // well.
    EXPECT_FALSE(web.server.IsSessionValid(request, id));
    EXPECT_FALSE(web.server.IsSessionAdmin(request, QString::number(id)));

    // A time-out of 0 means that sessions do not expire. The new value is handed to the running
    // server, without a restart.
    web.settings.webTimeoutMins = 0;
    web.server.ApplySettings(web.settings);
    const int32_t lasting = SessionOf(Post("w=password&p=admin+pass"));
    // 400 days in milliseconds are 34,560,000,000, more than an int holds, hence the LL on the
    // first factor.
    CClock::Advance(1000LL * 86400 * 400);
    EXPECT_TRUE(web.server.IsSessionValid(request, lasting));
    EXPECT_FALSE(web.server.IsSessionValid(request, 0));
    CClock::Release();
}

TEST_F(WebLogin, PagesAreCompressedUnlessThePartSaysOtherwise)
{
    web.settings.useGzip = true;
    web.Start();
    const QByteArray id = QByteArray::number(SessionOf(Post("w=password&p=admin+pass")));
    const QByteArray gzip = "Accept-Encoding: gzip, deflate\r\n";
    const QByteArray stats = Request("ses=" + id + "&w=stats", gzip);
    EXPECT_TRUE(stats.contains("\r\nContent-Encoding: gzip\r\nReferrer-Policy: no-referrer\r\n"));
    // The gzip framing is checked against Python in the compression's own test; here zlib reads the member.
    const QByteArray member = BodyOf(stats);
    // One MiB of room for the unpacked page. inflate is called just once with Z_FINISH, so the
    // page must fit whole or the result is not Z_STREAM_END.
    QByteArray page(1 << 20, '\0');
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    ASSERT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.constData()));
    stream.avail_in = uInt(member.size());
    stream.next_out = reinterpret_cast<Bytef*>(page.data());
    stream.avail_out = uInt(page.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    // Drops the unused zero bytes, without which the check for the closing tag would look at the
    // end of the buffer.
    page.resize(qsizetype(stream.total_out));
    inflateEnd(&stream);
    EXPECT_TRUE(page.contains("ses=" + id));
    EXPECT_TRUE(page.endsWith("</html>"));
    // The options page, the page without a "w" and the reply to a failed login stay uncompressed
    // although the client accepts gzip.
    for (const QByteArray& query : {"ses=" + id + "&w=options", "ses=" + id, QByteArray("w=password&p=x")})
        EXPECT_FALSE(Request(query, gzip).contains("Content-Encoding")) << query.toStdString();
}

TEST(WebUrlParameter, DecodingAndRepeatedKeys)
{
    struct Case
    {
        const char* url;
        const char* name;
        QString value;
    };
    // The last of several equal keys wins, and a key must match whole and in case, so "xw" is not
    // "w". Bytes that are no valid UTF-8 are read as Latin-1, broken escapes stay as typed, and of
    // the control characters tried only the line feed survives. An absent and an empty value
    // compare equal as QString, so these cases do not tell them apart.
    const Case cases[] = {
        {"/?w=a&w=b", "w", QStringLiteral("b")},
        {"/?xw=a&w=b", "w", QStringLiteral("b")},
        {"/?xw=a", "w", QString()},
        {"/?W=a", "w", QString()},
        {"/?w=", "w", QString()},
        {"/w=a", "w", QString()},
        {"/?p=a+b%20c", "p", QStringLiteral("a b c")},
        {"/?p=%C3%A9t%C3%A9", "p", QString::fromUtf8("\xC3\xA9t\xC3\xA9")},
        {"/?p=%FF%FE", "p", QString::fromLatin1("\xFF\xFE")},
        {"/?p=a%0Ab%01c%0D", "p", QStringLiteral("a\nbc")},
        {"/?p=%zz%4", "p", QStringLiteral("%zz%4")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWebServer::GetUrlParameter(QString::fromLatin1(c.url), QString::fromLatin1(c.name)), c.value)
            << c.url;
    // Reading stops at the first character that is no digit, so "12x" gives 12, while a number
    // beyond 32 bits gives 0 and not a clipped value. Only the first pair names its type; the
    // others are converted to it.
    for (const auto& [text, id] : {std::pair{"123", 123},
                                   {"-45", -45},
                                   {"abc", 0},
                                   {"", 0},
                                   {"12x", 12},
                                   {"99999999999", 0},
                                   {"-2147483648", INT32_MIN},
                                   {" 7", 7}})
        EXPECT_EQ(CWebServer::ParseSessionId(QString::fromLatin1(text)), id) << text;
    // 32 hex digits in either case make 16 bytes; a text that is too short gives an empty result.
    EXPECT_EQ(CWebServer::ParseFileHash(QStringLiteral("0123456789abcdef0123456789ABCDEF")).size(), 16);
    EXPECT_TRUE(CWebServer::ParseFileHash(QStringLiteral("0123")).isEmpty());
}

TEST_F(WebLogin, TwentyParallelLoginsGetTwentyDistinctSessions)
{
    web.Start();
    std::vector<std::thread> clients;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<QByteArray> replies(20);
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i)
        clients.emplace_back(
            [&, i]
            {
                // The length is written out by hand: "w=password&p=admin+pass" has 23 bytes and
                // must be recounted if the form changes.
                replies[size_t(i)] =
                    Exchange(web.port, "POST / HTTP/1.1\r\nContent-Length: 23\r\n\r\nw=password&p=admin+pass");
                done++;
            });
    EXPECT_TRUE(WaitUntil([&] { return done == 20; }, 120000));
    for (std::thread& t : clients)
        t.join();
    // A set drops repeated ids, and failed logins with id 0 are not inserted, so a size of 20
    // means that each login worked and no id was given twice.
    std::set<int32_t> ids;
    for (const QByteArray& reply : replies)
        if (const int32_t id = SessionOf(reply))
            ids.insert(id);
    EXPECT_EQ(ids.size(), 20u);
    EXPECT_EQ(web.server.GetSessions().size(), 20u);
}
} // namespace
