#include "PageTestKit.h"
#include "PlainWebServer.h"
#include "core/ipfilter/IPFilter.h"
#include "gui/controls/CustomAutoComplete.h"
#include "gui/prefs/pages/PPgSecurity.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{
// The old list has one range and the new one two, so the size of the loaded filter tells which of
// them is in use.
const QByteArray OLD_FILTER = "001.002.003.000 - 001.002.003.255 , 100 , old range\n";
const QByteArray NEW_FILTER = "010.000.000.000 - 010.000.255.255 , 100 , first new\n"
                              "020.000.000.000 - 020.000.000.255 , 050 , second new\n";

class PPgSecurityTest : public PageTest
{
protected:
    PPgSecurityTest()
    {
        WriteFile(ConfigFile(u"ipfilter.dat"_s), OLD_FILTER);
        services.Make(&CServiceRegistry::ipfilter, CPreferenceStore::GetFolderPath(OV_CONFIGDIR));
    }

    // Hashes the filter file as it is on disk, so two equal results mean that a refused download
    // left its bytes alone.
    static QByteArray FilterHash()
    {
        return QCryptographicHash::hash(ReadFile(ConfigFile(u"ipfilter.dat"_s)), QCryptographicHash::Sha256);
    }
    // Lists leftovers of a download in the config folder. The second pattern also catches names
    // with a further suffix after .tmp.
    static QStringList ScratchFiles()
    {
        return QDir(CPreferenceStore::GetFolderPath(OV_CONFIGDIR)).entryList({u"*.tmp"_s, u"*.tmp.*"_s}, QDir::Files);
    }
    // Types the address and presses Load, which must be enabled once there is text. The callers
    // check the outcome with no wait, so the load has to be finished when click() returns. A
    // failed ASSERT leaves just this helper, not the calling test.
    void LoadFromUrl(CPPgSecurity& page, const QString& url)
    {
        page.GetUrlEdit()->setText(url);
        ASSERT_TRUE(page.GetLoadButton()->isEnabled());
        page.GetLoadButton()->click();
    }

    CPlainWebServer web;
};

TEST_F(PPgSecurityTest, AFilterFromAUrlReplacesIpfilterDatAndIsLoaded)
{
    web.Serve(u"filter.dat"_s, NEW_FILTER);
    CPPgSecurity page;
    Show(page);
    LoadFromUrl(page, web.Url(u"filter.dat"_s));
    EXPECT_TRUE(feedback.messages.isEmpty()) << feedback.messages.join(u'\n').toStdString();
    EXPECT_EQ(ReadFile(ConfigFile(u"ipfilter.dat"_s)), NEW_FILTER);
    EXPECT_EQ(theApp.ipfilter->GetIPFilter().size(), 2u);
    EXPECT_TRUE(ScratchFiles().isEmpty()) << ScratchFiles().join(u' ').toStdString();
    // One request means the file was fetched once, not probed first or loaded twice.
    EXPECT_EQ(web.Requests().size(), 1);
}

TEST_F(PPgSecurityTest, ABadDownloadIsRefusedAndTheOldFilterStays)
{
    struct SCase
    {
        const char* name;
        QByteArray body;
        const char* message; // how the message begins
        bool zeroLine;
    };
    // Two kinds of useless body: a web page in place of a filter, and a file with nothing but a
    // comment. Just the second is reported with the line "0 IP filters loaded".
    const SCase cases[] = {
        {"page.html", "<!DOCTYPE html>\n<html><body>Blocked</body></html>\n", "IP filter download failed", false},
        {"empty.dat", "# nothing here\n", "IP filter download failed", true},
    };
    CPPgSecurity page;
    Show(page);
    const QByteArray before = FilterHash();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the size of 1 below counts this download's message alone.
        feedback.messages.clear();
        web.Serve(QString::fromLatin1(c.name), c.body);
        LoadFromUrl(page, web.Url(QString::fromLatin1(c.name)));
        ASSERT_EQ(feedback.messages.size(), 1);
        EXPECT_TRUE(feedback.messages[0].startsWith(QString::fromLatin1(c.message)))
            << feedback.messages[0].toStdString();
        EXPECT_EQ(feedback.messages[0].contains(u"0 IP filters loaded"_s), c.zeroLine);
        EXPECT_EQ(FilterHash(), before);
        ASSERT_EQ(theApp.ipfilter->GetIPFilter().size(), 1u);
        EXPECT_TRUE(ScratchFiles().isEmpty()) << ScratchFiles().join(u' ').toStdString();
    }

    // A download that fails outright (404) is reported with the dialog's reason.
    feedback.messages.clear();
    // This name was never given to the server, hence the 404. The blank line after the heading
    // separates it from the reason.
    LoadFromUrl(page, web.Url(u"missing.dat"_s));
    ASSERT_EQ(feedback.messages.size(), 1);
    EXPECT_TRUE(feedback.messages[0].startsWith(u"IP filter download failed\r\n\r\n"_s))
        << feedback.messages[0].toStdString();
    EXPECT_EQ(FilterHash(), before);
    EXPECT_TRUE(ScratchFiles().isEmpty());
}

TEST_F(PPgSecurityTest, TheUrlHistoryIsKeptAsUtf16WithBomAndCrLf)
{
    web.Serve(u"a.dat"_s, NEW_FILTER);
    web.Serve(u"b.dat"_s, NEW_FILTER);
    {
        CPPgSecurity page;
        Show(page);
        EXPECT_TRUE(page.GetHistoryButton()->isVisibleTo(&page));
        LoadFromUrl(page, web.Url(u"a.dat"_s));
        LoadFromUrl(page, web.Url(u"b.dat"_s));
    }
    const QByteArray bytes = ReadFile(ConfigFile(u"AC_IPFilterUpdateURLs.dat"_s));
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    // Skips the two bytes of the byte order mark and halves the rest, as the length is counted in
    // 16-bit units. It must be passed because the file data has no 16-bit terminator.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    // The newest address comes first, and the last line ends in CR LF as well.
    EXPECT_EQ(text, web.Url(u"b.dat"_s) + u"\r\n"_s + web.Url(u"a.dat"_s) + u"\r\n"_s);

    // The next page starts with the most recent address.
    CPPgSecurity again;
    Show(again);
    EXPECT_EQ(again.GetUrlEdit()->text(), web.Url(u"b.dat"_s));
}

TEST_F(PPgSecurityTest, WithoutAutocompletionThereIsNoHistoryButtonAndNoFile)
{
    // Set before the page is built, so the page comes up without a history object and Load has to
    // work with that pointer null.
    thePrefs.SetValue(EPref::UseAutocompletion, 0);
    web.Serve(u"a.dat"_s, NEW_FILTER);
    {
        CPPgSecurity page;
        Show(page);
        // isVisibleTo() asks whether the button would show if the page did, so the answer does not
        // depend on the page's own window.
        EXPECT_FALSE(page.GetHistoryButton()->isVisibleTo(&page));
        EXPECT_EQ(page.GetUrlHistory(), nullptr);
        LoadFromUrl(page, web.Url(u"a.dat"_s));
    }
    EXPECT_FALSE(QFile::exists(ConfigFile(u"AC_IPFilterUpdateURLs.dat"_s)));
}

TEST_F(PPgSecurityTest, TheFilterLevelTakesThreeCharacters)
{
    struct SCase
    {
        const char* typed;
        int stored;
    };
    // "1234" is cut to its first three characters and gives 123. An empty field leaves the 127 set
    // before each case, while "0" is a real level and is stored.
    const SCase cases[] = {{"1234", 123}, {"50", 50}, {"", 127}, {"0", 0}};
    CPPgSecurity page;
    Show(page);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.typed);
        thePrefs.SetValue(EPref::FilterLevel, 127);
        page.GetLevelEdit()->setText(QString::fromLatin1(c.typed));
        ASSERT_TRUE(page.OnApply());
        EXPECT_EQ(thePrefs.GetInt(EPref::FilterLevel), c.stored);
        EXPECT_EQ(page.GetLevelEdit()->text(), QString::number(c.stored));
    }
}

TEST_F(PPgSecurityTest, TheObfuscationBoxesDependOnEachOther)
{
    thePrefs.SetValue(EPref::CryptLayerSupported, 1);
    thePrefs.SetValue(EPref::CryptLayerRequested, 1);
    thePrefs.SetValue(EPref::CryptLayerRequired, 1);
    CPPgSecurity page;
    Show(page);
    EXPECT_TRUE(page.GetRequireCheck()->isChecked());
    EXPECT_TRUE(page.GetRequireCheck()->isEnabled());

    page.GetRequestCheck()->click();
    EXPECT_FALSE(page.GetRequireCheck()->isChecked());
    EXPECT_FALSE(page.GetRequireCheck()->isEnabled());
    page.GetRequestCheck()->click();
    EXPECT_TRUE(page.GetRequireCheck()->isEnabled());
    // Ticks the require box again, so that the disable box below has both boxes to clear.
    page.GetRequireCheck()->click();

    page.GetDisableCheck()->click();
    for (QCheckBox* box : {page.GetRequestCheck(), page.GetRequireCheck()})
    {
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->isEnabled());
    }
    ASSERT_TRUE(page.OnApply());
    EXPECT_FALSE(thePrefs.GetBool(EPref::CryptLayerSupported));
    EXPECT_FALSE(thePrefs.GetBool(EPref::CryptLayerRequested));
    EXPECT_FALSE(thePrefs.GetBool(EPref::CryptLayerRequired));
}

TEST_F(PPgSecurityTest, TheSharedFilesVisibilityIsStored)
{
    CPPgSecurity page;
    Show(page);
    for (int value : {0, 1, 2})
    {
        page.GetSeeShareRadio(value)->click();
        ASSERT_TRUE(page.OnApply());
        EXPECT_EQ(thePrefs.GetInt(EPref::SeeShare), value);
        EXPECT_TRUE(page.GetSeeShareRadio(value)->isChecked());
    }
}

TEST_F(PPgSecurityTest, EditOpensIpfilterDatAsOneArgument)
{
    const QString record = InstallRecordingEditor();
    CPPgSecurity page;
    Show(page);
    page.GetEditButton()->click();
    // The editor runs as its own process and may still be writing. A NUL at the end shows that the
    // argument has been recorded in full.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(record).endsWith('\0'); }));
    const QString expected = ConfigFile(u"ipfilter.dat"_s);
    // Makes sure the path holds a blank; without one, a command line split at blanks would pass
    // unnoticed.
    EXPECT_TRUE(expected.contains(u' '));
    EXPECT_EQ(ReadRecordedArguments(record), QStringList{expected});
}

TEST_F(PPgSecurityTest, Screenshot)
{
    CPPgSecurity page;
    Show(page);
    page.GetUrlEdit()->setText(u"http://filters.example.lan/ipfilter.zip"_s);
    KeepControlScreenshot(page, u"prefs-security"_s);
}
} // namespace
