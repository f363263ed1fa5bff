#include "gui/wizards/ConnectionWizardDlg.h"

#include "TestTools.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "core/stats/StatisticsView.h"
#include "gui/controls/ControlTestKit.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>

using namespace Qt::Literals::StringLiterals;

namespace
{
// The ranges the rate graphs were given, by direction.
struct CRecordingGraphs final : IStatisticsView
{
    void SetRateGraphRange(bool download, int maxRate) override { (download ? downloadRange : uploadRange) = maxRate; }
    // Stays -1 until a range arrives, so a call that never came is told apart from a range of 0.
    int downloadRange = -1;
    int uploadRange = -1;
};

class ConnectionWizardDlgTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        // The store keeps a pointer to a member of this fixture, so TearDown has to take it back
        // before the fixture is destroyed.
        CPreferenceStore::SetStatisticsView(&graphs);
    }
    void TearDown() override { CPreferenceStore::SetStatisticsView(nullptr); }

    // The main section of preferences.ini as a reader of INI files sees it, after a save.
    static QJsonObject SavedSettings()
    {
        // Save answers whether it failed.
        EXPECT_FALSE(CPreferenceStore::Save());
        // The key case is kept, and the values arrive as strings even where they are numbers. A
        // missing key reads as an empty string, so it fails a comparison instead of passing as 0.
        return QJsonDocument::fromJson(
                   RunTool(u"python3"_s, {u"-c"_s,
                                          u"import configparser, json, sys\n"
                                          "ini = configparser.ConfigParser(interpolation=None, strict=False)\n"
                                          "ini.optionxform = str\n"
                                          "ini.read(sys.argv[1], encoding='utf-8-sig')\n"
                                          "print(json.dumps(dict(ini['Ovrix'])))"_s,
                                          ConfigPath("preferences.ini")}))
            .object();
    }
    // Saves before hashing, so a change that so far exists only in memory alters the digest too.
    static QByteArray SavedDigest()
    {
        // Save answers whether it failed.
        EXPECT_FALSE(CPreferenceStore::Save());
        QFile file(ConfigPath("preferences.ini"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    static void ChooseLine(CConnectionWizardDlg& dialog, const QString& name)
    {
        // The name must match exactly, including the leading spaces that some lines have. A failed
        // ASSERT leaves only this helper, and the calling test goes on.
        const QList<QTreeWidgetItem*> found = dialog.GetLineList()->findItems(name, Qt::MatchExactly, 0);
        ASSERT_FALSE(found.isEmpty()) << name.toStdString();
        dialog.GetLineList()->setCurrentItem(found.first());
        // The handler is called directly, since selecting the item from code is not a click.
        dialog.OnLineTypeClick();
    }

    CRecordingGraphs graphs;
};

TEST_F(ConnectionWizardDlgTest, ALineTypeGivesCapacitiesLimitsAndConnections)
{
    struct SCase
    {
        const char* line;
        int os;
        int downloads;
        bool kiloBytes;
        const char* download;
        const char* upload;
        // Only the keys listed here are compared. MaxUpload also decides which upload range the
        // graphs are expected to get.
        std::map<QString, int> expected;
    };
    // Capacities are in units of 1024 bytes, rounded to nearest, and the download limit is nine
    // tenths of that, cut off. For the modem, 56 * 1000 / 8 / 1024 is 6.8 and gives 7, and 6.3
    // gives a limit of 6. For 200 kilobytes, 200 * 1000 / 1024 gives 195, and 175.5 gives 175. The
    // two DSL cases differ only in the operating system button, which brings the connections from
    // 800 down to 50.
    const SCase cases[] = {
        {"56-k Modem",
         0,
         0,
         false,
         nullptr,
         nullptr,
         {{u"DownloadCapacity"_s, 7},
          {u"UploadCapacityNew"_s, 4},
          {u"MaxDownload"_s, 6},
          {u"MaxConnections"_s, 80},
          {u"MaxSourcesPerFile"_s, 100}}},
        {"T DSL 6000 (T,Arcor)",
         0,
         2,
         false,
         nullptr,
         nullptr,
         {{u"DownloadCapacity"_s, 734},
          {u"UploadCapacityNew"_s, 70},
          {u"MaxDownload"_s, 660},
          {u"MaxConnections"_s, 800},
          {u"MaxSourcesPerFile"_s, 500}}},
        {"T DSL 6000 (T,Arcor)",
         1,
         2,
         false,
         nullptr,
         nullptr,
         {{u"DownloadCapacity"_s, 734},
          {u"UploadCapacityNew"_s, 70},
          {u"MaxDownload"_s, 660},
          {u"MaxConnections"_s, 50},
          {u"MaxSourcesPerFile"_s, 500}}},
        {"ISDN 2x",
         0,
         1,
         false,
         nullptr,
         nullptr,
         {{u"DownloadCapacity"_s, 16},
          {u"UploadCapacityNew"_s, 16},
          {u"MaxDownload"_s, 14},
          {u"MaxConnections"_s, 400},
          {u"MaxSourcesPerFile"_s, 200}}},
        // Kilobytes a second are taken without the division by 8.
        {"Custom",
         0,
         0,
         true,
         "200",
         "30",
         {{u"DownloadCapacity"_s, 195},
          {u"UploadCapacityNew"_s, 29},
          {u"MaxDownload"_s, 175},
          {u"MaxConnections"_s, 600},
          {u"MaxSourcesPerFile"_s, 800}}},
        // A gigabit line stays below the 16-bit value that would mean unknown or unlimited.
        {"Custom",
         0,
         0,
         false,
         "1000000",
         "1000000",
         {{u"DownloadCapacity"_s, 65534},
          {u"UploadCapacityNew"_s, 65534},
          {u"MaxDownload"_s, 58980},
          {u"MaxConnections"_s, 800},
          {u"MaxSourcesPerFile"_s, 1000}}},
        {"Unknown",
         0,
         0,
         false,
         nullptr,
         nullptr,
         {{u"DownloadCapacity"_s, 96},
          {u"UploadCapacityNew"_s, 65535},
          {u"MaxDownload"_s, 65535},
          {u"MaxUpload"_s, 65535}}},
    };
    for (const SCase& entry : cases)
    {
        SCOPED_TRACE(entry.line);
        // Each case starts from the defaults and with cleared graph ranges, so nothing left by the
        // case before can satisfy a check.
        CPreferenceStore::SetDefaults();
        graphs = {};
        CConnectionWizardDlg dialog;
        dialog.GetOperatingSystemButton(entry.os)->setChecked(true);
        dialog.GetDownloadsButton(entry.downloads)->setChecked(true);
        ChooseLine(dialog, QString::fromLatin1(entry.line));
        // The string_view makes this compare the text; two plain char pointers would be compared
        // by address.
        const bool custom = entry.line == std::string_view("Custom");
        EXPECT_EQ(dialog.GetDownloadEdit()->isEnabled(), custom);
        // The speeds are typed after the line is chosen, because choosing fills the edits. Cases
        // without speeds keep what the line put there.
        if (entry.download)
        {
            dialog.GetDownloadEdit()->setText(QString::fromLatin1(entry.download));
            dialog.GetUploadEdit()->setText(QString::fromLatin1(entry.upload));
        }
        // Set after ChooseLine, because choosing Custom switches the unit back to kilobits.
        dialog.GetUnitButton(entry.kiloBytes)->setChecked(true);
        dialog.OnApply();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        const QJsonObject saved = SavedSettings();
        for (const auto& [key, value] : entry.expected)
            EXPECT_EQ(saved[key].toString(), QString::number(value)) << key.toStdString();
        // at() throws for a missing key, so each case must list DownloadCapacity, and
        // UploadCapacityNew too unless it lists MaxUpload.
        EXPECT_EQ(graphs.downloadRange, entry.expected.at(u"DownloadCapacity"_s));
        // For the unknown line the stored upload capacity is 65535, the mark for unknown, so the
        // graph gets the store's own estimate instead.
        if (entry.expected.contains(u"MaxUpload"_s))
            EXPECT_EQ(graphs.uploadRange, CPreferenceStore::GetUploadCapacity(true));
        else
            EXPECT_EQ(graphs.uploadRange, entry.expected.at(u"UploadCapacityNew"_s));
    }
}

TEST_F(ConnectionWizardDlgTest, ChoosingALineFillsTheEdits)
{
    CConnectionWizardDlg dialog;
    EXPECT_EQ(dialog.GetLineList()->topLevelItemCount(), 18);
    // The two leading spaces belong to the name, and the ampersand must appear as written.
    EXPECT_EQ(dialog.GetLineList()->topLevelItem(11)->text(0), u"  DSL 6000 (Tiscali,Freenet,1&1)"_s);
    ChooseLine(dialog, u"56-k Modem"_s);
    EXPECT_EQ(dialog.GetDownloadEdit()->text(), u"56"_s);
    EXPECT_EQ(dialog.GetUploadEdit()->text(), u"33"_s);
    ChooseLine(dialog, u"T3+"_s);
    EXPECT_EQ(dialog.GetDownloadEdit()->text(), u"44000"_s);
    // Custom starts from the stored capacities, in kbit/s.
    CPreferenceStore::SetValue(EPref::DownloadCapacity, 100);
    CPreferenceStore::SetValue(EPref::UploadCapacityNew, 20);
    // Kilobytes are selected on purpose, so the check below can show that choosing Custom goes
    // back to kilobits.
    dialog.GetUnitButton(true)->setChecked(true);
    ChooseLine(dialog, u"Custom"_s);
    // The stored 100 becomes 102400 bytes, rounds to 102 thousand and times 8 gives 816; the
    // stored 20 gives 160 in the same way.
    EXPECT_EQ(dialog.GetDownloadEdit()->text(), QString::number(((100 * 1024 + 500) / 1000) * 8));
    EXPECT_EQ(dialog.GetUploadEdit()->text(), QString::number(((20 * 1024 + 500) / 1000) * 8));
    EXPECT_TRUE(dialog.GetUnitButton(false)->isChecked());
    EXPECT_TRUE(dialog.GetDownloadEdit()->isEnabled());
    dialog.show();
    KeepControlScreenshot(dialog, u"ConnectionWizardDlg"_s);
}

TEST_F(ConnectionWizardDlgTest, AZeroOrEmptyCapacityChangesNothingElse)
{
    // Recognisable values that the dialog would replace if it went on to work out limits.
    CPreferenceStore::SetValue(EPref::MaxDownload, 123);
    CPreferenceStore::SetValue(EPref::MaxConnections, 321);
    CConnectionWizardDlg dialog;
    ChooseLine(dialog, u"Custom"_s);
    // Text that is no number counts as 0.
    dialog.GetDownloadEdit()->setText(u"abc"_s);
    dialog.GetUploadEdit()->setText(u"800"_s);
    dialog.OnApply();
    const QJsonObject saved = SavedSettings();
    EXPECT_EQ(saved[u"DownloadCapacity"_s].toString(), u"0"_s);
    // The valid upload is still stored: 800 * 1000 / 8 / 1024 is 97.7 and rounds to 98. The limit
    // and the connections keep the values set above.
    EXPECT_EQ(saved[u"UploadCapacityNew"_s].toString(), u"98"_s);
    EXPECT_EQ(saved[u"MaxDownload"_s].toString(), u"123"_s);
    EXPECT_EQ(saved[u"MaxConnections"_s].toString(), u"321"_s);
}

TEST_F(ConnectionWizardDlgTest, CancelStoresNothing)
{
    // This first save also puts the file into the form a save gives it, so the two digests can
    // differ only through what the dialog did.
    const QByteArray before = SavedDigest();
    CConnectionWizardDlg dialog;
    ChooseLine(dialog, u"T1"_s);
    dialog.reject();
    EXPECT_EQ(SavedDigest(), before);
}
} // namespace
