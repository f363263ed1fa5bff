/*
 * Follows a web service from its line in webservices.dat to the program that opens it. A test
 * writes the list, has CWebServices build menu items from it, runs one by its id and compares the
 * arguments that reached the program. Shell scripts at the front of PATH take the place of
 * xdg-open and the editor, and leave their arguments in a file that Recorded waits for and
 * removes.
 */
#include "TestFiles.h"
#include "core/fs/FileNames.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "core/text/UrlCoding.h"
#include "files/known/AbstractFile.h"
#include "services/WebServices.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace
{
// A file as a search result or a download gives it: a name, a size and a hash.
class CNamedFile final : public CAbstractFile
{
public:
    void UpdateRatingCommentAvailability(bool) override {}
};

// Programs early in PATH that record their arguments, NUL-terminated, in <name>.argv beside them.
class WebServicesTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        savedPath = qgetenv("PATH");
        // The stubs' folder comes first so that it wins the lookup; the old PATH stays behind it
        // because the scripts themselves call mv.
        qputenv("PATH", tools.path().toUtf8() + ':' + savedPath);
        Stub("xdg-open");
        Stub("my-editor");
    }
    void TearDown() override { qputenv("PATH", savedPath); }

    void Stub(const QString& name)
    {
        const QString path = tools.filePath(name);
        // The arguments go to a .part file that is then renamed, so a waiting test finds the whole
        // record or none. A NUL after each argument keeps spaces and line breaks within it intact.
        WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + path.toUtf8() +
                            ".part' && mv '" + path.toUtf8() + ".part' '" + path.toUtf8() + ".argv'\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // What the stub was given, once it ran; the record is taken, so the next run makes a new one.
    QStringList Recorded(const QString& name)
    {
        const QString record = tools.filePath(name + u".argv"_s);
        // The program runs on its own after the call that started it, so the record may come late;
        // the wait ends after 500 rounds of 10 ms, about five seconds.
        for (int i = 0; i < 500 && !QFile::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const QStringList arguments = ReadRecordedArguments(record);
        QFile::remove(record);
        return arguments;
    }
    void WriteServices(const QByteArray& lines)
    {
        WriteFile(servicesFile, lines);
        QFile file(servicesFile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Each write moves the time one second further ahead of the clock, now + 1, then now + 2,
        // so two writes in quick succession still differ in their modification time.
        file.setFileTime(QDateTime::currentDateTime().addSecs(++edits), QFileDevice::FileModificationTime);
    }
    static QStringList Titles(const std::vector<SMenuItem>& menu)
    {
        QStringList titles;
        for (const SMenuItem& item : menu)
            titles.append(item.title);
        return titles;
    }

    QTemporaryDir tools;
    QByteArray savedPath;
    // Must stay above services: members are initialised in the order of their declaration, and
    // services is built from this path.
    QString servicesFile = ConfigPath("webservices.dat");
    CWebServices services{servicesFile};
    int edits = 0;
};

TEST_F(WebServicesTest, ListTakesTitledAddressesAndCountsFrom10600)
{
    // Two of these lines are usable. The others start with # or /, are as short as "x,y", have no
    // comma, no title or a blank address, or are too long: "Long," and 1020 letters make 1025
    // characters. In the plain one the first comma divides title from address, so the second stays
    // in the address, and the spaces and the carriage return are trimmed.
    WriteServices("# Search,http://comment.example/?q=#name\n"
                  "/ Slash,http://slash.example/\n"
                  "x,y\n"
                  "No comma at all here\n"
                  ",http://leading.example/\n"
                  "Empty ,   \n"
                  "  Plain , http://plain.example/a,b  \r\n"
                  "Long," +
                  QByteArray(1020, 'l') +
                  "\n"
                  "By hash,https://hash.example/?h=#hashid&s=#filesize\n");
    ASSERT_EQ(services.ReadAllServices(), 2);
    const auto& list = services.GetServices();
    // Ids are given to accepted lines alone, so they run on without gaps however many lines were
    // passed over.
    EXPECT_EQ(list[0].menuID, 10600u);
    EXPECT_EQ(list[0].title, u"Plain"_s);
    EXPECT_EQ(list[0].url, u"http://plain.example/a,b"_s);
    EXPECT_FALSE(list[0].fileMacros);
    EXPECT_EQ(list[1].menuID, 10601u);
    EXPECT_TRUE(list[1].fileMacros);

    struct SCase
    {
        int flags;
        QStringList titles;
    };
    // A link counts as a file link when its address holds a file macro, here #hashid and
    // #filesize. Flags of 0 list both kinds, and the two other flags one kind each.
    for (const SCase& c : {SCase{0, {"Plain", "By hash"}}, SCase{CWebServices::MENU_WITHOUT_FILE_LINKS, {"Plain"}},
                           SCase{CWebServices::MENU_FILE_LINKS_ONLY, {"By hash"}}})
    {
        std::vector<SMenuItem> menu;
        EXPECT_EQ(services.InsertMenuItems(menu, c.flags), int(c.titles.size()));
        EXPECT_EQ(Titles(menu), c.titles);
        EXPECT_EQ(menu.front().icon, u"WEB"_s);
    }

    // Changed while the program runs: the next menu reads it again.
    WriteServices("Other,http://other.example/\n");
    // ReadAllServices is not called again: InsertMenuItems has to notice the newer file by itself,
    // and numbering starts over at 10600.
    std::vector<SMenuItem> menu;
    services.InsertMenuItems(menu, 0);
    EXPECT_EQ(Titles(menu), QStringList{u"Other"_s});
    EXPECT_EQ(menu.front().id, 10600u);
}

TEST_F(WebServicesTest, LinkOpensWithTheFileFilledIn)
{
    // The four lines get the ids 10600 to 10603 in this order.
    WriteServices("All,http://find.example/?h=#hashid&s=#filesize&f=#filename&n=#name&cf=#cleanfilename&cn=#cleanname\n"
                  "Plain,https://plain.example/?q=#nothing\n"
                  "Local,file:///etc/passwd\n"
                  "Script,javascript:alert(1)\n");
    CNamedFile file;
    file.SetFileName(u"Movie.part.avi"_s);
    file.SetFileSize(734003200);
    const uint8_t hash[16] = {0xAB, 0xCD, 0x01, 0x23, 0x45, 0x67, 0x89, 0xEF, 0, 1, 2, 3, 4, 5, 6, 0xFF};
    file.SetFileHash(hash);
    std::vector<SMenuItem> menu;
    services.InsertMenuItems(menu, 0);

    ASSERT_TRUE(services.RunURL(&file, 10600));
    // The hash goes in as upper-case hex and the size in bytes. #filename is the full name and
    // #name lacks the last extension, so Movie.part.avi gives Movie.part; dots are encoded as %2E.
    EXPECT_EQ(Recorded(u"xdg-open"_s),
              QStringList{u"http://find.example/?h=ABCD0123456789EF00010203040506FF&s=734003200"
                          "&f=Movie%2Epart%2Eavi&n=Movie%2Epart&cf="_s +
                          EncodeUrlComponent(CleanupFileName(u"Movie.part.avi"_s)) + u"&cn="_s +
                          EncodeUrlComponent(CleanupFileName(u"Movie.part"_s))});
    // A link without file macros runs with no file at all, and #nothing, which is no macro, goes
    // through as written.
    ASSERT_TRUE(services.RunURL(nullptr, 10601));
    EXPECT_EQ(Recorded(u"xdg-open"_s), QStringList{u"https://plain.example/?q=#nothing"_s});

    // Only pages for the browser: nothing else is handed to the desktop.
    EXPECT_FALSE(services.RunURL(&file, 10602));
    // Being in the list is not enough: file: and javascript: addresses are refused by their
    // scheme.
    EXPECT_FALSE(services.RunURL(&file, 10603));
    EXPECT_FALSE(services.RunURL(&file, 10604)) << "no such link";
    // Refused before anything started.
    EXPECT_FALSE(QFile::exists(tools.filePath(u"xdg-open.argv"_s)));
}

TEST_F(WebServicesTest, EditOpensTheListInTheUsersEditorOrTheDesktopsOne)
{
    CPreferenceStore::SetValue(EPref::TxtEditor, u"my-editor"_s);
    services.Edit();
    EXPECT_EQ(Recorded(u"my-editor"_s), QStringList{servicesFile});

    // The setting's default names a program of another system: the desktop's text application opens the list.
    QTemporaryDir home;
    // The desktop's choice of application depends on these variables, so they are kept before the
    // home folder is switched to an empty one.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    UseHomeFolder(home.path());
    ASSERT_TRUE(QDir().mkpath(home.filePath("data/applications")) && QDir().mkpath(home.filePath("config")));
    // The extra --new shows which way the stub was started: it can only come from this entry,
    // whose %f becomes the path of the list.
    WriteFile(home.filePath("data/applications/texts.desktop"),
              "[Desktop Entry]\nType=Application\nName=Texts\nExec=" + tools.filePath("my-editor").toUtf8() +
                  " --new %f\n");
    WriteFile(home.filePath("config/mimeapps.list"), "[Default Applications]\ntext/plain=texts.desktop\n");
    for (const QString& setting : {u"notepad.exe"_s, QString()})
    {
        CPreferenceStore::SetValue(EPref::TxtEditor, setting);
        services.Edit();
        EXPECT_EQ(Recorded(u"my-editor"_s), QStringList({u"--new"_s, servicesFile})) << setting.toStdString();
    }
    qputenv("HOME", savedHome);
    // qgetenv gives an empty array for an unset variable, so an empty value is put back by
    // unsetting it.
    for (const auto& [name, value] : {std::pair{"XDG_CONFIG_HOME", savedConfig}, std::pair{"XDG_DATA_HOME", savedData}})
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
}
} // namespace
