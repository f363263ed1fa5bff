/*
 * Checks the values that preferences hold after a first start in an empty folder, and how
 * ApplyLoadCorrections repairs stored ones. Most tests store raw values, run the corrections and
 * read the result back. The corrections are a step of their own, so a test that leaves out the
 * call sees only what the getters work out from the stored values. Each test has its own temporary
 * folder and builds its own preferences.
 */
#include "settings/Preferences.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace
{
class PreferencesTest : public ::testing::Test
{
protected:
    // All paths lie below the temporary folder, so no test depends on the user's own files. The
    // first two end in a slash, the others do not.
    CPreferences::SFolders Folders() const
    {
        return {dir.filePath("config/"), dir.filePath("bin/"), dir.filePath("Incoming"), dir.filePath("Temp"),
                dir.filePath("skins"), dir.filePath("toolbars")};
    }

    QTemporaryDir dir;
};

// Keys whose value after a first start differs from the plain default of the table.
const std::set<EPref> FIRST_START_CHANGED = {
    EPref::Nick,          EPref::IncomingDir, EPref::TempDir,          EPref::Port,
    EPref::UDPPort,       EPref::KadUDPKey,   EPref::MaxConnections,   EPref::MaxConnectionsPerFiveSeconds,
    EPref::FileBufferSize, EPref::QueueSize,  EPref::NotifierConfiguration, EPref::WebTemplateFile,
    EPref::ToolbarBitmapFolder, EPref::SkinProfileDir, EPref::MaxHalfConnections,
    EPref::HyperTextFont, EPref::LogTextFont, EPref::IRCUseFilter};

TEST_F(PreferencesTest, EveryKeyStartsWithItsDefault)
{
    const CPreferences prefs(Folders());
    for (int i = 0; i < PREF_COUNT; ++i)
    {
        const auto id = static_cast<EPref>(i);
        const SPreferenceKey& key = PreferenceKey(id);
        // The table has to be in the order of the enumeration. A key out of place ends the test
        // here, because the comparisons below would then use another key's default.
        ASSERT_EQ(key.id, id) << key.key;
        // A key whose value is computed at the first start has to be listed in that set, or the
        // comparison with the table fails for it.
        if (FIRST_START_CHANGED.count(id))
            continue;
        if (key.IsText())
            EXPECT_EQ(prefs.GetText(id), QString::fromLatin1(key.textDefault)) << key.section << "/" << key.key;
        else
            EXPECT_EQ(prefs.GetInt(id), key.intDefault) << key.section << "/" << key.key;
    }
}

TEST_F(PreferencesTest, FirstStartComputedValues)
{
    const CPreferences prefs(Folders());
    EXPECT_EQ(prefs.GetText(EPref::Nick), CPreferences::GetHomepageURL(0));
    EXPECT_EQ(prefs.GetText(EPref::IncomingDir), Folders().defaultIncoming);
    // Only the range can be checked, not one fixed value. The highest port allowed is 4096 + 61000
    // - 1 = 65095, which still fits into 16 bits.
    EXPECT_GE(prefs.GetInt(EPref::Port), 4096);
    EXPECT_LT(prefs.GetInt(EPref::Port), 4096 + 61000);
    EXPECT_GE(prefs.GetInt(EPref::UDPPort), 4096);
    EXPECT_EQ(prefs.GetInt(EPref::MaxConnections), 500);
    EXPECT_EQ(prefs.GetInt(EPref::MaxConnectionsPerFiveSeconds), 80);
    EXPECT_EQ(prefs.GetInt(EPref::FileBufferSize), 262144);
    EXPECT_EQ(prefs.GetInt(EPref::QueueSize), 5000);
    EXPECT_EQ(prefs.GetInt(EPref::MaxHalfConnections), 9);
    EXPECT_EQ(prefs.GetBytes(EPref::LogTextFont), QByteArray(92, '\0'));
    EXPECT_EQ(prefs.GetTempDirs(), QStringList{Folders().defaultTemp});
}

// One row of the table: the value put in and the value expected after the corrections. The
// variants let numbers, texts and bytes share one table.
struct Correction
{
    EPref id;
    QVariant stored;
    QVariant loaded;
};

TEST_F(PreferencesTest, LoadCorrections)
{
    // Out-of-range values are treated in two ways. SplitterbarPosition moves to the nearer bound,
    // 5 to 9 and 94 to 93, while SplitterbarPositionServer returns to 75 from either side. Some
    // rows guard against correcting too much: a UDP port of 0, a padding of 253 and an ordinary
    // nick stay as they are. A homepage address as nick, whatever its number, becomes the one
    // numbered 0, and so does an empty nick.
    const Correction cases[] = {
        {EPref::DownloadCapacity, 0, 96},
        {EPref::UploadCapacityNew, 0, 65535},
        {EPref::MinUpload, 0, 1},
        {EPref::UDPPort, 0, 0},
        {EPref::DeadServerRetry, 11, 10},
        {EPref::DeadServerRetry, -1, 10},
        {EPref::SplitterbarPosition, 5, 9},
        {EPref::SplitterbarPosition, 94, 93},
        {EPref::SplitterbarPositionServer, 91, 75},
        {EPref::SplitterbarPositionServer, 9, 75},
        {EPref::StatsAverageMinutes, 0, 5},
        {EPref::MaxChatHistoryLines, 0, 100},
        {EPref::ExtractMetaData, 7, 1},
        {EPref::CryptTCPPaddingLength, 300, 254},
        {EPref::CryptTCPPaddingLength, 253, 253},
        {EPref::BindAddr, QStringLiteral("  10.0.0.1 "), QStringLiteral("10.0.0.1")},
        {EPref::CommentFilter, QStringLiteral("HTTP://|WWW."), QStringLiteral("http://|www.")},
        {EPref::Nick, CPreferences::GetHomepageURL(17), CPreferences::GetHomepageURL(0)},
        {EPref::Nick, QString(), CPreferences::GetHomepageURL(0)},
        {EPref::Nick, QStringLiteral("someone"), QStringLiteral("someone")},
        {EPref::LogTextFont, QByteArray(90, 'x'), QByteArray(92, '\0')},
    };
    for (const Correction& c : cases)
    {
        // New preferences for each row, so that the value stored by one row cannot affect the
        // corrections of the next.
        CPreferences prefs(Folders());
        prefs.SetValue(c.id, c.stored);
        prefs.ApplyLoadCorrections();
        EXPECT_EQ(prefs.GetValue(c.id).toString(), c.loaded.toString()) << PreferenceKey(c.id).key;
        // The text comparison above is not exact for raw bytes, so these are compared again as
        // bytes, length included: 90 bytes have to become 92.
        if (c.loaded.typeId() == QMetaType::QByteArray)
            EXPECT_EQ(prefs.GetBytes(c.id), c.loaded.toByteArray());
    }
}

TEST_F(PreferencesTest, RatesAgainstCapacities)
{
    CPreferences prefs(Folders());
    // The upload limit of 100 exceeds the capacity of 50 and is cut to four fifths of it: 50 * 4 /
    // 5 = 40.
    prefs.SetValue(EPref::UploadCapacityNew, 50);
    prefs.SetValue(EPref::MaxUpload, 100);
    prefs.SetValue(EPref::MaxDownload, 65535);
    prefs.ApplyLoadCorrections();
    EXPECT_EQ(prefs.GetInt(EPref::MaxUpload), 40);
    EXPECT_EQ(prefs.GetInt(EPref::MaxDownload), 65535);
}

TEST_F(PreferencesTest, StatSplitterPairResetsWhenCrossed)
{
    CPreferences prefs(Folders());
    // HL has to stay clearly above HR. At 40 and 39 they are only one apart, so both return to 66
    // and 33 instead of one being moved.
    prefs.SetValue(EPref::SplitterbarPositionStat_HL, 40);
    prefs.SetValue(EPref::SplitterbarPositionStat_HR, 39);
    prefs.ApplyLoadCorrections();
    EXPECT_EQ(prefs.GetInt(EPref::SplitterbarPositionStat_HL), 66);
    EXPECT_EQ(prefs.GetInt(EPref::SplitterbarPositionStat_HR), 33);
}

TEST_F(PreferencesTest, VerboseOptionsOffSilencesTheVerboseKeys)
{
    CPreferences prefs(Folders());
    // This switch outranks the single keys: Verbose and LogBannedClients are stored as 1 and still
    // read as off, and the remembered pane 3 falls back to 1.
    prefs.SetValue(EPref::VerboseOptions, 0);
    prefs.SetValue(EPref::Verbose, 1);
    prefs.SetValue(EPref::LogBannedClients, 1);
    prefs.SetValue(EPref::RestoreLastLogPane, 1);
    prefs.SetValue(EPref::LastLogPaneID, 3);
    prefs.ApplyLoadCorrections();
    EXPECT_FALSE(prefs.GetBool(EPref::Verbose));
    EXPECT_FALSE(prefs.GetLogBannedClients());
    EXPECT_EQ(prefs.GetInt(EPref::LastLogPaneID), 1);
}

TEST_F(PreferencesTest, TempDirsSkipSameFolderInOtherCase)
{
    CPreferences prefs(Folders());
    const QString temp = dir.filePath("Temp");
    prefs.SetValue(EPref::TempDir, temp);
    // The list is separated by bars and its entries are trimmed. The first entry is TempDir in
    // capitals and counts as the same folder, so only the second is added behind TempDir.
    prefs.SetValue(EPref::TempDirs, QStringLiteral(" %1 |%2").arg(temp.toUpper(), dir.filePath("second")));
    prefs.ApplyLoadCorrections();
    EXPECT_EQ(prefs.GetTempDirs(), QStringList({temp, dir.filePath("second")}));
}

TEST_F(PreferencesTest, DerivedGetters)
{
    CPreferences prefs(Folders());
    prefs.SetValue(EPref::CryptLayerRequested, 1);
    prefs.SetValue(EPref::CryptLayerRequired, 1);
    EXPECT_TRUE(prefs.IsClientCryptLayerRequired());
    // Required depends on requested, and requested on supported. Switching off the last one turns
    // both getters false although their own keys still hold 1.
    prefs.SetValue(EPref::CryptLayerSupported, 0);
    EXPECT_FALSE(prefs.IsClientCryptLayerRequested());
    EXPECT_FALSE(prefs.IsClientCryptLayerRequired());

    prefs.SetUploadCapacity(0);
    EXPECT_TRUE(prefs.IsUSSActive());
    // With no capacity set, the estimate starts at 16. After a rate of 30 has been reported it
    // follows that rate with 4 added: 30 + 4 = 34.
    EXPECT_EQ(prefs.GetUploadCapacity(true), 16);
    prefs.UpdateMaxUploadRate(30);
    EXPECT_EQ(prefs.GetUploadCapacity(true), 34);
    // A download limit of 0 acts as 65535, and the getter multiplies by 1024 to give bytes.
    prefs.SetMaxDownload(0);
    EXPECT_EQ(prefs.GetMaxDownloadInBytes(), 65535ull * 1024);
}
TEST_F(PreferencesTest, LogOptionsFollowTheSettings)
{
    CPreferences prefs(Folders());
    prefs.SetValue(EPref::Verbose, 1);
    prefs.SetValue(EPref::SaveDebugToDisk, 1);
    prefs.SetValue(EPref::DebugLogLevel, 4);
    prefs.SetValue(EPref::DateTimeFormat4Log, QStringLiteral("%H:%M"));
    // Taken after the values are stored, as this object does not follow later changes. The maximum
    // file size was not set here, so 1048576, which is 1024 * 1024, is what a first start gives.
    const SLogOptions options = prefs.GetLogOptions();
    EXPECT_TRUE(options.WritesVerboseLog());
    EXPECT_EQ(options.debugLogLevel, 4);
    EXPECT_EQ(options.dateTimeFormat4Log, QByteArray("%H:%M"));
    EXPECT_EQ(options.maxLogFileSize, 1048576u);
}
} // namespace
