/*
 * Plays a phone against a CMVServer on a loopback port and compares the binary answers byte for
 * byte: login and its lock, sessions, the command table, limits, the shut-down command and the
 * statistics graph. The fixture writes the preferences, freezes the clock and starts the server;
 * Ask then sends one request on its own connection, and LogIn builds on it to get the session that
 * the other requests must carry. Preferences and clock are shared by the process, while server,
 * session and count of wrong passwords start afresh with each test's fixture. Time moves only
 * through CClock::Advance.
 */
#include "LogCapture.h"
#include "MobileTestPhone.h"
#include "TestNames.h"
#include "TestServices.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PasswordDigest.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"
#include "web/mobile/MVPacket.h"
#include "web/mobile/MVServer.h"
#include "web/server/WebServer.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

namespace
{
// What a phone sends in a login: the version, the password and the four options.
QByteArray LoginPayload(const QByteArray& password, uint8_t version = 155, uint16_t maxList = 255,
                        uint16_t maxDetail = 255)
{
    // The password follows its length in one byte, so it can be at most 255 bytes long. The rest
    // takes 8 bytes: "right one" with its 9 makes a payload of 17.
    return CFixtureBytes()
        .U8(version)
        .U8(uint8_t(password.size()))
        .Raw(password)
        .U8(0)
        .U16(maxList)
        .U16(maxDetail)
        .U8(1)
        .data;
}

// Reads a little-endian 16-bit number; both bytes must exist. For example 0x10, 0x27 gives 0x2710,
// which is 10000. The casts to uint8_t keep a byte above 127 from being sign-extended and filling
// the upper bits.
uint16_t U16At(const QByteArray& bytes, qsizetype at)
{
    return uint16_t(uint8_t(bytes.at(at)) | uint8_t(bytes.at(at + 1)) << 8);
}

// The status block's length: eight rates and counts, the server's state, users and name, Kademlia's state and
// users.
qsizetype StatusBlockLength(const QByteArray& serverName = {})
{
    // 27 bytes with no server name; the 1 just before the name's size is its length byte. The
    // opcode in front of the block is not included, so callers add 1 for it.
    return 2 + 2 + 2 + 2 + 1 + 1 + 4 + 2 + 1 + 4 + 1 + serverName.size() + 1 + 4;
}

class MVServerTest : public ::testing::Test
{
protected:
    // Runs before each test. All preferences must be set before StartServer, which takes the
    // address and port from them. Port 0 asks for a free one, so the real number is known only
    // from GetPort afterwards.
    void SetUp() override
    {
        CPreferenceStore::SetValue(EPref::MobileEnabled, 1);
        CPreferenceStore::SetValue(EPref::MobilePort, 0);
        CPreferenceStore::SetValue(EPref::BindAddr, QStringLiteral("127.0.0.1"));
        CPreferenceStore::SetValue(EPref::Nick, QStringLiteral("pocket user"));
        CPreferenceStore::SetMobilePassword(QStringLiteral("right one"));
        // From here on the login lock and the closing delay pass only when a test advances the
        // clock.
        CClock::Freeze(5000000, 1700000000);
        ASSERT_TRUE(server.StartServer());
        port = server.GetPort();
        ASSERT_NE(port, 0);
    }

    // One request on a connection of its own; the answer's body or nothing.
    std::optional<QByteArray> Ask(const QByteArray& body, int boundMs = 10000)
    {
        // The phone lives for this one call, so the connection ends with it and a session has to
        // carry over from one connection to the next.
        CTestPhone phone(port);
        EXPECT_TRUE(phone.IsConnected());
        EXPECT_TRUE(phone.Send(CTestPhone::Post(body)));
        return phone.ReadAnswer(boundMs);
    }
    // Logs in and returns the session.
    uint16_t LogIn()
    {
        // Bytes 0 and 1 of the answer are the opcode and the result, 2 and 3 the session. A
        // refusal has just the first two, so the size is checked before the session is read.
        // Returning 0 for a failure is unambiguous, because no session is ever 0.
        const std::optional<QByteArray> answer =
            Ask(CTestPhone::Body(MVOP_LOGIN_REQUEST, 0, LoginPayload("right one")));
        if (!answer || answer->size() < 4 || answer->at(0) != MVOP_LOGIN_ANSWER || answer->at(1) != 1)
            return 0;
        return U16At(*answer, 2);
    }

    CMVServer server;
    uint16_t port = 0;
};

TEST_F(MVServerTest, ALoginWithTheRightPasswordGetsASessionTheNickTheLimitsAndTheStatus)
{
    // Set after the server has started: the login answer must report the limit in force now, not
    // the one at start.
    CPreferenceStore::SetMaxUpload(40);
    CLogCapture log;
    const std::optional<QByteArray> answer = Ask(CTestPhone::Body(MVOP_LOGIN_REQUEST, 0, LoginPayload("right one")));
    ASSERT_TRUE(answer);
    const QByteArray nick = "pocket user";
    // With the 11 letters of the nick this is 2 + 2 + 1 + 11 + 2 + 2 + 1 + 27 = 48 bytes.
    ASSERT_EQ(answer->size(), 2 + 2 + 1 + nick.size() + 2 + 2 + 1 + StatusBlockLength()) << answer->toHex().data();
    EXPECT_EQ(answer->at(0), MVOP_LOGIN_ANSWER);
    EXPECT_EQ(answer->at(1), 1);
    EXPECT_NE(U16At(*answer, 2), 0);
    EXPECT_EQ(U16At(*answer, 2), server.GetSessionID());
    EXPECT_EQ(answer->at(4), nick.size());
    EXPECT_EQ(answer->mid(5, nick.size()), nick);
    // The limits stand behind the nick, whose length varies: 5 + 11 = 16, with upload at 16,
    // download at 18 and the status opcode at 20.
    const qsizetype limits = 5 + nick.size();
    EXPECT_EQ(U16At(*answer, limits), 40);
    EXPECT_EQ(U16At(*answer, limits + 2), 0) << "unlimited";
    // The login answer has a complete status answer attached, opcode included, so the phone need
    // not ask for it separately.
    EXPECT_EQ(answer->at(limits + 4), MVOP_STATUS_ANSWER);
    EXPECT_TRUE(log.Contains(QStringLiteral("New user successfully logged into MobileVrix-Server")));
}

TEST_F(MVServerTest, AnswersCarryTheHttpHeaderOfTheProtocol)
{
    CTestPhone phone(port);
    // Version 154 is refused with opcode and result alone, which gives the fixed Content-Length of
    // 2 expected below.
    ASSERT_TRUE(phone.Send(CTestPhone::Post(CTestPhone::Body(MVOP_LOGIN_REQUEST, 0, LoginPayload("x", 154)))));
    const std::optional<QByteArray> answer = phone.ReadAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(phone.LastHeader(), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Length: 2");
}

// The form in which the password lies in the preferences; a login must work with both the salted
// and the legacy one.
enum EStored
{
    StoredSalted,
    StoredLegacy,
    StoredNone,
};

// The older stored form: the MD5 of the text's UTF-16LE bytes.
QString LegacyDigest(const QString& text)
{
    // Two bytes for each UTF-16 unit, without the terminating zero. The units are taken in the
    // machine's own byte order, which is UTF-16LE on a little-endian one.
    const QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// One login attempt: what is stored, what the phone sends and the result byte expected back. 1 is
// a login, 2 a version other than 155, 3 a refused password.
struct LoginCase
{
    const char* name;
    EStored stored;
    const char* password; // the one stored
    QByteArray typed;
    uint8_t version;
    uint8_t result;
};

// Joins the running server of MVServerTest with the table, so SetUp also runs anew for each case.
class MVLoginTest : public MVServerTest, public ::testing::WithParamInterface<LoginCase>
{
};

TEST_P(MVLoginTest, GivesTheResultOfTheTable)
{
    const LoginCase& c = GetParam();
    const QString password = QString::fromLatin1(c.password);
    // Written straight into the preference instead of through SetMobilePassword, so that the older
    // form can be stored as well. It replaces the password from SetUp while the server is already
    // running, so the server must read it at each login.
    CPreferenceStore::SetValue(EPref::MobilePassword, c.stored == StoredSalted   ? CPasswordDigest::Make(password)
                                                      : c.stored == StoredLegacy ? LegacyDigest(password)
                                                                                 : QString());
    const std::optional<QByteArray> answer =
        Ask(CTestPhone::Body(MVOP_LOGIN_REQUEST, 0, LoginPayload(c.typed, c.version)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at(0), MVOP_LOGIN_ANSWER);
    EXPECT_EQ(uint8_t(answer->at(1)), c.result);
    // A refusal must stop after the result byte, giving away no nick, limits or status, and must
    // open no session.
    if (c.result != 1)
    {
        EXPECT_EQ(answer->size(), 2);
        EXPECT_EQ(server.GetSessionID(), 0);
    }
}

// Both version cases type the right password, so their 2 shows that the version alone decides. The
// last case types a text whose digest equals the stored one and must still get 3: an empty
// password never opens a session, whatever is stored.
INSTANTIATE_TEST_SUITE_P(Cases, MVLoginTest,
                         ::testing::Values(LoginCase{"OlderVersion", StoredSalted, "pw", "pw", 154, 2},
                                           LoginCase{"NewerVersion", StoredSalted, "pw", "pw", 156, 2},
                                           LoginCase{"Right", StoredSalted, "pw", "pw", 155, 1},
                                           LoginCase{"RightInTheOlderStoredForm", StoredLegacy, "pw", "pw", 155, 1},
                                           LoginCase{"Wrong", StoredSalted, "pw", "pW", 155, 3},
                                           LoginCase{"NoPasswordSet", StoredNone, "", "pw", 155, 3},
                                           LoginCase{"NoPasswordSetNoneTyped", StoredNone, "", "", 155, 3},
                                           LoginCase{"EmptyTextAgainstTheDigestOfTheEmptyText", StoredLegacy, "", "",
                                                     155, 3}),
                         ByCaseName());

TEST_F(MVServerTest, ThreeWrongPasswordsLockTheLoginForTenMinutesOfTheClock)
{
    CLogCapture log;
    const QByteArray wrong = CTestPhone::Body(MVOP_LOGIN_REQUEST, 0, LoginPayload("wrong"));
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        // Looked at before each attempt, so it proves that neither the first nor the second wrong
        // password writes the lock message.
        EXPECT_FALSE(log.Contains(QStringLiteral("3 failed logins"))) << attempt;
        const std::optional<QByteArray> answer = Ask(wrong);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, Bytes({MVOP_LOGIN_ANSWER, 3}));
    }
    EXPECT_TRUE(log.Contains(
        QStringLiteral("3 failed logins for MobileVrix logged - any further attempt is blocked for 10 min!")));
    // Locked: the right password is refused too, and such attempts do not count.
    EXPECT_EQ(LogIn(), 0);
    // Stops one millisecond short of the end, then adds the last one, which fixes the length of
    // the lock exactly. The right password refused in between must not prolong it.
    CClock::Advance(CMVServer::LOGIN_LOCK_MS - 1);
    EXPECT_EQ(LogIn(), 0);
    CClock::Advance(1);
    EXPECT_NE(LogIn(), 0);
    // The count started again with the lock: two more wrong ones do not lock.
    log.Clear();
    EXPECT_EQ(Ask(wrong), Bytes({MVOP_LOGIN_ANSWER, 3}));
    EXPECT_EQ(Ask(wrong), Bytes({MVOP_LOGIN_ANSWER, 3}));
    EXPECT_NE(LogIn(), 0);
    EXPECT_FALSE(log.Contains(QStringLiteral("3 failed logins")));
}

TEST_F(MVServerTest, SessionsAreNonZeroAndDrawnAfresh)
{
    // A set drops repeats. Two of the eight may be equal by chance, so the test asks for more than
    // one value instead of eight.
    std::set<uint16_t> sessions;
    for (int login = 0; login < 8; ++login)
    {
        const uint16_t session = LogIn();
        ASSERT_NE(session, 0);
        sessions.insert(session);
    }
    // Eight draws of 16 bits all alike would mean no randomness at all.
    EXPECT_GT(sessions.size(), 1u);
}

TEST_F(MVServerTest, AStaleSessionIsRefusedAndEndsTheSessionUntilTheNextLogin)
{
    // The session stays the same over several connections until a wrong number or a new login ends
    // it.
    const uint16_t session = LogIn();
    ASSERT_NE(session, 0);
    const std::optional<QByteArray> status = Ask(CTestPhone::Body(MVOP_STATUS_REQUEST, session));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at(0), MVOP_STATUS_ANSWER);
    EXPECT_EQ(status->size(), 1 + StatusBlockLength());

    // A wrong number costs the session itself, not just this request. The cast wraps 65535 + 1 to
    // 0, which is refused as well, so the test holds for every session drawn.
    EXPECT_EQ(Ask(CTestPhone::Body(MVOP_STATUS_REQUEST, uint16_t(session + 1))), Bytes({MVOP_SESSION_ERROR}));
    EXPECT_EQ(server.GetSessionID(), 0);
    // The old one is gone with it.
    EXPECT_EQ(Ask(CTestPhone::Body(MVOP_STATUS_REQUEST, session)), Bytes({MVOP_SESSION_ERROR}));
    // Session 0 never passes, not even while none is open.
    EXPECT_EQ(Ask(CTestPhone::Body(MVOP_DOWNLOAD_LIST_REQUEST, 0)), Bytes({MVOP_SESSION_ERROR}));
    // A new login must work at once after a refused session: that error is no wrong password and
    // sets no lock.
    const uint16_t next = LogIn();
    ASSERT_NE(next, 0);
    EXPECT_EQ(Ask(CTestPhone::Body(MVOP_STATUS_REQUEST, next))->at(0), MVOP_STATUS_ANSWER);
}

// Requests the command table answers without the program's services: the answer's bytes, or none.
struct RequestCase
{
    // Name of the case, shown by ByCaseName in the test's name.
    const char* name;
    uint8_t opcode;
    QByteArray payload;
    // nullopt means that the phone gets no answer at all, which differs from an answer with an
    // error opcode.
    std::optional<QByteArray> answer;
};

class MVRequestTest : public MVServerTest, public ::testing::WithParamInterface<RequestCase>
{
};

TEST_P(MVRequestTest, GivesTheAnswerOfTheTable)
{
    CPreferenceStore::SetValue(EPref::Nick, QString());
    const RequestCase& c = GetParam();
    const uint16_t session = LogIn();
    ASSERT_NE(session, 0);
    // Silence can only be proved by waiting out the whole bound, so cases without an answer get
    // 1.5 seconds instead of 10.
    const std::optional<QByteArray> answer =
        Ask(CTestPhone::Body(c.opcode, session, c.payload), c.answer ? 10000 : 1500);
    if (c.answer)
    {
        ASSERT_TRUE(answer);
        // Compared as hex text, so that a failure prints readable bytes.
        EXPECT_EQ(answer->toHex().toStdString(), c.answer->toHex().toStdString());
    }
    else
        EXPECT_FALSE(answer) << answer->toHex().data();
}

// Two kinds of failure are told apart. A well-formed request that cannot be met gets
// MVOP_BAD_REQUEST; one whose payload does not match its fields gets no answer.
// SearchStringPastTheEnd announces 9 characters and brings 2, and TruncatedLimits has 3 of the 4
// bytes needed. In LimitsSet the bytes 30, 0, 0x10, 0x27 are the limits 30 and 10000, returned
// unchanged. The file, detail and search result cases ask by index without a list having been
// requested in this session.
INSTANTIATE_TEST_SUITE_P(
    Cases, MVRequestTest,
    ::testing::Values(
        // No downloads: the categories (none loaded here) and no entries.
        RequestCase{"EmptyDownloadList", MVOP_DOWNLOAD_LIST_REQUEST, {}, Bytes({MVOP_DOWNLOAD_LIST_ANSWER, 0, 0})},
        RequestCase{"EmptyFinishedList", MVOP_FINISHED_LIST_REQUEST, {}, Bytes({MVOP_FINISHED_LIST_ANSWER, 0, 0})},
        RequestCase{"FileCommandWithoutAList", MVOP_FILE_COMMAND, Bytes({3, 0}), Bytes({MVOP_BAD_REQUEST})},
        RequestCase{"DetailsWithoutAList", MVOP_DETAIL_REQUEST, Bytes({0}), Bytes({MVOP_BAD_REQUEST})},
        RequestCase{"SearchResultNeverFound", MVOP_SEARCH_DOWNLOAD_REQUEST, Bytes({0}), Bytes({MVOP_BAD_REQUEST})},
        RequestCase{"PreviewOfNoList", MVOP_PREVIEW_REQUEST, Bytes({3, 0, 100, 0, 0}), Bytes({MVOP_BAD_REQUEST})},
        RequestCase{"PreviewOfNoFile", MVOP_PREVIEW_REQUEST, Bytes({2, 0, 100, 0, 0}), Bytes({MVOP_BAD_REQUEST})},
        RequestCase{"SearchWithoutAServer", MVOP_SEARCH_REQUEST, Bytes({4, 'c', 'l', 'i', 'p', 5}),
                    Bytes({MVOP_SEARCH_ANSWER, 2})},
        RequestCase{"UnknownProgramCommand", MVOP_PROGRAM_COMMAND, Bytes({7}), Bytes({MVOP_BAD_REQUEST})},
        RequestCase{"ConnectCommand", MVOP_PROGRAM_COMMAND, Bytes({3}), Bytes({MVOP_PROGRAM_COMMAND_ANSWER})},
        RequestCase{"LimitsSet", MVOP_CHANGE_LIMIT_REQUEST, Bytes({30, 0, 0x10, 0x27}),
                    Bytes({MVOP_CHANGE_LIMIT_ANSWER, 30, 0, 0x10, 0x27})},
        RequestCase{"LimitsLifted", MVOP_CHANGE_LIMIT_REQUEST, Bytes({0, 0, 0, 0}),
                    Bytes({MVOP_CHANGE_LIMIT_ANSWER, 0, 0, 0, 0})},
        // A short opcode with a payload, an unknown opcode and a payload shorter than its fields: no answer.
        RequestCase{"StatusWithAPayload", MVOP_STATUS_REQUEST, Bytes({0}), std::nullopt},
        RequestCase{"UnknownOpcode", 99, Bytes({0, 0}), std::nullopt},
        RequestCase{"TruncatedLimits", MVOP_CHANGE_LIMIT_REQUEST, Bytes({30, 0, 1}), std::nullopt},
        RequestCase{"TruncatedPreview", MVOP_PREVIEW_REQUEST, Bytes({2, 0, 100}), std::nullopt},
        RequestCase{"SearchStringPastTheEnd", MVOP_SEARCH_REQUEST, Bytes({9, 'c', 'l'}), std::nullopt}),
    ByCaseName());

TEST_F(MVServerTest, ChangedLimitsAreInForceAndInTheNextLoginAnswer)
{
    const uint16_t session = LogIn();
    // Upload comes first, low byte first: 25, 0 is 25 and 0, 1 is 256.
    ASSERT_EQ(Ask(CTestPhone::Body(MVOP_CHANGE_LIMIT_REQUEST, session, Bytes({25, 0, 0, 1}))),
              Bytes({MVOP_CHANGE_LIMIT_ANSWER, 25, 0, 0, 1}));
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxUpload), 25);
    EXPECT_EQ(thePrefs.GetInt(EPref::MaxDownload), 256);
    const std::optional<QByteArray> login = Ask(CTestPhone::Body(MVOP_LOGIN_REQUEST, 0, LoginPayload("right one")));
    ASSERT_TRUE(login);
    // The nick's length is read from the answer; the cast keeps a length above 127 from turning
    // negative.
    const qsizetype limits = 5 + uint8_t(login->at(4));
    EXPECT_EQ(U16At(*login, limits), 25);
    EXPECT_EQ(U16At(*login, limits + 2), 256);
}

TEST_F(MVServerTest, TheShutDownCommandNeedsTheHighLevelFunctionsOfTheWebInterface)
{
    CLogCapture log;
    // Even a valid session is not enough for this command: it is refused with MVOP_BAD_REQUEST and
    // a line in the log.
    const uint16_t session = LogIn();
    EXPECT_EQ(Ask(CTestPhone::Body(MVOP_PROGRAM_COMMAND, session, Bytes({2}))), Bytes({MVOP_BAD_REQUEST}));
    EXPECT_TRUE(log.Contains(QStringLiteral("Access denied!")));
    // Nothing is pending: the time passing does not close the program.
    CClock::Advance(CMVServer::CLOSE_DELAY_MS);
    // Called by hand once the whole delay has passed, so that a close left pending by the command
    // would be due now.
    server.Process();
    EXPECT_TRUE(theApp.IsRunning());
}

// The graph's points, averaged into groups.
struct GraphCase
{
    const char* name;
    // How many points are put into the web server's graph before the request.
    int stored;
    // The most points the phone wants; with fewer stored it gets those there are.
    uint16_t wanted;
    uint16_t seconds;                            // points used × interval (3 s by default)
    std::vector<std::array<uint32_t, 3>> points; // upload, download (bytes/s), connections
};

class MVStatisticsTest : public MVServerTest, public ::testing::WithParamInterface<GraphCase>
{
};

TEST_P(MVStatisticsTest, AveragesTheWebGraphPoints)
{
    const GraphCase& c = GetParam();
    // Three seconds lie between two points, so two points used are reported as 6 seconds.
    CPreferenceStore::SetValue(EPref::StatGraphsInterval, 3);
    CTestServices services;
    // The points are kept by the web server service, from which the mobile server reads them, so
    // it must be registered before the request.
    CWebServer& webserver = services.Make(&CServiceRegistry::webserver);
    // Point i: download i KB/s, upload i/2 KB/s (a half gives 512 bytes), i connections.
    for (int i = 1; i <= c.stored; ++i)
        webserver.AddStatsPoint(i, i / 2.0, uint32_t(i));
    const uint16_t session = LogIn();
    const std::optional<QByteArray> answer =
        Ask(CTestPhone::Body(MVOP_STATISTICS_REQUEST, session, CFixtureBytes().U16(c.wanted).data));
    // Taken down before the first ASSERT, which would leave the function on a failure.
    services.TakeDown();
    ASSERT_TRUE(answer);
    // Opcode, seconds and number of points take 5 bytes, and each point adds 4 + 4 + 2.
    // FewerStoredThanWanted thus expects 5 + 2 * 10 = 25 bytes, and an empty graph just the first
    // 5.
    CFixtureBytes expected;
    expected.U8(MVOP_STATISTICS_ANSWER).U16(c.seconds).U16(uint16_t(c.points.size()));
    for (const auto& point : c.points)
        expected.U32(point[0]).U32(point[1]).U16(uint16_t(point[2]));
    EXPECT_EQ(answer->toHex().toStdString(), expected.data.toHex().toStdString());
}

// The group size is stored divided by wanted, rounded down: 7 / 2 gives 3. Two groups use 6
// points, hence 6 * 3 = 18 seconds, and the point left over is dropped at the old end so that the
// graph still reaches the present. Connections are averaged in the same way: (2 + 3 + 4) / 3 = 3
// and (5 + 6 + 7) / 3 = 6. With none wanted no points count as used, so the seconds are 0 although
// 5 are stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, MVStatisticsTest,
    ::testing::Values(GraphCase{"NoPointsStored", 0, 10, 0, {}}, GraphCase{"NoPointsWanted", 5, 0, 0, {}},
                      GraphCase{"FewerStoredThanWanted", 2, 10, 6, {{512, 1024, 1}, {1024, 2048, 2}}},
                      // 7 points in groups of 3 for 2 outputs: the oldest one is skipped; points 2-4 upload
                      // (1024+1536+2048)/3 = 1536, download (2048+3072+4096)/3 = 3072; points 5-7 twice that.
                      GraphCase{"GroupsOfThree", 7, 2, 18, {{1536, 3072, 3}, {3072, 6144, 6}}},
                      // Halves round up: (512+1024)/2 = 768, (1536+2048)/2 = 1792, connections (1+2)/2 = 1.5 -> 2.
                      GraphCase{"RoundedHalfUp", 4, 2, 12, {{768, 1536, 2}, {1792, 3584, 4}}}),
    ByCaseName());
} // namespace
