#include "platform/ShellExecute.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace
{
// The desktop is reached through the graphical application object; the command line has none.
bool OpenUrl(const QUrl& url)
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QDesktopServices::openUrl(url);
}

// What the launcher would find wrong with a file before handing it on.
int CheckFile(const QFileInfo& file)
{
    if (!file.dir().exists())
        return SE_ERR_PNF;
    if (!file.exists())
        return SE_ERR_FNF;
    // An actual open, because access() lets root through where the file system would not.
    QFile probe(file.absoluteFilePath());
    if (file.isFile() && !probe.open(QIODevice::ReadOnly))
        return SE_ERR_ACCESSDENIED;
    return SHELL_EXECUTE_SUCCESS;
}
} // namespace

int ShellExecuteOpen(const QString& pathOrUrl)
{
    const QUrl url(pathOrUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Addresses go to the desktop's opener, which needs no window of ours: a headless program opens them too.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp"))
        return ShellExecuteProgram(QStringLiteral("xdg-open"), {pathOrUrl});

    const QFileInfo file(pathOrUrl);
    if (const int check = CheckFile(file); check != SHELL_EXECUTE_SUCCESS)
        return check;
    return OpenUrl(QUrl::fromLocalFile(file.absoluteFilePath())) ? SHELL_EXECUTE_SUCCESS : SE_ERR_NOASSOC;
}

int ShellExecuteProgram(const QString& program, const QStringList& arguments, const QString& workingFolder)
{
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return SE_ERR_FNF;
    const QFileInfo file(path);
    if (const int check = CheckFile(file); check != SHELL_EXECUTE_SUCCESS)
        return check;
    if (!file.isFile() || !file.isExecutable())
        return SE_ERR_ACCESSDENIED;
    if (!workingFolder.isEmpty() && !QFileInfo(workingFolder).isDir())
        return SE_ERR_PNF;

    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    // With the file found, readable and executable, the system refusing it means it is no program it can run.
    return process.startDetached() ? SHELL_EXECUTE_SUCCESS : SE_ERR_BAD_FORMAT;
}
