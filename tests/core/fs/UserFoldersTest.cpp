#include "TestFiles.h"
#include "platform/RegistryStore.h"
#include "core/settings/PreferenceStore.h"
#include "core/fs/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
void Touch(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    WriteFile(path, {});
}

class UserFoldersTest : public testing::Test
{
protected:
    UserFolderInputs Inputs(std::optional<int32_t> stored = std::nullopt) const
    {
        UserFolderInputs in;
        in.programFolder = root.filePath(QStringLiteral("program")) + '/';
        in.localAppData = root.filePath(QStringLiteral("local")) + '/';
        in.userData = root.filePath(QStringLiteral("data")) + '/';
        in.downloads = root.filePath(QStringLiteral("Downloads")) + '/';
        in.publicDownloads = root.filePath(QStringLiteral("public")) + '/';
        in.programData = root.filePath(QStringLiteral("programdata")) + '/';
        in.storedMode = stored;
        in.versionCode = 0x600;
        return in;
    }
    void MakeConfig(const QString& base) const { Touch(base + QStringLiteral("config/preferences.ini")); }

    QTemporaryDir root;
};

TEST_F(UserFoldersTest, ModeChoice)
{
    struct Case
    {
        const char* name;
        std::optional<int32_t> stored;
        bool programConfig;
        bool userConfig;
        bool publicConfig;
        uint16_t version;
        bool missingKnownFolder;
        int mode;
    };
    const Case cases[] = {
        {"nothing anywhere", std::nullopt, false, false, false, 0x600, false, USERDIRMODE_PERUSER},
        {"stored 7 is no choice", 7, false, false, false, 0x600, false, USERDIRMODE_PERUSER},
        {"portable install", std::nullopt, true, false, false, 0x600, false, USERDIRMODE_PROGRAM},
        {"per-user config beats portable", std::nullopt, true, true, false, 0x600, false, USERDIRMODE_PERUSER},
        {"public config", std::nullopt, false, false, true, 0x600, false, USERDIRMODE_PUBLIC},
        {"per-user before public", std::nullopt, false, true, true, 0x600, false, USERDIRMODE_PERUSER},
        {"stored per-user", 0, true, false, true, 0x600, false, USERDIRMODE_PERUSER},
        {"stored public", 1, false, true, false, 0x600, false, USERDIRMODE_PUBLIC},
        {"stored program", 2, false, true, false, 0x600, false, USERDIRMODE_PROGRAM},
        {"stored -1", -1, false, false, false, 0x600, false, USERDIRMODE_PERUSER},
        {"older system keeps program folder", std::nullopt, true, true, false, 0x501, false, USERDIRMODE_PROGRAM},
        {"no home folder", 0, false, false, false, 0x600, true, USERDIRMODE_PROGRAM},
    };
    for (const Case& c : cases)
    {
        QTemporaryDir fresh;
        root.swap(fresh);
        UserFolderInputs in = Inputs(c.stored);
        in.versionCode = c.version;
        if (c.programConfig)
            MakeConfig(in.programFolder);
        if (c.userConfig)
            MakeConfig(in.localAppData + QStringLiteral("Ovrix/"));
        if (c.publicConfig)
            MakeConfig(in.programData + QStringLiteral("Ovrix/"));
        if (c.missingKnownFolder)
            in.localAppData.clear();
        EXPECT_EQ(ResolveUserFolders(in).mode, c.mode) << c.name;
    }
}

TEST_F(UserFoldersTest, TablesOfTheModes)
{
    const UserFolderInputs in = Inputs();
    const QString p = in.programFolder;
    const auto perUser = ResolveUserFolders(in).table;
    const QString c = in.localAppData + "Ovrix/";
    const QString d = in.downloads + "Ovrix/";
    const QString u = in.userData + "Ovrix/";
    const std::array<QString, OV_FOLDER_COUNT> expected{c + "config/",
                                                        d + "Temp",
                                                        d + "Incoming",
                                                        c + "logs/",
                                                        u + "lang/",
                                                        p + "lang/",
                                                        p + "webserver/",
                                                        u + "skins",
                                                        d,
                                                        c,
                                                        p,
                                                        u + "skins",
                                                        u};
    EXPECT_EQ(perUser, expected);

    const auto pub = ResolveUserFolders(Inputs(1)).table;
    EXPECT_EQ(pub[OV_CONFIGDIR], in.programData + "Ovrix/config/");
    EXPECT_EQ(pub[OV_INCOMINGDIR], in.publicDownloads + "Ovrix/Incoming");
    EXPECT_EQ(pub[OV_PUBLICBASEDIR], in.programData + "Ovrix/");

    const auto program = ResolveUserFolders(Inputs(2)).table;
    EXPECT_EQ(program[OV_CONFIGDIR], p + "config/");
    EXPECT_EQ(program[OV_TEMPDIR], p + "Temp");
    EXPECT_EQ(program[OV_SKINDIR], p + "skins");
}

TEST(UserFolders, InstancesWithOwnXdgFoldersShareNoWritableFolder)
{
    QTemporaryDir a;
    QTemporaryDir b;
    // The test runner puts HOME and the XDG variables back after every test.
    qputenv("HOME", a.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    const auto first = ResolveUserFolders(GetCurrentUserFolderInputs());
    qputenv("HOME", b.path().toLocal8Bit());
    const auto second = ResolveUserFolders(GetCurrentUserFolderInputs());
    EXPECT_EQ(first.mode, USERDIRMODE_PERUSER);
    EXPECT_TRUE(first.table[OV_CONFIGDIR].startsWith(a.path() + "/.config/Ovrix/"));
    EXPECT_TRUE(first.table[OV_INCOMINGDIR].startsWith(a.path() + "/Downloads/Ovrix/"));
    EXPECT_TRUE(first.table[OV_SKINDIR].startsWith(a.path() + "/.local/share/Ovrix/"));

    // XDG variables move the folders away from HOME too.
    qputenv("XDG_CONFIG_HOME", b.filePath("cfg").toLocal8Bit());
    qputenv("XDG_DATA_HOME", b.filePath("share").toLocal8Bit());
    const auto third = ResolveUserFolders(GetCurrentUserFolderInputs());
    EXPECT_EQ(third.table[OV_CONFIGBASEDIR], b.filePath("cfg") + "/Ovrix/");
    EXPECT_EQ(third.table[OV_PUBLICBASEDIR], b.filePath("share") + "/Ovrix/");

    for (int id = 0; id < OV_FOLDER_COUNT; ++id)
    {
        if (id == OV_LANGDIR || id == OV_WEBSERVERDIR || id == OV_EXECUTABLEDIR)
            continue; // the installation itself, read only
        for (const auto* other : {&second, &third})
        {
            for (int j = 0; j < OV_FOLDER_COUNT; ++j)
            {
                if (j == OV_LANGDIR || j == OV_WEBSERVERDIR || j == OV_EXECUTABLEDIR)
                    continue;
                EXPECT_FALSE(other->table[j].startsWith(first.table[id]) || first.table[id].startsWith(other->table[j]))
                    << first.table[id].toStdString() << " vs " << other->table[j].toStdString();
            }
        }
    }
}

// The folder table is resolved once per process, so everything about the live table is checked in this one test.
TEST(PreferenceStoreFolders, FreshHomeGetsPrivateConfigurationAndFolderRules)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");

    const QString base = home.path() + "/.config/Ovrix/";
    const QString logs = CPreferenceStore::GetDefaultDirectory(OV_LOGDIR, true);
    EXPECT_EQ(logs, base + "logs/");
    EXPECT_TRUE(QFileInfo(logs).isDir());
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(base).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const QString config = CPreferenceStore::GetFolderPath(OV_CONFIGDIR, true);
    ASSERT_EQ(::stat(QFile::encodeName(config).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(CPreferenceStore::GetConfigFile(), base + "config/preferences.ini");
    EXPECT_EQ(CPreferenceStore::GetUserDirMode(), USERDIRMODE_PERUSER);
    EXPECT_FALSE(QFileInfo::exists(CPreferenceStore::GetDefaultDirectory(OV_INCOMINGDIR)));

    // Installation folders are recognised after canonicalisation, whatever the trailing slash or detour.
    EXPECT_FALSE(CPreferenceStore::IsShareableDirectory(base + "logs"));
    EXPECT_FALSE(CPreferenceStore::IsShareableDirectory(base + "config/../logs/"));
    ASSERT_TRUE(QFile::link(base + "logs", home.filePath("logs-link")));
    EXPECT_TRUE(CPreferenceStore::IsInstallationDirectory(home.filePath("logs-link")));
    EXPECT_TRUE(CPreferenceStore::IsShareableDirectory(home.path()));

    const QString temp1 = home.filePath("t1");
    const QString temp2 = home.filePath("t2");
    CPreferenceStore::SetTempDirectories({temp1, temp2});
    EXPECT_EQ(CPreferenceStore::GetTempDirectory(1), temp2);
    EXPECT_EQ(CPreferenceStore::GetTempDirectory(5), temp1);
    EXPECT_TRUE(CPreferenceStore::CanStoreLargeFiles());
    EXPECT_FALSE(CPreferenceStore::IsShareableDirectory(temp2 + "/"));
    EXPECT_TRUE(CPreferenceStore::IsTempFile(temp2, "001.part.met.bak"));
    EXPECT_TRUE(CPreferenceStore::IsTempFile(temp1 + "/", "7.part"));
    EXPECT_FALSE(CPreferenceStore::IsTempFile(temp2, "001.part.met.bakx"));
    EXPECT_FALSE(CPreferenceStore::IsTempFile(temp2, "x01.part"));
    EXPECT_FALSE(CPreferenceStore::IsTempFile(home.path(), "001.part"));

    CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, home.filePath("in"));
    CPreferenceStore::SetFolderPath(OV_CONFIGDIR, home.filePath("ignored"));
    EXPECT_EQ(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR), home.filePath("in"));
    EXPECT_EQ(CPreferenceStore::GetFolderPath(OV_CONFIGDIR), config);

    // The mode switch is recorded for the next start; this run keeps its folders.
    EXPECT_TRUE(CPreferenceStore::SetUserDirMode(USERDIRMODE_PUBLIC));
    EXPECT_EQ(CRegistryStore::CurrentUser().GetDword(REGISTRY_KEY, REGISTRY_USERDIRMODE), std::optional<uint32_t>(1));
    EXPECT_EQ(CPreferenceStore::GetUserDirMode(), USERDIRMODE_PUBLIC);
    EXPECT_EQ(CPreferenceStore::GetConfigFile(), base + "config/preferences.ini");
    EXPECT_EQ(ResolveUserFolders(GetCurrentUserFolderInputs()).mode, USERDIRMODE_PUBLIC);
}

TEST(RegistryStore, UnwritableStoreIsReported)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("registry.ini"));
    const CRegistryStore store(dir.filePath("registry.ini"));
    EXPECT_FALSE(store.SetDword(REGISTRY_KEY, REGISTRY_USERDIRMODE, 1));
    EXPECT_FALSE(store.GetDword(REGISTRY_KEY, REGISTRY_USERDIRMODE).has_value());
    const CRegistryStore good(dir.filePath("sub/registry.ini"));
    EXPECT_TRUE(good.SetDword(REGISTRY_KEY, REGISTRY_USERDIRMODE, 0xFFFFFFFFu));
    EXPECT_EQ(good.GetDword(REGISTRY_KEY, REGISTRY_USERDIRMODE), std::optional<uint32_t>(0xFFFFFFFFu));
}
} // namespace
