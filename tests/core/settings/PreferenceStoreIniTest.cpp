/*
 * Checks the preference store end to end: a test typically writes a small ini file, loads it
 * through the static store and compares the getters, and many then save and look at the result.
 * The store is shared by the whole process, so values of one test would leak into the next without
 * the fixture's SetUp(); loops over cases call it again for each case. Where a value must prove
 * that it came from disk, SetDefaults() runs between the save and the second load. The table
 * behind PreferenceKey() supplies sections, names, defaults and flags, and python's configparser
 * acts as a second, independent reader of saved files.
 */
#include "TestTools.h"
#include "core/fs/FileHelpers.h"
#include "core/log/LogService.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PasswordDigest.h"
#include "core/settings/PreferenceStoreFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <set>

#include <sys/stat.h>

namespace
{
// Takes the spelling from the store's own table, so the files built from it and the lookups in
// parsed files follow a renamed key. Tests that spell their file out as a literal do not.
QString KeyName(EPref id)
{
    return QString::fromLatin1(PreferenceKey(id).key);
}

QString SectionName(EPref id)
{
    return QString::fromLatin1(PreferenceKey(id).section);
}

// The file as python's configparser sees it: {section: {key: value}}, keys in their case. Strict mode refuses
// duplicate sections and keys.
QJsonObject ParseWithPython(const QString& path)
{
    // RawConfigParser does no interpolation, so a '%' in a value such as a date format stays as it
    // is. Setting optionxform to str is what keeps the case of the keys, which configparser would
    // otherwise turn to lower case. The path travels as sys.argv[1] and so needs no quoting inside
    // the script.
    const QByteArray json = RunTool(QStringLiteral("python3"),
                                    {QStringLiteral("-c"),
                                     QStringLiteral("import configparser, json, sys\n"
                                                    "p = configparser.RawConfigParser(strict=True)\n"
                                                    "p.optionxform = str\n"
                                                    "p.read(sys.argv[1], encoding='utf-8')\n"
                                                    "print(json.dumps({s: dict(p.items(s)) for s in p.sections()}))\n"),
                                     path});
    // Text that is no JSON object, empty output included, becomes an empty object, and lookups in
    // it give empty strings. A check that a key is absent therefore proves something only beside a
    // check that some other value is present.
    return QJsonDocument::fromJson(json).object();
}

// Keys whose value after a first start differs from the plain default of the table.
const std::set<EPref> FIRST_START_CHANGED = {EPref::Nick,
                                             EPref::IncomingDir,
                                             EPref::TempDir,
                                             EPref::Port,
                                             EPref::UDPPort,
                                             EPref::KadUDPKey,
                                             EPref::MaxConnections,
                                             EPref::MaxConnectionsPerFiveSeconds,
                                             EPref::FileBufferSize,
                                             EPref::QueueSize,
                                             EPref::NotifierConfiguration,
                                             EPref::WebTemplateFile,
                                             EPref::ToolbarBitmapFolder,
                                             EPref::SkinProfileDir,
                                             EPref::MaxHalfConnections,
                                             EPref::HyperTextFont,
                                             EPref::LogTextFont,
                                             EPref::IRCUseFilter,
                                             EPref::UploadCapacityNew,
                                             EPref::Language}; // the language the start chose

// No file is written here, so each value has to come from the table or from the first start
// itself. A new key whose value is computed at the first start belongs in FIRST_START_CHANGED, or
// this test and the next but one compare it with the plain default.
TEST_F(PreferenceStoreTest, EveryKeyLoadsItsDefaultFromAnEmptyFile)
{
    CPreferenceStore::LoadPreferences();
    for (int i = 0; i < PREF_COUNT; ++i)
    {
        const auto id = static_cast<EPref>(i);
        const SPreferenceKey& key = PreferenceKey(id);
        // Row i of the table must describe enum value i. With a row out of order the later
        // comparisons would look at the wrong setting, so the test stops here instead of going on.
        ASSERT_EQ(key.id, id) << key.key;
        if (FIRST_START_CHANGED.count(id))
            continue;
        if (key.IsText())
            EXPECT_EQ(CPreferenceStore::GetText(id), QString::fromLatin1(key.textDefault)) << key.key;
        else
            EXPECT_EQ(CPreferenceStore::GetInt(id), key.intDefault) << key.section << "/" << key.key;
    }
    // An empty folder holds no stored version, which counts as a first start. The opposite case, a
    // load after a save, is checked at the end of FirstStartWritesACompleteFileThatPythonReads.
    EXPECT_TRUE(CPreferenceStore::IsFirstStartOfVersion());
}

TEST_F(PreferenceStoreTest, FirstStartComputedValues)
{
    CPreferenceStore::LoadPreferences();
    // A nick that was never set falls back to the homepage address with index 0; the same fallback
    // serves empty and old default nicks in LoadCorrectsStoredValues.
    EXPECT_EQ(CPreferenceStore::GetText(EPref::Nick), CPreferenceStore::GetHomepageURL(0));
    // The loaded folder is in canonical form, so the expected path has to go through the same
    // function before the two can be equal.
    EXPECT_EQ(CPreferenceStore::GetText(EPref::IncomingDir),
              CanonicalizePath(CPreferenceStore::GetDefaultDirectory(OV_INCOMINGDIR)));
    // The port is chosen at the start, so only its range can be tested: 4096 up to 4096 + 60999 =
    // 65095, which still fits in 16 bits.
    EXPECT_GE(CPreferenceStore::GetInt(EPref::Port), 4096);
    EXPECT_LT(CPreferenceStore::GetInt(EPref::Port), 4096 + 61000);
    EXPECT_GE(CPreferenceStore::GetInt(EPref::UDPPort), 4096);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::MaxConnections), 500);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::MaxConnectionsPerFiveSeconds), 80);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::FileBufferSize), 262144);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::QueueSize), 5000);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::MaxHalfConnections), 9);
    // No older keys: the capacity is unknown and "MaxUpload" is rewritten as unlimited at once.
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::UploadCapacityNew), 65535);
    // A font that was never chosen reads as 92 zero bytes, not as an empty array.
    // FontsAreTakenOnlyWhole expects the same value for a font that was cut short.
    EXPECT_EQ(CPreferenceStore::GetBytes(EPref::LogTextFont), QByteArray(92, '\0'));
    EXPECT_EQ(CPreferenceStore::GetText(EPref::NotifierConfiguration), ConfigPath("Notifier.ini"));
    EXPECT_EQ(CPreferenceStore::GetTempDirCount(), 1u);
    EXPECT_TRUE(QDir(CPreferenceStore::GetTempDirectory(0)).exists());
}

// Every key that is not only read lands in its section; only-read, converted-away and secret keys stay out.
TEST_F(PreferenceStoreTest, FirstStartWritesACompleteFileThatPythonReads)
{
    CPreferenceStore::LoadPreferences();
    ASSERT_TRUE(CPreferenceStore::SavePreferences());
    const QJsonObject file = ParseWithPython(CPreferenceStore::GetConfigFile());
    ASSERT_FALSE(file.isEmpty());
    int written = 0;
    for (int i = 0; i < PREF_COUNT; ++i)
    {
        const auto id = static_cast<EPref>(i);
        const SPreferenceKey& key = PreferenceKey(id);
        const QJsonObject section = file.value(SectionName(id)).toObject();
        // Three flags keep a key out of the ini file: only-read keys are never written, converted
        // ones are deleted by the save, and secrets go to files of their own.
        const bool expected =
            (key.flags & (PrefFlagReadOnly | PrefFlagDeletedOnSave)) == 0 && (key.flags & PrefFlagSecret) == 0;
        // Compares in both directions: a key that is missing fails, and so does a key that should
        // have stayed out.
        EXPECT_EQ(section.contains(KeyName(id)), expected) << key.section << "/" << key.key;
        written += expected;
        // Presence was already checked above, so skipping here drops only the comparison with the
        // table default. AppVersion and WinXPSP2OrHigher get their own checks after the loop.
        if (!expected || FIRST_START_CHANGED.count(id) || id == EPref::AppVersion || id == EPref::WinXPSP2OrHigher)
            continue;
        const QString value = section.value(KeyName(id)).toString();
        switch (key.type)
        {
        case EPrefType::Bool:
        case EPrefType::Int:
        case EPrefType::UInt16:
        case EPrefType::Language:
            // These four positions are saved with an offset and so differ from the table default
            // by design; SplitterPositionsAreSavedWithTheirOffset covers them.
            if (id != EPref::SplitterbarPosition && id != EPref::SplitterbarPositionStat &&
                id != EPref::SplitterbarPositionStat_HL && id != EPref::SplitterbarPositionStat_HR)
            {
                // Bools take this way too, so they must be written as 0 or 1: a word such as
                // "true" would convert to 0 and fail against a default of 1.
                EXPECT_EQ(value.toLongLong(), key.intDefault) << key.key;
            }
            break;
        case EPrefType::StatColour:
            // Six lower-case hex digits with leading zeros: a default of 0x00D200 must appear as
            // 0x00d200.
            EXPECT_EQ(value, QString::asprintf("0x%06x", unsigned(key.intDefault))) << key.key;
            break;
        case EPrefType::Colour:
            // Red sits in the lowest byte and blue in the third, so 0x0000FF is written as
            // RGB(255,0,0).
            EXPECT_EQ(value, QString::asprintf("RGB(%d,%d,%d)", int(key.intDefault & 0xFF),
                                               int((key.intDefault >> 8) & 0xFF), int((key.intDefault >> 16) & 0xFF)))
                << key.key;
            break;
        default:
            // All remaining types are compared as text with the textDefault of their row. A new
            // type that is stored as a number needs a case of its own above.
            EXPECT_EQ(value, QString::fromLatin1(key.textDefault)) << key.key;
        }
    }
    // The stored version is the one the program announces, so that the next version's first start is seen.
    EXPECT_EQ(file.value("Ovrix").toObject().value("AppVersion").toString(), CServiceRegistry::GetVersionText());
    EXPECT_EQ(file.value("Ovrix").toObject().value("WinXPSP2OrHigher").toString(), "1");
    // Guards the loop itself: if flags wrongly marked most rows as not written, each single check
    // could still pass, but the count would fall below 250.
    EXPECT_GE(written, 250);

    // Without this reset the second load would start from values still in memory. The load must
    // now find the version just saved and no longer report a first start.
    CPreferenceStore::SetDefaults();
    CPreferenceStore::LoadPreferences();
    EXPECT_FALSE(CPreferenceStore::IsFirstStartOfVersion());
}

// One line of an ini file and the value expected after loading it; the id also gives the section
// and the key name. Both sides are compared through QVariant::toString(), so numbers and texts can
// share one table.
struct StoredCase
{
    EPref id;
    const char* stored; // the text in the file
    QVariant loaded;
};

// One case per correction of a load, and unreadable values that keep the default.
TEST_F(PreferenceStoreTest, LoadCorrectsStoredValues)
{
    // Corrections differ from key to key. SplitterbarPosition is cut into 9 to 93, while
    // SplitterbarPositionServer drops 9 and 91 for 75. Ports keep their low 16 bits: 70000 becomes
    // 4464 and -1 becomes 65535. A number is read up to the first character that does not fit, so
    // " 250xyz" gives 250, but "garbage" has no digits and leaves 400. A colour is taken only when
    // complete: "RGB(1,2,3)" gives 0x030201, "RGB(1,2" keeps the default.
    const StoredCase cases[] = {
        {EPref::DownloadCapacity, "0", 96},
        {EPref::UploadCapacityNew, "0", 65535},
        {EPref::MinUpload, "0", 1},
        {EPref::UDPPort, "0", 0},
        {EPref::ServerUDPPort, "-1", 65535},
        {EPref::DeadServerRetry, "11", 10},
        {EPref::DeadServerRetry, "-1", 10},
        {EPref::SplitterbarPosition, "5", 9},
        {EPref::SplitterbarPosition, "94", 93},
        {EPref::SplitterbarPositionServer, "91", 75},
        {EPref::SplitterbarPositionServer, "9", 75},
        {EPref::StatsAverageMinutes, "0", 5},
        {EPref::MaxChatHistoryLines, "0", 100},
        {EPref::ExtractMetaData, "7", 1},
        {EPref::CryptTCPPaddingLength, "300", 254},
        {EPref::CryptTCPPaddingLength, "253", 253},
        {EPref::Verbose, "7", 1},
        {EPref::BindAddr, "  10.0.0.1 ", QStringLiteral("10.0.0.1")},
        {EPref::CommentFilter, "HTTP://|WWW.", QStringLiteral("http://|www.")},
        {EPref::Nick, "http://www17.ovrix.net", CPreferenceStore::GetHomepageURL(0)},
        {EPref::Nick, "", CPreferenceStore::GetHomepageURL(0)},
        {EPref::Nick, "someone", QStringLiteral("someone")},
        {EPref::Port, "4711", 4711},
        {EPref::Port, "70000", 70000 & 0xFFFF},
        {EPref::StatsStatColor3, "0x10", 16},
        {EPref::StatsStatColor3, "junk", 0x00D200},
        {EPref::LogErrorColor, "RGB(1,2,3)", 0x030201},
        {EPref::LogErrorColor, "RGB(1,2", 0x0000FF},
        {EPref::MaxSourcesPerFile, "garbage", 400},
        {EPref::MaxSourcesPerFile, " 250xyz", 250},
        {EPref::DateTimeFormat, "%H", QStringLiteral("%H")},
    };
    for (const StoredCase& c : cases)
    {
        // The fixture runs SetUp() once per test, not per case. Without this call the file and the
        // values of the case before would still be there, and a value that the load fails to set
        // could pass unnoticed.
        SetUp();
        // The file holds this single key, so the other settings start from their defaults and
        // cannot influence the result through a cross-check between keys.
        WriteFile(CPreferenceStore::GetConfigFile(),
                  QStringLiteral("[%1]\n%2=%3\n").arg(SectionName(c.id), KeyName(c.id), c.stored).toUtf8());
        CPreferenceStore::LoadPreferences();
        EXPECT_EQ(CPreferenceStore::GetValue(c.id).toString(), c.loaded.toString())
            << KeyName(c.id).toStdString() << "=" << c.stored;
    }
}

// A number outside what its setting can mean is cut into the range the settings pages keep it in, or falls back
// to its default where no range is given, with a line that names it.
TEST_F(PreferenceStoreTest, OutOfRangeNumbersAreCutOrDefaulted)
{
    // Cut values land on the nearer bound: FileBufferSize 100 becomes 16384 and 99999999 becomes
    // 1572864, QueueSize 50000 becomes 10000, while 10000 itself is kept because the bound belongs
    // to the range. MaxConnections replaces 0 and -5 by the recommended number, yet accepts 1. The
    // sign can matter: DeadServerRetry=0 is cut to 1 here, whereas -1 gives 10 in the table of
    // LoadCorrectsStoredValues.
    const StoredCase cases[] = {
        {EPref::MaxConnections, "-5", CPreferenceStore::GetRecommendedMaxConnections()},
        {EPref::MaxConnections, "0", CPreferenceStore::GetRecommendedMaxConnections()},
        {EPref::MaxConnections, "1", 1},
        {EPref::USSGoingUpDivider, "0", 1},
        {EPref::MaxConnectionsPerFiveSeconds, "-3", 1},
        {EPref::MaxSourcesPerFile, "-1", 1},
        {EPref::DeadServerRetry, "0", 1},
        {EPref::ToolTipDelay, "99", 32},
        {EPref::Check4NewVersionDelay, "0", 2},
        {EPref::Check4NewVersionDelay, "30", 7},
        {EPref::Depth3D, "9", 5},
        {EPref::ExtractMetaData, "-2", 0},
        {EPref::CommitFiles, "5", 2},
        {EPref::CommitFiles, "-1", 0},
        {EPref::SeeShare, "3", 2},
        {EPref::DebugLogLevel, "9", 4},
        {EPref::FileBufferSize, "100", 16 * 1024},
        {EPref::FileBufferSize, "99999999", 1536 * 1024},
        {EPref::QueueSize, "1", 2000},
        {EPref::QueueSize, "50000", 10000},
        {EPref::QueueSize, "10000", 10000},
        {EPref::USSPingTolerance, "50", 100},
        {EPref::USSNumberOfPings, "0", 1},
        {EPref::DownloadCapacity, "-4", 96},
        {EPref::UploadCapacityNew, "-7", 65535},
        {EPref::StatsAverageMinutes, "-1", 5},
        {EPref::FileBufferTimeLimit, "2147483647", 60},
        {EPref::MaxLogBuff, "0", 64},
        {EPref::WebWebTimeoutMins, "-10", 5},
    };
    for (const StoredCase& c : cases)
    {
        SetUp();
        WriteFile(CPreferenceStore::GetConfigFile(),
                  QStringLiteral("[%1]\n%2=%3\n").arg(SectionName(c.id), KeyName(c.id), c.stored).toUtf8());
        CPreferenceStore::LoadPreferences();
        EXPECT_EQ(CPreferenceStore::GetValue(c.id).toString(), c.loaded.toString())
            << KeyName(c.id).toStdString() << "=" << c.stored;
    }
}

TEST_F(PreferenceStoreTest, FontsAreTakenOnlyWhole)
{
    // A stored font takes two letters per byte, so 92 bytes need 184 letters. The letter B stands
    // for the half-byte 1, which makes each pair "BB" the byte 0x11.
    const QString whole = QString(184, u'B');
    // 180 letters would fill only 90 of the 92 bytes. The load must refuse such a value completely
    // rather than fill the font in part.
    WriteFile(CPreferenceStore::GetConfigFile(),
              ("[Ovrix]\nLogTextFont=" + QString(180, u'B') + "\nHyperTextFont=" + whole + "\n").toUtf8());
    CPreferenceStore::LoadPreferences();
    EXPECT_EQ(CPreferenceStore::GetBytes(EPref::LogTextFont), QByteArray(92, '\0'));
    EXPECT_EQ(CPreferenceStore::GetBytes(EPref::HyperTextFont), QByteArray(92, '\x11'));
}

TEST_F(PreferenceStoreTest, RatesAreCutToTheCapacities)
{
    WriteFile(CPreferenceStore::GetConfigFile(), "[Ovrix]\nUploadCapacityNew=50\nMaxUpload=100\nMaxDownload=65535\n");
    CPreferenceStore::LoadPreferences();
    // An upload limit of 100 does not fit a capacity of 50. It is set to 40, four fifths of the
    // capacity, and not to 50.
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::MaxUpload), 40);
    // 65535 means unlimited and is no rate, so the comparison with a capacity must leave it alone.
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::MaxDownload), 65535);
}

// A whole ini file and the two settings that depend on each other when it is loaded.
struct CapacityCase
{
    const char* file;
    int64_t capacity;
    int64_t maxUpload;
};

TEST_F(PreferenceStoreTest, OlderFilesConvertTheUploadCapacity)
{
    // UploadCapacityNew counts if it is there, otherwise the older UploadCapacity does. With
    // neither, the capacity is 65535 for unknown and the stored limit is given up: MaxUpload=12
    // loads as 65535. In the other rows the limit lies below the capacity and survives, as 30 does
    // under 40.
    const CapacityCase cases[] = {
        {"[Ovrix]\nMaxUpload=12\n", 65535, 65535},
        {"[Ovrix]\n", 65535, 65535},
        {"[Ovrix]\nUploadCapacity=40\nMaxUpload=30\n", 40, 30},
        {"[Ovrix]\nUploadCapacity=16\nMaxUpload=10\n", 16, 10},
        {"[Ovrix]\nUploadCapacityNew=64\nMaxUpload=12\n", 64, 12},
    };
    for (const CapacityCase& c : cases)
    {
        SetUp();
        WriteFile(CPreferenceStore::GetConfigFile(), c.file);
        CPreferenceStore::LoadPreferences();
        EXPECT_EQ(CPreferenceStore::GetInt(EPref::UploadCapacityNew), c.capacity) << c.file;
        EXPECT_EQ(CPreferenceStore::GetInt(EPref::MaxUpload), c.maxUpload) << c.file;
    }
    // The rewrite of the first case happens during the load.
    SetUp();
    WriteFile(CPreferenceStore::GetConfigFile(), "[Ovrix]\nMaxUpload=12\n");
    CPreferenceStore::LoadPreferences();
    // SavePreferences() was not called, so the 65535 in the file can only come from the load.
    EXPECT_EQ(ParseWithPython(CPreferenceStore::GetConfigFile()).value("Ovrix").toObject().value("MaxUpload"), "65535");
}

TEST_F(PreferenceStoreTest, OlderBufferAndQueueKeysConvertAndAreDeleted)
{
    WriteFile(CPreferenceStore::GetConfigFile(), "[Ovrix]\nFileBufferSizePref=20\nQueueSizePref=50\n");
    CPreferenceStore::LoadPreferences();
    // The old key counts in steps of 15000 bytes, and the result is rounded to whole KiB: 20 *
    // 15000 + 512 = 300512, divided by 1024 is 293, times 1024 is 300032. The division has to come
    // before the multiplication, since it drops the remainder.
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::FileBufferSize), (20 * 15000 + 512) / 1024 * 1024);
    // The old queue key counts in hundreds: 50 becomes 5000.
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::QueueSize), 5000);
    ASSERT_TRUE(CPreferenceStore::SavePreferences());
    const QJsonObject product = ParseWithPython(CPreferenceStore::GetConfigFile()).value("Ovrix").toObject();
    // The old keys must leave the file with the save. If they stayed beside the new ones, a later
    // load would meet two sources for the same setting.
    EXPECT_FALSE(product.contains("FileBufferSizePref"));
    EXPECT_FALSE(product.contains("QueueSizePref"));
    EXPECT_EQ(product.value("FileBufferSize").toString(), "300032");
}

TEST_F(PreferenceStoreTest, OnlyReadKeysAreNeverWrittenBack)
{
    WriteFile(CPreferenceStore::GetConfigFile(),
              "[Ovrix]\nMaxLogBuff=8\nMaxLogFileSize=77\n[WebServer]\nAllowedIPs=\n");
    CPreferenceStore::LoadPreferences();
    // The file gives this size in KiB and the getter returns bytes: 8 becomes 8192.
    EXPECT_EQ(CPreferenceStore::GetMaxLogBuff(), 8u * 1024);
    // Makes memory and file disagree. If the save wrote this key, the file would show 5 instead of
    // the 77 put there by hand.
    CPreferenceStore::SetValue(EPref::MaxLogFileSize, 5);
    ASSERT_TRUE(CPreferenceStore::SavePreferences());
    const QJsonObject product = ParseWithPython(CPreferenceStore::GetConfigFile()).value("Ovrix").toObject();
    EXPECT_EQ(product.value("MaxLogFileSize").toString(), "77");
    EXPECT_EQ(product.value("MaxLogBuff").toString(), "8");
}

// Garbage, a broken section header, a duplicate key and a truncated last line: what can be read is kept.
TEST_F(PreferenceStoreTest, DamagedFileKeepsWhatItCan)
{
    // The first line stands before any section and the header after it is never closed, so the
    // port belongs to no section. The escapes end at the first 'z', which is no hex digit, leaving
    // two control bytes and "zz" as the value. The last line has no line break.
    WriteFile(CPreferenceStore::GetConfigFile(), "ProxyPort=99\n[Proxy\n[Ovrix]\nMaxSourcesPerFile=\x01\x02zz\n"
                                                 "SeeShare=1\nSeeShare=0\njunk line without equals\nToolTipDelay=4\n"
                                                 "StatsInterval=9\nDeadServerRetry=3");
    CPreferenceStore::LoadPreferences();
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::MaxSourcesPerFile), 400);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::ToolTipDelay), 4);
    // 99 came before any section, so the default of 1080 stays.
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::ProxyPort), 1080);
    // Of two equal keys in a section the first one wins: 1, not 0.
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::SeeShare), 1);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::StatsInterval), 9);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::DeadServerRetry), 3);

    // A damaged file must not block the save, and the values rescued from it have to survive being
    // written and read again.
    ASSERT_TRUE(CPreferenceStore::SavePreferences());
    CPreferenceStore::SetDefaults();
    CPreferenceStore::LoadPreferences();
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::MaxSourcesPerFile), 400);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::ToolTipDelay), 4);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::DeadServerRetry), 3);
}

TEST_F(PreferenceStoreTest, SplitterPositionsAreSavedWithTheirOffset)
{
    WriteFile(CPreferenceStore::GetConfigFile(), "[Ovrix]\nSplitterbarPosition=5\nSplitterbarPositionStat=30\n"
                                                 "SplitterbarPositionStat_HL=40\nSplitterbarPositionStat_HR=39\n");
    CPreferenceStore::LoadPreferences();
    // The stored pair 40 and 39 is not kept: both positions are replaced together, by 66 and 33.
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::SplitterbarPositionStat_HL), 66);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::SplitterbarPositionStat_HR), 33);
    ASSERT_TRUE(CPreferenceStore::SavePreferences());
    const QJsonObject product = ParseWithPython(CPreferenceStore::GetConfigFile()).value("Ovrix").toObject();
    // The load first cuts 5 to 9, and the save adds 2, which gives 11. The three statistics
    // positions get 1 instead: 30 goes out as 31, 66 as 67 and 33 as 34.
    EXPECT_EQ(product.value("SplitterbarPosition").toString(), "11");
    EXPECT_EQ(product.value("SplitterbarPositionStat").toString(), "31");
    EXPECT_EQ(product.value("SplitterbarPositionStat_HL").toString(), "67");
    EXPECT_EQ(product.value("SplitterbarPositionStat_HR").toString(), "34");
}

TEST_F(PreferenceStoreTest, VerboseOptionsOffSilencesTheVerboseKeys)
{
    // VerboseOptions=0 is a master switch: it overrules the keys below it although each is stored
    // as on. The remembered log pane 3 also gives way to 1, even with RestoreLastLogPane=1.
    WriteFile(CPreferenceStore::GetConfigFile(), "[Ovrix]\nVerboseOptions=0\nVerbose=1\nLogBannedClients=1\n"
                                                 "RestoreLastLogPane=1\nLastLogPaneID=3\n");
    CPreferenceStore::LoadPreferences();
    EXPECT_FALSE(CPreferenceStore::GetBool(EPref::Verbose));
    EXPECT_FALSE(CPreferenceStore::GetLogBannedClients());
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::LastLogPaneID), 1);
}

TEST_F(PreferenceStoreTest, TempDirsSkipSameFolderInOtherCaseAndRoundTrip)
{
    const QString temp = Home() + "Temp1";
    const QString second = Home() + "second";
    // The list holds the main folder again in capitals, then the second folder, with blanks around
    // the first entry and a closing bar. The blanks and the empty part after the bar must not
    // produce entries, and the folder differing only in case counts as the one already known, so
    // two folders remain.
    WriteFile(CPreferenceStore::GetConfigFile(),
              QStringLiteral("[Ovrix]\nTempDir=%1\nTempDirs= %2 |%3|\n").arg(temp, temp.toUpper(), second).toUtf8());
    CPreferenceStore::LoadPreferences();
    ASSERT_EQ(CPreferenceStore::GetTempDirCount(), 2u);
    EXPECT_EQ(CPreferenceStore::GetTempDirectory(0), temp);
    EXPECT_EQ(CPreferenceStore::GetTempDirectory(1), second);
    ASSERT_TRUE(CPreferenceStore::SavePreferences());
    const QJsonObject product = ParseWithPython(CPreferenceStore::GetConfigFile()).value("Ovrix").toObject();
    // Index 0 goes back to TempDir and the rest to TempDirs, now without the duplicate, the blanks
    // or the closing bar.
    EXPECT_EQ(product.value("TempDir").toString(), temp);
    EXPECT_EQ(product.value("TempDirs").toString(), second);
}

TEST_F(PreferenceStoreTest, AllowedIPsKeepOnlyAddresses)
{
    WriteFile(CPreferenceStore::GetConfigFile(),
              "[WebServer]\nAllowedIPs=1.2.3.4;no address;0.0.0.0;255.255.255.255\n");
    CPreferenceStore::LoadPreferences();
    ASSERT_EQ(CPreferenceStore::GetAllowedRemoteAccessIPs().size(), 1u);
    EXPECT_EQ(CPreferenceStore::GetAllowedRemoteAccessIPs()[0], 0x04030201u);
}

// Follows one secret through its life: in plain text in the ini file, moved out by the load, then
// changed, saved and loaded again.
struct SecretCase
{
    EPref id;
    const char* plain; // as an older preferences.ini holds it
    QVariant loaded;
    QVariant changed; // set and saved, then loaded again
};

TEST_F(PreferenceStoreTest, SecretsMoveToFilesOfTheirOwn)
{
    const SecretCase cases[] = {
        {EPref::ProxyPassword, "hunter2", QStringLiteral("hunter2"), QStringLiteral("s3cret")},
        {EPref::KadUDPKey, "00112233445566778899aabbccddeeff", QStringLiteral("00112233445566778899aabbccddeeff"),
         QStringLiteral("ffeeddccbbaa99887766554433221100")},
    };
    for (const SecretCase& c : cases)
    {
        SetUp();
        const QString file = CPreferenceStore::GetSecretFile(c.id);
        WriteFile(CPreferenceStore::GetConfigFile(),
                  QStringLiteral("[%1]\n%2=%3\n").arg(SectionName(c.id), KeyName(c.id), c.plain).toUtf8());
        CPreferenceStore::LoadPreferences();
        EXPECT_EQ(CPreferenceStore::GetValue(c.id).toString(), c.loaded.toString());
        // Checked before any save: the load itself has to take the plain text out of the ini file.
        EXPECT_FALSE(ReadFile(CPreferenceStore::GetConfigFile()).contains(c.plain)) << c.plain;
        struct stat info
        {
        };
        // The secret file must exist as soon as the load is over. The mask 0777 strips the file
        // type from the mode, and 0600 leaves reading and writing to the owner alone.
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0) << file.toStdString();
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        CPreferenceStore::SetValue(c.id, c.changed);
        ASSERT_TRUE(CPreferenceStore::SavePreferences());
        EXPECT_FALSE(ReadFile(CPreferenceStore::GetConfigFile()).contains(c.changed.toString().toUtf8()));
        // With the defaults back in memory and the ini file free of the secret, the changed value
        // can only come from the secret file.
        CPreferenceStore::SetDefaults();
        CPreferenceStore::LoadPreferences();
        EXPECT_EQ(CPreferenceStore::GetValue(c.id).toString(), c.changed.toString());
    }
}

TEST_F(PreferenceStoreTest, UnreadableUdpKeyIsReplacedAndNotCopied)
{
    // Not a key at all, an older 32-bit key, and one digit short of 128 bits.
    for (const char* stored : {"xyz", "-123456789", "00112233445566778899aabbccddeef"})
    {
        SetUp();
        WriteFile(CPreferenceStore::GetConfigFile(), QByteArray("[Ovrix]\nKadUDPKey=") + stored + "\n");
        CPreferenceStore::LoadPreferences();
        // The load puts a newly made key in the place of the unusable text, so the test can check
        // its form but not a fixed value.
        const QString key = CPreferenceStore::GetText(EPref::KadUDPKey);
        EXPECT_TRUE(CPreferenceStore::IsUsableSecret(EPref::KadUDPKey, key)) << stored;
        // The file must hold exactly the key in memory, with no line break added and nothing of
        // the rejected text. Otherwise the next load would see a different key.
        EXPECT_EQ(ReadFile(CPreferenceStore::GetSecretFile(EPref::KadUDPKey)), key.toLatin1()) << stored;
        EXPECT_FALSE(ReadFile(CPreferenceStore::GetConfigFile()).contains("KadUDPKey"));
    }
}

TEST_F(PreferenceStoreTest, LoginPasswordsAreStoredAsSaltedDigests)
{
    // An older file holds the unsalted MD5 of "admin" as UTF-16LE bytes.
    WriteFile(CPreferenceStore::GetConfigFile(), "[WebServer]\nPassword=19481ab3a5772a0850a8f9aa4e15fb0d\n");
    CPreferenceStore::LoadPreferences();
    // A wrong password must be refused and must also leave the stored digest as it was, which the
    // next line checks.
    EXPECT_FALSE(CPreferenceStore::VerifyWebAdminPassword("wrong"));
    EXPECT_TRUE(CPasswordDigest::IsLegacyForm(CPreferenceStore::GetText(EPref::WebPassword)));
    // The salted digest needs the plain password, which is at hand only when a login succeeds. The
    // successful check therefore also replaces the old form.
    EXPECT_TRUE(CPreferenceStore::VerifyWebAdminPassword("admin"));
    EXPECT_FALSE(CPasswordDigest::IsLegacyForm(CPreferenceStore::GetText(EPref::WebPassword)));
    // The second check runs against the new digest and shows that the change of form did not lock
    // the user out.
    EXPECT_TRUE(CPreferenceStore::VerifyWebAdminPassword("admin"));

    CPreferenceStore::SetMobilePassword("pocket");
    ASSERT_TRUE(CPreferenceStore::SavePreferences());
    const QByteArray file = ReadFile(CPreferenceStore::GetConfigFile());
    EXPECT_FALSE(file.contains("pocket"));
    EXPECT_TRUE(file.contains("pbkdf2-sha256$"));
    CPreferenceStore::SetDefaults();
    CPreferenceStore::LoadPreferences();
    EXPECT_TRUE(CPreferenceStore::VerifyMobilePassword("pocket"));
    // No guest password was set in this test. An empty entry must not count as a match for that.
    EXPECT_FALSE(CPreferenceStore::VerifyWebGuestPassword(""));
}

TEST_F(PreferenceStoreTest, SavedValuesLoadBack)
{
    CPreferenceStore::LoadPreferences();
    // The letter outside ASCII shows that texts keep their encoding on the way through the file.
    CPreferenceStore::SetValue(EPref::Nick, QStringLiteral("Zoë"));
    CPreferenceStore::SetValue(EPref::MaxSourcesPerFile, 321);
    // English: the one language whose texts are always there, so the load keeps it.
    CPreferenceStore::SetValue(EPref::Language, 1033);
    CPreferenceStore::SetValue(EPref::LogWarningColor, 0x102030);
    CPreferenceStore::SetValue(EPref::StatsStatColor7, 0xABCDEF);
    // A long text has to come back at full length, without being cut by the reader or the writer.
    CPreferenceStore::SetValue(EPref::MessageFilter, QString(400, u'x'));
    CPreferenceStore::SetValue(EPref::HyperTextFont, QByteArray(92, '\x7f'));
    CPreferenceStore::SetValue(EPref::UPnPCloseUPnPOnExit, 0);
    // Both values were made by the first start. Remembering them before the save shows that a
    // later load takes them from disk instead of making new ones.
    const QString udpKey = CPreferenceStore::GetText(EPref::KadUDPKey);
    const int64_t port = CPreferenceStore::GetInt(EPref::Port);
    ASSERT_TRUE(CPreferenceStore::SavePreferences());

    CPreferenceStore::SetDefaults();
    CPreferenceStore::LoadPreferences();
    EXPECT_EQ(CPreferenceStore::GetText(EPref::Nick), QStringLiteral("Zoë"));
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::MaxSourcesPerFile), 321);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::Language), 1033);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::LogWarningColor), 0x102030);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::StatsStatColor7), 0xABCDEF);
    EXPECT_EQ(CPreferenceStore::GetText(EPref::MessageFilter), QString(400, u'x'));
    EXPECT_EQ(CPreferenceStore::GetBytes(EPref::HyperTextFont), QByteArray(92, '\x7f'));
    EXPECT_FALSE(CPreferenceStore::GetBool(EPref::UPnPCloseUPnPOnExit));
    EXPECT_EQ(CPreferenceStore::GetText(EPref::KadUDPKey), udpKey);
    EXPECT_EQ(CPreferenceStore::GetInt(EPref::Port), port);
}

TEST_F(PreferenceStoreTest, FailedSaveIsReported)
{
    CPreferenceStore::LoadPreferences();
    // A folder where the file belongs cannot be replaced, whatever the rights of the test.
    QFile::remove(CPreferenceStore::GetConfigFile());
    // The file has to be removed first, since a folder cannot be made at a path that a file
    // occupies.
    ASSERT_TRUE(QDir().mkpath(CPreferenceStore::GetConfigFile()));
    EXPECT_FALSE(CPreferenceStore::SavePreferences());
    // The two calls answer in opposite senses: in the same failed state SavePreferences() gives
    // false and Save() gives true. Callers cannot swap one for the other without turning their
    // check round.
    EXPECT_TRUE(CPreferenceStore::Save());
    // SetUp() removes files only, so a folder left at this path would stay and block the ini file
    // for the tests that follow.
    QDir(CPreferenceStore::GetConfigFile()).removeRecursively();
}

TEST_F(PreferenceStoreTest, DerivedGetters)
{
    CPreferenceStore::SetValue(EPref::CryptLayerRequested, 1);
    CPreferenceStore::SetValue(EPref::CryptLayerRequired, 1);
    EXPECT_TRUE(CPreferenceStore::IsClientCryptLayerRequired());
    // The stored requests stay at 1, but the getters also look at the support setting, so
    // switching that off turns both of them off.
    CPreferenceStore::SetValue(EPref::CryptLayerSupported, 0);
    EXPECT_FALSE(CPreferenceStore::IsClientCryptLayerRequested());
    EXPECT_FALSE(CPreferenceStore::IsClientCryptLayerRequired());

    // Remembers the last range the store announced; a download range is marked by -1, so the check
    // for 34 also proves that the upload graph was meant.
    struct RangeView final : IStatisticsView
    {
        void SetRateGraphRange(bool download, int maxRate) override { last = download ? -1 : maxRate; }
        int last = 0;
    } view;
    CPreferenceStore::SetStatisticsView(&view);
    // Capacity 0 stands for unknown, and the store then works with an estimate that begins at 16.
    // A rate of 30 lies above it and lifts it to 34, which is also sent to the view. The next
    // rate, 31, is still below 34 and changes nothing.
    CPreferenceStore::SetUploadCapacity(0);
    EXPECT_TRUE(CPreferenceStore::IsUSSActive());
    EXPECT_EQ(CPreferenceStore::GetUploadCapacity(true), 16);
    CPreferenceStore::UpdateMaxUploadRate(30);
    EXPECT_EQ(CPreferenceStore::GetUploadCapacity(true), 34);
    EXPECT_EQ(view.last, 34);
    CPreferenceStore::UpdateMaxUploadRate(31);
    EXPECT_EQ(CPreferenceStore::GetUploadCapacity(true), 34);
    // The view is a local variable whose address the store was given, so it has to be taken out
    // before this test returns.
    CPreferenceStore::SetStatisticsView(nullptr);
    // A limit of 0 means unlimited and reads as 65535 KiB per second, that is 67107840 bytes.
    CPreferenceStore::SetMaxDownload(0);
    EXPECT_EQ(CPreferenceStore::GetMaxDownloadInBytes(), 65535ull * 1024);
    CPreferenceStore::SetValue(EPref::RunAsUnprivilegedUser, 1);
    EXPECT_FALSE(CPreferenceStore::IsRunAsUserEnabled());

    CPreferenceStore::SetValue(EPref::UpdateNotifyTestClient, 1);
    // The level is visible only while UpdateNotifyTestClient is on; with it off the getter gives 0
    // whatever was set.
    CPreferenceStore::SetValue(EPref::WebMirrorAlertLevel, 120);
    EXPECT_EQ(CPreferenceStore::GetWebMirrorAlertLevel(), 120);
    CPreferenceStore::SetValue(EPref::UpdateNotifyTestClient, 0);
    EXPECT_EQ(CPreferenceStore::GetWebMirrorAlertLevel(), 0);
    EXPECT_TRUE(CPreferenceStore::IsDefaultNick(CPreferenceStore::GetHomepageURL(201)));
    EXPECT_FALSE(CPreferenceStore::IsDefaultNick("http://www.example.org"));
    // A nick that is empty, all blanks or contains a question mark is replaced by the default one.
    // Others are trimmed and cut to 50 characters.
    for (const char* typed : {"", "  ", "a?b", "?"})
        EXPECT_EQ(CPreferenceStore::CleanUserNick(typed), CPreferenceStore::GetHomepageURL(0)) << typed;
    EXPECT_EQ(CPreferenceStore::CleanUserNick(" tester "), "tester");
    EXPECT_EQ(CPreferenceStore::CleanUserNick(QString(60, QLatin1Char('n'))), QString(50, QLatin1Char('n')));

    uint32_t colours[17] = {};
    // The second entry repeats the current colour, so only colour 0 really changes. The result
    // tells whether anything differed: true for the first call, false when the same values are set
    // again.
    const uint32_t changed[2] = {1, CPreferenceStore::GetStatsColor(1)};
    EXPECT_TRUE(CPreferenceStore::SetAllStatsColors(2, changed));
    EXPECT_FALSE(CPreferenceStore::SetAllStatsColors(2, changed));
    CPreferenceStore::GetAllStatsColors(17, colours);
    EXPECT_EQ(colours[0], 1u);
    EXPECT_EQ(colours[16], 0u);
    EXPECT_EQ(CPreferenceStore::ResetStatsColor(0), 0x400000u);
}

TEST_F(PreferenceStoreTest, LogOptionsFollowTheSettings)
{
    CPreferenceStore::SetValue(EPref::Verbose, 1);
    CPreferenceStore::SetValue(EPref::SaveDebugToDisk, 1);
    CPreferenceStore::SetValue(EPref::DebugLogLevel, 4);
    CPreferenceStore::SetValue(EPref::DateTimeFormat4Log, QStringLiteral("%H:%M"));
    // Builds the record from the current settings, so values set without a load already show. The
    // file size was not set here and gives its default of 1048576.
    const SLogOptions options = CPreferenceStore::GetLogOptions();
    EXPECT_TRUE(options.WritesVerboseLog());
    EXPECT_EQ(options.debugLogLevel, 4);
    EXPECT_EQ(options.dateTimeFormat4Log, QByteArray("%H:%M"));
    EXPECT_EQ(options.maxLogFileSize, 1048576u);

    // A load hands the record to the log.
    WriteFile(CPreferenceStore::GetConfigFile(), "[Ovrix]\nVerbose=1\nDebugLogLevel=2\nMaxLogFileSize=4096\n");
    CPreferenceStore::LoadPreferences();
    // Reads the options from the log service rather than from the store, which shows that the load
    // passed them on without a further call.
    EXPECT_TRUE(CLogService::Instance().Options().verbose);
    EXPECT_EQ(CLogService::Instance().Options().debugLogLevel, 2);
    EXPECT_EQ(CLogService::Instance().Options().maxLogFileSize, 4096u);
}
} // namespace
