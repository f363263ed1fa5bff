#include "platform/DesktopApplication.h"

#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

namespace
{
constexpr int XDG_MIME_TIMEOUT_MS = 5000;

QString QueryDefaultDesktopId(const QString& mimeType)
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (!query.waitForFinished(XDG_MIME_TIMEOUT_MS) || query.exitStatus() != QProcess::NormalExit ||
        query.exitCode() != 0)
    {
        query.kill();
        query.waitForFinished(XDG_MIME_TIMEOUT_MS);
        return {};
    }
    const QString id = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    // A desktop id is a file name; anything with a folder in it is not one.
    return id.endsWith(QLatin1String(".desktop")) && !id.contains(QLatin1Char('/')) ? id : QString();
}

QString ReadExecLine(const QString& entryPath)
{
    QFile entry(entryPath);
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&entry);
    bool inMainGroup = false;
    while (!in.atEnd())
    {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        else if (inMainGroup && line.startsWith(QLatin1String("Exec")))
        {
            const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
            if (key == QLatin1String("Exec"))
                return line.section(QLatin1Char('='), 1).trimmed();
        }
    }
    return {};
}

// Splits at unquoted blanks; inside double quotes a backslash escapes the next character.
bool SplitExec(const QString& exec, QStringList& words)
{
    QString word;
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
                expanded += filePath;
                filePlaced = true;
            }
            // Every other code (icon, name, entry location, the deprecated ones) is dropped.
        }
        if (!expanded.isEmpty())
            result.append(expanded);
    }
    if (result.isEmpty())
        return {};
    if (!filePlaced)
        result.append(filePath);
    return result;
}

bool FindDesktopApplication(const QString& filePath, SDesktopCommand& command)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(filePath, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return false;
    const QString id = QueryDefaultDesktopId(type.name());
    if (id.isEmpty())
        return false;
    const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    if (entry.isEmpty())
        return false;
    QStringList words = ExpandDesktopExec(ReadExecLine(entry), filePath);
    if (words.isEmpty())
        return false;
    command.program = words.takeFirst();
    command.arguments = words;
    return true;
}
