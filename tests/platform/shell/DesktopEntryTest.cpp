/*
 * Checks how `CDesktopEntry` writes and reads desktop files, using GLib as an independent reader
 * of the same bytes. A program path is quoted as an Exec word, escaped as a key-file value and
 * written to a temporary file, and then has to come back unchanged through GLib, through
 * `CDesktopEntry` itself and through `ExpandDesktopExec`. A second test separates files that can
 * be loaded from files that are also well formed.
 */
#include "platform/DesktopApplication.h"
#include "platform/shell/DesktopEntry.h"
#include "TestFiles.h"
#include "TestTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// GLib's key-file reader and shell-word splitter, which desktop launchers use, read the Exec line back.
QStringList ParseExecWithGLib(const QString& entryPath)
{
    // The steps undo the writer's layers in reverse: `get_string` removes the key-file escapes,
    // `shell_parse_argv` the quoting, and the last line turns `%%` into `%`, because the splitter
    // knows nothing of field codes.
    const QByteArray script = "import json, sys\n"
                              "from gi.repository import GLib\n"
                              "kf = GLib.KeyFile()\n"
                              "kf.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
                              "ok, argv = GLib.shell_parse_argv(kf.get_string('Desktop Entry', 'Exec'))\n"
                              "print(json.dumps([a.replace('%%', '%') for a in argv]))\n";
    const QByteArray output = RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, entryPath});
    QStringList words;
    // When the tool prints nothing or no JSON, the array is empty and the caller's comparison
    // fails with an empty list.
    for (const QJsonValue& word : QJsonDocument::fromJson(output).array())
        words.append(word.toString());
    return words;
}

TEST(DesktopEntry, ExecWordsOfAnyProgramPathParseBackToThePath)
{
    // Each path holds something that one of the layers treats specially. In the one with `%%`,
    // percent signs written without doubling would come back as a single `%`; a leading blank
    // would be lost if it were not protected, since key-file readers skip blanks after the equals
    // sign.
    const QString paths[] = {
        QStringLiteral("/opt/ovrix/ovrix"),         QStringLiteral("/home/a user/my programs/ovrix"),
        QStringLiteral("/data/100%/ovrix"),         QStringLiteral("/data/%u%f %%/ovrix"),
        QStringLiteral("/q/\"quoted\"/o'ne/ovrix"), QStringLiteral("/back\\slash\\/ovrix"),
        QStringLiteral("/shell/$HOME/`id`/ovrix"),  QStringLiteral("/tab\there/ovrix"),
        QStringLiteral(" /leading blank/ovrix"),    QString::fromUtf8("/ünï cödé/ovrix"),
    };
    QTemporaryDir folder;
    for (const QString& path : paths)
    {
        // `%u` is appended after quoting because it has to stay a field code. Quoted along with
        // the path it would become part of the program's name.
        const QString exec = CDesktopEntry::QuoteExecArgument(path) + QStringLiteral(" %u");
        const QString entryPath = folder.filePath(QStringLiteral("test.desktop"));
        // Quoting comes first and escaping second. `EscapeValue` has to cover the backslashes that
        // quoting added, since the key-file reader removes its own layer before the words are
        // split.
        WriteFile(
            entryPath,
            ("[Desktop Entry]\nType=Application\nName=T\nExec=" + CDesktopEntry::EscapeValue(exec) + "\n").toUtf8());
        EXPECT_EQ(ParseExecWithGLib(entryPath), (QStringList{path, QStringLiteral("%u")})) << path.toStdString();

        CDesktopEntry entry;
        ASSERT_TRUE(entry.Load(entryPath));
        EXPECT_TRUE(entry.IsWellFormed());
        // `GetValue` returns the value with its escapes undone, so it equals `exec` and not the
        // text in the file.
        EXPECT_EQ(entry.GetValue(QStringLiteral("Desktop Entry"), QStringLiteral("Exec")), exec);
        // Our own launcher finds the program and hands it the file as one argument.
        EXPECT_EQ(ExpandDesktopExec(exec, QStringLiteral("ed2k://|file|a b|1|/")),
                  (QStringList{path, QStringLiteral("ed2k://|file|a b|1|/")}))
            << path.toStdString();
    }
}

TEST(DesktopEntry, TellsAWellFormedFileFromAnythingElse)
{
    // An empty file counts as well formed. `QByteArrayLiteral` takes its length from the literal,
    // so the NUL in the last case and the line break after it reach the file; a plain `const
    // char*` conversion would stop at the NUL.
    const std::pair<QByteArray, bool> cases[] = {
        {QByteArrayLiteral("[Default Applications]\nx-scheme-handler/ed2k=a.desktop\n"), true},
        {QByteArrayLiteral(
             "# comment\n\n[Desktop Entry]\nName=X\nName[de]=Y\r\n[Added Associations]\ntext/plain=a.desktop;\n"),
         true},
        {QByteArrayLiteral(""), true},
        {QByteArrayLiteral("Name=before any group\n[Desktop Entry]\n"), false},
        {QByteArrayLiteral("[Desktop Entry]\njust some words\n"), false},
        {QByteArrayLiteral("[Desktop Entry\nName=X\n"), false},
        {QByteArrayLiteral("[Desktop Entry]\nNa me=X\n"), false},
        {QByteArrayLiteral("[Desktop Entry]\nName=\xff\xfe bytes\n"), false},
        {QByteArrayLiteral("[Desktop Entry]\nName=X\0\n"), false},
    };
    QTemporaryDir folder;
    for (const auto& [text, wellFormed] : cases)
    {
        const QString path = folder.filePath(QStringLiteral("file"));
        WriteFile(path, text);
        CDesktopEntry entry;
        // `Load` succeeds for malformed text as well. Code about to rewrite a file therefore has
        // to ask `IsWellFormed` separately.
        ASSERT_TRUE(entry.Load(path));
        EXPECT_EQ(entry.IsWellFormed(), wellFormed) << text.toStdString();
    }
    CDesktopEntry missing;
    // Here `Load` itself fails, as there is no file to read.
    EXPECT_FALSE(missing.Load(folder.filePath(QStringLiteral("none"))));
}
} // namespace
