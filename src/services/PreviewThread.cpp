#include "services/PreviewThread.h"

#include "core/log/Log.h"
#include "core/log/LogQueue.h"
#include "core/log/LogService.h"
#include "files/partfile/PartFile.h"
#include "platform/DesktopApplication.h"
#include "platform/ShellExecute.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <thread>

QString CPreviewThread::CopyPath(const QString& folder, const QString& fileName)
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
    return base + head + QStringLiteral("_preview") + tail;
}

bool CPreviewThread::MakeCopy(const QString& dataPath, const QString& copyPath, bool mpeg)
{
    QFile source(dataPath);
    QFile copy(copyPath);
    if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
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
        program = player;
        arguments = QProcess::splitCommand(playerArguments);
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
    const QString copyPath = CopyPath(QFileInfo(dataPath).absolutePath(), file.GetFileName());
    const QString extension = QFileInfo(file.GetFileName()).suffix().toLower();
    const bool mpeg = extension == QLatin1String("mpg") || extension == QLatin1String("mpeg");
    std::weak_ptr<CPartFile*> token = file.GetCompletionToken();
    QObject* application = QCoreApplication::instance();
    std::thread(
        [=]
        {
            const bool copied = MakeCopy(dataPath, copyPath, mpeg);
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
                    LogFlagDebug | LogFlagError, QStringLiteral("Preview copy '%1' could not be made").arg(copyPath));
                return;
            }
            RunPlayer(player, playerArguments, copyPath, true);
            QFile::remove(copyPath);
        })
        .detach();
}
