/*
 * Checks how a language is chosen, how its module is read and what happens when it cannot be used.
 * The fixture creates two folders, "program" and "public", in a temporary root; tests write small
 * modules there and ask for texts by id. A usable module starts with the program's version line
 * and closes with an end line. Ids it lacks, and modules that fail, lead back to the built-in
 * English table.
 */
#include "core/text/Localisation.h"

#include "TestFiles.h"
#include "core/log/LogService.h"
#include "core/text/ProgramVersionLine.h"
#include "platform/CodePage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
class LocalisationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath("program");
        QDir(root.path()).mkpath("public");
        // The folders must be set before a language is selected or initialised, since modules are
        // looked up there.
        languages.SetLanguageFolders(Folder("program"), Folder("public"));
    }
    QString Folder(const char* name) const { return QDir(root.path()).filePath(QLatin1String(name)); }
    void Write(const char* folder, const char* file, const QByteArray& content) const
    {
        WriteFile(QDir(Folder(folder)).filePath(QLatin1String(file)), content);
    }

    QTemporaryDir root;
    CLanguages languages;
};
}

TEST(LanguageTable, NamesAndIds)
{
    std::vector<uint16_t> ids;
    CLanguages::GetLanguageIds(ids);
    ASSERT_EQ(ids.size(), 44u);
    // The first and last ids pin the order of the table, which is not sorted by number.
    EXPECT_EQ(ids.front(), 0x3801);
    EXPECT_EQ(ids.back(), 0x0480);
    EXPECT_EQ(CLanguages::GetLanguageModuleName(0x0409), QStringLiteral("en_US.lang"));
    EXPECT_TRUE(CLanguages::GetLanguageModuleName(0x1234).isEmpty());
}

TEST_F(LocalisationTest, EnglishNeedsNoModule)
{
    EXPECT_TRUE(languages.IsLanguageAvailable(LANGUAGE_ENGLISH, false));
    // Both folders are empty here, so a known language without a module file counts as
    // unavailable.
    EXPECT_FALSE(languages.IsLanguageAvailable(0x0407, false));
    EXPECT_EQ(languages.GetActiveCodePage(), 1252);
}

TEST_F(LocalisationTest, PublicFolderModuleWinsAndMissingTextsFallBackToEnglish)
{
    Write("program", "de_DE.lang", ProgramVersionLine() + "104\tProgrammordner\nend\n");
    // The doubled backslash puts the two characters \t into the file, which the parser turns into
    // a tab. The comment line and the CR LF ending must not disturb the entry.
    Write("public", "de_DE.lang", ProgramVersionLine() + "# Kommentar\n104\tOeffentlich\\tja\r\nend\n");
    languages.SetLanguageId(0x0407);
    // The argument is the system's language, which does not override the German selected above. An
    // empty result means there is nothing to tell the user.
    EXPECT_TRUE(languages.InitLanguage(QStringLiteral("en_US")).isEmpty());
    EXPECT_TRUE(languages.IsLanguageAvailable(0x0407, false));
    EXPECT_EQ(languages.LoadResourceString(104), QStringLiteral("Oeffentlich\tja"));
    // The module has no 435, so the English text is returned. An id that neither table knows gives
    // an empty text.
    EXPECT_EQ(languages.LoadResourceString(435), CStringTable::BuiltIn().Get(435));
    EXPECT_TRUE(languages.LoadResourceString(0xFFFFFF).isEmpty());
    EXPECT_EQ(languages.GetActiveCodePage(), 1252);
}

TEST_F(LocalisationTest, SystemLanguageIsTakenWhenNoneIsSelected)
{
    Write("program", "ru_RU.lang", ProgramVersionLine() + "104\tru\nend\n");
    EXPECT_TRUE(languages.InitLanguage(QStringLiteral("ru_RU")).isEmpty());
    EXPECT_EQ(languages.GetLanguageId(), 0x0419);
    EXPECT_EQ(languages.GetActiveCodePage(), 1251);
    // 8-bit texts now convert through the Cyrillic code page.
    EXPECT_EQ(CCodePage::GetActiveCodePage(), 1251u);
    // The active code page is shared by the process. Freeing the module sets it back to 1252, so
    // later tests do not convert through the Cyrillic one.
    languages.FreeLanguageModule();
    EXPECT_EQ(CCodePage::GetActiveCodePage(), 1252u);
}

TEST_F(LocalisationTest, UnusableModulesLeaveEnglish)
{
    // Each content breaks one rule: wrong version, no end line, a line without a tab, no version
    // line, and a byte C3 that is not followed by a continuation byte.
    const struct
    {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"other version", "version\t9.99.0.0\n104\tx\nend\n"},
        {"truncated", ProgramVersionLine() + "104\tx\n"},
        {"malformed line", ProgramVersionLine() + "104 no tab\nend\n"},
        {"no version", "104\tx\nend\n"},
        {"bad UTF-8", ProgramVersionLine() + "104\t\xC3\x28\nend\n"},
    };
    for (const auto& c : cases)
    {
        // A new object for each case, so that neither the language nor the texts of an earlier
        // case remain.
        CLanguages fresh;
        fresh.SetLanguageFolders(Folder("program"), Folder("public"));
        Write("program", "de_DE.lang", c.content);
        fresh.SetLanguageId(0x0407);
        // The returned text is the notice that the language was set to English; the selected id is
        // reset along with it.
        EXPECT_EQ(fresh.InitLanguage(QStringLiteral("de_DE")), CStringTable::BuiltIn().Get(435)) << c.name;
        EXPECT_EQ(fresh.GetLanguageId(), LANGUAGE_ENGLISH) << c.name;
        EXPECT_EQ(fresh.LoadResourceString(104), CStringTable::BuiltIn().Get(104)) << c.name;
    }
}

TEST_F(LocalisationTest, DamagedModuleIsLoggedWithTheReason)
{
    SLogOptions options;
    options.saveLogToDisk = true;
    options.logFileFormat = 1;
    CLogService& log = CLogService::Instance();
    log.SetOptions(options);
    log.OpenFiles(root.path());
    // The text stops in the middle of an entry, with neither a line feed nor an end line.
    Write("program", "de_DE.lang", ProgramVersionLine() + "104\tcut off");
    languages.ScanLanguageModules(Folder("program"), Folder("public"), false);
    EXPECT_FALSE(languages.LoadLanguageModule(Folder("program"), Folder("public"), 0x0407));
    // The log is closed before it is read, so that the message is in the file by then.
    log.CloseFiles();
    EXPECT_TRUE(ReadFile(QDir(root.path()).filePath("Ovrix.log")).contains("truncated, no end mark"));
}

TEST(StringTable, BuiltInFilesAgreeOnEveryId)
{
    EXPECT_TRUE(CStringTable::BuiltIn().Conflicts().empty());
    EXPECT_TRUE(CStringTable::BuiltIn().Get(435).startsWith(QStringLiteral("The language was set to 'English'.")));
    CStringTable table;
    table.Parse(QStringLiteral("7\tsame\n7\tsame\n8\tone\n8\tother\n"));
    // Repeating an id with the same text, as with 7, is no conflict. For 8 the texts differ, and
    // the first one stays.
    EXPECT_EQ(table.Conflicts(), std::vector<uint32_t>{8});
    EXPECT_EQ(table.Get(8), QStringLiteral("one"));
}
