/*
 * Installs skin packages with `InstallSkinPackageTo` and compares the files found on disk and the
 * problems logged with what each package should lead to. `MakeZip` writes archives with entry
 * names that an ordinary packer would not produce, and `FilesBelow` lists the result, folders and
 * links included. The fixture gives each test its own temporary tree and a log capture that
 * collects messages until it is cleared.
 */
#include "platform/shell/SkinPackage.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestTools.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// Packages are made by Python's zipfile, not by us: each entry a name, its bytes and, for a link, its target.
struct SEntry
{
    // Goes into the archive as it stands, backslashes and `..` included. A trailing slash makes
    // the entry a folder.
    QString name;
    QByteArray data;
    // If this is not empty, the entry becomes a symbolic link and `data` is ignored.
    QString linkTarget;
};

// Opening with mode `w` replaces an existing archive, so a test can call this again for the same
// path.
void MakeZip(const QString& path, const std::vector<SEntry>& entries)
{
    QJsonArray list;
    // JSON strings cannot carry arbitrary bytes, so the data travels as base64 and is decoded in
    // the script.
    for (const SEntry& entry : entries)
        list.append(QJsonObject{{QStringLiteral("name"), entry.name},
                                {QStringLiteral("data"), QString::fromLatin1(entry.data.toBase64())},
                                {QStringLiteral("link"), entry.linkTarget}});
    // The upper 16 bits of `external_attr` hold the Unix mode: 0o120777 is a symbolic link,
    // 0o40755 a folder and 0o100644 a plain file. `create_system` 3 marks the link entry as made
    // on Unix, which tells a reader to take that mode as such.
    const QByteArray script =
        "import base64, json, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for e in json.load(sys.stdin):\n"
        "        info = zipfile.ZipInfo(e['name'])\n"
        "        if e['link']:\n"
        "            info.create_system = 3\n"
        "            info.external_attr = 0o120777 << 16\n"
        "            z.writestr(info, e['link'])\n"
        "        else:\n"
        "            info.external_attr = (0o40755 << 16 | 0x10) if e['name'].endswith('/') else 0o100644 << 16\n"
        "            z.writestr(info, base64.b64decode(e['data']))\n";
    RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path}, QJsonDocument(list).toJson());
}

QStringList FilesBelow(const QString& folder)
{
    QStringList names;
    // `System` also lists links whose target is missing. The iterator is not told to follow links,
    // so a link shows up by name but nothing behind it does.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    // The iterator promises no order, so the names are sorted for comparing with fixed lists.
    names.sort();
    return names;
}

class SkinPackageTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(skins)); }

    QTemporaryDir root;
    // The skin folder sits two levels down, so that a climb of one or two steps still lands inside the test's
    // own folder, where it can be seen.
    const QString skins = root.filePath(QStringLiteral("user/skins"));
    const QString package = root.filePath(QStringLiteral("blue.zip"));
    CLogCapture log;
};

TEST_F(SkinPackageTest, InstallsEveryEntryOfASkin)
{
    MakeZip(package, {{QStringLiteral("Blue.OvrixSkin.ini"), "[Colors]\n", {}},
                      {QStringLiteral("blue/"), {}, {}},
                      {QStringLiteral("blue/icons/app.ico"), "icon", {}},
                      {QStringLiteral("blue\\bitmaps\\bar.bmp"), "bitmap", {}}});
    EXPECT_TRUE(InstallSkinPackageTo(package, skins));
    // The entry named with backslashes ends up in real subfolders, `blue/bitmaps/bar.bmp`, not in
    // one file with backslashes in its name. Its folder had no entry of its own and is made on the
    // way.
    EXPECT_EQ(FilesBelow(skins), (QStringList{"Blue.OvrixSkin.ini", "blue", "blue/bitmaps", "blue/bitmaps/bar.bmp",
                                              "blue/icons", "blue/icons/app.ico"}));
    EXPECT_EQ(ReadFile(skins + QStringLiteral("/blue/icons/app.ico")), "icon");
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join('\n').toStdString();
    // Installing again replaces the files.
    MakeZip(package, {{QStringLiteral("blue.ovrixskin.INI"), "new", {}}});
    EXPECT_TRUE(InstallSkinPackageTo(package, skins));
    // The name of the skin's ini is recognised whatever its case, so this one file is enough for a
    // valid package.
    EXPECT_EQ(ReadFile(skins + QStringLiteral("/blue.ovrixskin.INI")), "new");
}

TEST_F(SkinPackageTest, APackageWithoutTheSkinIniInstallsNothing)
{
    // The second name contains the expected ending but does not end with it. `readme.txt` comes
    // first in the archive, and still it must not be left behind when the ini turns out to be
    // missing.
    MakeZip(package, {{QStringLiteral("readme.txt"), "hello", {}}, {QStringLiteral("OvrixSkin.ini.txt"), "x", {}}});
    EXPECT_FALSE(InstallSkinPackageTo(package, skins));
    EXPECT_TRUE(FilesBelow(skins).isEmpty());
    EXPECT_EQ(log.problems, QStringList{"This is not a valid Ovrix Skin package file."});
}

TEST_F(SkinPackageTest, HostileNamesAndLinksWriteNothingOutsideTheSkinFolder)
{
    MakeZip(package, {{QStringLiteral("Evil.OvrixSkin.ini"), "[Colors]\n", {}},
                      {QStringLiteral("/abs-name"), "x", {}},
                      {QStringLiteral("../up-one"), "x", {}},
                      {QStringLiteral("ok/../../up-two"), "x", {}},
                      {QStringLiteral("..\\up-back"), "x", {}},
                      {QStringLiteral("c:drive"), "x", {}},
                      {QStringLiteral("ok/.."), "x", {}},
                      {QStringLiteral("out"), {}, root.filePath(QStringLiteral("user"))},
                      {QStringLiteral("out/through-link"), "x", {}},
                      {QStringLiteral("kept.txt"), "kept", {}}});
    // Entries with refused names are left out without failing the installation: `kept.txt`, the
    // last one, still arrives.
    EXPECT_TRUE(InstallSkinPackageTo(package, skins));
    // Listing from the root makes a climb visible: `ok/../../up-two` would appear as
    // `user/up-two`. No `ok` folder is left either. Since the listing does not enter links,
    // `out/through-link` below the skin folder shows that `out` became a real folder and not a
    // link to `user`.
    EXPECT_EQ(FilesBelow(root.path()),
              (QStringList{"blue.zip", "user", "user/skins", "user/skins/Evil.OvrixSkin.ini", "user/skins/kept.txt",
                           "user/skins/out", "user/skins/out/through-link"}));
}

TEST_F(SkinPackageTest, ALinkAlreadyInTheSkinFolderIsNotFollowed)
{
    const QString outside = root.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    // This link comes from the file system and not from the package, so checking entry names alone
    // would not notice it: `theme/file.bmp` is a harmless name.
    ASSERT_TRUE(QFile::link(outside, skins + QStringLiteral("/theme")));
    MakeZip(package,
            {{QStringLiteral("Skin.OvrixSkin.ini"), "[Colors]\n", {}}, {QStringLiteral("theme/file.bmp"), "x", {}}});
    // Unlike a refused name, a file that cannot be written makes the whole call return false.
    EXPECT_FALSE(InstallSkinPackageTo(package, skins));
    EXPECT_TRUE(FilesBelow(outside).isEmpty());
    ASSERT_EQ(log.problems.size(), 1);
    // Only the beginning is compared, as the reason after the dash is not fixed by the test.
    EXPECT_TRUE(log.problems.front().startsWith(
        QStringLiteral("Failed to extract file \"theme/file.bmp\" from Ovrix Skin to local file \"") + skins +
        QStringLiteral("/theme/file.bmp\" - ")))
        << log.problems.front().toStdString();
}

TEST_F(SkinPackageTest, WhatIsNoSkinPackageIsRefused)
{
    // No skin folder.
    MakeZip(package, {{QStringLiteral("Blue.OvrixSkin.ini"), "x", {}}});
    EXPECT_FALSE(InstallSkinPackageTo(package, root.filePath(QStringLiteral("none"))));
    EXPECT_EQ(log.problems, QStringList{"No Ovrix Skin profile directory selected or directory is not accessible!"});
    // Captured problems add up, so the list has to be emptied before the next comparison.
    log.Clear();
    // Another extension: nothing happens, nothing is said.
    const QString tar = root.filePath(QStringLiteral("blue.tar"));
    // The copy has the bytes of a valid package, which leaves the extension as the only ground for
    // refusal.
    ASSERT_TRUE(QFile::copy(package, tar));
    EXPECT_FALSE(InstallSkinPackageTo(tar, skins));
    EXPECT_TRUE(log.problems.isEmpty());
    // A zip that is a zip in name only, and a rar that is none.
    for (const QString& name : {QStringLiteral("fake.zip"), QStringLiteral("fake.rar")})
    {
        // The bytes begin with the signature of a zip entry, so looking at the first four alone
        // would take them for an archive.
        WriteFile(root.filePath(name), "PK\x03\x04 not really an archive");
        log.Clear();
        EXPECT_FALSE(InstallSkinPackageTo(root.filePath(name), skins)) << name.toStdString();
        EXPECT_EQ(log.problems, QStringList{"This is not a valid Ovrix Skin package file."});
    }
    // A zip package named .rar is read by the RAR reader only.
    const QString misnamed = root.filePath(QStringLiteral("zip-inside.rar"));
    // `package` is still the valid zip from the start of the test, so its content cannot be the
    // cause: the reader is chosen by extension, with no second attempt by the other one.
    ASSERT_TRUE(QFile::copy(package, misnamed));
    EXPECT_FALSE(InstallSkinPackageTo(misnamed, skins));
    EXPECT_TRUE(FilesBelow(skins).isEmpty());
}
} // namespace
