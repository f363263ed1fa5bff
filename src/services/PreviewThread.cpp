#include "services/PreviewThread.h"

#include "core/log/Log.h"
#include "core/log/LogQueue.h"
#include "core/log/LogService.h"
#include "core/text/TextHelpers.h"
#include "files/partfile/PartFile.h"
#include "platform/DesktopApplication.h"
#include "platform/ShellExecute.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <thread>

QString CPreviewThread::CopyPath(const QString& folder, const QString& fileName, int attempt)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? fileName.mid(dot) : QString();
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // The name is the peer's and may hold anything; a slash would leave the folder.
    QString head = fileName.left(5);
    head.replace(QLatin1Char('/'), QLatin1Char('_'));
    QString tail = extension;
    tail.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString number = attempt > 0 ? QStringLiteral("-%1").arg(attempt) : QString();
    return base + head + QStringLiteral("_preview") + number + tail;
}

bool CPreviewThread::CreateCopy(const QString& folder, const QString& fileName, QFile& copy)
{
    // Downloads that begin alike share the first name: each preview gets a file of its own, never one that is
    // there already (another preview's, or the user's).
    for (int attempt = 0; attempt < MAX_COPY_NAMES; ++attempt)
    {
        copy.setFileName(CopyPath(folder, fileName, attempt));
        if (copy.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (copy.error() != QFileDevice::OpenError || !QFileInfo::exists(copy.fileName()))
            return false;
    }
    return false;
}

bool CPreviewThread::MakeCopy(const QString& dataPath, QFile& copy, bool mpeg)
{
    QFile source(dataPath);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = source.size();
    if (!mpeg && !copy.resize(size))
        return false;
    QByteArray block(qsizetype(COPY_BLOCK), 0);
    // Head: whole blocks while they end before the two parts are full.
    while (quint64(copy.pos()) + COPY_BLOCK <= HEAD_LIMIT)
    {
        const qint64 got = source.read(block.data(), qint64(COPY_BLOCK));
        if (got <= 0)
            break;
        if (copy.write(block.constData(), got) != got)
            return false;
    }
    // Tail: the last two parts, at the same offsets as in the data file unless the copy is an MPEG stream.
    if (size < qint64(TAIL_BYTES) || !source.seek(size - qint64(TAIL_BYTES)))
        return false;
    if (!mpeg && !copy.seek(size - qint64(TAIL_BYTES)))
        return false;
    for (qint64 left = qint64(TAIL_BYTES); left > 0;)
    {
        const qint64 got = source.read(block.data(), std::min<qint64>(left, qint64(COPY_BLOCK)));
        if (got <= 0)
            return false;
        if (copy.write(block.constData(), got) != got)
            return false;
        left -= got;
    }
    return copy.flush();
}

int CPreviewThread::RunPlayer(const QString& player, const QString& playerArguments, const QString& path, bool wait)
{
    QString program;
    QStringList arguments;
    if (!player.isEmpty())
    {
        // Variables are the user's, in his command and arguments; the path is a peer's name and stays as it is.
        program = player;
        ExpandEnvironmentVariables(program);
        for (QString argument : QProcess::splitCommand(playerArguments))
        {
            ExpandEnvironmentVariables(argument);
            arguments.append(argument);
        }
        arguments.append(path);
    }
    else
    {
        SDesktopCommand command;
        if (!FindDesktopApplication(path, command))
            return SE_ERR_NOASSOC;
        program = command.program;
        arguments = command.arguments;
    }
    const QString workingFolder = program.contains(QLatin1Char('/')) ? QFileInfo(program).absolutePath() : QString();
    if (!wait)
        return ShellExecuteProgram(program, arguments, workingFolder);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted())
        return SE_ERR_FNF;
    process.waitForFinished(-1);
    return SHELL_EXECUTE_SUCCESS;
}

void CPreviewThread::Start(CPartFile& file, const QString& player, const QString& playerArguments)
{
    const QString dataPath = file.GetFilePath();
    const QString folder = QFileInfo(dataPath).absolutePath();
    const QString fileName = file.GetFileName();
    const QString extension = QFileInfo(fileName).suffix().toLower();
    const bool mpeg = extension == QLatin1String("mpg") || extension == QLatin1String("mpeg");
    std::weak_ptr<CPartFile*> token = file.GetCompletionToken();
    QObject* application = QCoreApplication::instance();
    std::thread(
        [=]
        {
            QFile copy;
            const bool created = CreateCopy(folder, fileName, copy);
            const bool copied = created && MakeCopy(dataPath, copy, mpeg);
            copy.close();
            // The flag belongs to the download, which lives on the main thread.
            QMetaObject::invokeMethod(
                application,
                [token]
                {
                    if (const auto held = token.lock())
                        (*held)->PreviewCopyFinished();
                },
                Qt::QueuedConnection);
            if (!copied)
            {
                CLogService::Instance().Queue().QueueLogLineEx(
                    LogFlagDebug | LogFlagError,
                    QStringLiteral("Preview copy '%1' could not be made").arg(copy.fileName()));
                // A copy that is only partly there would show the player nothing useful and stay behind.
                if (created)
                    QFile::remove(copy.fileName());
                return;
            }
            RunPlayer(player, playerArguments, copy.fileName(), true);
            QFile::remove(copy.fileName());
        })
        .detach();
}
