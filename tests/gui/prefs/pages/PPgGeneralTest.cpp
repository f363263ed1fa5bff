#include "core/settings/PreferenceStoreFixture.h"
#include "gui/prefs/PrefsTestSupport.h"

#include "platform/shell/ShellRegistration.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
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
                 // A language without a module in the language folders stays unchosen.
                 box.setCurrentIndex(box.findData(0x040C));
                 Q_EMIT box.activated(box.currentIndex());
                 EXPECT_EQ(box.currentData().toInt(), 0x0407);
                 EXPECT_FALSE(Page().IsModified());
                 box.setCurrentIndex(box.findData(0x0409));
                 Q_EMIT box.activated(box.currentIndex());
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
} // namespace
