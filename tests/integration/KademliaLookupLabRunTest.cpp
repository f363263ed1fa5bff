#include "TestWait.h"
#include "integration/KadLab.h"
#include "integration/WebRunHelpers.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <cryptopp/md4.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <random>
#include <set>
#include <vector>

namespace
{
constexpr int NODES = 30;
// Two to a /24: a routing bin keeps two of one subnet, a lookup takes two of one subnet from each answer.
constexpr int PER_SUBNET = 2;
// The contacts each program's nodes.dat names.
constexpr int FIRST_CONTACTS = 5;
constexpr int ROUNDS = 3;
// Joined: every program connected, and the tables hold four fifths of the network on average.
constexpr int SETTLED_CONTACTS = 4 * (NODES - 1) / 5;
// A keyword lookup asks for closer nodes and sends its search to them for 25 s, and ends 45 s after its start.
constexpr int LOOKUP_STEPS_MS = 27000;
// What the lookups must reach, in shares of all lookups (see the test's comment).
constexpr int NEAR_EIGHT_PERCENT = 95;
const QString ADMIN = QStringLiteral("admin pw");

using KadId = std::array<uint8_t, 16>;

KadId IdFromHex(const QString& hex)
{
    KadId id{};
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    std::copy_n(bytes.constData(), std::min<qsizetype>(bytes.size(), 16), id.begin());
    return id;
}

KadId Distance(const KadId& a, const KadId& b)
{
    KadId distance{};
    for (size_t i = 0; i < distance.size(); ++i)
        distance[i] = a[i] ^ b[i];
    return distance;
}

// A keyword's lookup target: the MD4 of its UTF-8 form, its bytes in order as the words of an ID.
KadId KeywordTarget(const QString& keyword)
{
    const QByteArray utf8 = keyword.toUtf8();
    KadId digest{};
    CryptoPP::Weak::MD4().CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(utf8.constData()),
                                          size_t(utf8.size()));
    return digest;
}

// The k nodes nearest the target by XOR, from the IDs given.
std::set<KadId> Nearest(const KadId& target, std::vector<KadId> ids, size_t k)
{
    std::sort(ids.begin(), ids.end(),
              [&](const KadId& a, const KadId& b) { return Distance(a, target) < Distance(b, target); });
    ids.resize(std::min(ids.size(), k));
    return {ids.begin(), ids.end()};
}

// What one node's page of the Kademlia network says: its status and the size of its routing table.
struct SKadPage
{
    bool connected = false;
    bool firewalled = false;
    int contacts = -1;
};

SKadPage ReadKadPage(const CWebSession& web, const QString& session)
{
    const QString page = web.Page(session, QStringLiteral("kad"));
    SKadPage state;
    state.firewalled = page.contains(QStringLiteral("kadstatus\">Firewalled"));
    state.connected = state.firewalled || page.contains(QStringLiteral("kadstatus\">Connected"));
    const QRegularExpressionMatch data =
        QRegularExpression(QStringLiteral("<td class=\"kadstatsdata\">(\\d+)<br />")).match(page);
    if (data.hasMatch())
        state.contacts = data.captured(1).toInt();
    return state;
}

// Thirty programs, each with an address of its own in a namespace of the test's, join from five contacts each;
// then they quit and start again from the tables they saved, and every program searches a keyword of its own
// through its web interface, as a user would, three times over. The nodes a keyword lookup sends its search to are
// the nearest nodes it found; their nearest ten, as the searcher's log names them, are compared with the true ten
// nearest the keyword's hash.
//
// Why the tables are given their age: a keyword lookup starts from the IP-verified contacts of its own table and
// takes two contacts from each answer, and an answering node names only its own verified contacts that it has
// heard from. A contact learnt from an answer becomes verified only through a hello round trip, and a table sends
// one hello a minute per leaf, to its oldest contact that is due, so a few minutes after the join about half of
// every table is still unverified (measured: 12 of 26 contacts after the join, 24 of 29 two and a half minutes
// later), and a lookup misses the nodes of the next ranks that its own table has not verified yet: at least eight
// of the true ten in 60 to 90 % of the lookups. In a live network the tables are hours old and every contact in
// them has answered a hello. From the tables they saved, so aged, the lookups of two runs reached at least eight
// in 98 and 100 % of the searches, 9.4 and 9.5 of the true ten on average.
TEST(KademliaLookupLabRun, LookupsReachTheNearestNodesOfThirtyPrograms)
{
    std::mt19937 random(4242);
    QStringList ids;
    std::vector<KadId> idBytes;
    for (int i = 0; i < NODES; ++i)
    {
        QString hex;
        for (int word = 0; word < 4; ++word)
            hex += QStringLiteral("%1").arg(uint32_t(random()), 8, 16, QLatin1Char('0')).toUpper();
        ids.append(hex);
        idBytes.push_back(IdFromHex(hex));
    }
    CKadLab lab(ids, PER_SUBNET);
    if (!lab.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";

    for (int i = 0; i < NODES; ++i)
    {
        std::vector<int> others;
        for (int other = 0; other < NODES; ++other)
            if (other != i)
                others.push_back(other);
        std::shuffle(others.begin(), others.end(), random);
        others.resize(FIRST_CONTACTS);
        lab.WriteFiles(i, others);
        COvrixProcess& program = lab.Program(i);
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Enabled"), QStringLiteral("1"));
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Port"), QStringLiteral("0"));
        SetWebLogins(program, ADMIN, QStringLiteral("guest pw"));
        // The sanitizer keeps freed memory aside for a while; thirty programs need less of it each.
        program.SetEnvironment(QStringLiteral("ASAN_OPTIONS"),
                               qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":quarantine_size_mb=32"));
    }
    std::vector<CWebSession> web;
    QStringList sessions;
    // Starts every program and logs in to its web interface.
    const auto startAll = [&]
    {
        web.clear();
        sessions.clear();
        for (int i = 0; i < NODES; ++i)
            ASSERT_TRUE(lab.Program(i).Start()) << i;
        for (int i = 0; i < NODES; ++i)
        {
            ASSERT_TRUE(lab.Program(i).WaitForLogLine(COvrixProcess::READY_LINE)) << i;
            const QString address = WebInterfaceAddress(lab.Program(i), lab.Address(i));
            ASSERT_FALSE(address.isEmpty()) << i << lab.Program(i).StandardError().toStdString();
            web.emplace_back(address, lab.Launcher());
            sessions.append(web.back().Login(ADMIN));
            ASSERT_FALSE(sessions.back().isEmpty()) << i;
        }
    };
    ASSERT_NO_FATAL_FAILURE(startAll());

    QElapsedTimer joining;
    joining.start();
    std::vector<SKadPage> pages(NODES);
    const auto joined = [&]
    {
        bool connected = true;
        int contacts = 0;
        for (int i = 0; i < NODES; ++i)
        {
            pages[size_t(i)] = ReadKadPage(web[size_t(i)], sessions[i]);
            connected = connected && pages[size_t(i)].connected;
            contacts += pages[size_t(i)].contacts;
        }
        return connected && contacts >= SETTLED_CONTACTS * NODES;
    };
    const auto tables = [&]
    {
        QString text;
        for (int i = 0; i < NODES; ++i)
            text += QStringLiteral("%1:%2%3 ")
                        .arg(i)
                        .arg(pages[size_t(i)].contacts)
                        .arg(!pages[size_t(i)].connected   ? "?"
                             : pages[size_t(i)].firewalled ? "f"
                                                           : "");
        return text.toStdString();
    };
    const auto waitUntilJoined = [&](int timeoutMs)
    {
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                RunEventsFor(5000);
                return joined();
            },
            timeoutMs))
            << "tables: " << tables() << lab.Logs(1500).toStdString();
    };
    ASSERT_NO_FATAL_FAILURE(waitUntilJoined(300000));
    std::cout << "joined after " << joining.elapsed() / 1000 << " s, tables: " << tables() << std::endl;

    // The users quit and come back later, as a live network's users do: every program saves its table and starts
    // again from it. The hours between stand in the files: by then every contact still in a table has answered a
    // hello of ours or acknowledged one of its own, so it is verified.
    ASSERT_TRUE(lab.StopAll());
    int saved = 0;
    int savedVerified = 0;
    for (int i = 0; i < NODES; ++i)
    {
        std::vector<SKadLabContact> contacts = ReadKadLabNodes(lab.Program(i));
        saved += int(contacts.size());
        for (SKadLabContact& contact : contacts)
        {
            savedVerified += contact.verified ? 1 : 0;
            contact.verified = true;
        }
        WriteKadLabNodes(lab.Program(i), contacts);
    }
    std::cout << "saved " << saved << " contacts, " << savedVerified << " of them verified" << std::endl;
    EXPECT_GE(saved, SETTLED_CONTACTS * NODES) << "the tables the programs saved";
    ASSERT_NO_FATAL_FAILURE(startAll());
    joining.restart();
    ASSERT_NO_FATAL_FAILURE(waitUntilJoined(120000));
    std::cout << "back after " << joining.elapsed() / 1000 << " s, tables: " << tables() << std::endl;

    const QRegularExpression searchSent(QStringLiteral("KADEMLIA2_SEARCH_KEY_REQ to ([0-9A-F]{32})"));
    int lookups = 0;
    int good = 0;
    int fair = 0;
    int hitSum = 0;
    QStringList poor;
    for (int round = 0; round < ROUNDS; ++round)
    {
        std::vector<QString> keywords(NODES);
        std::vector<qsizetype> logStart(NODES);
        for (int i = 0; i < NODES; ++i)
        {
            QString keyword;
            for (int letter = 0; letter < 10; ++letter)
                keyword += QChar(u'a' + int(random() % 26));
            keywords[size_t(i)] = keyword;
            logStart[size_t(i)] = lab.Program(i).ReadLog(true).size();
            web[size_t(i)].Page(sessions[i], QStringLiteral("search"),
                                QStringLiteral("&tosearch=%1&method=kademlia").arg(keyword));
        }
        // Every lookup runs through its steps; the next search of its program then replaces it.
        RunEventsFor(LOOKUP_STEPS_MS);
        for (int i = 0; i < NODES; ++i)
        {
            std::vector<KadId> others;
            for (int other = 0; other < NODES; ++other)
                if (other != i)
                    others.push_back(idBytes[size_t(other)]);
            const KadId target = KeywordTarget(keywords[size_t(i)]);
            std::vector<KadId> asked;
            for (auto it = searchSent.globalMatch(lab.Program(i).ReadLog(true).mid(logStart[size_t(i)])); it.hasNext();)
                asked.push_back(IdFromHex(it.next().captured(1)));
            const std::set<KadId> found = Nearest(target, asked, 10);
            const std::set<KadId> truth = Nearest(target, others, 10);
            int hits = 0;
            QStringList missed;
            for (const KadId& id : found)
                hits += truth.contains(id) ? 1 : 0;
            for (int other = 0; other < NODES; ++other)
                if (truth.contains(idBytes[size_t(other)]) && !found.contains(idBytes[size_t(other)]))
                    missed.append(QString::number(other));
            ++lookups;
            hitSum += hits;
            if (hits >= 7)
                ++fair;
            if (hits >= 8)
                ++good;
            else
                poor.append(QStringLiteral("round %6: %1 \"%2\": %3 of 10 (asked %4), missed %5")
                                .arg(lab.Address(i), keywords[size_t(i)])
                                .arg(hits)
                                .arg(asked.size())
                                .arg(missed.join(u' '))
                                .arg(round));
        }
    }
    joined();
    std::cout << "tables after the lookups: " << tables() << std::endl;
    std::cout << good << " of " << lookups << " lookups reached at least 8 of the nearest 10, "
              << double(hitSum) / lookups << " on average" << std::endl;
    std::cout << fair << " of " << lookups << " reached at least 7" << std::endl;
    EXPECT_GE(good * 100, lookups * NEAR_EIGHT_PERCENT) << poor.join(u'\n').toStdString();

    // A keyword of short words only is no lookup: the page says it failed, the log why.
    const QString refused =
        web[0].Page(sessions[0], QStringLiteral("search"), QStringLiteral("&tosearch=ab%20cd&method=kademlia"));
    EXPECT_TRUE(refused.contains(QStringLiteral("Error"))) << refused.right(2000).toStdString();
    EXPECT_TRUE(WaitUntil([&] { return lab.Program(0).ReadLog().contains(QStringLiteral("Keyword too short.")); }));

    EXPECT_TRUE(lab.StopAll());
}
} // namespace
