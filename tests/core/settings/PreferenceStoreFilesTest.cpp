/*
 * Places hand-written files in the config folder of a test, lets CPreferenceStore load them, and
 * compares its getters and, after a save, the files on disk. The store is reached through static
 * functions and its state lasts between calls, so the tests prepare files before Init or a load,
 * and empty or reload the store when they repeat a step. The statistics tests also use the global
 * theStats, whose session figures are added to the stored totals on saving, and a frozen clock.
 */
#include "TestBytes.h"
#include "core/fs/FileHelpers.h"
#include "core/settings/Ini.h"
#include "core/stats/Statistics.h"
#include "platform/Clock.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "LogCapture.h"

namespace
{

// Builds a complete preferences.dat by hand: a leading byte 0x14, the 16 bytes of the hash and
// eleven 32-bit numbers, 61 bytes in total. The numbers go out low byte first on any machine, so
// 800 (0x320) becomes 20 03 00 00. The first of them, 44, is the size in bytes of the eleven
// numbers themselves.
QByteArray DatRecord(const QByteArray& hash)
{
    QByteArray bytes(1, '\x14');
    bytes += hash;
    const int32_t placement[11] = {44, 2, 3, 4, 5, 6, 7, 100, 110, 800, 600};
    for (int32_t value : placement)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(static_cast<char>((value >> shift) & 0xFF));
    return bytes;
}

const QByteArray STORED_HASH = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");

TEST_F(PreferenceStoreTest, ShortPreferencesDatGivesANewHashAndTheDefaultPlacement)
{
    WriteFile(CPreferenceStore::GetConfigFile(), "[Ovrix]\nVersionCheckLastAutomatic=12345\n");
    // 40 bytes still contain the whole hash (1 + 16 + 23), yet a record below the full length is
    // not used in part.
    WriteFile(ConfigPath("preferences.dat"), DatRecord(STORED_HASH).left(40));
    CPreferenceStore::Init();
    const UserHash& hash = CPreferenceStore::GetUserHash();
    EXPECT_NE(QByteArray(reinterpret_cast<const char*>(hash.data()), 16), STORED_HASH);
    EXPECT_EQ(hash[5], 14);
    EXPECT_EQ(hash[14], 111);
    EXPECT_EQ(CPreferenceStore::GetWindowPlacement(), SWindowPlacement{});
    // The settings file says 12345: without a usable record the stored value is dropped, while the
    // next test keeps it with a complete one.
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::VersionCheckLastAutomatic), 0);
}

TEST_F(PreferenceStoreTest, StoredHashIsKeptWithItsMarkersAndSavedBack)
{
    WriteFile(CPreferenceStore::GetConfigFile(), "[Ovrix]\nVersionCheckLastAutomatic=12345\n");
    WriteFile(ConfigPath("preferences.dat"), DatRecord(STORED_HASH));
    CPreferenceStore::Init();
    // Loading changes the stored hash: its bytes 5 and 14 are overwritten by the markers and the
    // other fourteen stay.
    QByteArray expected = STORED_HASH;
    expected[5] = 14;
    expected[14] = 111;
    const UserHash& hash = CPreferenceStore::GetUserHash();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(hash.data()), 16), expected);
    EXPECT_EQ(CPreferenceStore::GetWindowPlacement().right, 800);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::VersionCheckLastAutomatic), 12345);

    // Save() tests as false when it succeeds, the reverse of SavePreferences() and SaveStats().
    ASSERT_FALSE(CPreferenceStore::Save());
    QByteArray record = DatRecord(expected);
    EXPECT_EQ(ReadFile(ConfigPath("preferences.dat")), record);
}

TEST_F(PreferenceStoreTest, HashWithZeroHeadIsReplaced)
{
    // The record has its full length, so the hash alone can cause the replacement. The check below
    // looks at the first four bytes because the markers make bytes 5 and 14 non-zero in either
    // case.
    WriteFile(ConfigPath("preferences.dat"), DatRecord(QByteArray(16, '\0')));
    CPreferenceStore::Init();
    const UserHash& hash = CPreferenceStore::GetUserHash();
    EXPECT_FALSE(hash[0] == 0 && hash[1] == 0 && hash[2] == 0 && hash[3] == 0);
}

TEST_F(PreferenceStoreTest, SharedFoldersDropInstallationAndTemporaryFolders)
{
    const QString shared = Home() + "music";
    ASSERT_TRUE(QDir().mkpath(shared));
    CPreferenceStore::LoadPreferences();
    const QString temp = CPreferenceStore::GetTempDirectory(0);
    // One line each for a good folder with blanks around it, the program folder, the temporary
    // folder, the config folder and a folder that does not exist, with an empty line after the
    // first.
    const QString lines =
        QStringLiteral(" %1\t\r\n\r\n%2\r\n%3\r\n%4/\r\n%5\r\n")
            .arg(shared, CPreferenceStore::GetDefaultDirectory(OV_EXECUTABLEDIR), temp, Config(), Home() + "offline");
    WriteFile(ConfigPath("shareddir.dat"), Utf16WithMark(lines));
    CPreferenceStore::Init();
    // Blanks are trimmed and a closing slash is added. The folder that does not exist stays in the
    // list, so a drive that is away for a while keeps its entry.
    EXPECT_EQ(CPreferenceStore::GetSharedDirectories(), QStringList({shared + "/", Home() + "offline/"}));

    ASSERT_FALSE(CPreferenceStore::Save());
    EXPECT_EQ(ReadFile(ConfigPath("shareddir.dat")),
              Utf16WithMark(QStringLiteral("%1/\r\n%2\r\n").arg(shared, Home() + "offline/")));
}

// A service account's home is often below /var: its own folders, the default incoming one among them, are no system
// folders, while the system folders stay refused whatever the home is.
TEST_F(PreferenceStoreTest, AnIncomingFolderInAHomeBelowASystemFolderIsTaken)
{
    QTemporaryDir serviceHome(QStringLiteral("/var/tmp/ovrix-home-XXXXXX"));
    ASSERT_TRUE(serviceHome.isValid());
    const QByteArray ownHome = qgetenv("HOME");
    // The last two homes are themselves the root or a system folder: treating whatever lies below
    // home as the user's own would then open /etc or /var/lib.
    const struct
    {
        QString home;
        QString folder;
        bool refused;
    } cases[] = {
        {serviceHome.path(), serviceHome.path() + "/Downloads/Ovrix/Incoming", false},
        {serviceHome.path(), serviceHome.path(), false},
        {serviceHome.path(), QStringLiteral("/var/log"), true},
        {serviceHome.path(), QStringLiteral("/usr/share"), true},
        {QStringLiteral("/"), QStringLiteral("/etc"), true},
        {QStringLiteral("/var"), QStringLiteral("/var/lib"), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE((c.home + " " + c.folder).toStdString());
        // HOME is process-wide, so it is changed for this one call and put back before the result
        // is checked.
        qputenv("HOME", c.home.toLocal8Bit());
        const QString reason = CPreferenceStore::RefusedIncomingReason(c.folder);
        qputenv("HOME", ownHome);
        EXPECT_EQ(reason == QStringLiteral("it is a system folder"), c.refused) << reason.toStdString();
    }
}

TEST_F(PreferenceStoreTest, OlderAddressFileIsMigratedOrDropped)
{
    WriteFile(ConfigPath("adresses.dat"), "http://old.example/list.met\n");
    CPreferenceStore::Init();
    EXPECT_EQ(CPreferenceStore::GetServerListAddresses(), QStringList{"http://old.example/list.met"});
    EXPECT_FALSE(QFile::exists(ConfigPath("adresses.dat")));

    // With both files present the newer one wins: nothing is merged from the older, which is
    // removed all the same. Blanks, an empty line and a missing final line end leave no trace in
    // the list.
    WriteFile(ConfigPath("adresses.dat"), "http://older.example/list.met\n");
    WriteFile(ConfigPath("addresses.dat"), "  http://new.example/a.met \r\n\r\nhttp://new.example/b.met");
    CPreferenceStore::Init();
    EXPECT_EQ(CPreferenceStore::GetServerListAddresses(),
              QStringList({"http://new.example/a.met", "http://new.example/b.met"}));
    EXPECT_FALSE(QFile::exists(ConfigPath("adresses.dat")));
}

TEST_F(PreferenceStoreTest, FirstStartCreatesEveryFile)
{
    CPreferenceStore::Init();
    ASSERT_FALSE(CPreferenceStore::Save());
    // 1 + 16 + 44 bytes, the layout built by DatRecord.
    EXPECT_EQ(ReadFile(ConfigPath("preferences.dat")).size(), 61);
    EXPECT_EQ(ReadFile(ConfigPath("preferences.dat"))[0], '\x14');
    EXPECT_EQ(ReadFile(ConfigPath("shareddir.dat")), QByteArray("\xFF\xFE", 2));
    EXPECT_TRUE(QFile::exists(ConfigPath("statistics.ini")));
    EXPECT_TRUE(QFile::exists(CPreferenceStore::GetConfigFile()));
    // Nothing but the files of the store is left behind, no temporary copies.
    EXPECT_EQ(
        QDir(Config()).entryList(QDir::Files),
        QStringList({"kadudpkey.secret", "preferences.dat", "preferences.ini", "shareddir.dat", "statistics.ini"}));
}

TEST_F(PreferenceStoreTest, ConfiguredFoldersThatCannotBeMadeFallBackToTheDefaults)
{
    // A plain file where a folder would have to be: no folder can be made below it, not even by root.
    WriteFile(Home() + "blocker", "not a folder");
    const QString blocked = Home() + "blocker/sub";
    const QString secondTemp = Home() + "second temp";
    WriteFile(CPreferenceStore::GetConfigFile(),
              QStringLiteral("[Ovrix]\nIncomingDir=%1/incoming\nTempDir=%1/temp\nTempDirs=%2\nSkinProfileDir=%1/skins\n"
                             "ToolbarBitmapFolder=%1/bars\n")
                  .arg(blocked, secondTemp)
                  .toUtf8());
    // Has to exist before Init, during which the messages are logged.
    CLogCapture log;
    CPreferenceStore::Init();

    for (const QString& kind : {QStringLiteral("Incoming Files"), QStringLiteral("Temporary Files")})
    {
        const QString folder =
            kind == QStringLiteral("Incoming Files") ? QStringLiteral("incoming") : QStringLiteral("temp");
        EXPECT_TRUE(log.problems.contains(
            QStringLiteral("Failed to create %1 directory \"%2/%3\" - Not a directory").arg(kind, blocked, folder)))
            << log.problems.join(u'\n').toStdString();
    }
    EXPECT_EQ(log.problems.size(), 2) << "the skin and toolbar folders fall back silently";
    EXPECT_EQ(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR), CPreferenceStore::GetDefaultDirectory(OV_INCOMINGDIR));
    EXPECT_EQ(CPreferenceStore::GetTempDirectory(0), CPreferenceStore::GetDefaultDirectory(OV_TEMPDIR));
    EXPECT_EQ(CPreferenceStore::GetTempDirectory(1), secondTemp) << "only the first temporary folder is replaced";
    EXPECT_EQ(CPreferenceStore::GetFolderPath(OV_SKINDIR), CPreferenceStore::GetDefaultDirectory(OV_SKINDIR));
    EXPECT_EQ(CPreferenceStore::GetFolderPath(OV_TOOLBARDIR), CPreferenceStore::GetDefaultDirectory(OV_TOOLBARDIR));
    for (const int id : {OV_INCOMINGDIR, OV_TEMPDIR})
        EXPECT_TRUE(QDir(CPreferenceStore::GetFolderPath(id)).exists()) << id;

    // The defaults are what the next start finds.
    ASSERT_TRUE(CPreferenceStore::SavePreferences());
    const QByteArray saved = ReadFile(CPreferenceStore::GetConfigFile());
    // The fallback replaced the settings themselves, so no path below the blocker is written back.
    EXPECT_FALSE(saved.contains("blocker")) << saved.toStdString();
}

TEST_F(PreferenceStoreTest, CategoriesLoadFromCountAndFixTheirIncomingFolder)
{
    const QString own = Home() + "films";
    // Count leaves out Cat#0, so 2 means three sections. Cat#2 asks for the config folder, which
    // is refused as an incoming folder.
    WriteFile(ConfigPath("Category.ini"),
              QStringLiteral("[General]\nCount=2\n[Cat#0]\nTitle=all\n[Cat#1]\nTitle=Fïlms\nIncoming=%1\nColor=255\n"
                             "a4afPriority=2\nAutoCat=*.mkv\nFilter=3\nFilterNegator=1\nCare4All=1\n"
                             "[Cat#2]\nTitle=bad\nIncoming=%2\n")
                  .arg(own, Config())
                  .toUtf8());
    CPreferenceStore::LoadPreferences();
    ASSERT_EQ(CPreferenceStore::GetCategoryCount(), 3u);
    const QString mainIncoming = CanonicalizePath(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR));
    const Category_Struct* films = CPreferenceStore::GetCategory(1);
    EXPECT_EQ(films->title, QStringLiteral("Fïlms"));
    EXPECT_EQ(films->incomingPath, own);
    EXPECT_TRUE(QDir(own).exists());
    EXPECT_EQ(films->autoCat, "*.mkv");
    EXPECT_EQ(films->prio, 2);
    EXPECT_TRUE(films->care4All);
    EXPECT_EQ(CPreferenceStore::GetCatColor(1, 7), 255u);
    // Without a colour in its section, or without such a category, the caller's 7 comes back.
    EXPECT_EQ(CPreferenceStore::GetCatColor(0, 7), 7u);
    EXPECT_EQ(CPreferenceStore::GetCatColor(9, 7), 7u);
    EXPECT_EQ(CPreferenceStore::GetCatFilter(1), 3);
    EXPECT_TRUE(CPreferenceStore::GetCatFilterNeg(1));
    EXPECT_EQ(CPreferenceStore::GetCatFilter(9), 0);
    EXPECT_EQ(CPreferenceStore::GetCategory(0)->incomingPath, mainIncoming);
    EXPECT_EQ(CPreferenceStore::GetCategory(2)->incomingPath, mainIncoming);
    EXPECT_EQ(CPreferenceStore::GetCategory(3), nullptr);

    ASSERT_TRUE(CPreferenceStore::SaveCategories());
    // Replaces the list in memory: the count stays 3 instead of growing to 6.
    CPreferenceStore::LoadCategories();
    ASSERT_EQ(CPreferenceStore::GetCategoryCount(), 3u);
    EXPECT_EQ(CPreferenceStore::GetCategory(1)->title, QStringLiteral("Fïlms"));
    EXPECT_EQ(CPreferenceStore::GetCategory(1)->autoCat, "*.mkv");
    EXPECT_EQ(CPreferenceStore::GetCategory(1)->color, 255u);
}

TEST_F(PreferenceStoreTest, MissingCategoryFileGivesOneDefaultCategory)
{
    CPreferenceStore::LoadCategories();
    ASSERT_EQ(CPreferenceStore::GetCategoryCount(), 1u);
    EXPECT_EQ(CPreferenceStore::GetCategory(0)->color, 0xFFFFFFFFu);
    EXPECT_EQ(CPreferenceStore::GetCategory(0)->prio, 1);
}

struct ReorderCase
{
    size_t from;
    // A gap counted in the list before the move, from 0 to 4: 1 to 3 puts B in front of D and
    // gives ACBD, and 4 means the end. The source index must name an existing entry, so 4 is
    // refused there.
    size_t to;
    // False as well for a move onto its own place, which changes nothing.
    bool moved;
    const char* order;
};

TEST_F(PreferenceStoreTest, ReorderCategories)
{
    const ReorderCase cases[] = {
        {1, 3, true, "ACBD"},  {3, 0, true, "DABC"},  {0, 4, true, "BCDA"},
        {2, 2, false, "ABCD"}, {4, 0, false, "ABCD"}, {0, 5, false, "ABCD"},
    };
    for (const ReorderCase& c : cases)
    {
        // Empties the list of the round before; otherwise the four categories would be appended to
        // it.
        CPreferenceStore::Uninit();
        for (const char* title : {"A", "B", "C", "D"})
        {
            Category_Struct category;
            category.title = QString::fromLatin1(title);
            CPreferenceStore::AddCategory(category);
        }
        EXPECT_EQ(CPreferenceStore::ReorderCategory(c.from, c.to), c.moved) << c.from << "->" << c.to;
        QString order;
        for (size_t i = 0; i < CPreferenceStore::GetCategoryCount(); ++i)
            order += CPreferenceStore::GetCategory(i)->title;
        EXPECT_EQ(order, QString::fromLatin1(c.order)) << c.from << "->" << c.to;
    }
    // A successful move saves the categories; AddCategory and a refused move do not. The last
    // order saved is therefore BCDA from the third case, and loading it replaces the ABCD in
    // memory.
    CPreferenceStore::LoadCategories();
    EXPECT_EQ(CPreferenceStore::GetCategoryCount(), 4u);
    // Index 7 does not exist and removes nothing; index 0 removes B, which leaves CDA.
    CPreferenceStore::RemoveCategory(7);
    CPreferenceStore::RemoveCategory(0);
    EXPECT_EQ(CPreferenceStore::GetCategory(0)->title, "C");
}

// The wall-clock time in seconds that the frozen clock shows, so reset times can be compared
// exactly.
constexpr time_t NOW = 1767000000;

class PreferenceStoreStatsTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        // A global object: figures of an earlier test would otherwise be added to the totals saved
        // here.
        theStats = CStatistics();
        CClock::Freeze(1000, NOW);
    }
    void TearDown() override { CClock::Release(); }
};

TEST_F(PreferenceStoreStatsTest, NoFileStartsFromZeroWithTheResetTimeNow)
{
    // A missing main file is no failure, whereas a missing backup below is.
    ASSERT_TRUE(CPreferenceStore::LoadStats());
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::statsDateTimeLastReset), double(NOW));
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::TotalDownloadedBytes), 0);
    EXPECT_NE(CPreferenceStore::GetStatsLastResetText(), QString());
    EXPECT_FALSE(CPreferenceStore::LoadStats(CPreferenceStore::STATS_BACKUP));
}

TEST_F(PreferenceStoreStatsTest, SaveAddsTheSessionToTheStoredFigures)
{
    // The spelling UpOverHeadTotal differs from the name checked later; keys match without case,
    // so its 7 counts: 7 + 20 + 3 = 30.
    WriteFile(ConfigPath("statistics.ini"), "[Statistics]\nTotalDownloadedBytes=5000000000\nUpOverHeadTotal=7\n"
                                            "UpAvgTime=100\nConnMaxDownRate=12.5\nstatsDateTimeLastReset=99\n"
                                            "SrvrsMostUsersOnline=10\nDownSuccessfulSessions=4\n");
    ASSERT_TRUE(CPreferenceStore::LoadStats());
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::statsDateTimeLastReset), 99);

    // Calls two and three count as uploads (300 + 200 = 500), and the last argument puts the 300
    // under friends as well. The 60 with 99 as third argument enters the total and the port figure
    // but leaves DownData_OVRIX at 1000, while the call with 2 as second argument adds nothing:
    // 5000000000 + 1000 + 50 + 60 = 5000001110, and 1000 + 60 = 1060 for port 4662.
    CPreferenceStore::AddSessionTransferData(1000, 0, 0, 4662, false, false);
    CPreferenceStore::AddSessionTransferData(300, 1, 51, 5000, true, true);
    CPreferenceStore::AddSessionTransferData(200, 1, 51, 5000, true, false);
    CPreferenceStore::AddSessionTransferData(50, 0, 53, -1, false, false);
    CPreferenceStore::AddSessionTransferData(60, 0, 99, 4662, false, false);
    CPreferenceStore::AddSessionTransferData(70, 2, 0, 4662, false, false);
    theStats.AddUpOverheadServer(20);
    theStats.AddUpOverheadOther(3);
    CPreferenceStore::AddDownSession(true);
    CPreferenceStore::AddLostFromCorruption(9);
    CPreferenceStore::AddPartsSavedByICH(2);
    ASSERT_TRUE(CPreferenceStore::SaveStats());

    CIni ini(ConfigPath("statistics.ini"), "Statistics");
    const struct
    {
        const char* key;
        const char* value;
    } expected[] = {
        {"TotalDownloadedBytes", "5000001110"},
        {"TotalUploadedBytes", "500"},
        {"UpOverheadTotal", "30"},
        {"UpOverheadServer", "20"},
        {"UpOverheadServerPackets", "1"},
        {"UpOverheadTotalPackets", "2"},
        {"UpData_EDONKEY", "500"},
        {"UpData_Partfile", "500"},
        {"UpData_File", "0"},
        {"UpDataPort_OTHER", "500"},
        {"DownData_OVRIX", "1000"},
        {"DownData_URL", "50"},
        {"DownDataPort_4662", "1060"},
        {"DownDataPort_PeerCache", "50"},
        {"UpAvgTime", "100"},
        {"ConnMaxDownRate", "12.5"},
        {"SrvrsMostUsersOnline", "10"},
        {"DownSuccessfulSessions", "5"},
        {"statsDateTimeLastReset", "99"},
        {"LostFromCorruption", "9"},
        {"PartsSavedByICH", "2"},
        {"SavedFromCompression", "0"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(ini.GetString(e.key), e.value) << e.key;
    // An empty result means the key is missing: SaveStats() leaves this figure to
    // SaveCompletedDownloadsStat().
    EXPECT_EQ(ini.GetString("DownCompletedFiles"), "");
    EXPECT_EQ(theStats.GetSessionSentBytesToFriend(), 300u);
    // The stored figures stay as loaded: a second save writes the same totals.
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::TotalUploadedBytes), 0);

    CPreferenceStore::AddDownCompletedFile();
    ASSERT_TRUE(CPreferenceStore::SaveCompletedDownloadsStat());
    // This reader was made and used before the save and still finds the new key, so its reads must
    // follow changes made to the file by others.
    EXPECT_EQ(ini.GetString("DownCompletedFiles"), "1");
    EXPECT_EQ(ini.GetString("DownSessionCompletedFiles"), "1");
}

TEST_F(PreferenceStoreStatsTest, OlderPlaceInPreferencesIniIsRead)
{
    // Without a statistics.ini, the section of the same name in the preferences file is read.
    WriteFile(CPreferenceStore::GetConfigFile(), "[Statistics]\nTotalUploadedBytes=77\nstatsDateTimeLastReset=5\n");
    ASSERT_TRUE(CPreferenceStore::LoadStats());
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::TotalUploadedBytes), 77);
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::statsDateTimeLastReset), 5);
}

TEST_F(PreferenceStoreStatsTest, RestoreKeepsTheSessionAndTheHighestRecords)
{
    struct Records final : IStatisticsSources
    {
        uint32_t GetServerUsers() const override { return users; }
        uint32_t users = 50;
    } sources;
    CPreferenceStore::SetStatisticsSources(&sources);
    WriteFile(ConfigPath("statistics.ini"), "[Statistics]\nTotalDownloadedBytes=1000\nstatsDateTimeLastReset=9\n");
    WriteFile(ConfigPath("statbkup.ini"), "[Statistics]\nTotalDownloadedBytes=5000\nSrvrsMostUsersOnline=20\n");
    ASSERT_TRUE(CPreferenceStore::LoadStats());
    theStats.AddSessionDownData(10);

    // The restore swaps: the current figures plus the session, 1000 + 10, become the new backup,
    // and the backup's 5000 becomes the stored total. The session is kept apart, so saving would
    // give 5010.
    ASSERT_TRUE(CPreferenceStore::LoadStats(CPreferenceStore::STATS_BACKUP));
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::TotalDownloadedBytes), 5000);
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::SrvrsMostUsersOnline), 50);
    EXPECT_EQ(CPreferenceStore::GetStatToSave(EStat::TotalDownloadedBytes), 5010);
    EXPECT_FALSE(QFile::exists(ConfigPath("statbkuptmp.ini")));
    EXPECT_EQ(CIni(ConfigPath("statbkup.ini"), "Statistics").GetString("TotalDownloadedBytes"), "1010");

    // The backup now holds the figures of before the restore plus this session, which are smaller: kept as is.
    sources.users = 5;
    // 1010 from the backup is below 5000, so the stored total stays; the backup still receives
    // 5000 + 10. The record also stays at 50, though the source now says 5.
    ASSERT_TRUE(CPreferenceStore::LoadStats(CPreferenceStore::STATS_BACKUP));
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::TotalDownloadedBytes), 5000);
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::SrvrsMostUsersOnline), 50);
    EXPECT_EQ(CIni(ConfigPath("statbkup.ini"), "Statistics").GetString("TotalDownloadedBytes"), "5010");
    // Now the backup's 5010 is the higher figure and is taken; with the session of 10 that makes
    // 5020.
    ASSERT_TRUE(CPreferenceStore::LoadStats(CPreferenceStore::STATS_BACKUP));
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::TotalDownloadedBytes), 5010);
    EXPECT_EQ(CPreferenceStore::GetStatToSave(EStat::TotalDownloadedBytes), 5020);
    // The store was given a pointer to a local object, which must be withdrawn before the object
    // goes.
    CPreferenceStore::SetStatisticsSources(nullptr);
}

TEST_F(PreferenceStoreStatsTest, ResetKeepsABackupAndStartsAgain)
{
    struct Tree final : IStatisticsView
    {
        // Tells a forced refresh (2) from a plain one (1) and from none (0).
        void RefreshTreeTexts(bool forced) override { refreshed = forced ? 2 : 1; }
        int refreshed = 0;
    } view;
    CPreferenceStore::SetStatisticsView(&view);
    WriteFile(ConfigPath("statistics.ini"), "[Statistics]\nTotalDownloadedBytes=1000\nConnAvgDownRate=3.5\n"
                                            "statsDateTimeLastReset=9\n");
    ASSERT_TRUE(CPreferenceStore::LoadStats());
    EXPECT_FLOAT_EQ(theStats.GetAvgDownloadRate(CStatistics::AverageMode::Cumulative), 3.5f);
    // The old figures must be in the backup before the zeros are written. Both files are on disk
    // when the call returns, and the average held by theStats is cleared with them.
    CPreferenceStore::ResetStats();
    EXPECT_EQ(view.refreshed, 2);
    EXPECT_EQ(CIni(ConfigPath("statbkup.ini"), "Statistics").GetString("TotalDownloadedBytes"), "1000");
    EXPECT_EQ(CIni(ConfigPath("statistics.ini"), "Statistics").GetString("TotalDownloadedBytes"), "0");
    EXPECT_EQ(CPreferenceStore::GetStoredStat(EStat::statsDateTimeLastReset), double(NOW));
    EXPECT_FLOAT_EQ(theStats.GetAvgDownloadRate(CStatistics::AverageMode::Cumulative), 0.0f);
    ASSERT_TRUE(CPreferenceStore::LoadStats(CPreferenceStore::STATS_BACKUP));
    EXPECT_EQ(view.refreshed, 1);
    CPreferenceStore::SetStatisticsView(nullptr);
}

TEST_F(PreferenceStoreStatsTest, AveragesIgnoreASessionWithoutFigures)
{
    WriteFile(ConfigPath("statistics.ini"), "[Statistics]\nDownAvgTime=100\nstatsDateTimeLastReset=9\n");
    ASSERT_TRUE(CPreferenceStore::LoadStats());
    // No session time yet: the stored 100 is returned as it is; averaging it with 0 would give 50.
    EXPECT_EQ(CPreferenceStore::GetAvgDownloadTime(), 100u);
    CPreferenceStore::AddDownSessionTime(50);
    CPreferenceStore::AddDownSessionTime(71);
    // The session average is 121 / 2 = 60.5, and its mean with the stored 100 is 80 in whole
    // numbers.
    EXPECT_EQ(CPreferenceStore::GetAvgDownloadTime(), 80u);
}
} // namespace
