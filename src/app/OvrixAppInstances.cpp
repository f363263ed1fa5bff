#include "app/OvrixApp.h"

#include "app/CommandLine.h"
#include "app/OvrixDlg.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceLock.h"
#include "platform/RuntimeFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace
{
constexpr int DEFAULT_PORT = 4662;
constexpr uint32_t IDS_ALREADY_RUNNING = 61804;
constexpr uint32_t IDS_HAND_OVER_FAILED = 61805;
constexpr uint32_t IDS_NO_ANSWER = 61806;
constexpr uint32_t IDS_CLOSING = 61807;
constexpr uint32_t IDS_OTHER_USER = 61808;
constexpr uint32_t IDS_NO_SINGLE_INSTANCE = 61809;
constexpr uint32_t IDS_REFUSED_USER = 61810;
constexpr uint32_t IDS_NO_RUNNING_COPY = 61830;

void WriteToStandardError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

QString HandOverFailureReason(CInstanceChannel::ESendResult result, const QString& error)
{
    switch (result)
    {
    case CInstanceChannel::ESendResult::NoAnswer:
        return error.isEmpty() ? LoadResourceString(IDS_NO_ANSWER) : error;
    case CInstanceChannel::ESendResult::Declined:
        return LoadResourceString(IDS_CLOSING);
    case CInstanceChannel::ESendResult::WrongUser:
        return LoadResourceString(IDS_OTHER_USER);
    case CInstanceChannel::ESendResult::NotReached:
    case CInstanceChannel::ESendResult::Delivered:
        break;
    }
    return error;
}
} // namespace

bool CovrixApp::HandleCommandLineAndInstances()
{
    // The settings are not loaded yet: the two values come straight from the file.
    CIni profile(CPreferenceStore::GetConfigFile(), QStringLiteral("Ovrix"));
    const SCommandLine commandLine = ParseCommandLine(QCoreApplication::arguments().mid(1));
    const bool ignore = profile.GetInt(QStringLiteral("IgnoreInstances"), 0) != 0 || commandLine.ignoreInstances;
    autoStarted = commandLine.autoStart;
    const unsigned port = static_cast<uint16_t>(profile.GetInt(QStringLiteral("Port"), DEFAULT_PORT));

    // One running copy per user and port: the lock says whether one runs, its channel takes what later starts
    // hand over. Both live in a folder only this user can enter.
    bool otherInstance = false;
    QString channelPath;
    QString error;
    const QString name = QStringLiteral("%1:%2").arg(QLatin1String(SINGLE_INSTANCE_NAME)).arg(port);
    const QString socketName = name + QStringLiteral(".socket");
    const QString folder = GetPrivateRuntimeFolder(&error, QFile::encodeName(socketName).size());
    if (folder.isEmpty())
        WriteLogError(FormatPrintf(LoadResourceString(IDS_NO_SINGLE_INSTANCE), error));
    else
    {
        const QString base = QDir(folder).filePath(name);
        channelPath = QDir(folder).filePath(socketName);
        instanceLock = std::make_unique<CInstanceLock>();
        switch (instanceLock->TryAcquire(base + QStringLiteral(".lock"), &error))
        {
        case CInstanceLock::EResult::Acquired:
            instanceChannel = std::make_unique<CInstanceChannel>(
                [this](const SCopyData& record)
                {
                    if (!ovrixdlg || !IsRunning())
                        return false;
                    if (record.kind == COPYDATA_COMMAND)
                        return ovrixdlg->OnCopyData(record);
                    // A link or a collection may open a box: the sender has its answer before the user is asked.
                    QTimer::singleShot(0,
                                       [this, record]
                                       {
                                           if (ovrixdlg)
                                               ovrixdlg->OnCopyData(record);
                                       });
                    return true;
                });
            QObject::connect(instanceChannel.get(), &CInstanceChannel::Refused,
                             [](uint32_t uid)
                             { WriteLogWarning(FormatPrintf(LoadResourceString(IDS_REFUSED_USER), uid)); });
            if (!instanceChannel->Listen(channelPath, &error))
            {
                WriteLogError(FormatPrintf(LoadResourceString(IDS_NO_SINGLE_INSTANCE), error));
                instanceChannel.reset();
            }
            break;
        case CInstanceLock::EResult::HeldByOther:
            otherInstance = !ignore;
            break;
        case CInstanceLock::EResult::Failed:
            WriteLogError(FormatPrintf(LoadResourceString(IDS_NO_SINGLE_INSTANCE), error));
            break;
        }
    }
    // A copy started with another private folder finds no lock there, but would load and overwrite the same
    // downloads and state files. A configuration folder that does not exist yet holds nothing to protect.
    const QString configFolder = QFileInfo(CPreferenceStore::GetConfigFile()).absolutePath();
    if (!otherInstance && QFileInfo(configFolder).isDir())
    {
        configLock = std::make_unique<CInstanceLock>();
        if (configLock->TryAcquire(QDir(configFolder).filePath(QStringLiteral("ovrix.lock"))) ==
            CInstanceLock::EResult::HeldByOther)
            otherInstance = !ignore;
    }

    if (!commandLine.argument.isEmpty())
    {
        SCopyData record{ClassifyArgument(commandLine.argument), commandLine.argument};
        // The running copy has a working folder of its own.
        if (record.kind == COPYDATA_COLLECTION)
            record.text = QFileInfo(record.text).absoluteFilePath();
        if (otherInstance)
        {
            // A start that cannot hand its argument over says so instead of dropping it.
            const CInstanceChannel::ESendResult result = CInstanceChannel::Send(
                channelPath, record, CInstanceChannel::WAIT_MS, CInstanceChannel::WAIT_MS, &error);
            if (result != CInstanceChannel::ESendResult::Delivered)
            {
                WriteToStandardError(FormatPrintf(LoadResourceString(IDS_HAND_OVER_FAILED), record.text, port,
                                                  HandOverFailureReason(result, error)));
                instanceExitCode = 1;
            }
            return true;
        }
        if (record.kind != COPYDATA_COMMAND)
            pendingArgument = std::move(record);
        else
        {
            // A command acts on a running copy; without one there is nothing to act on, and only `exit` got what
            // it asked for.
            if (record.text.compare(QStringLiteral("exit"), Qt::CaseInsensitive) != 0)
            {
                WriteToStandardError(FormatPrintf(LoadResourceString(IDS_NO_RUNNING_COPY), record.text, port));
                instanceExitCode = 1;
            }
            return true;
        }
    }
    else if (otherInstance)
        WriteToStandardError(FormatPrintf(LoadResourceString(IDS_ALREADY_RUNNING), port));
    return otherInstance;
}

std::optional<SCopyData> CovrixApp::TakePendingArgument()
{
    return std::exchange(pendingArgument, std::nullopt);
}

void CovrixApp::CloseSingleInstance()
{
    // The channel goes first: a start that finds the lock free must find no stale listener.
    instanceChannel.reset();
    instanceLock.reset();
    configLock.reset();
}
