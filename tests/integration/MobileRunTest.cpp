/*
 * Runs the real program with its mobile server switched on and steers it as a phone would, over
 * HTTP on the loopback address. The fixture writes the preferences, starts the program and creates
 * the phone client; the tests then send requests through LogIn and Ask and compare the JSON
 * answers with the program's log, data files and exit code. Both helpers add to a shared count of
 * answers, which the first test sets against the responses found in a network capture.
 * Preferences, static servers and the environment have to be set before StartProgram, and a login
 * has to precede the requests that need a session.
 */
#include "LoopbackCapture.h"
#include "MobileRunHelpers.h"
#include "ServerRunHelpers.h"
#include "TestWait.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
const QString PASSWORD = QStringLiteral("pocket pw");

// The data files of the downloads anywhere in the program's home.
int CountPartFiles(const COvrixProcess& program)
{
    int count = 0;
    // The step, not the body, calls next(): each pass counts the entry that hasNext() has just
    // announced and then moves onto it. A home without such files gives 0.
    for (QDirIterator it(program.Home(), {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++count;
    return count;
}

// A missing key reads as an empty array and so gives an empty list. An entry without a name still
// adds an empty string, so the result has one item per entry and its indexes match those of the
// array.
QStringList NamesOf(const QJsonObject& list, const char* key = "downloads")
{
    QStringList names;
    for (const QJsonValue entry : list[key].toArray())
        names << entry["name"].toString();
    return names;
}

class MobileRun : public ::testing::Test
{
protected:
    // Only prepares the program. Starting it is left to StartProgram so that a test can first add
    // preferences, a server list or environment variables of its own.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        program.SetPreference("Ovrix", "BindAddr", "127.0.0.1");
        program.SetPreference("Ovrix", "Verbose", "1");
        program.SetPreference("Ovrix", "SaveDebugToDisk", "1");
        program.SetPreference("Ovrix", "Nick", "pocket");
        EnableMobileServer(program, PASSWORD);
    }
    // The port is asked for only once the program is ready, and the phone needs the port, so the
    // order is fixed. A failed ASSERT leaves this function alone, not the test: callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE, as they would otherwise go on with a null phone.
    void StartProgram()
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitUntilReady());
        port = MobileServerPort(program);
        ASSERT_NE(port, 0) << program.ReadLog().toStdString();
        phone = std::make_unique<CPhone>(QStringLiteral("127.0.0.1:%1").arg(port), folder.filePath("phone.json"));
    }
    // Expects the login to be accepted (result 1); tests that want a refusal send the login
    // through Ask. The object is returned const so that indexing the temporary picks the reading
    // operator[] of QJsonObject; the non-const one would insert a missing key.
    const QJsonObject LogIn()
    {
        const SPhoneRun run = phone->Run({"login", "--password", PASSWORD});
        answersSeen += int(run.answers.size());
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_EQ(run.Answer()["result"].toInt(), 1);
        return run.Answer();
    }
    // One request; its first answer.
    const QJsonObject Ask(const QStringList& arguments)
    {
        const SPhoneRun run = phone->Run(arguments);
        // Counts all answers of the run, not just the one returned, because the capture shows them
        // all.
        answersSeen += int(run.answers.size());
        EXPECT_EQ(run.exitCode, 0) << arguments.join(' ').toStdString() << ": " << run.errors.toStdString();
        return run.Answer();
    }

    QTemporaryDir folder;
    COvrixProcess program;
    uint16_t port = 0;
    // Null until StartProgram has succeeded. Declared after the folder that holds its file, so it
    // is destroyed before the folder is removed.
    std::unique_ptr<CPhone> phone;
    int answersSeen = 0; // by the phone, through Ask and LogIn
};

TEST_F(MobileRun, APhoneLogsInAndSteersTheDownloadsTheLimitsAndTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const QStringList names = {QStringLiteral("first.bin"), QStringLiteral("second.bin"), QStringLiteral("third.avi")};
    for (int i = 0; i < names.size(); ++i)
    {
        const QString link = QStringLiteral("ed2k://|file|%1|20000000|%2|/")
                                 .arg(names[i])
                                 .arg(QStringLiteral("%1").arg(i + 1, 32, 10, QLatin1Char('A')));
        ASSERT_EQ(program.RunAgain({link}), 0);
        // Waiting for each download before sending the next link makes the queue's order that of
        // the names, which the list is compared with below. The hashes differ in their last digit:
        // i = 0 gives thirty-one A's and a 1.
        ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Downloading ") + names[i]));
    }
    // All three data files must exist before the cancel further down, or a count of two there
    // could mean a file not yet written.
    ASSERT_TRUE(WaitUntil([&] { return CountPartFiles(program) == 3; }));

    // Started before the phone's first request: an answer counted in answersSeen but sent earlier
    // would be missing from the capture and break the comparison at the end.
    CLoopbackCapture capture(port, folder.filePath("mobile.pcapng"));
    ASSERT_TRUE(capture.IsStarted());

    // The protocol's version first.
    EXPECT_EQ(Ask({"login", "--password", PASSWORD, "--version", "154"})["result"].toInt(), 2);
    const QJsonObject login = LogIn();
    EXPECT_NE(login["session"].toInt(), 0);
    EXPECT_EQ(login["nick"].toString(), QStringLiteral("pocket"));
    EXPECT_EQ(login["status_opcode"].toInt(), 6);
    EXPECT_EQ(login["status"]["ready_downloads"].toInt(), 3);
    // No server is set up in this test; the search test sees 2 here once it is logged in to one.
    EXPECT_EQ(login["status"]["server_state"].toInt(), 0);
    EXPECT_EQ(login["status"]["server_name"].toString(), QString());

    // The list in the queue's order, each entry with its details: 20 MB are three parts, none of them held.
    QJsonObject list = Ask(QStringList{QStringLiteral("downloads")});
    ASSERT_EQ(list["answer"].toInt(), 8) << QJsonDocument(list).toJson().toStdString();
    EXPECT_EQ(NamesOf(list), names);
    for (const QJsonValue entry : list["downloads"].toArray())
    {
        EXPECT_EQ(entry["state"].toInt(), 1);
        EXPECT_EQ(entry["info"]["size"].toDouble(), 20000000.0);
        // An eD2k part has 9,728,000 bytes: two of them make 19,456,000, and the remaining 544,000
        // need a third.
        EXPECT_EQ(entry["info"]["parts"].toInt(), 3);
        EXPECT_EQ(entry["info"]["part_status"].toArray().size(), 3);
    }

    // The phone's options bound the list and its details.
    Ask({"login", "--password", PASSWORD, "--max-list", "2", "--max-detail", "1"});
    list = Ask(QStringList{QStringLiteral("downloads")});
    EXPECT_EQ(NamesOf(list), names.mid(0, 2));
    // With a detail bound of 1 only the first of the two listed entries carries its details; the
    // second has a null in their place.
    EXPECT_TRUE(list["downloads"].toArray().at(0)["info"].isObject());
    EXPECT_TRUE(list["downloads"].toArray().at(1)["info"].isNull());
    // Logs in without the bounds again. Under a list bound of 2, the check after the cancel below
    // would find two names even if nothing had been cancelled.
    LogIn();

    // Pause, resume and cancel act on the real downloads.
    list = Ask({"command", "--index", "0", "--cmd", "pause"});
    // The answer to a command carries the updated list, so the new state is read from it directly;
    // the separate status request checks that the program's totals agree.
    ASSERT_EQ(list["answer"].toInt(), 16);
    EXPECT_EQ(list["downloads"].toArray().at(0)["state"].toInt(), 0);
    EXPECT_EQ(Ask(QStringList{QStringLiteral("status")})["status"]["paused_downloads"].toInt(), 1);
    list = Ask({"command", "--index", "0", "--cmd", "resume"});
    EXPECT_EQ(list["downloads"].toArray().at(0)["state"].toInt(), 1);
    EXPECT_EQ(Ask(QStringList{QStringLiteral("status")})["status"]["paused_downloads"].toInt(), 0);
    list = Ask({"command", "--index", "2", "--cmd", "cancel"});
    EXPECT_EQ(NamesOf(list), names.mid(0, 2));
    EXPECT_TRUE(WaitUntil([&] { return CountPartFiles(program) == 2; })) << "the cancelled download's data is gone";
    EXPECT_EQ(Ask({"details", "--index", "1"})["info"]["size"].toDouble(), 20000000.0);
    EXPECT_EQ(Ask({"details", "--index", "2"})["answer"].toInt(), 4) << "no longer listed";

    // New limits are in force at once and in the next login's answer.
    const QJsonObject limits = Ask({"limits", "--up", "30", "--down", "0"});
    EXPECT_EQ(limits["upload_limit"].toInt(), 30);
    EXPECT_EQ(limits["download_limit"].toInt(), 0);
    // The session number of this login is used again below, where the stale session is tested.
    const QJsonObject again = LogIn();
    EXPECT_EQ(again["upload_limit"].toInt(), 30);
    EXPECT_EQ(again["download_limit"].toInt(), 0);
    EXPECT_EQ(Ask(QStringList{QStringLiteral("finished")})["finished"].toArray().size(), 0);
    const QJsonObject stats = Ask({"stats", "--points", "5"});
    EXPECT_EQ(stats["answer"].toInt(), 38);
    // An upper bound, since a program that has just started may have fewer points to give.
    EXPECT_LE(stats["points"].toArray().size(), 5);
    EXPECT_EQ(Ask({"stats", "--points", "0"})["points"].toArray().size(), 0);

    // Bad input: no answer for a GET or a payload shorter than its fields, 4 for a body without a session.
    for (const QStringList& unanswered :
         {QStringList{"status", "--method", "GET"}, QStringList{"raw", "--op", "35", "--payload", "1e00"}})
    {
        // Calls the phone directly because Ask would return a first answer, and here there must be
        // none. Nothing is added to answersSeen, so a response sent to either request would also
        // show up as one too many in the capture.
        const SPhoneRun run = phone->Run(unanswered + QStringList{"--answers", "0", "--timeout", "2"});
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_TRUE(run.answers.empty()) << unanswered.join(' ').toStdString();
    }
    EXPECT_TRUE(WaitUntil([&] { return program.ReadLog(true).contains("Corrupt MobileVrix Packet received"); }));
    EXPECT_EQ(Ask({"raw", "--hex", "05"})["answer"].toInt(), 4);
    // A stale session ends the session: the right one fails afterwards too.
    const int session = again["session"].toInt();
    // Flipping the lowest bit always gives a different number: 6 becomes 7, and 7 becomes 6.
    EXPECT_EQ(Ask({"status", "--session", QString::number(session ^ 1)})["answer"].toInt(), 3);
    EXPECT_EQ(Ask({"status", "--session", QString::number(session)})["answer"].toInt(), 3);

    // Three wrong passwords lock the login, the right one included; the session open before stays.
    LogIn();
    // The login above has to come before these attempts: afterwards even the right password is
    // refused, and the close command below still needs an open session.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(Ask({"login", "--password", "not it"})["result"].toInt(), 3);
    EXPECT_TRUE(program.WaitForLogLine(
        QStringLiteral("3 failed logins for MobileVrix logged - any further attempt is blocked for 10 min!")));
    // The same result as for a wrong password, so only the log tells the lock from a mistyped
    // password.
    EXPECT_EQ(Ask({"login", "--password", PASSWORD})["result"].toInt(), 3);

    // The close command: answered, then the program ends in order a few seconds later.
    EXPECT_EQ(Ask({"program", "--cmd", "close"})["answer"].toInt(), 20);
    ASSERT_TRUE(program.WaitForExit(60000));
    EXPECT_EQ(program.ExitCode(), 0);
    EXPECT_TRUE(program.ReadLog().contains(QStringLiteral("Closing Ovrix")));

    // tshark's HTTP dissector, not ours, reads every answer as a 200 whose body has the length it announces.
    capture.StopAndReadField(QStringLiteral("frame.number"));
    // The call above is made to end the capture before the file is read; its result is not used.
    // The -d option has tshark decode the server's port as HTTP, and -e limits each frame to the
    // named fields, each given as an array.
    const QByteArray json =
        RunTool(QStringLiteral("tshark"),
                {QStringLiteral("-r"), folder.filePath("mobile.pcapng"), QStringLiteral("-d"),
                 QStringLiteral("tcp.port==%1,http").arg(port), QStringLiteral("-T"), QStringLiteral("json"),
                 QStringLiteral("-e"), QStringLiteral("http.response.code"), QStringLiteral("-e"),
                 QStringLiteral("http.content_length"), QStringLiteral("-e"), QStringLiteral("_ws.malformed")});
    int answers = 0;
    for (const QJsonValue frame : QJsonDocument::fromJson(json).array())
    {
        const QJsonObject layers = frame["_source"]["layers"].toObject();
        EXPECT_FALSE(layers.contains("_ws.malformed")) << QJsonDocument(layers).toJson().toStdString();
        // Requests and bare TCP frames have no response code and add nothing; a frame holding
        // several responses counts each of them.
        for (const QJsonValue code : layers["http.response.code"].toArray())
        {
            EXPECT_EQ(code.toString(), QStringLiteral("200"));
            ++answers;
        }
    }
    // Also fails if tshark gave no usable output: the loop then runs over an empty array and
    // answers stays 0.
    EXPECT_EQ(answers, answersSeen);
}

// The queue reorders its downloads as they are paused and resumed; the phone's indexes stay those of the list it
// drew, so that a phone that did not redraw still cancels the download it meant.
TEST_F(MobileRun, CommandsReachTheDownloadAtTheIndexThePhoneSaw)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    QStringList names;
    for (int i = 0; i < 6; ++i)
    {
        names << QStringLiteral("file%1.bin").arg(i);
        const QString link = QStringLiteral("ed2k://|file|%1|%2|%3|/")
                                 .arg(names.last())
                                 .arg(10000000 + i)
                                 .arg(QStringLiteral("%1").arg(i + 1, 32, 16, QLatin1Char('C')));
        ASSERT_EQ(program.RunAgain({link}), 0);
        ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("Downloading ") + names.last()));
    }
    LogIn();
    const QStringList seen = NamesOf(Ask(QStringList{QStringLiteral("downloads")}));
    // Fatal because the loop below indexes up to 5 and the later removal takes entry 3.
    ASSERT_EQ(seen.size(), 6);
    // Index 4 comes twice, so pausing a paused download is covered too. Index 3 is left out: it is
    // the one download still running when it is resumed and then cancelled below.
    for (const char* index : {"4", "1", "5", "0", "4", "2"})
    {
        const QJsonObject answer = Ask({"command", "--index", index, "--cmd", "pause"});
        EXPECT_EQ(NamesOf(answer), seen) << index;
        EXPECT_EQ(answer["downloads"].toArray().at(QString(index).toInt())["state"].toInt(), 0) << index;
    }
    EXPECT_EQ(NamesOf(Ask({"command", "--index", "3", "--cmd", "resume"})), seen);
    // The list the phone drew: index 3 is still the download it showed there.
    const QJsonObject afterCancel = Ask({"command", "--index", "3", "--cmd", "cancel"});
    // The expected list is the one first seen less its fourth entry, so cancelling any other
    // download would show up by name.
    QStringList left = seen;
    left.removeAt(3);
    EXPECT_EQ(NamesOf(afterCancel), left);
    EXPECT_TRUE(WaitUntil([&] { return CountPartFiles(program) == 5; }));
}

TEST_F(MobileRun, ASearchGetsTheTwentyResultsWithMostSourcesAndOneBecomesADownload)
{
    // 35 files; file i has 1 + (i * 11) % 35 sources, so every count from 1 to 35 comes once.
    QStringList catalog;
    for (int i = 0; i < 35; ++i)
        catalog << QStringLiteral("--catalog")
                << QStringLiteral("pocket clip %1.avi|%2|%3|%4|1|Video")
                       .arg(i)
                       .arg(1000000 + i)
                       .arg(QStringLiteral("%1").arg(i + 1, 32, 16, QLatin1Char('C')))
                       .arg(1 + (i * 11) % 35);
    CScriptedServer server(catalog, 300);
    // Written before the start, together with Autoconnect, so that the program logs in to the
    // scripted server on its own.
    WriteStaticServer(program, QStringLiteral("localhost"), server.Port());
    program.SetPreference("Ovrix", "Autoconnect", "1");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(program.WaitForLogLine(QStringLiteral("New client ID is")));
    LogIn();
    EXPECT_EQ(Ask(QStringList{QStringLiteral("status")})["status"]["server_state"].toInt(), 2);

    const QJsonObject found = Ask({"search", "--text", "pocket clip", "--type", "video"});
    ASSERT_EQ(found["result"].toInt(), 1) << QJsonDocument(found).toJson().toStdString();
    const QJsonArray results = found["results"].toArray();
    ASSERT_EQ(results.size(), 20);
    // The 20 kept results run from 35 sources down to 16. As no two files have the same count, the
    // order has no ties.
    for (int i = 0; i < results.size(); ++i)
        EXPECT_EQ(results.at(i)["sources"].toInt(), 35 - i) << i;
    // File 19 has 1 + 209 % 35 = 35 sources.
    EXPECT_EQ(results.at(0)["name"].toString(), QStringLiteral("pocket clip 19.avi"));
    // File i has 1000000 + i bytes, so the size identifies file 19 independently of its name.
    EXPECT_EQ(results.at(0)["size"].toDouble(), 1000019.0);
    EXPECT_EQ(server.Packets(QStringLiteral("OP_SearchRequest")).size(), 1u);

    EXPECT_EQ(Ask({"get", "--index", "0"})["queued"].toInt(), 1);
    EXPECT_EQ(NamesOf(Ask(QStringList{QStringLiteral("downloads")})),
              QStringList{QStringLiteral("pocket clip 19.avi")});
    // The 20 results have the indexes 0 to 19, so 20 is the first one past the end.
    EXPECT_EQ(Ask({"get", "--index", "20"})["answer"].toInt(), 4);

    EXPECT_EQ(Ask({"search", "--text", "nothing like it"})["result"].toInt(), 4);
    EXPECT_EQ(Ask({"get", "--index", "0"})["answer"].toInt(), 4) << "the results went with the new search";
    ASSERT_TRUE(program.Stop());
    EXPECT_EQ(program.ExitCode(), 0);
}
TEST_F(MobileRun, TheShutDownCommandPowersOffThroughSystemdWhereTheWebInterfaceMay)
{
    // A systemctl of the test's own stands first on the path and notes what it was asked.
    const QString bin = folder.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString asked = folder.filePath("systemctl.args");
    // The script appends one line per call, so the exact comparison at the end also shows that it
    // was called just once.
    WriteFile(bin + "/systemctl", QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(asked).toUtf8());
    // The script needs the execute permission to be found on the path as a command, and the read
    // permission for sh to load it.
    ASSERT_TRUE(QFile(bin + "/systemctl").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // The old path is kept behind the test's folder so that other tools are still found.
    program.SetEnvironment("PATH", bin + ":" + qEnvironmentVariable("PATH"));
    program.SetPreference("WebServer", "AllowAdminHiLevelFunc", "1");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    LogIn();
    EXPECT_EQ(Ask({"program", "--cmd", "shutdown"})["answer"].toInt(), 20);
    ASSERT_TRUE(program.WaitForExit(60000)) << "the program closes once the system took the request";
    EXPECT_EQ(program.ExitCode(), 0);
    // Read only after the program has exited.
    EXPECT_EQ(ReadFile(asked), "poweroff\n");
}
} // namespace
