/*
 * Finds the command that opens a file, and reads or changes the default application of a type.
 * FindDesktopApplication runs the chain: type name, desktop id from xdg-mime, entry file, Exec
 * line, then the words with the file filled in. A step that yields nothing ends the chain with
 * false, and the caller's command is written only at the end. Both the query and the change go
 * through RunXdgMime, which blocks the calling thread while the tool runs.
 */
#include "platform/DesktopApplication.h"

#include "core/fs/AtomicFile.h"
#include "platform/shell/DesktopEntry.h"

#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

namespace
{
constexpr int XDG_MIME_TIMEOUT_MS = 5000;

bool RunXdgMime(const QStringList& arguments, QByteArray* output)
{
    QProcess run;
    run.start(QStringLiteral("xdg-mime"), arguments);
    // A tool that is not installed fails here as well, since the wait returns false when the
    // process could not start.
    if (!run.waitForFinished(XDG_MIME_TIMEOUT_MS) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
    {
        run.kill();
        // After the kill, the second wait lets the process be collected before the QProcess is
        // destroyed. A tool that hangs can thus hold the caller for longer than one timeout.
        run.waitForFinished(XDG_MIME_TIMEOUT_MS);
        return false;
    }
    if (output)
        *output = run.readAllStandardOutput();
    return true;
}

bool IsDesktopId(const QString& id)
{
    // A desktop id is a file name; anything with a folder in it is not one.
    return id.endsWith(QLatin1String(".desktop")) && !id.contains(QLatin1Char('/'));
}

QString ReadExecLine(const QString& entryPath)
{
    CDesktopEntry entry;
    return entry.Load(entryPath) ? entry.GetValue(QStringLiteral("Desktop Entry"), QStringLiteral("Exec")) : QString();
}

// Splits at unquoted blanks; inside double quotes a backslash escapes the next character.
bool SplitExec(const QString& exec, QStringList& words)
{
    QString word;
    // Kept apart from the text of the word, so that an empty pair of quotes still counts as a
    // word. Quotes may also open in the middle: a"b c"d is the single word ab cd.
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i)
    {
        const QChar c = exec.at(i);
        if (quoted)
        {
            if (c == QLatin1Char('"'))
                quoted = false;
            else if (c == QLatin1Char('\\') && i + 1 < exec.size())
                word += exec.at(++i);
            else
                word += c;
        }
        else if (c == QLatin1Char('"'))
            quoted = inWord = true;
        else if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
        {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        }
        else
        {
            word += c;
            inWord = true;
        }
    }
    // A backslash as the very last character is taken literally, so the quote around it is still
    // open and the line is refused here.
    if (quoted)
        return false;
    if (inWord)
        words.append(word);
    return true;
}
} // namespace

QStringList ExpandDesktopExec(const QString& exec, const QString& filePath)
{
    QStringList words;
    if (!SplitExec(exec, words) || words.isEmpty())
        return {};
    QStringList result;
    // The file is put in once, at the first code that takes it; later file codes add nothing.
    // "view %f %F" gives the program and one file argument.
    bool filePlaced = false;
    for (const QString& word : words)
    {
        // A file code standing alone is the file itself, one argument whatever it holds.
        if (word == QLatin1String("%f") || word == QLatin1String("%F") || word == QLatin1String("%u") ||
            word == QLatin1String("%U"))
        {
            if (!filePlaced)
                result.append(filePath);
            filePlaced = true;
            continue;
        }
        QString expanded;
        for (qsizetype i = 0; i < word.size(); ++i)
        {
            // A percent sign at the very end has no code after it and stays as it is.
            if (word.at(i) != QLatin1Char('%') || i + 1 >= word.size())
            {
                expanded += word.at(i);
                continue;
            }
            const QChar code = word.at(++i);
            if (code == QLatin1Char('%'))
                expanded += code;
            else if ((code == QLatin1Char('f') || code == QLatin1Char('u')) && !filePlaced)
            {
                // The file joins the text around it: --in=%f with "/tmp/a b" becomes the one
                // argument "--in=/tmp/a b". The inserted path is not scanned again, so a percent
                // sign in a file name is left alone.
                expanded += filePath;
                filePlaced = true;
            }
            // Every other code (icon, name, entry location, the deprecated ones) is dropped.
        }
        // A word made up of dropped codes, such as %i, leaves no empty argument behind.
        if (!expanded.isEmpty())
            result.append(expanded);
    }
    // Tested before the file is appended, which would otherwise make the file the first word and
    // so the program.
    if (result.isEmpty())
        return {};
    if (!filePlaced)
        result.append(filePath);
    return result;
}

QString QueryDefaultDesktopId(const QString& mimeType)
{
    QByteArray output;
    if (!RunXdgMime({QStringLiteral("query"), QStringLiteral("default"), mimeType}, &output))
        return {};
    // The tool ends its answer with a line feed, which would fail the suffix test. No default
    // gives empty output, which fails it too.
    const QString id = QString::fromUtf8(output).trimmed();
    return IsDesktopId(id) ? id : QString();
}

bool SetDefaultDesktopId(const QString& desktopId, const QString& mimeType)
{
    // The id is tested first, so the tool is not started with something that is no desktop id.
    if (!IsDesktopId(desktopId) || !RunXdgMime({QStringLiteral("default"), desktopId, mimeType}, nullptr))
        return false;
    // xdg-mime replaces a line without the line feed after it, and then no longer reads that last line itself.
    const QString list =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mimeapps.list");
    QFile file(list);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    file.close();
    // The list is rewritten only when its last line lacks the line feed; otherwise the result is
    // true without a write.
    return text.isEmpty() || text.endsWith('\n') || WriteFileAtomically(list, text + '\n');
}

bool FindDesktopApplication(const QString& filePath, SDesktopCommand& command, const QString& mimeType)
{
    QString typeName = mimeType;
    if (typeName.isEmpty())
    {
        // Matching by extension judges the name alone and does not read the file. An unknown
        // extension gives the default type, which says nothing about the file, so the search stops
        // there.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(filePath, QMimeDatabase::MatchExtension);
        if (!type.isValid() || type.isDefault())
            return false;
        typeName = type.name();
    }
    const QString id = QueryDefaultDesktopId(typeName);
    if (id.isEmpty())
        return false;
    const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    if (entry.isEmpty())
        return false;
    QStringList words = ExpandDesktopExec(ReadExecLine(entry), filePath);
    if (words.isEmpty())
        return false;
    // The first word is the program; the words left after it are the arguments.
    command.program = words.takeFirst();
    command.arguments = words;
    return true;
}
