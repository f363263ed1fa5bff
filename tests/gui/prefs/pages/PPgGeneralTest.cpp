#include "core/settings/PreferenceStoreFixture.h"
#include "gui/prefs/PrefsTestSupport.h"

#include "LogCapture.h"
#include "PlainWebServer.h"
#include "core/text/LanguageDownload.h"
#include "core/text/ProgramVersionLine.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ControlTestKit.h"
#include "platform/shell/ShellRegistration.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class PPgGeneralTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        sheet = std::make_unique<CPreferencesDlg>();
        sheet->SetStartPage(CPPgGeneral::IDD);
        CControlFeedback::SetAskYesNo(
            [this](QWidget*, const QString& text)
            {
                questions << text;
                return answerYes;
            });
    }
    void TearDown() override
    {
        CControlFeedback::Reset();
        PreferenceStoreTest::TearDown();
    }
    // Picks the language as the user does, in the open sheet.
    void Choose(uint16_t id)
    {
        QComboBox& box = *Page().language;
        box.setCurrentIndex(box.findData(int(id)));
        Q_EMIT box.activated(box.currentIndex());
    }

    CPPgGeneral& Page() { return sheet->general; }
    void ApplyNick(const QString& typed)
    {
        RunSheet(*sheet,
                 [&]
                 {
                     Page().nick->setFocus();
                     Page().nick->selectAll();
                     QTest::keyClick(Page().nick, Qt::Key_Backspace);
                     QTest::keyClicks(Page().nick, typed);
                     PressSheetButton(*sheet, QDialogButtonBox::Ok);
                 });
    }

    std::unique_ptr<CPreferencesDlg> sheet;
    QStringList questions;
    bool answerYes = false;
};

TEST_F(PPgGeneralTest, AnUnusableNameBecomesTheDefaultNick)
{
    const QString defaultNick = CPreferenceStore::CleanUserNick(QString());
    ASSERT_FALSE(defaultNick.isEmpty());
    struct Case
    {
        const char* typed;
        QString stored;
    };
    const Case cases[] = {{"a?b", defaultNick},
                          {"   ", defaultNick},
                          {"  Alice  ", QStringLiteral("Alice")},
                          {"x", QStringLiteral("x")}};
    for (const Case& c : cases)
    {
        ApplyNick(QString::fromLatin1(c.typed));
        EXPECT_EQ(thePrefs.GetText(EPref::Nick), c.stored) << c.typed;
    }
    // The edit takes no more than the name's limit.
    ApplyNick(QString(80, u'n'));
    EXPECT_EQ(thePrefs.GetText(EPref::Nick), QString(CPPgGeneral::MAX_NICK_LENGTH, u'n'));
}

TEST_F(PPgGeneralTest, EnglishIsChosenWithoutAQuestionAndAMissingLanguageIsNot)
{
    CPreferenceStore::SetValue(EPref::Language, 0x0407);
    RunSheet(*sheet,
             [&]
             {
                 QComboBox& box = *Page().language;
                 // A language without a module in the language folders stays unchosen: without a mirror nothing
                 // is offered, with one typed into the mirror box No declines the download (the mirror is never
                 // asked).
                 Choose(0x040C);
                 EXPECT_EQ(box.currentData().toInt(), 0x0407);
                 EXPECT_FALSE(Page().IsModified());
                 EXPECT_TRUE(questions.isEmpty());
                 QTest::keyClicks(Page().languageMirror, QStringLiteral("127.0.0.1:9"));
                 Choose(0x040C);
                 EXPECT_EQ(box.currentData().toInt(), 0x0407);
                 EXPECT_EQ(questions.size(), 1);
                 Choose(0x0409);
                 EXPECT_EQ(questions.size(), 1) << "English never asks";
                 EXPECT_EQ(box.currentData().toInt(), 0x0409);
                 EXPECT_TRUE(Page().IsModified());
                 SaveScreenshot(*sheet, QStringLiteral("preferences-general.png"));
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_EQ(thePrefs.GetInt(EPref::Language), 0x0409);
    EXPECT_EQ(sheet->GetPageTree()->topLevelItem(9)->text(0), QStringLiteral("IRC"));
}

TEST_F(PPgGeneralTest, StartWithTheSystemWritesAValidAutostartEntry)
{
    CPreferenceStore::SetValue(EPref::AutoStart, 0);
    const QString entry = CShellRegistration::ForThisProgram().GetAutoStartPath();
    QFile::remove(entry);
    RunSheet(*sheet,
             [&]
             {
                 QTest::mouseClick(Page().autoStart, Qt::LeftButton, {}, QPoint(8, Page().autoStart->height() / 2));
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_TRUE(thePrefs.GetBool(EPref::AutoStart));
    ASSERT_TRUE(QFile::exists(entry)) << entry.toStdString();
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
    {
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        ASSERT_TRUE(validate.waitForFinished(30000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
    }
    RunSheet(*sheet,
             [&]
             {
                 QTest::mouseClick(Page().autoStart, Qt::LeftButton, {}, QPoint(8, Page().autoStart->height() / 2));
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_FALSE(QFile::exists(entry));
}

// A missing language comes from the mirror on Yes: it lands in the user's language folder only when it is a
// whole module for this version within the size bound; anything else keeps the old language and says why.
TEST_F(PPgGeneralTest, AMissingLanguageIsDownloadedFromTheMirrorOnlyWhole)
{
    constexpr uint16_t FRENCH = 0x040C;
    CPlainWebServer mirror;
    CPreferenceStore::SetValue(EPref::LanguageMirrorHost, QStringLiteral("127.0.0.1:%1").arg(mirror.port));
    CPreferenceStore::SetValue(EPref::Language, 0x0409);
    answerYes = true;
    const QString module = CLanguages::GetLanguageModuleName(FRENCH);
    const QString installed = QDir(CPreferenceStore::GetFolderPath(OV_USERSKINDIR_LANG)).filePath(module);

    struct Case
    {
        const char* what;
        QByteArray served; // empty: not there (404)
        bool chosen;
    };
    const Case cases[] = {
        {"not on the mirror", {}, false},
        {"cut off", ProgramVersionLine() + "214\tConnect\xc3\xa9", false},
        {"made for another version", "version\t9.99.0.0\n214\tConnect\xc3\xa9\nend\n", false},
        {"larger than any module", ProgramVersionLine() + QByteArray(5 * 1024 * 1024, '#') + "\nend\n", false},
        {"whole", ProgramVersionLine() + "214\tConnect\xc3\xa9\nend\n", true},
    };
    for (const Case& c : cases)
    {
        CLogCapture log;
        if (!c.served.isEmpty())
            mirror.Serve(QStringLiteral("lang/%1/").arg(ProgramVersionFolder()) + module, c.served);
        bool boxShown = false;
        RunSheet(*sheet,
                 [&]
                 {
                     if (!c.chosen)
                         WhenModalOfTypeOpens<QMessageBox>(
                             [&](QMessageBox& box)
                             {
                                 boxShown = true;
                                 box.accept();
                             });
                     Choose(FRENCH);
                     EXPECT_EQ(Page().language->currentData().toInt(), c.chosen ? FRENCH : 0x0409) << c.what;
                     EXPECT_EQ(Page().IsModified(), c.chosen) << c.what;
                     PressSheetButton(*sheet, QDialogButtonBox::Ok);
                 });
        EXPECT_EQ(QFileInfo::exists(installed), c.chosen) << c.what;
        EXPECT_FALSE(QFileInfo::exists(installed + QStringLiteral(".download"))) << c.what;
        EXPECT_EQ(boxShown, !c.chosen) << c.what;
        const bool failureLogged =
            !log.problems
                 .filter(QStringLiteral("Failed to download and install selected language library from "
                                        "http://127.0.0.1:%1/lang/%2/")
                             .arg(mirror.port)
                             .arg(ProgramVersionFolder()))
                 .isEmpty();
        EXPECT_EQ(failureLogged, !c.chosen) << c.what << "\n" << log.lines.join(u'\n').toStdString();
        EXPECT_EQ(thePrefs.GetInt(EPref::Language), c.chosen ? FRENCH : 0x0409) << c.what;
    }
    EXPECT_EQ(LoadResourceString(214), QStringLiteral("Connect\u00e9"));
    EXPECT_EQ(questions.size(), int(std::size(cases)));
    CLanguages::Instance().FreeLanguageModule();
}

TEST(LanguageDownloadAddress, IsHttpOrHttpsOnTheMirrorWithItsNumberAndNoneOtherwise)
{
    EXPECT_TRUE(CLanguageDownload::GetAddress(0x0407, QString()).isEmpty());
    const QString address = CLanguageDownload::GetAddress(0x0407, QStringLiteral("lang%u.example.org/"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://lang[1-3]\\.example\\.org/lang/%1/de_DE\\.lang$")
                                       .arg(ProgramVersionFolder()))
                    .match(address)
                    .hasMatch())
        << address.toStdString();
    EXPECT_EQ(CLanguageDownload::GetAddress(0x0407, QStringLiteral(" https://mirror.example.org ")),
              QStringLiteral("https://mirror.example.org/lang/%1/de_DE.lang").arg(ProgramVersionFolder()));
    // Only a host (with a port) over http or https: a module is never read from elsewhere.
    struct Case
    {
        const char* host;
        bool valid;
    };
    const Case cases[] = {{"", true},
                          {"127.0.0.1:8080", true},
                          {"HTTPS://Mirror.example.org/", true},
                          {"lang%u.example.org", true},
                          {"ftp://mirror.example.org", false},
                          {"file:///tmp", false},
                          {"http://", false},
                          {"http://user:secret@mirror.example.org", false},
                          {"mirror.example.org/other/place", false},
                          {"mirror.example.org?x=1", false},
                          {"mirror.example.org#top", false},
                          {"mirror example.org", false},
                          {"mirror.example.org:99999", false}};
    for (const Case& c : cases)
    {
        const QString host = QString::fromLatin1(c.host);
        EXPECT_EQ(CLanguageDownload::IsMirrorHostValid(host), c.valid) << c.host;
        EXPECT_EQ(CLanguageDownload::GetAddress(0x0407, host).isEmpty(), !c.valid || host.isEmpty()) << c.host;
    }
}

// The mirror box: a text that cannot name a mirror keeps the sheet open with nothing of the page stored and says
// why; a mirror typed there is the one a missing language comes from at once, and OK stores it.
TEST_F(PPgGeneralTest, TheMirrorBoxIsCheckedUsedForTheDownloadAndStored)
{
    constexpr uint16_t FRENCH = 0x040C;
    QStringList told;
    CControlFeedback::SetInformation([&](QWidget*, const QString& text) { told << text; });
    CPreferenceStore::SetValue(EPref::Language, 0x0409);
    ASSERT_FALSE(CPreferenceStore::Save()) << "written";
    const QByteArray before = Sha256OfFile(PreferencesIniPath());
    RunSheet(*sheet,
             [&]
             {
                 QTest::keyClicks(Page().nick, QStringLiteral("Bob"));
                 QTest::keyClicks(Page().languageMirror, QStringLiteral("ftp://mirror.example.org"));
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
                 EXPECT_TRUE(sheet->isVisible()) << "refused";
                 ASSERT_EQ(told.size(), 1);
                 EXPECT_TRUE(told.first().startsWith(QStringLiteral("\"ftp://mirror.example.org\" cannot name a "
                                                                    "language mirror")))
                     << told.first().toStdString();
                 EXPECT_TRUE(told.first().contains(QStringLiteral("(%u stands for"))) << told.first().toStdString();
                 EXPECT_TRUE(Page().languageMirror->hasFocus());
                 SaveScreenshot(*sheet, QStringLiteral("preferences-general-mirror.png"));
                 PressSheetButton(*sheet, QDialogButtonBox::Cancel);
             });
    EXPECT_EQ(Sha256OfFile(PreferencesIniPath()), before);
    EXPECT_TRUE(thePrefs.GetText(EPref::LanguageMirrorHost).isEmpty());

    CPlainWebServer mirror;
    const QString module = CLanguages::GetLanguageModuleName(FRENCH);
    mirror.Serve(QStringLiteral("lang/%1/").arg(ProgramVersionFolder()) + module,
                 ProgramVersionLine() + "214\tConnect\xc3\xa9\nend\n");
    answerYes = true;
    const QString typed = QStringLiteral(" 127.0.0.1:%1 ").arg(mirror.port);
    RunSheet(*sheet,
             [&]
             {
                 EXPECT_TRUE(Page().languageMirror->text().isEmpty());
                 QTest::keyClicks(Page().languageMirror, typed);
                 Choose(FRENCH);
                 EXPECT_EQ(Page().language->currentData().toInt(), FRENCH);
                 PressSheetButton(*sheet, QDialogButtonBox::Ok);
             });
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(thePrefs.GetText(EPref::LanguageMirrorHost), typed.trimmed());
    EXPECT_TRUE(ReadPreferencesIni().contains(QStringLiteral("LanguageMirrorHost=") + typed.trimmed()));
    EXPECT_EQ(thePrefs.GetInt(EPref::Language), FRENCH);
    EXPECT_EQ(told.size(), 1);
    CLanguages::Instance().FreeLanguageModule();
}
} // namespace
