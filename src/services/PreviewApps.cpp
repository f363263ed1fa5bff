#include "services/PreviewApps.h"

#include "core/fs/UserFolders.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "core/text/TextHelpers.h"
#include "files/partfile/PartFile.h"
#include "platform/ShellExecute.h"
#include "platform/shell/ShellOpen.h"

#include <QFileInfo>
#include <QProcess>

namespace
{
constexpr qsizetype MIN_LINE_LENGTH = 5;

QString TrimmedOf(const QString& text, const QString& characters)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text[start]))
        ++start;
    while (end > start && characters.contains(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// Where the arguments of a command line begin: after the first blank outside double quotes.
qsizetype ArgumentsStart(const QString& commandLine)
{
    bool quoted = false;
    for (qsizetype i = 0; i < commandLine.size(); ++i)
    {
        if (commandLine[i] == u'"')
            quoted = !quoted;
        else if (commandLine[i] == u' ' && !quoted)
            return i + 1;
    }
    return commandLine.size();
}

QString Expanded(QString text)
{
    ExpandEnvironmentVariables(text);
    return text;
}
} // namespace

QString CPreviewApps::GetDefaultAppsFile()
{
    return CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + QStringLiteral("PreviewApps.dat");
}

bool CPreviewApps::ParseLine(const QString& rawLine, SPreviewApp& app)
{
    const QString line = TrimmedOf(rawLine, QStringLiteral("\r\n\t"));
    if (line.startsWith(u'#') || line.startsWith(u'/') || line.size() < MIN_LINE_LENGTH)
        return false;
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return false;
    app = SPreviewApp();
    app.title = line.left(equals).trimmed();
    if (app.title.isEmpty())
        return false;
    const QStringList parts = line.mid(equals + 1).split(u';');
    const QString commandLine = parts.first().trimmed();
    const qsizetype arguments = ArgumentsStart(commandLine);
    app.commandArgs = commandLine.mid(arguments).trimmed();
    app.command = TrimmedOf(commandLine.left(arguments), QStringLiteral(" \t\""));
    if (app.command.isEmpty())
        return false;
    for (qsizetype i = 1; i < parts.size(); ++i)
    {
        const qsizetype keyEnd = parts[i].indexOf(u'=');
        if (keyEnd < 0)
            continue;
        const QString key = parts[i].left(keyEnd).trimmed();
        const QString value = parts[i].mid(keyEnd + 1).trimmed();
        if (key.compare(u"Ext", Qt::CaseInsensitive) == 0)
        {
            const QString extension = value.startsWith(u'.') ? value.mid(1) : value;
            if (!extension.isEmpty())
                app.extensions.append(u'.' + extension);
        }
        else if (key.compare(u"MinSize", Qt::CaseInsensitive) == 0)
            app.minCompletedSize = value.toULongLong();
        else if (key.compare(u"MinStart", Qt::CaseInsensitive) == 0)
            app.minStart = value.toULongLong();
    }
    return true;
}

int CPreviewApps::ReadAllApps()
{
    apps.clear();
    for (const QString& line : listFile.ReadLines())
    {
        SPreviewApp app;
        if (ParseLine(line, app))
            apps.push_back(std::move(app));
    }
    return int(apps.size());
}

void CPreviewApps::UpdateApps()
{
    if (apps.empty() || listFile.IsNewer())
        ReadAllApps();
}

int CPreviewApps::GetPreviewApp(const CPartFile& file)
{
    UpdateApps();
    const QString name = file.GetFileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return -1;
    const QString extension = name.mid(dot);
    for (size_t i = 0; i < apps.size(); ++i)
        if (apps[i].extensions.contains(extension, Qt::CaseInsensitive))
            return int(i);
    return -1;
}

CPreviewApps::EReadiness CPreviewApps::CanPreview(const CPartFile& file)
{
    const int index = GetPreviewApp(file);
    if (index < 0)
        return NO_APPLICATION;
    const SPreviewApp& app = apps[size_t(index)];
    if (app.minCompletedSize != 0 && file.GetCompletedSize() < app.minCompletedSize)
        return NOT_READY;
    if (app.minStart != 0 && !file.IsRangeComplete(0, app.minStart))
        return NOT_READY;
    return READY;
}

bool CPreviewApps::Preview(CPartFile& file, IQuestionBox* box)
{
    const int index = GetPreviewApp(file);
    return index >= 0 && ExecuteApp(apps[size_t(index)], file, box);
}

int CPreviewApps::AppendMenuItems(const CPartFile* file, std::vector<SMenuItem>& menu)
{
    UpdateApps();
    const bool enabled = file && file->GetCompletedSize() >= MENU_MIN_COMPLETED;
    int added = 0;
    for (size_t i = 0; i < apps.size() && MENU_FIRST + i <= MENU_LAST; ++i, ++added)
        menu.push_back(SMenuItem{uint32_t(MENU_FIRST + i), apps[i].title, QString(), enabled});
    return added;
}

void CPreviewApps::RunApp(uint32_t menuCommand, CPartFile& file, IQuestionBox* box)
{
    if (menuCommand >= MENU_FIRST && menuCommand <= MENU_LAST && menuCommand - MENU_FIRST < apps.size())
        ExecuteApp(apps[menuCommand - MENU_FIRST], file, box);
}

bool CPreviewApps::ExecuteApp(const SPreviewApp& app, CPartFile& file, IQuestionBox* box)
{
    const QString dataPath = file.GetFilePath();
    if (!ConfirmOpenDrmFile(file.GetFileName(), dataPath, box))
        return false;
    // The application reads the data file itself: what is still buffered goes there first.
    file.WriteBufferedData(true);
    // Variables belong to the user's command and arguments; the path, named after a peer's file, stays as it is
    // and is one argument of its own.
    const QString program = Expanded(app.command);
    QStringList arguments;
    for (const QString& argument : QProcess::splitCommand(app.commandArgs))
        arguments.append(Expanded(argument));
    arguments.append(dataPath);
    const QString folder = program.contains(u'/') ? QFileInfo(program).absolutePath() : QString();
    const int result = ShellExecuteProgram(program, arguments, folder);
    if (result > 32)
        return true;
    QString message = QStringLiteral("Failed to execute: %1 %2").arg(program, arguments.join(u' '));
    const QString reason = GetShellExecuteErrorText(result);
    if (!reason.isEmpty())
        message += QStringLiteral("\r\n\r\n") + reason;
    WriteLogError("%s", message);
    return false;
}
